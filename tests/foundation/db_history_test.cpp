// Connection history, host settings and aliases.

#include <QImage>

#include "foundation/bitmap_helpers.h"
#include "foundation/date_helpers.h"
#include "tests/foundation/db_test_support.h"

using dbtest::OpenDbFixture;
using dbtest::RawDb;

// Tests write through db_ and mostly check the result through a second, raw connection with the
// same key, so they see the stored rows and not what TDBUser reports about them.
class DBUserHistory : public OpenDbFixture {
 protected:
  // Only the id, name, start and duration vary. The start is in the compact form, and the screen
  // size is 1920 x 1080 until a thumbnail changes it.
  void insertHost(const QString& id, const QString& name, const QString& start, qint64 duration) {
    db_->InsertHistoryHostConnection(id, name, "descr", "org", "", "1.2.3.4", "10.0.0.2", "it",
                                     "IT", "Linux", "user", "4.6.0.1", "1920", "1080", start,
                                     "4242", duration, "AA:BB:CC:DD:EE:FF");
  }
  // Joins the checked columns into one text, such as
  // "pc|1920x1080|20261201100000|30|AA:BB:CC:DD:EE:FF", so one comparison covers them all. A
  // missing row gives an empty text.
  QString historyRow(const QString& id) {
    RawDb raw(dbPath(), dbtest::dbKey());
    return raw.value(
        "SELECT Host_computername || '|' || Host_screenw || 'x' || Host_screenh || '|' || "
        "Last_connection_datetime || '|' || Last_connection_duration || '|' || mac_address "
        "FROM History WHERE Host_id='" +
        id + "'");
  }
  QByteArray screenshotOf(const QString& id) {
    RawDb raw(dbPath(), dbtest::dbKey());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.handle(), "SELECT screenshot FROM History WHERE Host_id=?1", -1, &st,
                       nullptr);
    const QByteArray k = id.toUtf8();
    sqlite3_bind_text(st, 1, k.constData(), k.size(), SQLITE_TRANSIENT);
    QByteArray out;
    if (sqlite3_step(st) == SQLITE_ROW) {
      // The bytes are copied here because SQLite's blob pointer is no longer valid once the
      // statement is finalized. A row without a picture gives an empty array.
      out = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                       sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }
  int count(const QString& table) {
    RawDb raw(dbPath(), dbtest::dbKey());
    return raw.value("SELECT count(*) FROM " + table).toInt();
  }
  void addControl(const QString& when, const QString& what) {
    db_->InsertControlAction("200000001", "u", "c", "d", "o", "1.1.1.1", "10.1.1.1", "IT",
                             "4.6.0.1", when, what);
  }
};

TEST_F(DBUserHistory, SecondInsertForOneHostReplacesTheRow) {
  insertHost("123456789", "first", "20261201100000", 10);
  insertHost("123456789", "second", "20261202100000", 20);
  EXPECT_EQ(count("History"), 1);
  EXPECT_EQ(historyRow("123456789"), "second|1920x1080|20261202100000|20|AA:BB:CC:DD:EE:FF");
}

TEST_F(DBUserHistory, FailedInsertKeepsThePreviousRow) {
  insertHost("123456789", "first", "20261201100000", 10);
  {
    // The trigger is stored in the database file, so it also acts on db_'s connection. It aborts
    // the insert for "bad", and the old row must survive even if the replacement had already
    // removed it.
    RawDb raw(dbPath(), dbtest::dbKey());
    ASSERT_EQ(
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON History WHEN NEW.Host_computername='bad' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
        SQLITE_OK);
  }
  insertHost("123456789", "bad", "20261202100000", 20);
  EXPECT_EQ(historyRow("123456789"), "first|1920x1080|20261201100000|10|AA:BB:CC:DD:EE:FF");
}

TEST_F(DBUserHistory, DurationUpdatesOnlyExistingRows) {
  insertHost("123456789", "pc", "20261201100000", 0);
  db_->UpdateConnectionDuration("123456789", 61);
  // An unknown id must be ignored and not create a row.
  db_->UpdateConnectionDuration("999999999", 5);
  EXPECT_EQ(count("History"), 1);
  EXPECT_EQ(historyRow("123456789"), "pc|1920x1080|20261201100000|61|AA:BB:CC:DD:EE:FF");
}

