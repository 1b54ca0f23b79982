#include "foundation/console_url.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "foundation/builtin_secrets.h"
#include "foundation/clock.h"
#include "foundation/date_helpers.h"
#include "foundation/globals.h"
#include "foundation/txt_file_log.h"
#include "tests/support/console_link.h"

namespace {

const QDateTime kNow(QDate(2026, 6, 1), QTime(10, 0, 0));

QString makeLink(const QString& plain, const QString& key) { return testsupport::makeConsoleLink(plain, key); }

// The expiry field of a link, in UTC like the real one; a negative number gives a link that has
// already expired.
QString validity(int secondsFromNow) { return DateTimeToCompactStr(LocalTimeToUTC(kNow).addSecs(secondsFromNow)); }

class ConsoleUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    MorvaneClock::setForTesting([]() { return kNow; });
    GF_ClearPendingConnect();
    GV_DebugMode = true;
    GV_Log = std::make_unique<TTxtFileLog>(dir.path() + "/main", ".log", false);
  }
  void TearDown() override {
    // Closed here because the folder is a member and disappears after TearDown.
    GV_Log.reset();
    GV_DebugMode = false;
    MorvaneClock::resetForTesting();
    GF_ClearPendingConnect();
  }
  QString log() {
    GV_Log->Flush();
    QFile f(dir.path() + "/main.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QString key = MorvaneSecrets::consoleCommandKey();
  QTemporaryDir dir;
};

TEST_F(ConsoleUrl, OnlyAnUnexpiredLinkWithAValidIdSetsThePendingConnection) {
  struct Case {
    const char* what;
    QString link;
    const char* id;        // expected pending ID ("" = nothing set)
    const char* password;
    const char* logged;    // expected log text, or nullptr
  };
  // The log shows local time to the minute: 10:00 less 60 seconds is expected as 09:59.
  const QString expiredAt = UTCToLocalTime(LocalTimeToUTC(kNow).addSecs(-60)).toString("dd/MM/yyyy hh:mm");
  // Blanks around the password are dropped and the one inside is kept. Text that cannot be
  // deciphered has no readable expiry and is reported as expired. A slash added after the link
  // must not end up in the password.
  const Case cases[] = {
      {"valid for one more minute", makeLink(validity(60) + "123456789" + "  s3cret pw ", key), "123456789",
       "s3cret pw", nullptr},
      {"expired a minute ago", makeLink(validity(-60) + "123456789" + "pw", key), "", "",
       nullptr},
      {"ID with a letter", makeLink(validity(60) + "12345678a" + "pw", key), "", "",
       "[GF_CheckCMDFromConsole] inside if WF_IsUACEnabled invalid id 12345678a"},
      {"enciphered under another key", makeLink(validity(60) + "123456789" + "pw", "another 17 chars!"), "", "",
       "String validity expired"},
      {"not Base64 at all", "morvaneremote://%%%***!!!", "", "", "String validity expired"},
      {"a URL-safe Base64 text that is no cipher", "morvaneremote://aGVsbG8gd29ybGQ", "", "",
       "String validity expired"},
      {"browser adds a trailing slash", makeLink(validity(60) + "987654321" + "pw", key) + "/", "987654321", "pw",
       nullptr},
  };
  for (const Case& c : cases) {
    // Without this, the ID from an earlier valid link could still be there when a refused one is
    // checked.
    GF_ClearPendingConnect();
    GF_CheckCMDFromConsoleArgs({"/opt/morvane/MorvaneRemoteIV", c.link});
    const TPendingConnect pending = GF_PendingConnect();
    EXPECT_EQ(pending.id, c.id) << c.what;
    EXPECT_EQ(pending.password, c.password) << c.what;
    EXPECT_EQ(pending.passwordCopy, c.password) << c.what;
    if (c.logged) {
      EXPECT_TRUE(log().contains(c.logged)) << c.what;
    }
  }
  EXPECT_TRUE(log().contains("[GF_CheckCMDFromConsole] inside if WF_IsUACEnabled String validity expired " + expiredAt));
  // Checked after the loop, so the log already covers the accepted link that carried this
  // password.
  EXPECT_FALSE(log().contains("s3cret")) << "the password is never logged";
}

TEST_F(ConsoleUrl, OnlyTheFirstLinkIsHandled) {
  // The switch in front shows that the link need not be the first argument after the program name.
  GF_CheckCMDFromConsoleArgs({"/opt/morvane/MorvaneRemoteIV", "-DEBUGMODE",
                              makeLink(validity(-60) + "111111111" + "first", key),
                              makeLink(validity(60) + "222222222" + "second", key)});
  EXPECT_FALSE(GF_PendingConnect().isSet()) << "the first (expired) link decides; the second is ignored";

  GF_CheckCMDFromConsoleArgs({"/opt/morvane/MorvaneRemoteIV", makeLink(validity(60) + "111111111" + "first", key),
                              makeLink(validity(60) + "222222222" + "second", key)});
  EXPECT_EQ(GF_PendingConnect().id, "111111111");
}

TEST_F(ConsoleUrl, PendingValuesAreClearedOnceTaken) {
  GF_CheckCMDFromConsoleArgs({"x", makeLink(validity(60) + "123456789" + "pw", key)});
  // Taking returns the values and empties the store in one step, so the same link cannot start a
  // second connection.
  const TPendingConnect taken = GF_TakePendingConnect();
  EXPECT_EQ(taken.id, "123456789");
  EXPECT_EQ(taken.password, "pw");
  EXPECT_FALSE(GF_PendingConnect().isSet());
  EXPECT_EQ(GF_PendingConnect().password, "");
}

TEST_F(ConsoleUrl, NoLinkChangesNothing) {
  GF_SetPendingConnect("555666777", "from CONNTOHOST");
  // With a single slash the last argument lacks the full prefix and is no link, so the connection
  // set above must survive.
  GF_CheckCMDFromConsoleArgs({"x", "-SERVICE", "morvaneremote:/missing-slash"});
  EXPECT_EQ(GF_PendingConnect().id, "555666777");
}

}  // namespace
