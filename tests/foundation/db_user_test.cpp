// The database file: encryption, opening, schema, upgrades, locks and two writers.

#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <thread>
#include <vector>

#include "tests/foundation/db_test_support.h"

using dbtest::DbFixture;
using dbtest::RawDb;

namespace {

// Tables that a newly created file must contain. Both the schema test and the command-line test go
// through this list, so a new table belongs here too.
const QStringList kAllTables = {
    "Logs",         "Configs", "PCAlias",          "History",         "History_Control",
    "HostsConfigs", "Tokens",  "MarketingMessage", "InviteToSession", "connection_restrictions"};

// Gives up to n leading bytes, or an empty array if the file cannot be opened.
QByteArray fileHead(const QString& path, int n) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.read(n);
}

// Lists plain files sorted by name. Callers filter for "s3db_" because a database moved aside
// keeps its full name and gets an underscore and a timestamp appended.
QStringList folderEntries(const QString& folder) {
  return QDir(folder).entryList(QDir::Files, QDir::Name);
}

}  // namespace

using DBUserFile = DbFixture;

// Covers a file built from nothing: it must be encrypted, hold every table, index and default row,
// and already stand at patch level 2.
TEST_F(DBUserFile, NewFolderGivesEncryptedFileWithFullSchemaAndDefaults) {
  {
    TDBUser db(folder_);
    ASSERT_EQ(db.ConnectDB(), "");
    EXPECT_EQ(DBUser_ApplyUpgrades(db), 2);
  }
  // Existence is asserted first because fileHead() returns an empty array for a missing file, and
  // that would also differ from the header.
  ASSERT_TRUE(QFileInfo::exists(dbPath()));
  // An unencrypted SQLite file begins with these 16 bytes, the last of them a zero, hence the
  // explicit length.
  EXPECT_NE(fileHead(dbPath(), 16), QByteArray("SQLite format 3\0", 16));

  RawDb raw(dbPath(), dbtest::dbKey());
  for (const QString& t : kAllTables) {
    EXPECT_EQ(
        raw.value("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + t + "'"),
        "1")
        << t.toStdString();
  }
  const QStringList indexes =
      raw.column("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name");
  for (const char* ix :
       {"Logs_id", "History_id", "History_host_id", "History_last_connection_datetime_idx",
        "HostsConfigs_idRemote_Key_idx", "uidx_InviteToSession_id", "uidx_InviteToSession_dtScad",
        "uidx_InviteToSession_viewed"}) {
    // Only presence is checked, since SQLite adds automatic indexes of its own, for instance for
    // the non-integer primary key of InviteToSession.
    EXPECT_TRUE(indexes.contains(ix)) << ix;
  }
  EXPECT_EQ(raw.columns("History").size(), 20);
  EXPECT_EQ(raw.columns("History").last(), "mac_address");
  EXPECT_EQ(raw.columns("Tokens"),
            QStringList({"Username", "Token", "Validity", "Scope", "dtStart"}));
  // NValue is a floating-point column, so SQLite renders it with a decimal part: level 2 appears
  // as "2/2.0".
  EXPECT_EQ(raw.column("SELECT Key || '=' || SValue || '/' || NValue FROM Configs ORDER BY Key"),
            QStringList({"AllowRemoveDesktopBackground=1/1.0", "DBPatch=2/2.0",
                         "NotShareClipboardd=0/0.0", "PromoNotifications=1/1.0",
                         "WindowsNotifications=1/1.0"}));
  // Declared types are part of the stored schema other programs read.
  EXPECT_TRUE(raw.value("SELECT sql FROM sqlite_master WHERE name='InviteToSession'")
                  .contains("id uniqueidentifier PRIMARY KEY"));
  EXPECT_TRUE(raw.value("SELECT sql FROM sqlite_master WHERE name='History_Control'")
                  .contains("id INTEGER PRIMARY KEY AUTOINCREMENT"));
}

TEST_F(DBUserFile, WrongPassPhraseCannotReadTheFile) {
  {
    TDBUser db(folder_);
    ASSERT_EQ(db.ConnectDB(), "");
  }
  RawDb noKey(dbPath(), QByteArray());
  int rc = SQLITE_OK;
  // SQLCipher does not test a key when it is set, only when a page is first read, so each case has
  // to run a query to get its result code.
  noKey.column("SELECT count(*) FROM sqlite_master", &rc);
  EXPECT_EQ(rc, SQLITE_NOTADB);

  RawDb wrongKey(dbPath(), "not-the-key");
  wrongKey.column("SELECT count(*) FROM sqlite_master", &rc);
  EXPECT_EQ(rc, SQLITE_NOTADB);

  RawDb rightKey(dbPath(), dbtest::dbKey());
  rightKey.column("SELECT count(*) FROM sqlite_master", &rc);
  EXPECT_EQ(rc, SQLITE_OK);
}

TEST_F(DBUserFile, PassPhraseComesFromTheSecretsSetting) {
  // The usual pass phrase is fetched before the environment variable is set, so it can serve below
  // as the one that must fail.
  const QByteArray builtIn = dbtest::dbKey();
  qputenv("MORVANE_SECRET_DATABASEPASSPHRASE", "Another-10");
  {
    TDBUser db(folder_);
    ASSERT_EQ(db.ConnectDB(), "");
  }
  // The variable applies to the whole process and has to go before other tests open their files.
  qunsetenv("MORVANE_SECRET_DATABASEPASSPHRASE");
  int rc = SQLITE_OK;
  RawDb withSetting(dbPath(), "Another-10");
  withSetting.column("SELECT count(*) FROM Configs", &rc);
  EXPECT_EQ(rc, SQLITE_OK);
  RawDb withBuiltIn(dbPath(), builtIn);
  withBuiltIn.column("SELECT count(*) FROM Configs", &rc);
  EXPECT_EQ(rc, SQLITE_NOTADB);
}

TEST_F(DBUserFile, ValuesSurviveCloseAndReopen) {
  {
    TDBUser db(folder_);
    ASSERT_EQ(db.ConnectDB(), "");
    db.SetConfigValue("ID", "123456789", 123456789);
    db.Disconnect();
    EXPECT_FALSE(db.IsConnected());
    EXPECT_EQ(db.GetConfigValueS("ID"), "");  // closed: default
    // The same instance can be opened again after Disconnect(), here by the call that expects the
    // file to be there.
    ASSERT_EQ(db.ConnectDBNoCreate(), "");
    EXPECT_EQ(db.GetConfigValueS("ID"), "123456789");
  }
  TDBUser again(folder_);
  ASSERT_EQ(again.ConnectDB(), "");
  EXPECT_EQ(again.GetConfigValueS("ID"), "123456789");
  EXPECT_EQ(again.GetConfigValueN("ID"), 123456789.0);
}

// Six connections are made, two in each of three rounds, yet Configs must still hold just the five
// default rows.
TEST_F(DBUserFile, SecondConnectDBAddsNoDefaultRows) {
  for (int i = 0; i < 3; ++i) {
    TDBUser db(folder_);
    ASSERT_EQ(db.ConnectDB(), "");
    ASSERT_EQ(db.ConnectDB(), "");
  }
  RawDb raw(dbPath(), dbtest::dbKey());
  EXPECT_EQ(raw.value("SELECT count(*) FROM Configs"), "5");
}

TEST_F(DBUserFile, PlainDatabaseIsEncryptedInPlaceAndKeepsItsRows) {
  {
    RawDb plain(dbPath(), QByteArray());
    ASSERT_EQ(
        plain.exec("CREATE TABLE Configs (Key VARCHAR(100), SValue NVARCHAR(255), NValue double);"
                   "INSERT INTO Configs VALUES ('ID','987654321',987654321);"),
        SQLITE_OK);
  }
  // Confirms the starting point, so that the changed header below can only come from the TDBUser
  // constructor.
  ASSERT_EQ(fileHead(dbPath(), 16), QByteArray("SQLite format 3\0", 16));
  TDBUser db(folder_);
  // The conversion takes place in the constructor; ConnectDB() has not been called yet.
  EXPECT_NE(fileHead(dbPath(), 16), QByteArray("SQLite format 3\0", 16));
  ASSERT_EQ(db.ConnectDB(), "");
  EXPECT_EQ(db.GetConfigValueS("ID"), "987654321");
  // A readable plain file is converted, not treated as damaged, so no copy may have been set
  // aside.
  EXPECT_EQ(folderEntries(folder_).filter("s3db_").size(), 0);
}

// A file that cannot be read with the current pass phrase is renamed by the constructor with its
// bytes untouched, and ConnectDB() then builds a new one. Both a foreign key and plain rubbish
// must end this way.
TEST_F(DBUserFile, UnreadableFileIsMovedAsideAndReplaced) {
  struct Case {
    const char* name;
    QByteArray contents;  // empty: a real database under another pass phrase
  };
  const Case cases[] = {
      {"another pass phrase", QByteArray()},
      {"random bytes", QByteArray(8192, '\x5a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left a database and a copy with the same timestamp, which would disturb
    // this one.
    QDir(folder_).removeRecursively();
    QDir().mkpath(folder_);
    if (c.contents.isEmpty()) {
      RawDb other(dbPath(), "some-other-key");
      ASSERT_EQ(other.exec("CREATE TABLE t(a); INSERT INTO t VALUES (1);"), SQLITE_OK);
    } else {
      QFile f(dbPath());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.contents);
    }
    // The whole file is read before the constructor runs, for the byte-by-byte comparison with the
    // copy.
    const QByteArray before = [&] {
      QFile f(dbPath());
      f.open(QIODevice::ReadOnly);
      return f.readAll();
    }();
    // The copy's suffix is taken from this clock: 10:30:05 on 17 December 2026 gives
    // "_20261217103005".
    setNow(QDateTime(QDate(2026, 12, 17), QTime(10, 30, 5)));

    TDBUser db(folder_);
    const QString aside = dbPath() + "_20261217103005";
    ASSERT_TRUE(QFileInfo::exists(aside));
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), before);  // kept as it was, never deleted
    ASSERT_EQ(db.ConnectDB(), "");
    // A newly built file gets level 2 from ConnectDB() alone, without DBUser_ApplyUpgrades().
    EXPECT_EQ(db.GetConfigValueS("DBPatch"), "2");
  }
}

