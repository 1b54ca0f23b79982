/*
 * Runs the cipher, digest, base64 and hex scrambling helpers against fixed vectors, round trips
 * and bad input. The plain decrypting helpers give an empty text on failure, while the Try forms
 * return no value, which keeps a failure apart from an empty stored value; XorHexDecode throws
 * instead. Some tests change state of the whole process (identity provider, MORVANE_HOME, debug
 * flag, log) and reset it before they end, so that later tests do not inherit it.
 */
#include "foundation/crypto_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <stdexcept>

#include "foundation/builtin_secrets.h"
#include "foundation/globals.h"
#include "foundation/txt_file_log.h"

// The expected cipher texts were made with the openssl command line:
//   key = first 16 bytes of `openssl dgst -sha256 -binary` over the pass phrase in UTF-16LE
//   `openssl enc -aes-128-cbc -K <key> -iv 00..00 -nosalt | base64` over the text in UTF-16LE
// (the UTF-8 case enciphers the text's UTF-8 bytes instead).
TEST(CryptoHelpers, KnownAnswerVectors) {
  // Padding fills each text up to whole 16-byte blocks: "Hello" is 10 bytes in UTF-16LE and gets 6
  // more, "0123456" is 14 and gets 2, and the 15 characters of the second case are 30 bytes and
  // end up as two blocks.
  struct Case {
    const char16_t* passPhrase;
    const char16_t* plain;
    const char* cipher;
  } cases[] = {
      {u"secret", u"Hello", "km5IS2+f8pVX/5NZhWlrZb=="},
      {u"P\u00e4ssw\u00f6rd\u20ac", u"Gr\u00fc\u00dfe \u263a 12345 \u03a9",
       "DnlzgunOrghocHCmA9J0KHS7jjC7kF1TWErdyb1o02c="},
      {u"k", u"0123456", "66paJHLx/+KZ7OdccRzLJQ=="},
  };
  for (const Case& c : cases) {
    const QString pass = QString::fromUtf16(c.passPhrase);
    const QString plain = QString::fromUtf16(c.plain);
    // Both pairs of names must agree on the cipher text, so a value written through one can be
    // read through the other.
    EXPECT_EQ(Encrypt128NetComp(plain, pass), QString::fromLatin1(c.cipher)) << c.cipher;
    EXPECT_EQ(EncryptWithPassPhrase(plain, pass), QString::fromLatin1(c.cipher));
    EXPECT_EQ(Decrypt128NetComp(QString::fromLatin1(c.cipher), pass), plain);
    EXPECT_EQ(DecryptWithPassPhrase(QString::fromLatin1(c.cipher), pass), plain);
  }
  // The cipher text is one block, which only the UTF-8 form allows: the 8 characters are 11 bytes
  // in UTF-8, but 16 in UTF-16LE, where padding would add a second block.
  EXPECT_EQ(Decrypt128NetCompUTF8(QStringLiteral("kE451M2tXCvpkjxcdrVTlw=="), QStringLiteral("console")),
            QString::fromUtf16(u"wake \u00fc \u263a"));
  EXPECT_EQ(DecryptUTF8WithPassPhrase(QStringLiteral("kE451M2tXCvpkjxcdrVTlw=="), QStringLiteral("console")),
            QString::fromUtf16(u"wake \u00fc \u263a"));
}

TEST(CryptoHelpers, RoundTripKeepsEveryCharacter) {
  // Sizes and characters at the edges: 16 characters are exactly 32 bytes, so padding adds a whole
  // block, the emoji is a surrogate pair, and 1000 characters run over many blocks.
  const QString texts[] = {QStringLiteral("a"), QString(16, QChar(u'x')),
                           QString::fromUtf16(u"\u4e2d\u6587 \U0001F600 end"),
                           QString(1000, QChar(u'\u00ff'))};
  for (const QString& text : texts) {
    const QString cipher = Encrypt128NetComp(text, QStringLiteral("phrase"));
    ASSERT_FALSE(cipher.isEmpty());
    EXPECT_EQ(Decrypt128NetComp(cipher, QStringLiteral("phrase")), text);
  }
}

