/*
 * Enciphers text under a pass phrase, binds values to one machine, scrambles text into hexadecimal
 * and computes digests. Encryption goes through deriveKey, aes128Cbc and Base64; decryption runs
 * through tryDecrypt, which undoes those steps and lets a decoder function read the bytes as
 * UTF-16LE or UTF-8. The Try forms keep a failure apart from an empty text, and the others fold
 * both into the empty text. The machine-bound routines take the same path with a pass phrase built
 * from the machine identity, whose replaceable provider is guarded by a mutex.
 */
#include "foundation/crypto_helpers.h"

#include <optional>

#include <QStringDecoder>
#include <memory>
#include <mutex>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stdexcept>

#include "foundation/builtin_secrets.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The last OpenSSL error as text; it names the failing step, never the data.
QString opensslError() {
  // Takes the earliest error in this thread's OpenSSL queue, then empties the queue so that a
  // later failure does not report a leftover.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return QStringLiteral("unknown error");
  char buffer[256] = {};
  ERR_error_string_n(code, buffer, sizeof buffer);
  return QString::fromLatin1(buffer);
}

// Returns empty bytes on failure and clears the error queue, so callers see a failure only by
// checking the size.
QByteArray digest(const EVP_MD* md, const QByteArray& data) {
  DigestCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.constData(), size_t(data.size())) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &outLen) != 1) {
    ERR_clear_error();
    return QByteArray();
  }
  return QByteArray(reinterpret_cast<const char*>(out), int(outLen));
}

// The AES-128 key of a pass phrase: the first 16 bytes of SHA-256 over its UTF-16LE bytes.
QByteArray deriveKey(const QString& passPhrase) {
  const QByteArray hash = digest(EVP_sha256(), Utf16LeBytes(passPhrase));
  // aes128Cbc hands OpenSSL a bare pointer from which 16 bytes are read, so a shorter key must not
  // leave this function.
  if (hash.size() < 16) throw std::runtime_error("SHA-256 failed");
  return hash.left(16);
}

// AES-128-CBC, zero IV, PKCS#7. False when a step fails (for deciphering: a wrong key or
// damaged data usually shows as bad padding).
bool aes128Cbc(bool encrypt, const QByteArray& key, const QByteArray& input, QByteArray& output) {
  // Both directions use this fixed IV, so none travels with the cipher text.
  static const unsigned char kZeroIv[16] = {};
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                        reinterpret_cast<const unsigned char*>(key.constData()), kZeroIv,
                        encrypt ? 1 : 0) != 1)
    return false;
  // Leaves room for one extra block, since padding adds 1 to 16 bytes when enciphering: "AB" is 4
  // bytes of UTF-16LE and becomes 16, while "12345678" is 16 bytes and becomes 32. The buffer is
  // cut to the true length at the end.
  output.resize(input.size() + 16);
  int outLen = 0;
  int finalLen = 0;
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  if (EVP_CipherUpdate(ctx.get(), out, &outLen,
                       reinterpret_cast<const unsigned char*>(input.constData()),
                       int(input.size())) != 1)
    return false;
  // Writes the last block behind what the update produced. When deciphering, this is the step that
  // checks and removes the padding, so a wrong key usually fails here.
  if (EVP_CipherFinal_ex(ctx.get(), out + outLen, &finalLen) != 1) return false;
  output.resize(outLen + finalLen);
  return true;
}

// Shared path of both decipher routines; false on any failure, nothing logged.
bool decipherBytes(const QString& cipherText, const QString& passPhrase, QByteArray& plain,
                   QString& failure) {
  const QByteArray cipher = DecodeBase64Bytes(cipherText);
  // Padding makes even an empty plain text a full block, so genuine cipher text is never empty.
  // DecodeBase64Bytes also returns empty bytes for invalid Base64, which is therefore refused here
  // too.
  if (cipher.isEmpty() || cipher.size() % 16 != 0) {
    failure = QStringLiteral("not whole cipher blocks");
    return false;
  }
  const QByteArray key = deriveKey(passPhrase);
  if (!aes128Cbc(false, key, cipher, plain)) {
    failure = opensslError();
    return false;
  }
  return true;
}

bool hasLoneSurrogate(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate()) {
      if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return true;
      // Steps over the low half of a good pair, which the next round would otherwise report as
      // lone.
      ++i;
    } else if (text[i].isLowSurrogate()) {
      return true;
    }
  }
  return false;
}

QString hexUpper(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()).toUpper(); }

std::mutex identityProviderLock;  // guards identityProvider
std::function<QString()> identityProvider;


}  // namespace

// ---- AES ----

