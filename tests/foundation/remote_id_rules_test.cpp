/*
 * Checks the text rules for remote ids, IPv4 addresses, minimum length, GUIDs and temporary
 * passwords, along with text replacement and the splitting of seconds. The functions need no
 * setup, so there is no fixture. Fixed inputs are compared with exact results, while random texts
 * are judged by their form and by how rarely they repeat.
 */
#include "foundation/remote_id_rules.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

TEST(RemoteIdRules, RemoteIdsAndAddresses) {
  // An id has nine digits, and blanks between the groups are allowed; eight or ten digits fail. An
  // address needs exactly four parts from 0 to 255, and forms that a lenient number parser might
  // accept, such as "+1" or a leading blank, are refused.
  struct Case {
    const char* text;
    bool id;
    bool ipv4;
  } cases[] = {
      {"123 456 789", true, false}, {"123456789", true, false},   {"12345678", false, false},
      {"1234567890", false, false}, {"12345678a", false, false},  {"", false, false},
      {"192.168.1.10", false, true}, {"0.0.0.0", false, true},     {"255.255.255.255", false, true},
      {"192.168.1", false, false},  {"192.168.1.10.5", false, false}, {"192.168.1.x", false, false},
      {"192.168..1", false, false}, {"192.168.1.256", false, false}, {"192.168.1.-1", false, false},
      {"192.168.1.+1", false, false}, {"192.168.1. 1", false, false},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromLatin1(c.text);
    EXPECT_EQ(GF_IsValidRemoteID(text), c.id) << c.text;
    EXPECT_EQ(GF_IsValidIPv4(text), c.ipv4) << c.text;
    EXPECT_EQ(GF_IsValidIDOrIPv4(text), c.id || c.ipv4) << c.text;
  }
}

TEST(RemoteIdRules, MinimumLength) {
  EXPECT_FALSE(GF_CheckMinLength(QStringLiteral("abc")));
  EXPECT_TRUE(GF_CheckMinLength(QStringLiteral("abcd")));
  EXPECT_FALSE(GF_CheckMinLength(QString()));
}

TEST(RemoteIdRules, GuidTexts) {
  const QRegularExpression braced(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
  const QRegularExpression plain(QStringLiteral("^[0-9A-F]{32}$"));
  // Passing true asks for the bare form without braces and dashes; both forms use upper-case
  // digits.
  EXPECT_TRUE(braced.match(GF_NewGuidText(false)).hasMatch());
  EXPECT_TRUE(plain.match(GF_NewGuidText(true)).hasMatch());
  EXPECT_NE(GF_NewGuidText(true), GF_NewGuidText(true));
}

TEST(RemoteIdRules, TemporaryPasswords) {
  const QRegularExpression form(QStringLiteral("^[0-9a-f]{7}$"));
  QSet<QString> seen;
  for (int i = 0; i < 1000; ++i) {
    const QString password = GF_GenerateTemporaryPassword();
    ASSERT_TRUE(form.match(password).hasMatch()) << password.toStdString();
    seen.insert(password);
  }
  // 28 random bits each: a repeat within 1000 is possible but far from most of them.
  EXPECT_GT(seen.size(), 990);
}

TEST(RemoteIdRules, ReplaceText) {
  // The last argument turns on case-insensitive matching; without it only the lower-case a is
  // replaced.
  EXPECT_EQ(GF_ReplaceText(QStringLiteral("A-a-A"), QStringLiteral("a"), QStringLiteral("b"), true), QStringLiteral("b-b-b"));
  EXPECT_EQ(GF_ReplaceText(QStringLiteral("A-a-A"), QStringLiteral("a"), QStringLiteral("b"), false), QStringLiteral("A-b-A"));
}

TEST(RemoteIdRules, SecondsToHMS) {
  struct Case {
    // Hours do not wrap after a day: 90061 is 25 * 3600 + 60 + 1 and gives 25, 1, 1.
    int seconds, h, m, s;
  } cases[] = {{3725, 1, 2, 5}, {59, 0, 0, 59}, {0, 0, 0, 0}, {86399, 23, 59, 59}, {90061, 25, 1, 1}};
  for (const Case& c : cases) {
    // Starting from -1 exposes an output that is never written, which a start value of 0 would
    // hide in the row for 0 seconds.
    int h = -1, m = -1, s = -1;
    GF_SecondsToHMS(c.seconds, h, m, s);
    EXPECT_EQ(h, c.h) << c.seconds;
    EXPECT_EQ(m, c.m) << c.seconds;
    EXPECT_EQ(s, c.s) << c.seconds;
  }
}