TEST(CryptoHelpers, BadInputGivesEmptyText) {
  const QString good = QStringLiteral("km5IS2+f8pVX/5NZhWlrZb==");
  // The cipher texts are fixed, so a wrong key fails the same way on every run instead of passing
  // the padding check by chance. The 15 bytes are valid base64 but not a multiple of 16. Only the
  // empty cipher counts as deciphered, because it stands for an empty value.
  struct Case {
    const char* name;
    QString cipher;
    QString pass;
    bool deciphers;  // the Try forms: an empty text, not a failure
  } cases[] = {
      {"wrong key", good, QStringLiteral("wrong"), false},
      {"key differing in case", good, QStringLiteral("Secret"), false},
      {"key with trailing blank", good, QStringLiteral("secret "), false},
      {"not base64", QStringLiteral("not*base64!"), QStringLiteral("secret"), false},
      {"not whole blocks", EncodeBase64Bytes(QByteArray(15, 'a')), QStringLiteral("secret"), false},
      {"empty cipher", QString(), QStringLiteral("secret"), true},
      {"empty pass phrase", good, QString(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decrypt128NetComp(c.cipher, c.pass), QString()) << c.name;
    EXPECT_EQ(Decrypt128NetCompUTF8(c.cipher, c.pass), QString()) << c.name;
    EXPECT_EQ(DecryptWithPassPhrase(c.cipher, c.pass), QString()) << c.name;
    const std::optional<QString> utf16 = TryDecrypt128NetComp(c.cipher, c.pass);
    const std::optional<QString> utf8 = TryDecrypt128NetCompUTF8(c.cipher, c.pass);
    EXPECT_EQ(utf16.has_value(), c.deciphers) << c.name;
    EXPECT_EQ(utf8.has_value(), c.deciphers) << c.name;
    if (utf16) {
      EXPECT_TRUE(utf16->isEmpty()) << c.name;
    }
  }
  // Well padded, but the bytes are not a text of the expected encoding (what a wrong key that
  // slips past the padding check gives).
  EXPECT_EQ(Decrypt128NetComp(QStringLiteral("8YTmZ+5Pl4d2H51h01xMjA=="), QStringLiteral("k")), QString());  // odd length
  EXPECT_EQ(Decrypt128NetComp(QStringLiteral("C9lgjewpvNyXFm/PpwixLw=="), QStringLiteral("k")), QString());  // lone surrogate
  EXPECT_EQ(Decrypt128NetCompUTF8(QStringLiteral("EWpXdJ6Ci5JsHuoTD/8VXA=="), QStringLiteral("k")), QString());  // not UTF-8
  // An empty text is not enciphered into a block of mere padding but stays empty, which matches
  // the empty cipher reading back as an empty text above.
  EXPECT_EQ(Encrypt128NetComp(QString(), QStringLiteral("secret")), QString());
  EXPECT_EQ(Encrypt128NetComp(QStringLiteral("text"), QString()), QString());
}

TEST(CryptoHelpers, DefaultPassPhraseReadsOldValues) {
  // Enciphering with the phrase passed explicitly shows that DecryptWithDefaultPassPhrase uses
  // that same phrase.
  const QString cipher = Encrypt128NetComp(QStringLiteral("old setting"), MorvaneSecrets::defaultPassPhrase());
  EXPECT_EQ(MorvaneSecrets::defaultPassPhrase().size(), 20);
  EXPECT_EQ(DecryptWithDefaultPassPhrase(cipher), QStringLiteral("old setting"));
  EXPECT_EQ(DecryptWithDefaultPassPhrase(QStringLiteral("garbage")), QString());
}

TEST(CryptoHelpers, MachineBoundValuesDoNotOpenOnAnotherMachine) {
  GF_SetMachineIdentityProvider([] { return QStringLiteral("11111111-2222-3333-4444-555555555555"); });
  const QString cipher = EncryptMachineBound(QStringLiteral("host password"));
  EXPECT_EQ(DecryptMachineBound(cipher), QStringLiteral("host password"));
  // The phrase must start with the identity's first 13 characters; the second identity below
  // differs within that part.
  EXPECT_TRUE(BuildMachineBoundPassPhrase().startsWith(QStringLiteral("11111111-2222")));
  GF_SetMachineIdentityProvider([] { return QStringLiteral("99999999-2222-3333-4444-555555555555"); });
  EXPECT_EQ(DecryptMachineBound(cipher), QString());
  EXPECT_FALSE(TryDecryptMachineBound(cipher).has_value()) << "a wrong machine is not an empty value";
  // An empty value needs no key, so it opens on a machine with another identity too. The expected
  // side is an optional that holds an empty text, not an empty optional.
  EXPECT_EQ(TryDecryptMachineBound(QString()), std::optional<QString>(QString()));
  // Without any identity nothing is enciphered under a phrase everybody could rebuild.
  GF_SetMachineIdentityProvider([] { return QString(); });
  EXPECT_EQ(BuildMachineBoundPassPhrase(), QString());
  EXPECT_EQ(EncryptMachineBound(QStringLiteral("host password")), QString());
  // The provider is set for the whole process; left in place, the blank identity would reach later
  // tests.
  GF_SetMachineIdentityProvider({});
}

TEST(CryptoHelpers, InstallationIdentityIsCreatedOnceAndPrivate) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray saved = qgetenv("MORVANE_HOME");
  qputenv("MORVANE_HOME", QFile::encodeName(home.path()));
  const QString first = GF_MachineIdentityForCrypto();
  const QString second = GF_MachineIdentityForCrypto();
  // MORVANE_HOME is put back before the checks, so a failing one cannot leave it pointing at a
  // deleted folder. A null array means it was not set at all, hence the removal.
  if (saved.isNull()) qunsetenv("MORVANE_HOME");
  else qputenv("MORVANE_HOME", saved);
  EXPECT_FALSE(first.isEmpty());
  EXPECT_EQ(first, second);
  const QFileInfo info(QDir(home.path()).filePath(QStringLiteral("machine-id")));
  ASSERT_TRUE(info.exists());
  // The mask keeps just the group and other bits, so the owner's own permissions are left open
  // here.
  EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                  QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
}