// Both passes run at the same fixed second, so the second copy cannot use the plain timestamp name
// and must find another. The first copy keeps its name and its contents.
TEST_F(DBUserFile, SecondUnreadableFileInOneSecondDoesNotOverwriteTheFirstCopy) {
  setNow(QDateTime(QDate(2026, 12, 17), QTime(10, 30, 5)));
  for (char fill : {'a', 'b'}) {
    QFile f(dbPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, fill));
    // Closing writes out buffered bytes, so the constructor below sees the complete file.
    f.close();
    TDBUser db(folder_);
  }
  const QStringList aside = folderEntries(folder_).filter("s3db_");
  ASSERT_EQ(aside.size(), 2);
  QFile first(dbPath() + "_20261217103005");
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  EXPECT_EQ(first.read(1), "a");
}

// A lock held by someone else must lead to a connection error and never to the file being moved
// aside, since that would take a good database away from its users.
TEST_F(DBUserFile, LockedFileIsNeverTakenForDamaged) {
  {
    TDBUser db(folder_);
    ASSERT_EQ(db.ConnectDB(), "");
    db.SetConfigValue("ID", "111222333", 111222333);
  }
  // Shortens the wait for a lock to a tenth of a second so the expected failure comes quickly.
  TDBUser::SetBusyTimeoutMs(100);
  auto holder = std::make_unique<RawDb>(dbPath(), dbtest::dbKey());
  ASSERT_EQ(holder->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                         "INSERT INTO Logs(Dataora,msg,Code) VALUES ('x','held',1);"),
            SQLITE_OK)
      << holder->lastError().toStdString();

  // The constructor examines the file while the lock is held, which is the moment a wrong verdict
  // of damage could arise.
  TDBUser db(folder_);
  EXPECT_EQ(folderEntries(folder_).filter("s3db_").size(), 0);
  const QString error = db.ConnectDB();
  EXPECT_TRUE(error.startsWith("TDBUser.ConnectDB - DB connection error ")) << error.toStdString();
  EXPECT_FALSE(db.IsConnected());

  ASSERT_EQ(holder->exec("COMMIT;"), SQLITE_OK);
  // In exclusive locking mode SQLite keeps the file lock after COMMIT; closing the connection is
  // what releases it.
  holder.reset();
  // The instance that failed before must be able to connect now, with the stored values intact.
  ASSERT_EQ(db.ConnectDB(), "");
  EXPECT_EQ(db.GetConfigValueS("ID"), "111222333");
  EXPECT_EQ(folderEntries(folder_).filter("s3db_").size(), 0);
}

