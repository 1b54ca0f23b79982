/*
 * Checks the two forms of connection code, the scrambled string and the invitation, which both
 * carry an expiry in UTC, a nine-digit ID and a password part. Codes are made at a fixed time and
 * then read back after the clock has moved, the installation has changed or the text has been
 * altered. The fixture's clock returns a member that tests can set, so the exact second of expiry
 * is tested without waiting. A refused code yields just an empty ID, so the log is read to learn
 * the reason.
 */
#include "foundation/connection_codes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "foundation/builtin_secrets.h"
#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "foundation/date_helpers.h"
#include "foundation/globals.h"
#include "foundation/txt_file_log.h"

namespace {

const QDateTime kNow(QDate(2026, 3, 14), QTime(15, 9, 26));

// The main log written to a temporary file, read back after a flush.
class CapturedLog {
 public:
  // Takes over the global log, so only one of these may be alive at a time. The folder already
  // exists at this point, because members are built before the constructor's body runs.
  CapturedLog() {
    GV_DebugMode = true;
    GV_Log = std::make_unique<TTxtFileLog>(dir.path() + "/main", ".log", false);
  }
  // The log is closed while its folder still exists; the folder is removed after this body, when
  // the members are destroyed.
  ~CapturedLog() {
    GV_Log.reset();
    GV_DebugMode = false;
  }
  QString text() {
    GV_Log->Flush();
    QFile f(dir.path() + "/main.log");
    // A file that cannot be opened reads as empty, so a check for expected text then fails.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

 private:
  QTemporaryDir dir;
};

class ConnectionCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The function reads the member at each call, so assigning to it moves the clock. It holds a
    // pointer to the fixture and must be removed before the fixture is gone.
    MorvaneClock::setForTesting([this]() { return now; });
  }
  void TearDown() override {
    MorvaneClock::resetForTesting();
    // The variable is removed before the reload, otherwise the values would be read from the
    // test's folder again. Doing this here also covers a test that stops early.
    qunsetenv("MORVANE_HOME");
    MorvaneSecrets::reloadForTesting();
    GF_SetMachineIdentityProvider(nullptr);
  }
  QDateTime now = kNow;
};

TEST_F(ConnectionCodes, ScrambledCodeHasTheDocumentedLayout) {
  const QString code = GF_MakeScrambledConnString("123456789", "abc1234", 3600);
  // Each character takes two digits: 14 for the expiry and 9 for the ID make 23, hence 46, and the
  // seven-character password adds 14, giving 60.
  EXPECT_EQ(code.size(), 46 + 2 * 7);
  const QString plain = XorHexDecode(code);
  EXPECT_EQ(plain, DateTimeToCompactStr(LocalTimeToUTC(kNow).addSecs(3600)) + "123456789abc1234");
}

TEST_F(ConnectionCodes, MadeByOneInstallationReadByAnother) {
  QTemporaryDir homeA, homeB;
  qputenv("MORVANE_HOME", homeA.path().toLocal8Bit());
  MorvaneSecrets::reloadForTesting();
  GF_SetMachineIdentityProvider([]() { return QStringLiteral("aaaaaaaa-machine-a"); });
  const QString scrambled = GF_MakeScrambledConnString("123456789", "Secret 1", 3600);
  const QString invitation = GF_MakeInviteConnString("123456789", "Secret 1", 3600);

  // Home folder and machine identity both change between writing and reading, so a code that
  // depended on either would no longer open.
  qputenv("MORVANE_HOME", homeB.path().toLocal8Bit());
  MorvaneSecrets::reloadForTesting();
  GF_SetMachineIdentityProvider([]() { return QStringLiteral("bbbbbbbb-machine-b"); });
  now = kNow.addSecs(1800);
  EXPECT_EQ(CheckConnectionCODE(scrambled), "123456789");
  EXPECT_EQ(GF_ReadScrambledConnString(scrambled).passwordPart, "Secret 1");
  QDateTime expiry;
  EXPECT_EQ(CheckConnectionCODE(invitation, expiry), "123456789");
  EXPECT_EQ(expiry, kNow.addSecs(3600));
  EXPECT_TRUE(GF_isValidInviteConnString(invitation));
  EXPECT_TRUE(GF_IsValidScrambledConnString(scrambled));
}

