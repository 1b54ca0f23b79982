// Credentials of the cloud service: slow hashes, TOTP against the RFC 6238 vectors, TURN
// credentials as coturn computes them, and the failure throttle over a moving clock.

#include <gtest/gtest.h>

#include "cloudservice/cloud_auth.h"

namespace {

// Checks the hash, code and credential functions of CloudAuth and the two limiting classes with
// fixed inputs. Times are passed in as arguments, so no test waits or depends on the real clock.
// Where salt or randomness makes the output differ from run to run, the tests check its form and
// that two results differ instead of a fixed text. Each test builds its own throttle or limiter,
// but inside a step table the order matters, since a step starts from the state the earlier ones
// left.
TEST(CloudAuth, HashesVerifyOnlyTheirSecret) {
  const QString stored = CloudAuth::HashSecret("VerySecret-1", 1000);
  EXPECT_TRUE(stored.startsWith("pbkdf2-sha256$1000$"));
  EXPECT_FALSE(stored.contains("VerySecret-1"));
  EXPECT_TRUE(CloudAuth::VerifySecret("VerySecret-1", stored));
  EXPECT_FALSE(CloudAuth::VerifySecret("VerySecret-2", stored));
  EXPECT_FALSE(CloudAuth::VerifySecret("", stored));
  // A fresh salt every time.
  EXPECT_NE(CloudAuth::HashSecret("VerySecret-1", 1000), stored);
  // The tests pass 1000 rounds themselves, which says nothing about the default; this line keeps
  // that at 100000 or more.
  EXPECT_EQ(CloudAuth::kDefaultHashIterations >= 100000, true);
}

TEST(CloudAuth, MalformedStoredHashesNeverMatch) {
  const QString good = CloudAuth::HashSecret("x", 1000);
  // A stored hash has four fields: method, rounds, salt and digest. Most rows below reuse the real
  // salt and digest and spoil one field, and the secret offered is the right one, so the refusal
  // comes from the spoilt form. The last row cuts the digest to 8 characters, which must not pass
  // as a matching beginning.
  const QStringList parts = good.split('$');
  const QStringList table = {
      "",
      "x",
      "plain:x",
      "md5$1000$" + parts[2] + "$" + parts[3],
      "pbkdf2-sha256$zero$" + parts[2] + "$" + parts[3],
      "pbkdf2-sha256$0$" + parts[2] + "$" + parts[3],
      "pbkdf2-sha256$1000$$" + parts[3],
      "pbkdf2-sha256$1000$" + parts[2] + "$" + parts[3].left(8),
  };
  for (const QString& stored : table) EXPECT_FALSE(CloudAuth::VerifySecret("x", stored)) << stored.toStdString();
}

TEST(CloudAuth, TotpFollowsTheStandardVectors) {
  const QByteArray secret = "12345678901234567890";
  // The codes are texts and not numbers because leading zeros count, as in 081804 and 005924.
  const std::vector<std::pair<qint64, QString>> vectors = {
      {59, "287082"}, {1111111109, "081804"}, {1234567890, "005924"}};
  for (const auto& [time, code] : vectors) {
    EXPECT_EQ(CloudAuth::TotpCode(secret, time), code) << time;
    EXPECT_TRUE(CloudAuth::TotpValid(secret, code, time));
    EXPECT_TRUE(CloudAuth::TotpValid(secret, code, time + 30));  // one step late
    // With steps of 30 seconds, time 59 lies in step 1, 59 + 30 = 89 in step 2 and 59 + 90 = 149
    // in step 4. One step late is accepted, three are not.
    EXPECT_FALSE(CloudAuth::TotpValid(secret, code, time + 90));
  }
  for (const QString& bad : {QString(""), QString("28708"), QString("2870821"), QString("28708a"),
                             QString("000000")})
    EXPECT_FALSE(CloudAuth::TotpValid(secret, bad, 59)) << bad.toStdString();
  // An empty secret matches nothing, not even a code that is right for the real secret at this
  // time.
  EXPECT_FALSE(CloudAuth::TotpValid(QByteArray(), "287082", 59));
}

TEST(CloudAuth, Base32RoundTrip) {
  const QByteArray secret = CloudAuth::NewTotpSecret();
  // 20 bytes are 160 bits, which makes exactly 32 Base32 characters of 5 bits each, with no
  // padding.
  EXPECT_EQ(secret.size(), 20);
  EXPECT_EQ(CloudAuth::FromBase32(CloudAuth::Base32(secret)), secret);
  EXPECT_EQ(CloudAuth::Base32("12345678901234567890"), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  // A bad character makes the whole result empty instead of a partly decoded secret, so a caller
  // has to check for empty.
  EXPECT_TRUE(CloudAuth::FromBase32("not base32!").isEmpty());
}

TEST(CloudAuth, TurnCredentialAsCoturnExpectsIt) {
  // The user name is the expiry time and the ID joined by a colon. The password is computed from
  // the shared secret over that name, so changing either the time or the ID changes it too.
  const CloudAuth::TurnCredential c = CloudAuth::MakeTurnCredential("north", "123456789", 1700000000);
  EXPECT_EQ(c.username, "1700000000:123456789");
  EXPECT_EQ(c.password, "uBuMPLiWMwNR1V7xUVDofPmDDJQ=");
}

TEST(CloudAuth, TokensAreRandomAndStoredAsDigests) {
  const QString a = CloudAuth::RandomHex(32), b = CloudAuth::RandomHex(32);
  // The argument counts bytes, and each byte gives two hex characters.
  EXPECT_EQ(a.size(), 64);
  EXPECT_NE(a, b);
  // The digest has no salt: the same token gives the same digest each time, so one can be compared
  // with a stored one directly.
  EXPECT_EQ(CloudAuth::TokenDigest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct ThrottleStep {
  enum Kind { Fail, Succeed, Check } kind;
  qint64 at;
  qint64 blockedFor;  // expected after the step
  int failures;       // expected after the step
};

TEST(FailureThrottle, BlocksAfterFiveDoublesAndForgetsAfterAQuietSpell) {
  // Blocking starts at the fifth failure with 30 seconds and doubles from there: the failure at 4
  // blocks until 34, the one at 34 for 60 seconds until 94, and the one at 94 would block for 120
  // but is cut to 100. The quiet spell is 100 seconds as well: after the failure at 96 the count
  // still stands at 195 and is gone at 196.
  TFailureThrottle throttle(5, 30, 100);
  const std::vector<ThrottleStep> steps = {
      {ThrottleStep::Fail, 0, 0, 1},     {ThrottleStep::Fail, 1, 0, 2},     {ThrottleStep::Fail, 2, 0, 3},
      {ThrottleStep::Fail, 3, 0, 4},     {ThrottleStep::Fail, 4, 30, 5},    // fifth: blocked 30 s
      {ThrottleStep::Check, 33, 1, 5},   {ThrottleStep::Check, 34, 0, 5},   // free again, still counted
      {ThrottleStep::Fail, 34, 60, 6},                                      // sixth: doubled
      {ThrottleStep::Check, 94, 0, 6},   {ThrottleStep::Fail, 94, 100, 7},  // capped
      {ThrottleStep::Succeed, 95, 0, 0}, {ThrottleStep::Fail, 95, 0, 1},    // a success starts over
      {ThrottleStep::Fail, 96, 0, 2},    {ThrottleStep::Check, 195, 0, 2},
      {ThrottleStep::Check, 196, 0, 0},  {ThrottleStep::Fail, 196, 0, 1},   // a quiet spell starts over
  };
  for (const ThrottleStep& s : steps) {
    if (s.kind == ThrottleStep::Fail) throttle.RecordFailure("src:a", s.at);
    if (s.kind == ThrottleStep::Succeed) throttle.RecordSuccess("src:a");
    // Asked after the step and at the same moment, so a failure that starts a block already shows
    // its full length.
    EXPECT_EQ(throttle.BlockedFor("src:a", s.at), s.blockedFor) << "at " << s.at;
    EXPECT_EQ(throttle.Failures("src:a", s.at), s.failures) << "at " << s.at;
  }
  EXPECT_EQ(throttle.BlockedFor("src:b", 0), 0);
  EXPECT_EQ(throttle.Failures("src:b", 0), 0);
}

TEST(RateLimiter, BurstThenThePerMinuteRate) {
  TRateLimiter limiter(60, 3);  // one a second after a burst of three
  struct Step {
    qint64 atMs;
    bool allowed;
  };
  // The three at 0 empty the bucket. At 999 ms not quite one is back, and the refused try must not
  // lose that fraction, or the one at 1000 would fail. By 5000 four seconds have passed, but the
  // bucket holds three, so the fourth try there is refused.
  const std::vector<Step> steps = {{0, true},    {0, true},    {0, true},   {0, false},
                                   {999, false}, {1000, true}, {1000, false}, {5000, true},
                                   {5000, true}, {5000, true}, {5000, false}};
  for (const Step& s : steps) EXPECT_EQ(limiter.Allow("10.0.0.1", s.atMs), s.allowed) << "at " << s.atMs;
  EXPECT_TRUE(limiter.Allow("10.0.0.2", 5000));  // every address has its own bucket
}

}  // namespace