// Without ConnectDB() reads give defaults, upgrades report false and SetConfigValue() has no
// effect. The last check shows that neither the constructor nor these calls create a file.
TEST_F(DBUserFile, ClosedInstanceReadsDefaultsAndWritesNothing) {
  TDBUser db(folder_);
  EXPECT_TRUE(db.CheckFirstInstallation());
  EXPECT_FALSE(db.CheckColumnExistsInTable("History", "id"));
  EXPECT_FALSE(db.UpgradeTables01());
  EXPECT_FALSE(db.UpgradeTables02());
  db.SetConfigValue("K", "v", 1);
  EXPECT_EQ(db.GetConfigValueS("K"), "");
  EXPECT_EQ(db.GetConfigValueN("K"), 0.0);
  EXPECT_TRUE(db.GetConfigValueSList("K").isEmpty());
  EXPECT_EQ(db.CheckMostUsageTypeControlOrHost(), "H");
  EXPECT_FALSE(QFileInfo::exists(dbPath()));
}

// Column names match in either case. A table name that is unknown, empty or contains quotes gives
// false.
TEST_F(DBUserFile, ColumnCheckTakesOnlyPlainTableNames) {
  TDBUser db(folder_);
  ASSERT_EQ(db.ConnectDB(), "");
  const struct {
    const char* table;
    const char* column;
    bool expected;
  } cases[] = {
      {"History", "Host_screenw", true},
      {"History", "HOST_SCREENW", true},
      {"History", "nope", false},
      {"NoSuchTable", "id", false},
      {"History\") ; DROP TABLE Configs; --", "id", false},
      {"History'", "id", false},
      {"", "id", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db.CheckColumnExistsInTable(c.table, c.column), c.expected)
        << c.table << "." << c.column;
  }
  EXPECT_FALSE(db.CheckFirstInstallation());
}