TEST_F(ConnectionCodes, ValidUntilTheExpiryThenRefusedWithLocalTimeInTheLog) {
  const QString scrambled = GF_MakeScrambledConnString("987654321", "pw", 60 * 60);
  const QString invitation = GF_MakeInviteConnString("987654321", "pw", 60 * 60);
  // The last second of a validity of 3600 seconds.
  now = kNow.addSecs(3599);
  EXPECT_EQ(CheckConnectionCODE(scrambled), "987654321");
  EXPECT_TRUE(GF_isValidInviteConnString(invitation));

  now = kNow.addSecs(3600);  // the expiry itself is no longer in the future
  // Started only now, so the log holds nothing from the successful checks above.
  CapturedLog log;
  EXPECT_EQ(CheckConnectionCODE(scrambled), "");
  EXPECT_FALSE(GF_isValidInviteConnString(invitation));
  EXPECT_FALSE(GF_IsValidScrambledConnString(scrambled));
  QDateTime expiry;
  EXPECT_EQ(CheckConnectionCODE(invitation, expiry), "");
  // The expiry is handed back even though the invitation is refused.
  EXPECT_EQ(expiry, kNow.addSecs(3600));
  EXPECT_TRUE(log.text().contains("[CheckConnectionCODE] String validity expired " +
                                  kNow.addSecs(3600).toString("dd/MM/yyyy hh:mm")));
}

TEST_F(ConnectionCodes, PasswordPartIsTrimmedAndInvitationsCarryOnlyTheDigest) {
  const QString scrambled = GF_MakeScrambledConnString("123456789", "  pass word  ", 600);
  EXPECT_EQ(GF_ReadScrambledConnString(scrambled).passwordPart, "pass word");

  const QString invitation = GF_MakeInviteConnString("123456789", "hunter2", 600);
  const QString plain = DecryptWithPassPhrase(invitation, MorvaneSecrets::invitationKey());
  EXPECT_FALSE(plain.contains("hunter2"));
  // Position 23 is where the 14 characters of the expiry and the 9 of the ID end.
  EXPECT_EQ(plain.mid(23), SHA256Hex("hunter2"));
  EXPECT_EQ(GF_ReadInviteConnString(invitation).passwordPart, SHA256Hex("hunter2"));
}

TEST_F(ConnectionCodes, TamperedOrForeignCodesAreRefused) {
  const QString expiry = DateTimeToCompactStr(LocalTimeToUTC(kNow).addSecs(600));
  const QString good = XorHexEncode(expiry + "123456789pw");
  QString flipped = good;
  // Replaced by another valid digit, so the text is still hexadecimal and only its content is
  // wrong.
  flipped[0] = flipped[0] == u'0' ? u'1' : u'0';
  const QString invitation = GF_MakeInviteConnString("123456789", "pw", 600);
  QString badInvitation = invitation;
  badInvitation[5] = badInvitation[5] == u'A' ? u'B' : u'A';
  // The plain text is laid out like a genuine invitation, which leaves the key as the only
  // difference.
  const QString otherKey = EncryptWithPassPhrase(expiry + "123456789" + SHA256Hex("pw"), "another 17-char k");

  struct Case {
    const char* what;
    QString code;
    bool invitationForm;
    const char* logged;  // expected log text, or nullptr
  };
  // Damaged codes are reported as expired, because no future expiry can be read from them. An
  // empty code is reported as an invalid ID, and for text that is not hexadecimal only the refusal
  // is checked.
  const Case cases[] = {
      {"empty scrambled", "", false, "[CheckConnectionCODE] invalid id "},
      {"ID with a letter", XorHexEncode(expiry + "12345678a" + "pw"), false, "[CheckConnectionCODE] invalid id 12345678a"},
      {"not hexadecimal", "ZZ" + good.mid(2), false, nullptr},
      {"expiry digit changed", flipped, false, "String validity expired"},
      {"cut short", good.left(20), false, "String validity expired"},
      {"empty invitation", "", true, "[CheckConnectionCODE] invalid id "},
      {"invitation byte changed", badInvitation, true, "String validity expired"},
      {"invitation under another key", otherKey, true, "String validity expired"},
      {"scrambled code as invitation", good, true, "String validity expired"},
  };
  for (const Case& c : cases) {
    // A new log for each case, so a message from an earlier one cannot satisfy the check.
    CapturedLog log;
    QDateTime unused;
    // The overload with an expiry parameter reads invitations; the one without reads scrambled
    // codes.
    const QString id = c.invitationForm ? CheckConnectionCODE(c.code, unused) : CheckConnectionCODE(c.code);
    EXPECT_EQ(id, "") << c.what;
    if (c.logged) {
      EXPECT_TRUE(log.text().contains(c.logged)) << c.what << "\n" << log.text().toStdString();
    }
    if (c.invitationForm) {
      EXPECT_FALSE(GF_isValidInviteConnString(c.code)) << c.what;
    }
  }
}

