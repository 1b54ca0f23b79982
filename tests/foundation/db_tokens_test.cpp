// Tokens, invitations, promotion counters and connection restrictions.

#include "foundation/crypto_helpers.h"
#include "foundation/date_helpers.h"
#include "tests/foundation/db_test_support.h"

using dbtest::DbFixture;
using dbtest::OpenDbFixture;
using dbtest::RawDb;

// Each test starts with an open database and a clock fixed at 10:00:00 on 17 December 2026, so
// expiry and start times can be compared exactly. The tests write through db_, then read back
// through it or through a RawDb on the same file, which shows what was really stored.
class DBUserTokens : public OpenDbFixture {
 protected:
  // DbFixture's set-up is called by name, and the clock is fixed before openDb(), so the database
  // is already opened under the test time.
  void SetUp() override {
    DbFixture::SetUp();
    now_ = QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0));
    setNow(now_);
    openDb();
  }
  // The four characters of flags become allowFileSharing, allowOnlyVieving, shareClipboard and
  // needApprovation, in that order; the default "1011" therefore passes 1, 0, 1, 1. A failed
  // ASSERT_TRUE here leaves only this helper, not the calling test.
  void invite(const QString& id, const QString& from, const QDateTime& expiry,
              const QString& flags = "1011") {
    ASSERT_TRUE(db_->InsertInviteToSession(id, "code-" + id, "note", from, expiry, flags.mid(0, 1),
                                           flags.mid(1, 1), flags.mid(2, 1), flags.mid(3, 1)));
  }
  QDateTime now_;
};

TEST_F(DBUserTokens, TokenIsStoredEncipheredAndReadBack) {
  ASSERT_TRUE(db_->InsertToken("Alice@Example", "secret-token-1", 3600, "S"));
  RawDb raw(dbPath(), dbtest::dbKey());
  const QString stored = raw.value("SELECT Token FROM Tokens");
  EXPECT_FALSE(stored.isEmpty());
  EXPECT_NE(stored, "secret-token-1");
  EXPECT_FALSE(stored.contains("secret"));
  // The stored text must decipher to the original, so the checks above cannot be met by a token
  // that was merely mangled.
  EXPECT_EQ(DecryptMachineBound(stored), "secret-token-1");
  EXPECT_EQ(db_->GetToken("alice@example", "S"), "secret-token-1");
  EXPECT_EQ(db_->GetToken("ALICE@EXAMPLE", "S"), "secret-token-1");
  // Scope is part of the lookup: a token stored under "S" is not found under "A", and a miss gives
  // an empty string.
  EXPECT_EQ(db_->GetToken("alice@example", "A"), "");
  EXPECT_EQ(db_->GetToken("bob", "S"), "");
}

TEST_F(DBUserTokens, NewTokenReplacesTheOldOneWhateverTheCase) {
  ASSERT_TRUE(db_->InsertToken("Alice", "old", 60, "S"));
  ASSERT_TRUE(db_->InsertToken("alice", "new", 60, "S"));
  ASSERT_TRUE(db_->InsertToken("alice", "api", 60, "A"));
  EXPECT_EQ(db_->GetToken("ALICE", "S"), "new");
  EXPECT_EQ(db_->GetToken("alice", "A"), "api");
  RawDb raw(dbPath(), dbtest::dbKey());
  // Three inserts leave two rows, one for scope "S" and one for "A", because "Alice" and "alice"
  // count as the same user.
  EXPECT_EQ(raw.value("SELECT count(*) FROM Tokens"), "2");
}