// Both default folders must fall inside the temporary directory, end in a separator and be
// distinct, so system and user data do not share one file.
TEST_F(DBUserFile, DefaultFoldersLieBelowTheHomeRootAndDiffer) {
  const TDBUserFolders f = DBUser_DefaultFolders();
  for (const QString& folder : {f.systemFolder, f.userFolder}) {
    EXPECT_TRUE(folder.startsWith(tmp_.path() + "/")) << folder.toStdString();
    EXPECT_TRUE(folder.endsWith("MorvaneRemote/")) << folder.toStdString();
  }
  EXPECT_NE(f.systemFolder, f.userFolder);
}

TEST_F(DBUserFile, OpeningCreatesAMissingFolder) {
  const QString nested = tmp_.path() + "/a/b/c";  // no trailing separator on purpose
  TDBUser db(nested);
  // PathDB() puts in the separator that the given folder lacks, and does so before the database is
  // opened.
  EXPECT_EQ(db.PathDB(), nested + "/" + DBUser_FileName);
  ASSERT_EQ(db.ConnectDB(), "");
  EXPECT_TRUE(QFileInfo::exists(db.PathDB()));
}

// ---- Upgrades from older layouts ----

namespace {

// An older file: no patch level, the rebuildable tables in their old form, and rows in each.
void writeOldSchema(const QString& path, bool historyControlShort, bool historyWithoutScreen) {
  RawDb raw(path, dbtest::dbKey());
  // The short form has three columns and one row. The long one has 19 columns, everything in the
  // current table except mac_address, and two rows.
  const QString history =
      historyWithoutScreen
          ? "CREATE TABLE History (id INTEGER PRIMARY KEY, Host_id NVARCHAR(15), "
            "Host_computername NVARCHAR(255));"
            "INSERT INTO History VALUES (1,'100000001','old-pc');"
          : "CREATE TABLE History (id INTEGER PRIMARY KEY, Host_id NVARCHAR(15), "
            "Host_computername NVARCHAR(255), Host_computerdescr NVARCHAR(255), "
            "Host_companyorganization NVARCHAR(255), Host_password NVARCHAR(255), Host_ip "
            "VARCHAR(30), "
            "Host_lanip VARCHAR(30), Host_language NVARCHAR(30), Host_country NVARCHAR(10), "
            "Host_osversion NVARCHAR(100), Host_username NVARCHAR(100), Host_versionremote "
            "VARCHAR(19), "
            "Host_screenw VARCHAR(10), Host_screenh VARCHAR(10), Last_connection_datetime "
            "VARCHAR(14), "
            "Last_connection_pid VARCHAR(10), Last_connection_duration BIGINT, screenshot BLOB);"
            "INSERT INTO History VALUES "
            "(1,'100000001','pc-one','d','o','','1.2.3.4','10.0.0.1','it','IT',"
            "'os','u','4.6.0.1','1920','1080','20261201101010','42',77,NULL);"
            "INSERT INTO History VALUES "
            "(2,'100000002','pc-two','d','o','','1.2.3.5','10.0.0.2','en','GB',"
            "'os','u','4.6.0.1','1280','720','20261202101010','43',88,NULL);";
  // The short form has four columns instead of twelve, which makes the upgrade's copy step fail;
  // the long one can be copied.
  const QString control =
      historyControlShort
          ? "CREATE TABLE History_Control (id INTEGER PRIMARY KEY, Control_id NVARCHAR(15), "
            "Action_datetime VARCHAR(14), Action_description VARCHAR(50));"
            "INSERT INTO History_Control VALUES (1,'200000001','20261201090000','CONNECT');"
          : "CREATE TABLE History_Control (id INTEGER PRIMARY KEY, Control_id NVARCHAR(15), "
            "Control_username NVARCHAR(255), Control_computername NVARCHAR(255), "
            "Control_computerdescr NVARCHAR(255), Control_companyorganization NVARCHAR(255), "
            "Control_ip VARCHAR(30), Control_lanip VARCHAR(30), Control_country NVARCHAR(10), "
            "Control_versionremote VARCHAR(19), Action_datetime VARCHAR(14), Action_description "
            "VARCHAR(50));"
            "INSERT INTO History_Control VALUES "
            "(1,'200000001','u','c','d','o','1.1.1.1','10.1.1.1','IT',"
            "'4.6.0.1','20261201090000','CONNECT');"
            "INSERT INTO History_Control VALUES "
            "(2,'200000001','u','c','d','o','1.1.1.1','10.1.1.1','IT',"
            "'4.6.0.1','20261201093000','DISCONNECT');";
  // Configs gets no DBPatch row, Tokens lacks Scope and dtStart, and InviteToSession lacks its
  // four flag columns, so the upgrade has to supply all of these.
  const QString sql =
      "CREATE TABLE Configs (Key VARCHAR(100), SValue NVARCHAR(255), NValue double);"
      "INSERT INTO Configs VALUES ('ID','123456789',123456789);" +
      history + control +
      "CREATE TABLE Tokens (Username NVARCHAR(100), Token VARCHAR(200), Validity BIGINT);"
      "INSERT INTO Tokens VALUES ('someone','x',5);"
      "CREATE TABLE InviteToSession (id uniqueidentifier PRIMARY KEY, code NVARCHAR(1000), "
      "note NVARCHAR(250), remoteIdFrom VARCHAR(15), dtScad VARCHAR(14), arrivalDate VARCHAR(14), "
      "viewed INTEGER);"
      "INSERT INTO InviteToSession VALUES ('{A}','code','note','300000001','20991231000000',"
      "'20261201000000',0);";
  ASSERT_EQ(raw.exec(sql), SQLITE_OK) << raw.lastError().toStdString();
}

}  // namespace