TEST_F(ConnectionCodes, RecognisesEveryConnectionStringTheProgramWrites) {
  const QString expiry = DateTimeToCompactStr(LocalTimeToUTC(kNow).addSecs(600));
  const QString past = DateTimeToCompactStr(LocalTimeToUTC(kNow).addSecs(-60));
  struct Case {
    const char* what;
    QString text;
    bool recognised;
  };
  // At least one password character is required: 23 + 1 characters make 48 digits the shortest
  // accepted text, and the 46 digits without a password are refused. Length alone is not enough,
  // since an expired code is refused too.
  const Case cases[] = {
      {"automatic 7-character password (60 digits)", XorHexEncode(expiry + "123456789" + "abc1234"), true},
      {"10-character password (66 digits)", XorHexEncode(expiry + "123456789" + "abcdefghij"), true},
      {"1-character password", XorHexEncode(expiry + "123456789" + "x"), true},
      {"lower-case digits", XorHexEncode(expiry + "123456789" + "abc1234").toLower(), true},
      {"no password part", XorHexEncode(expiry + "123456789"), false},
      {"odd length", XorHexEncode(expiry + "123456789" + "abc1234") + "A", false},
      {"a plain remote ID", "123456789", false},
      {"an address", "192.168.1.20", false},
      {"expired", XorHexEncode(past + "123456789" + "abc1234"), false},
      {"hex with a blank inside", XorHexEncode(expiry + "123456789" + "abc1234").insert(10, ' '), false},
  };
  for (const Case& c : cases) EXPECT_EQ(GF_IsValidScrambledConnString(c.text), c.recognised) << c.what;
}

TEST(ConnectionCodeValidity, EveryDialogChoiceParses) {
  struct Case {
    const char* choice;
    qint64 seconds;
  };
  // The number is multiplied by its unit, so 2 days give 2 * 86400 = 172800. Leading blanks are
  // ignored; a missing number or an unknown unit gives 0.
  const Case cases[] = {
      {"10 minutes", 600},   {"30 minutes", 1800}, {"60 minutes", 3600},   {"2 hours", 7200},
      {"4 hours", 14400},    {"12 hours", 43200},  {"24 hours", 86400},    {"2 days", 172800},
      {"5 days", 432000},    {"  2 hours", 7200},  {"hours", 0},           {"", 0},
      {"3 fortnights", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GF_InvitationValiditySeconds(c.choice), c.seconds) << c.choice;
}

TEST(ConnectionCodeRecipients, OnlyNineDigitIdsAreKept) {
  // Starts at -1, a count that cannot occur, to show that the function sets it.
  int skipped = -1;
  EXPECT_EQ(GF_InvitationRecipients({" 123456789 ", "12345678", "12345678a", "987654321", ""}, &skipped),
            QStringList({"123456789", "987654321"}));
  // The eight-digit ID, the one with a letter and the empty text; the blanks around the first ID
  // are trimmed and do not count against it.
  EXPECT_EQ(skipped, 3);
}

}  // namespace