TEST(CryptoHelpers, XorHexScrambling) {
  // Independent of the table's values: encoding the nine characters "A" gives the table's
  // pattern, the ninth pair repeating the first.
  const QString nine(9, QChar(u'A'));
  const QString hex = XorHexEncode(nine);
  ASSERT_EQ(hex.size(), 18);
  EXPECT_EQ(hex.mid(16, 2), hex.mid(0, 2));
  EXPECT_EQ(hex, hex.toUpper());
  const QByteArray table = MorvaneSecrets::scrambleTable();
  ASSERT_EQ(table.size(), 8);
  // Digits 2 and 3 belong to the second character. The uchar casts prevent sign extension: a table
  // byte of 0xF0 held in a signed char would turn the expected 0xB1 into 0xFFFFFFB1.
  EXPECT_EQ(hex.mid(2, 2).toUInt(nullptr, 16), uint(uchar('A') ^ uchar(table[1])));

  struct Case {
    QString text;
    QString back;
  } cases[] = {
      {QStringLiteral("user:pa$$w0rd"), QStringLiteral("user:pa$$w0rd")},
      {QString::fromUtf16(u"caf\u00e9"), QString::fromUtf16(u"caf\u00e9")},
      {QString::fromUtf16(u"\u0141x"), QString::fromUtf16(u"\u0041x")},  // only the low byte survives
      {QString(), QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(XorHexDecode(XorHexEncode(c.text)), c.back);
  // An odd last digit is ignored.
  EXPECT_EQ(XorHexDecode(XorHexEncode(QStringLiteral("ab")) + QLatin1Char('F')), QStringLiteral("ab"));
  EXPECT_THROW(XorHexDecode(QStringLiteral("ZZ")), std::invalid_argument);
  // A general number parser would accept the sign and read 1, so both characters have to be
  // checked as hex digits.
  EXPECT_THROW(XorHexDecode(QStringLiteral("+1")), std::invalid_argument);
}

TEST(CryptoHelpers, DigestsOverUtf8InUpperCaseHex) {
  // Only the last text tells UTF-8 from other encodings by its non-ASCII characters; "abc" has the
  // same bytes in Latin-1.
  struct Case {
    QString text;
    const char* md5;
    const char* sha256;
  } cases[] = {
      {QString(), "D41D8CD98F00B204E9800998ECF8427E",
       "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {QStringLiteral("abc"), "900150983CD24FB0D6963F7D28E17F72",
       "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {QString::fromUtf16(u"Gr\u00fc\u00dfe \u263a"), "BC77E02573582577FD2457DC4EE23908",
       "5C20E58F7819CAB12FD1FF2622CD7D3477850C7CA20E6F654C15CA68B3DE2B96"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MD5Hex(c.text), QLatin1String(c.md5));
    EXPECT_EQ(SHA256Hex(c.text), QLatin1String(c.sha256));
    EXPECT_EQ(SHA256HexExtractingDLLs(c.text), QLatin1String(c.sha256));
  }
}

TEST(CryptoHelpers, Base64) {
  // The length is given because the leading zero byte would otherwise end the literal. The 24 bits
  // split into 0, 15, 60 and 16, which are A, P, 8 and Q.
  EXPECT_EQ(EncodeBase64Bytes(QByteArray("\x00\xff\x10", 3)), QStringLiteral("AP8Q"));
  EXPECT_EQ(DecodeBase64Bytes(QStringLiteral("AP8Q")), QByteArray("\x00\xff\x10", 3));
  EXPECT_EQ(EncodeBase64Bytes(QByteArray()), QString());
  EXPECT_EQ(DecodeBase64Bytes(QStringLiteral("@@@@")), QByteArray());
}

TEST(CryptoHelpers, NoSecretReachesTheLog) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  GV_DebugMode = true;
  GV_Log = std::make_unique<TTxtFileLog>(dir.filePath(QStringLiteral("main")), QStringLiteral(".log"), false);
  const QString pass = QStringLiteral("PassPhraseMarker42");
  const QString plain = QStringLiteral("PlainTextMarker42");
  const QString cipher = Encrypt128NetComp(plain, pass);
  // Four calls that fail for different reasons: a wrong phrase, a bad cipher text, no phrase, and
  // the default phrase on a value made with another.
  Decrypt128NetComp(cipher, QStringLiteral("WrongPhraseMarker42"));
  Decrypt128NetComp(QStringLiteral("CipherMarker42AAAAAAAAAAAAAAAAAAAA"), pass);
  Decrypt128NetComp(cipher, QString());
  DecryptWithDefaultPassPhrase(cipher);
  GF_ShutdownLogs();
  GV_DebugMode = false;
  QFile file(dir.filePath(QStringLiteral("main.log")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));  // the failures were logged...
  const QString content = QString::fromUtf8(file.readAll());
  // Without this check an empty log would pass the search for secrets below.
  EXPECT_TRUE(content.contains(QStringLiteral("[Decrypt128NetComp]")));
  // The bad cipher is searched by its marker alone, so a shortened quote of it is found too. An
  // empty entry would fail as well, since every text contains the empty one.
  for (const QString& secret : {pass, plain, cipher, QStringLiteral("WrongPhraseMarker42"),
                                QStringLiteral("CipherMarker42"), MorvaneSecrets::defaultPassPhrase()})
    EXPECT_FALSE(content.contains(secret)) << secret.toStdString();  // ...without their data
}