TEST_F(DBUserFile, UpgradeFromOlderLayoutKeepsRowsAndReachesLevel2) {
  writeOldSchema(dbPath(), false, false);
  TDBUser db(folder_);
  ASSERT_EQ(db.ConnectDB(), "");
  EXPECT_EQ(db.GetConfigValueN("DBPatch"), 0.0);  // an older file has no level yet
  // Both steps run in one call, taking the level from 0 to 2.
  EXPECT_EQ(DBUser_ApplyUpgrades(db), 2);
  EXPECT_EQ(db.GetConfigValueS("DBPatch"), "2");
  // The upgraded file is closed before it is inspected through a separate connection.
  db.Disconnect();

  RawDb raw(dbPath(), dbtest::dbKey());
  EXPECT_EQ(
      raw.column("SELECT Host_id || ':' || Host_computername || ':' || Last_connection_duration "
                 "FROM History ORDER BY id"),
      QStringList({"100000001:pc-one:77", "100000002:pc-two:88"}));
  EXPECT_EQ(raw.columns("History").size(), 20);
  EXPECT_EQ(raw.columns("History").last(), "mac_address");
  // Rebuilding a table drops its indexes, so the three on History have to be created again.
  EXPECT_EQ(
      raw.value("SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='History'"),
      "3");
  // Tables with the prefix Bkp must not remain once the upgrade has finished.
  EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE name LIKE 'Bkp%'"), "0");
  EXPECT_TRUE(raw.value("SELECT sql FROM sqlite_master WHERE name='History_Control'")
                  .contains("AUTOINCREMENT"));
  EXPECT_EQ(raw.column("SELECT Action_description FROM History_Control ORDER BY id"),
            QStringList({"CONNECT", "DISCONNECT"}));
  // An existing token row gets scope "S" and an empty dtStart; a NULL in either would make the
  // whole result NULL.
  EXPECT_EQ(raw.value("SELECT Scope || '|' || dtStart || '|' || Username FROM Tokens"),
            "S||someone");
  // An older invitation gets the flags 1, 0, 1, 1.
  EXPECT_EQ(
      raw.value("SELECT allowFileSharing || allowOnlyVieving || shareClipboard || needApprovation "
                "FROM InviteToSession"),
      "1011");
  EXPECT_EQ(raw.value("SELECT SValue FROM Configs WHERE Key='ID'"), "123456789");
  EXPECT_EQ(raw.value("SELECT count(*) FROM Configs WHERE Key='DBPatch'"), "1");
}