TEST_F(DBUserTokens, TokenValidityIsWallClockAndSurvivesReopening) {
  ASSERT_TRUE(db_->InsertToken("alice", "t", 3600, "S"));
  db_.reset();
  // With the test clock gone, the stored value can match only if the end time was worked out from
  // now_ at insertion.
  MorvaneClock::resetForTesting();
  RawDb raw(dbPath(), dbtest::dbKey());
  // Validity is an absolute time in milliseconds: a lifetime of 3600 seconds adds 3,600,000.
  const qint64 expected = now_.toMSecsSinceEpoch() + 3600LL * 1000;
  EXPECT_EQ(raw.value("SELECT Validity FROM Tokens").toLongLong(), expected);
  // In SQL a NULL operand makes the whole concatenation NULL, so "S|" also proves that dtStart
  // holds an empty string.
  EXPECT_EQ(raw.value("SELECT Scope || '|' || dtStart FROM Tokens"), "S|");
}

TEST_F(DBUserTokens, RestApiTokenKeepsLifetimeAndStart) {
  ASSERT_TRUE(db_->InsertTokenRestApi("Bob", "api-1", 600, "A"));
  ASSERT_TRUE(db_->InsertTokenRestApi("bob", "api-2", 900, "A"));
  const CT_TTokenRestApiInfo info = db_->GetTokenRestApi("BOB", "A");
  EXPECT_EQ(info.sToken, "api-2");
  EXPECT_EQ(info.iToken_expires, 900);
  EXPECT_EQ(info.dToken_start, now_);

  const CT_TTokenRestApiInfo none = db_->GetTokenRestApi("nobody", "A");
  EXPECT_EQ(none.sToken, "");
  EXPECT_EQ(none.iToken_expires, 0);
  EXPECT_TRUE(IsEmptyDateTime(none.dToken_start));
}

// A sender has at most one invitation. The second takes over id, code, flags and expiry, and it
// counts as not viewed even though the first had been viewed.
TEST_F(DBUserTokens, SecondInvitationFromOneSenderOverwritesTheFirst) {
  invite("{ID-1}", "300000001", now_.addDays(1), "1011");
  db_->UpdateInviteAsViewed("{ID-1}");
  EXPECT_EQ(db_->CountNotViewedInvite(), 0);
  invite("{ID-2}", "300000001", now_.addDays(2), "0100");
  const QList<InboxInvite> list = db_->GetAllInboxInvite();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].id, "{ID-2}");
  EXPECT_EQ(list[0].code, "code-{ID-2}");
  EXPECT_EQ(list[0].remoteIdFrom, "300000001");
  EXPECT_EQ(list[0].viewed, 0);
  EXPECT_EQ(list[0].arrivalDate, now_);
  EXPECT_EQ(list[0].allowFileSharing + list[0].allowOnlyVieving + list[0].shareClipboard +
                list[0].needApprovation,
            "0100");
  EXPECT_EQ(db_->CountNotViewedInvite(), 1);
}

TEST_F(DBUserTokens, ExpiredInvitationIsNeitherListedNorCountedAndIsPurged) {
  invite("{OLD}", "300000001", now_.addSecs(-1));
  invite("{NEW}", "300000002", now_.addSecs(60));
  EXPECT_EQ(db_->CountNotViewedInvite(), 1);
  ASSERT_EQ(db_->GetAllInboxInvite().size(), 1);
  EXPECT_EQ(db_->GetAllInboxInvite()[0].id, "{NEW}");

  // This second instance works on the same folder without a ConnectDB call.
  TDBUser neverOpened(folder_);  // opens itself for the purge
  EXPECT_TRUE(neverOpened.DeleteExpiredInvite());
  RawDb raw(dbPath(), dbtest::dbKey());
  EXPECT_EQ(raw.column("SELECT id FROM InviteToSession"), QStringList({"{NEW}"}));
}

TEST_F(DBUserTokens, InvitationOnNeverOpenedInstanceOpensIt) {
  db_.reset();
  TDBUser fresh(folder_);
  EXPECT_TRUE(fresh.InsertInviteToSession("42", "c", "n", "300000009", now_.addDays(1), "1", "0",
                                          "1", "1"));
  EXPECT_TRUE(fresh.IsConnected());
  EXPECT_EQ(fresh.CountNotViewedInvite(), 1);
  fresh.DeleteInviteById("42");
  EXPECT_EQ(fresh.CountNotViewedInvite(), 0);
}

