// The settings store: round trips, single rows per key, multi-row keys.

#include "tests/foundation/db_test_support.h"

using dbtest::OpenDbFixture;
using dbtest::RawDb;

class DBUserSettings : public OpenDbFixture {
 protected:
  // Counts the rows straight from the file. The key is bound as a parameter because one of the
  // tested keys contains a quote and SQL text. A query that yields no row gives -1, which cannot
  // be mistaken for a count of zero.
  int rowsOf(const QString& key) {
    RawDb raw(dbPath(), dbtest::dbKey());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.handle(), "SELECT count(*) FROM Configs WHERE Key=?1", -1, &st, nullptr);
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(st, 1, k.constData(), k.size(), SQLITE_TRANSIENT);
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }
};

TEST_F(DBUserSettings, ValuesRoundTrip) {
  // Text and number are stored side by side and need not agree, as "Unicode" with 7 shows. The
  // keys and texts with quotes or a colon must be kept as plain data and never run as SQL.
  const struct {
    const char* key;
    QString text;
    int number;
  } cases[] = {
      {"Plain", "hello", 1},
      {"Flag off", "0", 0},
      {"Negative", "-5", -5},
      {"Large", "2147483647", 2147483647},
      {"Unicode", QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"), 7},
      {"Quote'; DROP TABLE Configs; --", "'); DELETE FROM Configs; --", 3},
      {"Colon :key", ":svalue", 9},
      {"Long", QString(255, QChar('x')), 255},
      {"Empty text", "", 4},
  };
  for (const auto& c : cases) db_->SetConfigValue(c.key, c.text, c.number);
  // Reconnecting makes the values come from the file and not from anything the instance still
  // holds.
  db_->Disconnect();
  ASSERT_EQ(db_->ConnectDB(), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(db_->GetConfigValueS(c.key), c.text);
    EXPECT_EQ(db_->GetConfigValueN(c.key), static_cast<double>(c.number));
    EXPECT_EQ(rowsOf(c.key), 1);
  }
}

TEST_F(DBUserSettings, NeverWrittenKeyReadsEmptyAndZero) {
  EXPECT_EQ(db_->GetConfigValueS("Missing"), "");
  EXPECT_EQ(db_->GetConfigValueN("Missing"), 0.0);
  const QStringList list = db_->GetConfigValueSList("Missing");
  EXPECT_TRUE(list.isEmpty());
}

TEST_F(DBUserSettings, SecondWriteUpdatesTheRowInsteadOfAddingOne) {
  db_->SetConfigValue("HP", "first", 1);
  db_->SetConfigValue("HP", "second", 2);
  EXPECT_EQ(rowsOf("HP"), 1);
  EXPECT_EQ(db_->GetConfigValueS("HP"), "second");
  EXPECT_EQ(db_->GetConfigValueN("HP"), 2.0);
}

TEST_F(DBUserSettings, MultiRowKeyIsReplacedAsAWhole) {
  db_->updateMultipleRecord({{"M_ACCOUNTS", "old1", 1},
                             {"M_ACCOUNTS", "old2", 2},
                             {"M_ACCOUNTS", "old3", 3},
                             {"M_ACCOUNTS", "old4", 4}});
  db_->SetConfigValue("Other", "stays", 1);
  // Three rows replace four, so a leftover "old4" would show up in the list. The rows are expected
  // back in the order they were given.
  db_->updateMultipleRecord(
      {{"M_ACCOUNTS", "a", 1.5}, {"M_ACCOUNTS", "b", 2.5}, {"M_ACCOUNTS", "c", 3.5}});
  EXPECT_EQ(db_->GetConfigValueSList("M_ACCOUNTS"), QStringList({"a", "b", "c"}));
  EXPECT_EQ(db_->GetConfigValueS("Other"), "stays");

  // Setting one value updates every row of the key.
  db_->SetConfigValue("M_ACCOUNTS", "same", 9);
  EXPECT_EQ(db_->GetConfigValueSList("M_ACCOUNTS"), QStringList({"same", "same", "same"}));

  db_->DeleteAllRercordByKey("M_ACCOUNTS");
  EXPECT_TRUE(db_->GetConfigValueSList("M_ACCOUNTS").isEmpty());
  EXPECT_EQ(db_->GetConfigValueS("Other"), "stays");
}

TEST_F(DBUserSettings, FailedMultiRowWriteKeepsOldRowsAndReportsTheError) {
  db_->updateMultipleRecord({{"M_ACCOUNTS", "old1", 1}, {"M_ACCOUNTS", "old2", 2}});
  {
    RawDb raw(dbPath(), dbtest::dbKey());
    ASSERT_EQ(raw.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON Configs WHEN NEW.SValue='bad' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              SQLITE_OK);
  }
  // The trigger refuses only the third row, so "x" and "y" were already accepted when the error
  // comes. They have to be undone together with the removal of the old rows.
  EXPECT_THROW(db_->updateMultipleRecord(
                   {{"M_ACCOUNTS", "x", 1}, {"M_ACCOUNTS", "y", 2}, {"M_ACCOUNTS", "bad", 3}}),
               EDBUserError);
  EXPECT_EQ(db_->GetConfigValueSList("M_ACCOUNTS"), QStringList({"old1", "old2"}));
  // The instance stays usable after the failure.
  db_->SetConfigValue("After", "ok", 1);
  EXPECT_EQ(db_->GetConfigValueS("After"), "ok");
}

TEST_F(DBUserSettings, KeyWithEmptyTextCountsAsMissingForDefaults) {
  // The row exists but its text is empty, so the next ConnectDB treats the key as missing and adds
  // its default as a second row instead of filling the first. Hence the count of 2 below.
  db_->SetConfigValue("WindowsNotifications", "", 0);
  db_->Disconnect();
  ASSERT_EQ(db_->ConnectDB(), "");
  EXPECT_EQ(rowsOf("WindowsNotifications"), 2);
  EXPECT_EQ(db_->GetConfigValueSList("WindowsNotifications").size(), 2);
}