TEST_F(DBUserFile, FailedUpgradeStepLeavesLevelAndTableAsTheyWere) {
  // History_Control of four columns cannot be copied into twelve.
  writeOldSchema(dbPath(), true, false);
  TDBUser db(folder_);
  ASSERT_EQ(db.ConnectDB(), "");
  // The first step succeeds and is recorded as level 1; the second fails, so the level stops
  // there.
  EXPECT_EQ(DBUser_ApplyUpgrades(db), 1);
  EXPECT_EQ(db.GetConfigValueS("DBPatch"), "1");
  EXPECT_EQ(DBUser_ApplyUpgrades(db), 1);  // tried again, still not raised
  db.Disconnect();

  RawDb raw(dbPath(), dbtest::dbKey());
  // The failed step must leave the old four columns and their row in place, with no backup table
  // left behind.
  EXPECT_EQ(raw.columns("History_Control"),
            QStringList({"id", "Control_id", "Action_datetime", "Action_description"}));
  EXPECT_EQ(raw.value("SELECT Control_id FROM History_Control"), "200000001");
  EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE name LIKE 'Bkp%'"), "0");
}

// The three-column History cannot be carried over: the upgrade still reaches level 2, but the
// table is built anew and its one row is gone.
TEST_F(DBUserFile, HistoryOfTheOldestLayoutIsCreatedAnew) {
  writeOldSchema(dbPath(), false, true);
  TDBUser db(folder_);
  ASSERT_EQ(db.ConnectDB(), "");
  EXPECT_EQ(DBUser_ApplyUpgrades(db), 2);
  db.Disconnect();
  RawDb raw(dbPath(), dbtest::dbKey());
  EXPECT_EQ(raw.columns("History").size(), 20);
  EXPECT_EQ(raw.value("SELECT count(*) FROM History"), "0");
}