QString Encrypt128NetComp(const QString& plainText, const QString& passPhrase) {
  // Refused without a log entry. For an empty text the empty result is also what decrypting gives
  // back, so the two directions agree.
  if (plainText.isEmpty() || passPhrase.isEmpty()) return QString();
  QByteArray key;
  try {
    // Derived in a try block of its own so that the log tells a key failure from an enciphering
    // failure.
    key = deriveKey(passPhrase);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[Encrypt128NetComp] __AES128_DeriveKeyFromPassword EX") +
               QString::fromLatin1(e.what()),
           true);
    return QString();
  }
  try {
    QByteArray cipher;
    if (!aes128Cbc(true, key, Utf16LeBytes(plainText), cipher))
      throw std::runtime_error(opensslError().toStdString());
    return EncodeBase64Bytes(cipher);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[Encrypt128NetComp]  EX") + QString::fromLatin1(e.what()), true);
    return QString();
  }
}

namespace {

// What the deciphered bytes mean: the text, or empty with `why` set when they are none.
using TextDecoder = std::optional<QString> (*)(const QByteArray& plain, QString& why);

// Both decrypt routines: the same refusals, deciphering and logging, the text read by `decode`.
std::optional<QString> tryDecrypt(const char* routine, const QString& cipherText, const QString& passPhrase,
                                  TextDecoder decode) {
  const QString tag = QLatin1Char('[') + QString::fromLatin1(routine) + QLatin1Char(']');
  if (passPhrase.isEmpty()) {
    // A caller's mistake; refuse rather than decipher under an empty key.
    GF_Log(tag + QStringLiteral(" EX empty pass phrase"), true);
    return std::nullopt;
  }
  // Comes after the pass phrase test, so an empty cipher text with an empty pass phrase is a
  // failure (nullopt), not an empty text.
  if (cipherText.isEmpty()) return QString();
  try {
    QByteArray plain;
    QString failure;
    if (!decipherBytes(cipherText, passPhrase, plain, failure)) {
      GF_Log(tag + QStringLiteral(" CryptDecrypt err ") + failure, true);
      return std::nullopt;
    }
    // The decoder may refuse bytes that deciphered without error; failure then holds its reason in
    // place of an OpenSSL one.
    const std::optional<QString> text = decode(plain, failure);
    if (!text) GF_Log(tag + QStringLiteral(" CryptDecrypt err ") + failure, true);
    return text;
  } catch (...) {
    GF_Log(tag + QStringLiteral(" EX ") + GF_CurrentExceptionText(), true);
    return std::nullopt;
  }
}

std::optional<QString> utf16LeText(const QByteArray& plain, QString& why) {
  // There is no authentication tag: a wrong key shows only as bad padding, and about one
  // wrong key in 65536 passes that. Such bytes are rarely a well-formed text, so half code
  // units or a lone surrogate count as a failed deciphering too.
  const QString text = plain.size() % 2 == 0 ? FromUtf16LeBytes(plain) : QString();
  // The size is tested again because an odd count, say 5 bytes, left text empty above, and that
  // must not pass for a genuine empty text.
  if (plain.size() % 2 != 0 || hasLoneSurrogate(text)) {
    why = QStringLiteral("not a text");
    return std::nullopt;
  }
  return text;
}

std::optional<QString> utf8Text(const QByteArray& plain, QString& why) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(plain);
  // The decoder puts replacement characters in place of invalid sequences and carries on, so the
  // error flag has to be asked after decoding.
  if (decoder.hasError()) {
    why = QStringLiteral("not UTF-8");
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<QString> TryDecrypt128NetComp(const QString& cipherText, const QString& passPhrase) {
  return tryDecrypt("Decrypt128NetComp", cipherText, passPhrase, utf16LeText);
}

std::optional<QString> TryDecrypt128NetCompUTF8(const QString& cipherText, const QString& passPhrase) {
  return tryDecrypt("Decrypt128NetCompUTF8", cipherText, passPhrase, utf8Text);
}

QString Decrypt128NetComp(const QString& cipherText, const QString& passPhrase) {
  // Returns before TryDecrypt128NetComp can log an empty pass phrase, so a value that was never
  // set stays silent.
  if (cipherText.isEmpty()) return QString();
  return TryDecrypt128NetComp(cipherText, passPhrase).value_or(QString());
}

QString Decrypt128NetCompUTF8(const QString& cipherText, const QString& passPhrase) {
  // Unlike Decrypt128NetComp, this also returns silently when only the pass phrase is empty.
  if (cipherText.isEmpty() || passPhrase.isEmpty()) return QString();
  return TryDecrypt128NetCompUTF8(cipherText, passPhrase).value_or(QString());
}

QString EncryptWithPassPhrase(const QString& plainText, const QString& passPhrase) {
  return Encrypt128NetComp(plainText, passPhrase);
}

QString DecryptWithPassPhrase(const QString& cipherText, const QString& passPhrase) {
  return Decrypt128NetComp(cipherText, passPhrase);
}

QString DecryptUTF8WithPassPhrase(const QString& cipherText, const QString& passPhrase) {
  return Decrypt128NetCompUTF8(cipherText, passPhrase);
}

QString DecryptWithDefaultPassPhrase(const QString& cipherText) {
  return Decrypt128NetComp(cipherText, MorvaneSecrets::defaultPassPhrase());
}

// ---- machine-bound ----

QString GF_MachineIdentityForCrypto() {
  std::function<QString()> provider;
  {
    std::lock_guard<std::mutex> lock(identityProviderLock);
    // Copied under the lock and called after its release, so a slow provider blocks nobody and one
    // that calls GF_SetMachineIdentityProvider does not deadlock.
    provider = identityProvider;
  }
  if (provider) return provider();
  // The platform layer's id: /etc/machine-id, or the private id file of an installation
  // below its own $MORVANE_HOME.
  try {
    return PlatformOS().machineId();
  } catch (...) {
    // A failed reading becomes an empty identity, which BuildMachineBoundPassPhrase turns into an
    // empty pass phrase.
    GF_LogCurrentException("[GF_MachineIdentityForCrypto]");
    return QString();
  }
}

void GF_SetMachineIdentityProvider(std::function<QString()> provider) {
  std::lock_guard<std::mutex> lock(identityProviderLock);
  identityProvider = std::move(provider);
}

QString BuildMachineBoundPassPhrase() {
  const QString identity = GF_MachineIdentityForCrypto();
  // Without an identity there is no machine binding; an empty phrase makes both directions
  // fail instead of enciphering under a key everybody knows.
  if (identity.isEmpty()) return QString();
  // Stored values open only under this exact text: a change of the identity or of the suffix makes
  // every value enciphered before it undecipherable.
  return identity + MorvaneSecrets::machineBoundSuffix();
}

// Without a machine identity the result is empty and nothing is logged by the encryption itself,
// so an empty result for a non-empty text means failure.
QString EncryptMachineBound(const QString& plainText) {
  return Encrypt128NetComp(plainText, BuildMachineBoundPassPhrase());
}

std::optional<QString> TryDecryptMachineBound(const QString& cipherText) {
  const QString passPhrase = BuildMachineBoundPassPhrase();
  // Tested here so that the log names the missing identity and not just an empty pass phrase. Even
  // an empty cipher text gives nullopt in this case.
  if (passPhrase.isEmpty()) {
    GF_Log(QStringLiteral("[DecryptMachineBound] no machine identity"), true);
    return std::nullopt;
  }
  return TryDecrypt128NetComp(cipherText, passPhrase);
}

QString DecryptMachineBound(const QString& cipherText) {
  if (cipherText.isEmpty()) return QString();
  return TryDecryptMachineBound(cipherText).value_or(QString());
}

// ---- scrambling ----

QString XorHexEncode(const QString& text) {
  const QByteArray table = MorvaneSecrets::scrambleTable();
  QString result;
  result.reserve(text.size() * 2);
  for (qsizetype i = 0; i < text.size(); ++i) {
    // The table repeats every 8 characters, so the ninth uses entry 0 again. Only the low byte is
    // kept: characters up to U+00FF survive a round trip, while U+0141 is reduced to 0x41 and
    // comes back as "A".
    const uchar b = uchar(text[i].unicode() & 0xFF) ^ uchar(table[i % 8]);
    // Padding to two digits matters because XorHexDecode cuts fixed pairs: the byte 0x0A must be
    // written "0A", or all later pairs would shift.
    result += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
  }
  return result;
}

QString XorHexDecode(const QString& hexText) {
  const QByteArray table = MorvaneSecrets::scrambleTable();
  QString result;
  result.reserve(hexText.size() / 2);
  // With "4A4" the round for p = 0 runs since 1 < 3, and p = 1 stops since 3 < 3, which leaves the
  // odd digit unread.
  for (qsizetype p = 0; 2 * p + 1 < hexText.size(); ++p) {
    const QString pair = hexText.mid(2 * p, 2);
    bool ok = false;
    const uint value = pair.toUInt(&ok, 16);
    // toUInt alone would also accept a sign or a blank, as in "+5" or " 5", so both characters
    // must be letters or digits as well.
    if (!ok || !pair[0].isLetterOrNumber() || !pair[1].isLetterOrNumber())
      throw std::invalid_argument("'" + pair.toStdString() + "' is not a valid hexadecimal pair");
    result.append(QChar(char16_t(uchar(value) ^ uchar(table[p % 8]))));
  }
  return result;
}

// ---- digests and Base64 ----

QString MD5Hex(const QString& text) { return hexUpper(digest(EVP_md5(), text.toUtf8())); }

// An empty text still has a digest of 64 digits; an empty result means that OpenSSL failed.
QString SHA256Hex(const QString& text) { return hexUpper(digest(EVP_sha256(), text.toUtf8())); }

QString SHA256HexExtractingDLLs(const QString& text) { return SHA256Hex(text); }

QString EncodeBase64Bytes(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64());
}

QByteArray DecodeBase64Bytes(const QString& base64Text) {
  // Blanks and line breaks around the text are trimmed first because this option rejects any
  // character outside the alphabet; one inside the text still makes the whole decoding fail.
  const auto result = QByteArray::fromBase64Encoding(base64Text.trimmed().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
  if (!result) return QByteArray();
  return result.decoded;
}