TEST_F(DBUserTokens, DeleteAllInvitations) {
  invite("{A}", "300000001", now_.addDays(1));
  invite("{B}", "300000002", now_.addDays(1));
  db_->DeleteAllInvite();
  EXPECT_TRUE(db_->GetAllInboxInvite().isEmpty());
}

TEST_F(DBUserTokens, PromotionCountersCountAndRememberTheLastTime) {
  db_->UpdateMarketingMessage("promo-1");
  // now_ itself stays unchanged, so now_.addSecs(3600) below still means 11:00:00, the time of the
  // second display.
  setNow(now_.addSecs(3600));
  db_->UpdateMarketingMessage("promo-1");
  db_->UpdateMarketingMessage("promo-2");
  QList<MarketingMessageShown> list = db_->GetAllMarketingMessage();
  ASSERT_EQ(list.size(), 2);
  // Sorting by id makes the index checks independent of the order in which rows are returned.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(list[0].id, "promo-1");
  EXPECT_EQ(list[0].NumberTimesDisplayed, 2);
  EXPECT_EQ(list[0].LastTimeShown, now_.addSecs(3600));
  EXPECT_EQ(list[1].NumberTimesDisplayed, 1);
}

// The return value reports the ConnectionRestricted switch, while the list is filled whether the
// switch is on or off. Entries inserted with 0 are left out of it.
TEST_F(DBUserTokens, RestrictionListLoadsWhateverTheSwitch) {
  TDBUser::SetOwnRemoteId("555666777");
  // The old entry shows that loading clears the caller's list even when there is nothing to load.
  QStringList list{"stale"};
  EXPECT_FALSE(db_->LoadRestrictedIDIP(list));
  EXPECT_TRUE(list.isEmpty());

  ASSERT_TRUE(db_->ResetRestrictedIDIP());
  ASSERT_TRUE(db_->InsertRestrictedIDIP("123456789", 1));
  ASSERT_TRUE(db_->InsertRestrictedIDIP("192.168.1.20", 1));
  ASSERT_TRUE(db_->InsertRestrictedIDIP("987654321", 0));

  const struct {
    const char* text;
    int number;
    bool expected;
  } switches[] = {{"0", 0, false}, {"1", 1, true}};
  for (const auto& s : switches) {
    db_->SetConfigValue("ConnectionRestricted", s.text, s.number);
    EXPECT_EQ(db_->LoadRestrictedIDIP(list), s.expected) << s.text;
    EXPECT_EQ(list, QStringList({"123456789", "192.168.1.20"}));
  }
  RawDb raw(dbPath(), dbtest::dbKey());
  EXPECT_EQ(raw.value("SELECT DISTINCT idremote FROM connection_restrictions"), "555666777");

  ASSERT_TRUE(db_->ResetRestrictedIDIP());
  db_->LoadRestrictedIDIP(list);
  EXPECT_TRUE(list.isEmpty());
  // The own remote id is static and would otherwise carry over into later tests of the same
  // process.
  TDBUser::SetOwnRemoteId("");
}

// After Disconnect() writes report false and reads give empty results; a list passed in is still
// cleared.
TEST_F(DBUserTokens, ClosedInstanceGivesDefaults) {
  db_->Disconnect();
  EXPECT_FALSE(db_->InsertToken("a", "t", 1, "S"));
  EXPECT_EQ(db_->GetToken("a", "S"), "");
  EXPECT_TRUE(db_->GetAllInboxInvite().isEmpty());
  EXPECT_EQ(db_->CountNotViewedInvite(), 0);
  EXPECT_TRUE(db_->GetAllMarketingMessage().isEmpty());
  EXPECT_FALSE(db_->ResetRestrictedIDIP());
  EXPECT_FALSE(db_->InsertRestrictedIDIP("1", 1));
  QStringList list{"x"};
  EXPECT_FALSE(db_->LoadRestrictedIDIP(list));
  EXPECT_TRUE(list.isEmpty());
}