TEST_F(DBUserFile, HistoryRebuildKeepsEveryColumnOfACurrentTable) {
  TDBUser db(folder_);
  ASSERT_EQ(db.ConnectDB(), "");
  db.InsertHistoryHostConnection("123456789", "pc", "", "", "", "", "", "", "", "", "", "", "800",
                                 "600", "20261217100000", "1", 12, "AA:BB:CC:DD:EE:FF");
  // The steps are called directly, because DBUser_ApplyUpgrades() goes by the stored level, which
  // is already 2 here. Running them on a current table must lose nothing, mac_address included.
  ASSERT_TRUE(db.UpgradeTables01());
  ASSERT_TRUE(db.UpgradeTables02());
  db.Disconnect();
  RawDb raw(dbPath(), dbtest::dbKey());
  EXPECT_EQ(
      raw.value(
          "SELECT Host_id || '|' || Host_screenw || '|' || Last_connection_duration || '|' || "
          "mac_address FROM History"),
      "123456789|800|12|AA:BB:CC:DD:EE:FF");
  EXPECT_TRUE(raw.value("SELECT sql FROM sqlite_master WHERE name='History'")
                  .contains("PRIMARY KEY(\"id\")"));
}

// ---- Several writers on one file ----

TEST_F(DBUserFile, ThreadsWritingOneNewKeyLeaveOneRow) {
  {
    // The file is created beforehand because the threads open it with ConnectDBNoCreate().
    TDBUser db(folder_);
    ASSERT_EQ(db.ConnectDB(), "");
  }
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Each thread has its own instance, so the writers meet at the file and not at a shared
      // object.
      TDBUser db(folder_);
      // A thread that cannot open the file writes nothing; the row total below then falls short of
      // 100 and the test fails.
      if (!db.ConnectDBNoCreate().isEmpty()) return;
      for (int i = 0; i < kWrites; ++i) {
        db.SetConfigValue("Shared", QString::number(t), t);
        db.InsertControlAction(QString::number(t), "", "", "", "", "", "", "", "", "20261217100000",
                               "CONNECT");
      }
    });
  }
  for (auto& th : threads) th.join();
  RawDb raw(dbPath(), dbtest::dbKey());
  // All four threads may find the key missing at the same time, yet only one of them may insert
  // it; the others must update that row.
  EXPECT_EQ(raw.value("SELECT count(*) FROM Configs WHERE Key='Shared'"), "1");
  EXPECT_EQ(raw.value("SELECT count(*) FROM History_Control"), QString::number(kThreads * kWrites));
}

// Here one connection serves all threads, with reads mixed in between writes. Every thread uses
// its own host id, so 4 times 50 distinct keys must give 200 rows.
TEST_F(DBUserFile, OneInstanceSharedByThreadsKeepsEveryRow) {
  TDBUser db(folder_);
  ASSERT_EQ(db.ConnectDB(), "");
  constexpr int kThreads = 4;
  constexpr int kWrites = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&db, t] {
      for (int i = 0; i < kWrites; ++i) {
        db.SetHostConfigValue(QString::number(t), QString::number(i), "v");
        (void)db.GetHostConfigValueS(QString::number(t), QString::number(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  RawDb raw(dbPath(), dbtest::dbKey());
  EXPECT_EQ(raw.value("SELECT count(*) FROM HostsConfigs"), QString::number(kThreads * kWrites));
}

TEST_F(DBUserFile, SeveralFirstOpeningsAtOnceBuildOneSchema) {
  constexpr int kThreads = 4;
  // Sized in advance so that each thread writes its own element and no lock is needed.
  std::vector<QString> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &results] {
      TDBUser db(folder_);
      results[t] = db.ConnectDB();
    });
  }
  for (auto& th : threads) th.join();
  for (const QString& r : results) EXPECT_EQ(r, "");
  RawDb raw(dbPath(), dbtest::dbKey());
  EXPECT_EQ(raw.value("SELECT count(*) FROM Configs"), "5");
  EXPECT_EQ(raw.columns("History").size(), 20);
  // No thread may take a file that another is still building for a damaged one and move it aside.
  EXPECT_EQ(folderEntries(folder_).filter("s3db_").size(), 0);
}