TEST_F(DBUserHistory, ThumbnailFromRgbKeepsDurationWhenZeroAndDecodesToThePixels) {
  insertHost("123456789", "pc", "20261201100000", 30);
  // 2 x 2: red, green / blue, white
  const QByteArray rgb("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
  // A duration of 0 leaves the stored 30 alone, while the screen size changes from 1920x1080 to
  // the 2x2 of the picture.
  ASSERT_TRUE(db_->UpdateHystory("123456789", 0, rgb, rgb.size(), 2, 2));
  EXPECT_EQ(historyRow("123456789"), "pc|2x2|20261201100000|30|AA:BB:CC:DD:EE:FF");
  const QImage img = QImage::fromData(screenshotOf("123456789"), "BMP");
  ASSERT_EQ(img.size(), QSize(2, 2));
  // BMP files usually hold rows bottom up and blue first, so four different colours reveal flipped
  // rows or swapped channels. The mask drops the alpha byte.
  EXPECT_EQ(img.pixel(0, 0) & 0xffffff, 0xff0000u);
  EXPECT_EQ(img.pixel(1, 0) & 0xffffff, 0x00ff00u);
  EXPECT_EQ(img.pixel(0, 1) & 0xffffff, 0x0000ffu);
  EXPECT_EQ(img.pixel(1, 1) & 0xffffff, 0xffffffu);

  ASSERT_TRUE(db_->UpdateHystory("123456789", 45, rgb, rgb.size(), 2, 2));
  EXPECT_EQ(historyRow("123456789"), "pc|2x2|20261201100000|45|AA:BB:CC:DD:EE:FF");
}

TEST_F(DBUserHistory, ThumbnailSizesThatDoNotFitTheBufferAreRefused) {
  insertHost("123456789", "pc", "20261201100000", 30);
  const QByteArray rgb(12, '\x10');  // 2 x 2 pixels of 3 bytes
  // The length must fit both the picture and the buffer: 4 x 4 x 3 is indeed 48, but the buffer
  // holds only 12 bytes.
  const struct {
    const char* name;
    qint64 length;
    int width, height;
  } cases[] = {
      {"length too short", 11, 2, 2},
      {"length beyond the buffer", 48, 4, 4},
      {"zero width", 12, 0, 2},
      {"negative height", 12, 2, -2},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(db_->UpdateHystory("123456789", 5, rgb, c.length, c.width, c.height)) << c.name;
  }
  // This overload takes 4 bytes per pixel, so 2 x 2 needs 16 and 15 is one short.
  EXPECT_FALSE(db_->UpdateHystory("123456789", 5, QByteArray(15, '\0'), 2, 2)) << "BGRA too short";
  // The refused calls passed a duration of 5, yet 30 stays: a refusal writes nothing at all.
  EXPECT_EQ(historyRow("123456789"), "pc|1920x1080|20261201100000|30|AA:BB:CC:DD:EE:FF");
  EXPECT_TRUE(screenshotOf("123456789").isEmpty());
}

TEST_F(DBUserHistory, ThumbnailFromViewerFrameIsScaled) {
  GF_SetThumbnailSize(4, 2);
  insertHost("123456789", "pc", "20261201100000", 30);
  const QByteArray bgra(8 * 4 * 4, '\x80');  // 8 x 4 grey
  ASSERT_TRUE(db_->UpdateHystory("123456789", 0, bgra, 8, 4));
  const QImage img = QImage::fromData(screenshotOf("123456789"), "BMP");
  EXPECT_EQ(img.size(), QSize(4, 2));
  // The row keeps the size of the viewer's frame, 8x4, and not that of the 4 x 2 thumbnail.
  EXPECT_EQ(historyRow("123456789"), "pc|8x4|20261201100000|30|AA:BB:CC:DD:EE:FF");
}

TEST_F(DBUserHistory, OldRowsArePurgedAfter180Days) {
  const QDateTime now(QDate(2026, 12, 17), QTime(12, 0, 0));
  setNow(now);
  // Counted back from 17 December, 180 days is 20 June: the old row starts on 19 June and the
  // recent one on 21 June.
  insertHost("100000181", "old", DateTimeToCompactStr(now.addDays(-181)), 1);
  insertHost("100000179", "recent", DateTimeToCompactStr(now.addDays(-179)), 1);
  // An instance that was never connected must leave the rows alone, though it is given the same
  // folder.
  TDBUser neverOpened(folder_);
  neverOpened.DeleteOldHistoryRercord();
  EXPECT_EQ(count("History"), 2);
  db_->DeleteOldHistoryRercord();
  RawDb raw(dbPath(), dbtest::dbKey());
  EXPECT_EQ(raw.column("SELECT Host_id FROM History"), QStringList({"100000179"}));
}

TEST_F(DBUserHistory, DeletesByIdAndAll) {
  insertHost("100000001", "a", "20261201100000", 1);
  insertHost("100000002", "b", "20261201100000", 1);
  db_->DeleteHistoryRercordByID("100000001");
  EXPECT_EQ(count("History"), 1);
  db_->DeleteAllHistoryRercord();
  EXPECT_EQ(count("History"), 0);
}

TEST_F(DBUserHistory, LastInOutConnectTime) {
  EXPECT_TRUE(IsEmptyDateTime(db_->getLastInOutConnectTime()));
  addControl("20261210080000", "CONNECT");
  addControl("20261210090000", "DISCONNECT");
  // The latest time wins across both tables: first the DISCONNECT at 9:00, then the history row of
  // the next day.
  EXPECT_EQ(db_->getLastInOutConnectTime(), QDateTime(QDate(2026, 12, 10), QTime(9, 0, 0)));
  insertHost("100000001", "a", "20261211070000", 1);
  EXPECT_EQ(db_->getLastInOutConnectTime(), QDateTime(QDate(2026, 12, 11), QTime(7, 0, 0)));
}

TEST_F(DBUserHistory, MostUsageTypeFollowsTheCounts) {
  // In these cases the DISCONNECT rows decide: 4 connects against 3 history rows still give "H",
  // while 9 disconnects against 4 give "C". Equal counts of 3 give "C", but empty tables give "H".
  const struct {
    int history;
    int connects;
    int disconnects;
    const char* expected;
  } cases[] = {
      {0, 0, 0, "H"}, {2, 0, 0, "H"}, {3, 3, 3, "C"}, {3, 4, 0, "H"}, {4, 1, 9, "C"},
  };
  for (const auto& c : cases) {
    db_->DeleteAllHistoryRercord();
    {
      RawDb raw(dbPath(), dbtest::dbKey());
      raw.exec("DELETE FROM History_Control");
    }
    // Each row needs its own id, since a second insert for one host replaces the first.
    for (int i = 0; i < c.history; ++i)
      insertHost(QString::number(100000000 + i), "pc", "20261201100000", 1);
    for (int i = 0; i < c.connects; ++i) addControl("20261201100000", "CONNECT");
    for (int i = 0; i < c.disconnects; ++i) addControl("20261201100000", "DISCONNECT");
    EXPECT_EQ(db_->CheckMostUsageTypeControlOrHost(), c.expected)
        << c.history << " history rows, " << c.connects << " connects";
  }
}

TEST_F(DBUserHistory, HostSettingsArePerHostAndKey) {
  EXPECT_EQ(db_->GetHostConfigValueS("123456789", "BrowserLastDirectiory"), "");
  db_->SetHostConfigValue("123456789", "BrowserLastDirectiory", "/home/a");
  db_->SetHostConfigValue("123456789", "BrowserLastDirectiory", "/home/b");
  db_->SetHostConfigValue("987654321", "BrowserLastDirectiory", "/srv");
  EXPECT_EQ(db_->GetHostConfigValueS("123456789", "BrowserLastDirectiory"), "/home/b");
  EXPECT_EQ(db_->GetHostConfigValueS("987654321", "BrowserLastDirectiory"), "/srv");
  // Three writes leave two rows, because the second one for the same host and key replaced the
  // first.
  EXPECT_EQ(count("HostsConfigs"), 2);
}

TEST_F(DBUserHistory, AliasMovesBetweenIds) {
  EXPECT_TRUE(db_->InsertAlias("111111111", "office"));
  EXPECT_TRUE(db_->InsertAlias("222222222", "office"));
  EXPECT_EQ(db_->GetIdFromAlias("office"), "222222222");
  RawDb raw(dbPath(), dbtest::dbKey());
  // An alias belongs to one id, so giving it to the second id removes the first id's row.
  EXPECT_EQ(raw.value("SELECT count(*) FROM PCAlias WHERE IdRemote='111111111'"), "0");

  EXPECT_TRUE(db_->InsertAlias("222222222", "desk"));
  EXPECT_EQ(db_->GetIdFromAlias("desk"), "222222222");
  // An id also has one alias at a time: "desk" replaces "office", which then leads nowhere.
  EXPECT_EQ(db_->GetIdFromAlias("office"), "");
  EXPECT_EQ(raw.value("SELECT count(*) FROM PCAlias"), "1");
}