TEST_F(DBUserFile, TwoProcessesWritingHistoryLoseNothing) {
  // No file yet: the two processes also create it together.
  constexpr int kProcesses = 2;
  constexpr int kRows = 100;
  // The pipe holds the children back until both exist, so their first openings overlap.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // SQLite connections must not be carried across fork(), so this test opens none in the parent
    // until the children have ended.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Once no write end is left open, read() returns 0 instead of blocking, and a child whose
      // parent died leaves with code 3.
      close(gate[1]);
      char go = 0;
      if (read(gate[0], &go, 1) != 1) _exit(3);  // start together
      int failures = 0;
      {
        TDBUser db(folder_);
        if (!db.ConnectDB().isEmpty()) _exit(2);
        for (int i = 0; i < kRows; ++i) {
          // Pads i to eight digits after the process number: the first child with i = 42 gives
          // "100000042". The two processes therefore never share a host id.
          const QString host = QString("%1%2").arg(p + 1).arg(i, 8, 10, QChar('0'));
          db.InsertHistoryHostConnection(host, "pc", "", "", "", "", "", "", "", "", "", "", "", "",
                                         "20261217100000", QString::number(getpid()), 0, "");
          // Durations run from 1 to 100, so a row still at 0 at the end reveals a lost update.
          db.UpdateConnectionDuration(host, i + 1);
          if (db.GetHostConfigValueS(host, "k").size() != 0) ++failures;
        }
      }
      // _exit() keeps the child from running the parent's exit handlers and the rest of the test
      // program. It runs no destructors either, so the block above closes the database first.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  // One byte per child, since each reads exactly one before it starts.
  const char go[kProcesses] = {};
  ASSERT_EQ(write(gate[1], go, kProcesses), kProcesses);
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  RawDb raw(dbPath(), dbtest::dbKey());
  EXPECT_EQ(raw.value("SELECT count(*) FROM History"), QString::number(kProcesses * kRows));
  EXPECT_EQ(raw.value("SELECT count(DISTINCT Host_id) FROM History"),
            QString::number(kProcesses * kRows));
  EXPECT_EQ(raw.value("SELECT count(*) FROM History WHERE Last_connection_duration = 0"), "0");
}

// ---- The command-line tool reads what the program wrote ----

TEST_F(DBUserFile, CommandLineToolListsTheTablesWithThePassPhrase) {
  const QString tool = QStandardPaths::findExecutable("sqlcipher");
  // A missing tool fails the test instead of skipping it, so the gap is noticed.
  if (tool.isEmpty()) FAIL() << "sqlcipher command-line tool not installed (scripts/install-deps installs it)";
  {
    TDBUser db(folder_);
    ASSERT_EQ(db.ConnectDB(), "");
  }
  QString key = QString::fromUtf8(dbtest::dbKey());
  // Quotes are doubled because the pass phrase goes into a quoted SQL literal.
  key.replace("'", "''");
  QProcess proc;
  proc.start(tool, {dbPath()});
  ASSERT_TRUE(proc.waitForStarted());
  proc.write(
      ("PRAGMA key='" + key + "';\nSELECT name FROM sqlite_master WHERE type='table';\n").toUtf8());
  // End of input makes the tool finish; without it the wait below would run into its timeout.
  proc.closeWriteChannel();
  ASSERT_TRUE(proc.waitForFinished(60000));
  const QString out = QString::fromUtf8(proc.readAllStandardOutput());
  const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
  // Lines are searched, not compared as a whole, because the output may hold more, such as the
  // sqlite_sequence table SQLite creates for AUTOINCREMENT.
  for (const QString& t : kAllTables)
    EXPECT_TRUE(lines.contains(t)) << t.toStdString() << "\n" << out.toStdString();
}
