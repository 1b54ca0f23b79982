// TDBUser: the file, its encryption, the connection, the schema step and the upgrade steps.

#include "foundation/db_user.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "foundation/builtin_secrets.h"
#include "foundation/clock.h"
#include "foundation/date_helpers.h"
#include "foundation/db_statement.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

EDBUserError::EDBUserError(const QString& message, int sqliteCode)
    : std::runtime_error(message.toStdString()), sqliteCode_(sqliteCode) {}

namespace {

std::atomic<int> gBusyTimeoutMs{5000};
// Extra attempts after the busy time-out ran out, for statements outside a transaction.
constexpr int kMaxBusyRetries = 3;

std::mutex gOwnRemoteIdLock;
QString gOwnRemoteId;

const QByteArray kPlainHeader("SQLite format 3\0", 16);

// The 19 columns of History before mac_address, in their stored order.
const char* const kHistoryColumns[][2] = {
    {"id", "INTEGER"},
    {"Host_id", "NVARCHAR(15)"},
    {"Host_computername", "NVARCHAR(255)"},
    {"Host_computerdescr", "NVARCHAR(255)"},
    {"Host_companyorganization", "NVARCHAR(255)"},
    {"Host_password", "NVARCHAR(255)"},
    {"Host_ip", "VARCHAR(30)"},
    {"Host_lanip", "VARCHAR(30)"},
    {"Host_language", "NVARCHAR(30)"},
    {"Host_country", "NVARCHAR(10)"},
    {"Host_osversion", "NVARCHAR(100)"},
    {"Host_username", "NVARCHAR(100)"},
    {"Host_versionremote", "VARCHAR(19)"},
    {"Host_screenw", "VARCHAR(10)"},
    {"Host_screenh", "VARCHAR(10)"},
    {"Last_connection_datetime", "VARCHAR(14)"},
    {"Last_connection_pid", "VARCHAR(10)"},
    {"Last_connection_duration", "BIGINT"},
    {"screenshot", "BLOB"},
};

const char* const kCreateLogs =
    "CREATE TABLE IF NOT EXISTS Logs (Id INTEGER PRIMARY KEY, Dataora VARCHAR(20), "
    "msg TEXT NOT NULL, Code integer)";
const char* const kCreateLogsIndex = "CREATE INDEX IF NOT EXISTS Logs_id ON Logs(id)";
const char* const kCreateConfigs =
    "CREATE TABLE IF NOT EXISTS Configs (Key VARCHAR(100), SValue NVARCHAR(255), "
    "NValue double)";
const char* const kCreatePCAlias =
    "CREATE TABLE IF NOT EXISTS PCAlias (IdRemote VARCHAR(9), Alias NVARCHAR(255))";
const char* const kCreateHistory =
    "CREATE TABLE IF NOT EXISTS History (id INTEGER PRIMARY KEY, Host_id NVARCHAR(15), "
    "Host_computername NVARCHAR(255), Host_computerdescr NVARCHAR(255), "
    "Host_companyorganization NVARCHAR(255), Host_password NVARCHAR(255), "
    "Host_ip VARCHAR(30), Host_lanip VARCHAR(30), Host_language NVARCHAR(30), "
    "Host_country NVARCHAR(10), Host_osversion NVARCHAR(100), Host_username NVARCHAR(100), "
    "Host_versionremote VARCHAR(19), Host_screenw VARCHAR(10), Host_screenh VARCHAR(10), "
    "Last_connection_datetime VARCHAR(14), Last_connection_pid VARCHAR(10), "
    "Last_connection_duration BIGINT, screenshot BLOB)";
const char* const kCreateHistoryControl =
    "CREATE TABLE IF NOT EXISTS History_Control (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "Control_id NVARCHAR(15), Control_username NVARCHAR(255), "
    "Control_computername NVARCHAR(255), Control_computerdescr NVARCHAR(255), "
    "Control_companyorganization NVARCHAR(255), Control_ip VARCHAR(30), "
    "Control_lanip VARCHAR(30), Control_country NVARCHAR(10), "
    "Control_versionremote VARCHAR(19), Action_datetime VARCHAR(14), "
    "Action_description VARCHAR(50))";
const char* const kCreateHistoryIndexes[] = {
    "CREATE INDEX IF NOT EXISTS History_id ON History(id)",
    "CREATE INDEX IF NOT EXISTS History_host_id ON History(Host_id)",
    "CREATE INDEX IF NOT EXISTS History_last_connection_datetime_idx "
    "ON History(Last_connection_datetime)",
};
const char* const kCreateHostsConfigs =
    "CREATE TABLE IF NOT EXISTS HostsConfigs (Host VARCHAR(9), Key VARCHAR(100), "
    "SValue NVARCHAR(255))";
const char* const kCreateHostsConfigsIndex =
    "CREATE INDEX IF NOT EXISTS HostsConfigs_idRemote_Key_idx ON HostsConfigs(Host,Key)";
const char* const kCreateTokens =
    "CREATE TABLE IF NOT EXISTS Tokens (Username NVARCHAR(100), Token VARCHAR(200), "
    "Validity BIGINT)";
const char* const kCreateMarketingMessage =
    "CREATE TABLE IF NOT EXISTS MarketingMessage (id NVARCHAR(100) PRIMARY KEY, "
    "NumberTimesDisplayed INTEGER, LastTimeShown VARCHAR(14))";
const char* const kCreateInviteToSession =
    "CREATE TABLE IF NOT EXISTS InviteToSession (id uniqueidentifier PRIMARY KEY, "
    "code NVARCHAR(1000), note NVARCHAR(250), remoteIdFrom VARCHAR(15), dtScad VARCHAR(14), "
    "arrivalDate VARCHAR(14), viewed INTEGER, allowFileSharing VARCHAR(2), "
    "allowOnlyVieving VARCHAR(2), shareClipboard VARCHAR(2), needApprovation VARCHAR(2))";
const char* const kCreateConnectionRestrictions =
    "CREATE TABLE IF NOT EXISTS connection_restrictions (idremote VARCHAR(15), "
    "idip VARCHAR(64), access INTEGER)";
const char* const kCreateInviteIndexes[] = {
    "CREATE INDEX IF NOT EXISTS uidx_InviteToSession_id ON InviteToSession(id)",
    "CREATE INDEX IF NOT EXISTS uidx_InviteToSession_dtScad ON InviteToSession(dtScad)",
    "CREATE INDEX IF NOT EXISTS uidx_InviteToSession_viewed ON InviteToSession(viewed)",
};
const char* const kInsertConfig =
    "INSERT INTO Configs(Key,SValue,NValue) VALUES (:key,:svalue,:nvalue)";

// Columns added to older layouts, each only when absent, in this order.
const char* const kInviteAddedColumns[][2] = {
    {"allowFileSharing",
     " ALTER TABLE InviteToSession ADD COLUMN allowFileSharing VARCHAR(2) DEFAULT '1' "},
    {"allowOnlyVieving",
     " ALTER TABLE InviteToSession ADD COLUMN allowOnlyVieving VARCHAR(2) DEFAULT '0' "},
    {"shareClipboard",
     " ALTER TABLE InviteToSession ADD COLUMN shareClipboard VARCHAR(2)  DEFAULT '1' "},
    {"needApprovation",
     " ALTER TABLE InviteToSession ADD COLUMN needApprovation VARCHAR(2)  DEFAULT '1' "},
};
const char* const kTokensAddedColumns[][2] = {
    {"Scope", " ALTER TABLE Tokens ADD COLUMN Scope CHAR DEFAULT 'S' "},
    {"dtStart", " ALTER TABLE Tokens ADD COLUMN dtStart VARCHAR(14) DEFAULT '' "},
};

QString ensureTrailingSeparator(const QString& path) {
  if (path.isEmpty() || path.endsWith('/') || path.endsWith(QDir::separator())) return path;
  return path + '/';
}

bool isPlainIdentifier(const QString& name) {
  if (name.isEmpty() || name.size() > 128) return false;
  for (const QChar c : name) {
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_') return false;
  }
  return true;
}

// The files SQLite keeps beside the database; they belong to it and move with it.
const char* const kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

// A database file is made readable by its owner only before SQLite writes to it; SQLite gives
// the side files the mode of the database.
void createOwnerOnlyFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd >= 0) ::close(fd);
}

// Opens `path` with the database key (or none) and reads the schema once. Returns the
// SQLite code of that read (SQLITE_OK when the key fits).
int probeFile(const QString& path, const QByteArray* key, QString* message) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK && key) rc = sqlite3_key(db, key->constData(), key->size());
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, gBusyTimeoutMs.load());
    try {
      DBUserSql::Statement st(db, "SELECT count(*) FROM sqlite_master");
      st.next();
    } catch (const EDBUserError& e) {
      rc = e.sqliteCode();
      if (message) *message = QString::fromStdString(e.what());
    }
  } else if (message) {
    *message = DBUserSql::lastError(db, rc);
  }
  sqlite3_close_v2(db);
  return rc;
}

// Serialises the first moments of every connection to the databases of one folder, across
// threads and processes. The page encryption takes its salt from the file's first page, and a
// connection that first looked at a still empty file holds a salt of its own: it must not
// read the file after another connection created it. So a connection is opened, keyed and
// brought to a written first page under this lock, and the checks of the constructor run
// under it too. The lock is a BSD lock on the folder itself: it never touches the record
// locks SQLite keeps on the database file, and the kernel drops it when a process dies.
class TFolderOpenLock {
 public:
  explicit TFolderOpenLock(const QString& folder) {
    QDir().mkpath(folder);
    fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    // Held only while a key is derived and a page written; waits are bounded all the same.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(gBusyTimeoutMs.load() + 10000);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~TFolderOpenLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  TFolderOpenLock(const TFolderOpenLock&) = delete;
  TFolderOpenLock& operator=(const TFolderOpenLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Statement helpers

namespace DBUserSql {

QString lastError(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return QString::fromUtf8(msg) + " (" + QString::fromUtf8(sqlite3_errstr(rc)) + ")";
}

void execFixed(sqlite3* db, const char* sql) {
  // Fixed texts only: nothing of the outside world is ever part of `sql`.
  for (int attempt = 0;; ++attempt) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return;
    const QString message = err ? QString::fromUtf8(err) : lastError(db, rc);
    sqlite3_free(err);
    if (isBusyCode(rc) && sqlite3_get_autocommit(db) && attempt < kMaxBusyRetries) continue;
    throw EDBUserError(message, rc);
  }
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (!db_) throw EDBUserError("database not connected", SQLITE_MISUSE);
  const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    const QString message = lastError(db_, rc);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw EDBUserError(message, rc);
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::index(const char* name) const {
  const int i = sqlite3_bind_parameter_index(stmt_, name);
  if (i <= 0) throw EDBUserError(QString("no parameter ") + name, SQLITE_RANGE);
  return i;
}

Statement& Statement::bind(const char* name, const QString& value) {
  const QByteArray utf8 = value.toUtf8();
  const int rc =
      sqlite3_bind_text64(stmt_, index(name), utf8.constData(),
                          static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw EDBUserError(lastError(db_, rc), rc);
  return *this;
}

Statement& Statement::bind(const char* name, qint64 value) {
  const int rc = sqlite3_bind_int64(stmt_, index(name), value);
  if (rc != SQLITE_OK) throw EDBUserError(lastError(db_, rc), rc);
  return *this;
}

Statement& Statement::bind(const char* name, double value) {
  const int rc = sqlite3_bind_double(stmt_, index(name), value);
  if (rc != SQLITE_OK) throw EDBUserError(lastError(db_, rc), rc);
  return *this;
}

Statement& Statement::bindBlob(const char* name, const QByteArray& value) {
  const int rc = sqlite3_bind_blob64(stmt_, index(name), value.constData(),
                                     static_cast<sqlite3_uint64>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw EDBUserError(lastError(db_, rc), rc);
  return *this;
}

bool Statement::next() {
  for (int attempt = 0;; ++attempt) {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      gotRow_ = true;
      return true;
    }
    if (rc == SQLITE_DONE) return false;
    const QString message = lastError(db_, rc);
    sqlite3_reset(stmt_);
    // Only a statement that has handed out nothing yet may start over.
    if (isBusyCode(rc) && sqlite3_get_autocommit(db_) && !gotRow_ && attempt < kMaxBusyRetries) {
      continue;
    }
    throw EDBUserError(message, rc);
  }
}

void Statement::exec() {
  while (next()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  gotRow_ = false;
}

QString Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  if (!p) return QString();
  return QString::fromUtf8(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, column));
}

qint64 Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

QByteArray Statement::blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  if (!p) return QByteArray();
  return QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, column));
}

Transaction::Transaction(sqlite3* db) : db_(db) {
  Statement st(db_, "BEGIN IMMEDIATE");
  st.exec();
}

Transaction::~Transaction() {
  if (!done_ && db_ && !sqlite3_get_autocommit(db_)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  done_ = true;
  if (sqlite3_get_autocommit(db_)) return;  // an error already ended it
  Statement st(db_, "COMMIT");
  st.exec();
}

QString compactStr(const QDateTime& dt) { return DateTimeToCompactStr(dt); }

QDateTime compactStrToDateTime(const QString& text, bool withTime) {
  return CompactStrToDateTime(text, withTime);
}

void execIgnoringFailure(sqlite3* db, const char* sql,
                         std::initializer_list<std::pair<const char*, QString>> values) {
  try {
    Statement st(db, sql);
    for (const auto& [name, value] : values) st.bind(name, value);
    st.exec();
  } catch (const EDBUserError& e) {
    GF_Log(QStringLiteral("[TDBUser.execIgnoringFailure] EX ") + QString::fromLocal8Bit(e.what()));
  }
}

}  // namespace DBUserSql

using namespace DBUserSql;

// ---------------------------------------------------------------------------------------------
// Folders

TDBUserFolders DBUser_DefaultFolders() {
  // The platform layer knows the machine-wide and the per-user data folders (both below
  // $MORVANE_HOME when it is set); the fallback keeps the same layout below that root.
  TDBUserFolders f;
  f.systemFolder = ensureTrailingSeparator(PlatformOS().programDataFolder());
  f.userFolder = ensureTrailingSeparator(PlatformOS().userDataFolder());
  if (f.systemFolder.isEmpty() || f.userFolder.isEmpty()) {
    QString home = QProcessEnvironment::systemEnvironment().value("MORVANE_HOME");
    if (home.isEmpty()) home = QDir::homePath() + "/.local/share/morvane";
    if (f.systemFolder.isEmpty())
      f.systemFolder = ensureTrailingSeparator(QDir(home).filePath("programdata/MorvaneRemote"));
    if (f.userFolder.isEmpty())
      f.userFolder = ensureTrailingSeparator(QDir(home).filePath("userdata/MorvaneRemote"));
  }
  return f;
}

// ---------------------------------------------------------------------------------------------
// Construction and release

void TDBUser::SetBusyTimeoutMs(int ms) { gBusyTimeoutMs.store(ms < 0 ? 0 : ms); }
int TDBUser::BusyTimeoutMs() { return gBusyTimeoutMs.load(); }

void TDBUser::SetOwnRemoteId(const QString& id) {
  std::lock_guard<std::mutex> guard(gOwnRemoteIdLock);
  gOwnRemoteId = id;
}

QString TDBUser::OwnRemoteId() {
  std::lock_guard<std::mutex> guard(gOwnRemoteIdLock);
  return gOwnRemoteId;
}

TDBUser::TDBUser(const QString& Path) {
  try {
    folder_ = ensureTrailingSeparator(Path);
    _pathDB = folder_ + DBUser_FileName;
    checkAndSetEncryption();
  } catch (const std::exception& e) {
    GF_Log(QString("[TDBUser.create] - generic Exception: ") + e.what(), true);
  } catch (...) {
    GF_Log("[TDBUser.create] - generic Exception: unknown", true);
  }
}

TDBUser::~TDBUser() {
  try {
    Disconnect();
  } catch (...) {
    GF_LogCurrentException("[TDBUser.Destroy]");
  }
}

namespace {

enum class TPlainResult { Encrypted, Damaged, Busy, Failed };

// Encrypts a plain database into a new file under the key and swaps it in; the plain file
// is replaced only once the encrypted copy opens with the key.
TPlainResult encryptPlainFile(const QString& path, const QByteArray& key, QString* message) {
  const QString tmpPath = path + ".encrypting";
  QFile::remove(tmpPath);
  createOwnerOnlyFile(tmpPath);  // it replaces the database
  sqlite3* db = nullptr;
  // CREATE lets the attached copy be made; the plain file itself exists already.
  int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  TPlainResult result = TPlainResult::Encrypted;
  try {
    if (rc != SQLITE_OK) throw EDBUserError(lastError(db, rc), rc);
    sqlite3_busy_timeout(db, gBusyTimeoutMs.load());
    Statement(db, "SELECT count(*) FROM sqlite_master").next();
    // Folds a write-ahead log back into the file, so the copy sees every row.
    Statement(db, "PRAGMA journal_mode=DELETE").exec();
    {
      Statement attach(db, "ATTACH DATABASE :file AS encrypted KEY :key");
      attach.bind(":file", tmpPath).bind(":key", QString::fromUtf8(key));
      attach.exec();
    }
    Statement(db, "SELECT sqlcipher_export('encrypted')").exec();
    Statement(db, "DETACH DATABASE encrypted").exec();
  } catch (const EDBUserError& e) {
    if (message) *message = QString::fromStdString(e.what());
    const int primary = e.sqliteCode() & 0xff;
    result = isBusyCode(primary)                                       ? TPlainResult::Busy
             : (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) ? TPlainResult::Damaged
                                                                       : TPlainResult::Failed;
  }
  sqlite3_close_v2(db);
  if (result != TPlainResult::Encrypted) {
    QFile::remove(tmpPath);
    return result;
  }
  QString probeMessage;
  if (probeFile(tmpPath, &key, &probeMessage) != SQLITE_OK) {
    if (message) *message = probeMessage;
    QFile::remove(tmpPath);
    return TPlainResult::Failed;
  }
  if (std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(path).constData()) !=
      0) {
    if (message) *message = "could not replace the plain file";
    QFile::remove(tmpPath);
    return TPlainResult::Failed;
  }
  return TPlainResult::Encrypted;
}

}  // namespace

void TDBUser::checkAndSetEncryption() {
  TFolderOpenLock openLock(folder_);
  const QFileInfo info(_pathDB);
  // No file, or one nobody has written a page to yet: the connection creates it encrypted.
  if (!info.exists() || info.size() == 0) return;
  const QByteArray key = MorvaneSecrets::databasePassPhrase().toUtf8();

  QString message;
  const int rc = probeFile(_pathDB, &key, &message);
  const int primary = rc & 0xff;
  if (rc == SQLITE_OK) return;  // encrypted and the pass phrase fits (or empty)
  if (isBusyCode(primary)) {
    // Another connection holds the file: that says nothing about its state.
    GF_Log("[TDBUser.create] - database busy, left as it is: " + message, true);
    return;
  }
  if (primary != SQLITE_NOTADB && primary != SQLITE_CORRUPT) {
    GF_Log("[TDBUser.create] - generic Exception: " + message, true);
    return;
  }

  QFile file(_pathDB);
  QByteArray header;
  if (file.open(QIODevice::ReadOnly)) header = file.read(16);
  file.close();
  if (header == kPlainHeader) {
    QString plainMessage;
    const TPlainResult r = encryptPlainFile(_pathDB, key, &plainMessage);
    if (r == TPlainResult::Encrypted) return;
    if (r == TPlainResult::Busy) {
      GF_Log("[TDBUser.create] - database busy, left as it is: " + plainMessage, true);
      return;
    }
    if (r == TPlainResult::Failed) {
      GF_Log("[TDBUser.create] - generic Exception: " + plainMessage, true);
      return;
    }
    message = plainMessage;  // a damaged plain file goes aside like any unreadable one
  }

  GF_Log("[TDBUser.create] - reading sqllite database error EFDException: " + message, true);
  GF_Log("[TDBUser.create] - try to rename corrupted database: " + _pathDB, true);
  // The old file is kept: a rename never overwrites an earlier copy.
  const QString base = _pathDB + "_" + compactStr(MorvaneClock::now());
  QString target = base;
  for (int n = 1; QFileInfo::exists(target) && n < 100; ++n)
    target = base + "_" + QString::number(n);
  if (QFileInfo::exists(target) || !QFile::rename(_pathDB, target)) {
    GF_Log("[TDBUser.create] - error: Error renaming file!", true);
    return;
  }
  // Side files of the unreadable database must not be applied to the new one.
  for (const char* suffix : kSideFileSuffixes) {
    if (QFileInfo::exists(_pathDB + suffix)) QFile::rename(_pathDB + suffix, target + suffix);
  }
  GF_Log("[TDBUser.create] - new empty db created: " + _pathDB, true);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

QString TDBUser::openConnection() {
  if (dbRemote) return QString();
  if (_pathDB.isEmpty()) return "no database path";
  TFolderOpenLock openLock(folder_);
  createOwnerOnlyFile(_pathDB);
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(QFile::encodeName(_pathDB).constData(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const QString message = lastError(db, rc);
    sqlite3_close_v2(db);
    return message;
  }
  try {
    const QByteArray key = MorvaneSecrets::databasePassPhrase().toUtf8();
    rc = sqlite3_key(db, key.constData(), key.size());
    if (rc != SQLITE_OK) throw EDBUserError(lastError(db, rc), rc);
    sqlite3_busy_timeout(db, gBusyTimeoutMs.load());
    // Fails here, not at the first accessor, when the key does not fit.
    Statement(db, "SELECT count(*) FROM sqlite_master").next();
    // Readers never block the writer and the writer never blocks readers; two processes on
    // one file wait for each other only while one of them writes.
    // A file this process may only read stays in the mode it has.
    try {
      Statement(db, "PRAGMA journal_mode=WAL").exec();
    } catch (const EDBUserError& e) {
      if (isBusyCode(e.sqliteCode())) throw;
    }
    Statement(db, "PRAGMA synchronous=FULL").exec();
  } catch (const EDBUserError& e) {
    sqlite3_close_v2(db);
    return QString::fromStdString(e.what());
  }
  dbRemote = db;
  return QString();
}

QString TDBUser::ConnectDB() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  QString error = openConnection();
  if (error.isEmpty()) error = CreateTables();
  if (error.isEmpty()) return QString();
  return "TDBUser.ConnectDB - DB connection error " + error;
}

QString TDBUser::ConnectDBNoCreate() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  const QString error = openConnection();
  if (error.isEmpty()) return QString();
  return "TDBUser.ConnectDBNoCreate - DB connection error " + error;
}

bool TDBUser::ensureOpenImplicitly() {
  if (dbRemote) return true;
  return openConnection().isEmpty();
}

void TDBUser::Disconnect() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return;
  sqlite3_close_v2(dbRemote);
  dbRemote = nullptr;
}

bool TDBUser::IsConnected() const {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  return dbRemote != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Schema

bool TDBUser::CheckFirstInstallation() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return true;
  try {
    Statement st(dbRemote, "SELECT name FROM sqlite_master WHERE type=:type AND name=:tablename");
    st.bind(":type", QString("table")).bind(":tablename", QString("Configs"));
    return !st.next();
  } catch (const EDBUserError& e) {
    GF_Log(QStringLiteral("[TDBUser.CheckFirstInstallation] EX ") + QString::fromLocal8Bit(e.what()));
    return true;
  }
}

bool TDBUser::CheckColumnExistsInTable(const QString& table, const QString& column) {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote || !isPlainIdentifier(table)) return false;
  try {
    // This SQLite has no table-valued pragma functions; the table name is a checked plain
    // identifier, quoted on top.
    const QByteArray sql = "PRAGMA table_info(\"" + table.toUtf8() + "\")";
    Statement st(dbRemote, sql.constData());
    while (st.next()) {
      if (st.text(1).compare(column, Qt::CaseInsensitive) == 0) return true;
    }
  } catch (const EDBUserError& e) {
    GF_Log(QStringLiteral("[TDBUser.CheckColumnExistsInTable] EX ") + QString::fromLocal8Bit(e.what()));
  }
  return false;
}

void TDBUser::insertDefaultSetting(const QString& key, const QString& svalue, int nvalue) {
  QString current;
  {
    Statement read(dbRemote, "SELECT SValue FROM Configs WHERE Key=:key ");
    read.bind(":key", key);
    if (read.next()) current = read.text(0);
  }
  if (!current.isEmpty()) return;
  Statement insert(dbRemote, kInsertConfig);
  insert.bind(":key", key).bind(":svalue", svalue).bind(":nvalue", static_cast<double>(nvalue));
  insert.exec();
}

QString TDBUser::CreateTables() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return "database not connected";
  QString error;
  try {
    // One writer at a time runs the step, so two programs opening a new file together do
    // not both add the default rows or both add a column.
    Transaction tr(dbRemote);
    try {
      const bool firstInstallation = CheckFirstInstallation();
      execFixed(dbRemote, kCreateLogs);
      execFixed(dbRemote, kCreateLogsIndex);
      execFixed(dbRemote, kCreateConfigs);
      execFixed(dbRemote, kCreatePCAlias);
      if (!CheckColumnExistsInTable("History", "Host_screenw")) {
        // A history of an older layout is dropped and created anew.
        execFixed(dbRemote, " DROP TABLE IF EXISTS History; ");
      }
      execFixed(dbRemote, kCreateHistory);
      execFixed(dbRemote, kCreateHistoryControl);
      for (const char* sql : kCreateHistoryIndexes) execFixed(dbRemote, sql);
      execFixed(dbRemote, kCreateHostsConfigs);
      execFixed(dbRemote, kCreateHostsConfigsIndex);
      if (firstInstallation) {
        Statement st(dbRemote, kInsertConfig);
        st.bind(":key", QString("DBPatch")).bind(":svalue", QString("2")).bind(":nvalue", 2.0);
        st.exec();
      }
      execFixed(dbRemote, kCreateTokens);
      execFixed(dbRemote, kCreateMarketingMessage);
      execFixed(dbRemote, kCreateInviteToSession);
      execFixed(dbRemote, kCreateConnectionRestrictions);
      for (const char* sql : kCreateInviteIndexes) execFixed(dbRemote, sql);
      insertDefaultSetting("WindowsNotifications", "1", 1);
      insertDefaultSetting("PromoNotifications", "1", 1);
      insertDefaultSetting("AllowRemoveDesktopBackground", "1", 1);
      if (!CheckColumnExistsInTable("History", "mac_address")) {
        execFixed(dbRemote, "ALTER TABLE History ADD COLUMN mac_address NVARCHAR(100) ");
      }
      insertDefaultSetting("NotShareClipboardd", "0", 0);
      for (const auto& col : kInviteAddedColumns) {
        if (!CheckColumnExistsInTable("InviteToSession", col[0])) execFixed(dbRemote, col[1]);
      }
      for (const auto& col : kTokensAddedColumns) {
        if (!CheckColumnExistsInTable("Tokens", col[0])) execFixed(dbRemote, col[1]);
      }
    } catch (const EDBUserError& e) {
      // The step ends at the failing statement; what was created before it stays.
      error = QString::fromStdString(e.what());
    }
    tr.commit();
  } catch (const EDBUserError& e) {
    if (error.isEmpty()) error = QString::fromStdString(e.what());
  }
  return error;
}

// ---------------------------------------------------------------------------------------------
// Upgrade steps

bool TDBUser::UpgradeTables01() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return false;
  try {
    Transaction tr(dbRemote);
    const bool hadMac = CheckColumnExistsInTable("History", "mac_address");
    execFixed(dbRemote, " ALTER TABLE History  RENAME TO BkpHistory; ");
    QByteArray create = "CREATE TABLE History (";
    QByteArray columns;
    for (const auto& col : kHistoryColumns) {
      create += QByteArray("\"") + col[0] + "\"\t" + col[1] + ", ";
      if (!columns.isEmpty()) columns += ", ";
      columns += QByteArray("\"") + col[0] + "\"";
    }
    create += "PRIMARY KEY(\"id\"))";
    execFixed(dbRemote, create.constData());
    // The rebuild keeps the column added after the 19 (and its values), and copies by name,
    // so a table that already has it is rebuilt instead of failing on the column count.
    if (hadMac) {
      execFixed(dbRemote, "ALTER TABLE History ADD COLUMN mac_address NVARCHAR(100) ");
      columns += ", \"mac_address\"";
    }
    const QByteArray copy = "INSERT INTO History (" + columns + ") SELECT " + columns +
                            " FROM BkpHistory; DROP TABLE BkpHistory; ";
    execFixed(dbRemote, copy.constData());
    // The indexes went with the renamed table.
    for (const char* sql : kCreateHistoryIndexes) execFixed(dbRemote, sql);
    tr.commit();
    return true;
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.UpgradeTables01] EX ") + e.what(), true);
    return false;
  }
}

bool TDBUser::UpgradeTables02() {
  std::lock_guard<std::recursive_mutex> guard(dbLock);
  if (!dbRemote) return false;
  try {
    Transaction tr(dbRemote);
    execFixed(dbRemote, " ALTER TABLE History_Control  RENAME TO BkpHistory_Control;");
    execFixed(dbRemote,
              "CREATE TABLE History_Control (id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "Control_id NVARCHAR(15), Control_username NVARCHAR(255), "
              "Control_computername NVARCHAR(255), Control_computerdescr NVARCHAR(255), "
              "Control_companyorganization NVARCHAR(255), Control_ip VARCHAR(30), "
              "Control_lanip VARCHAR(30), Control_country NVARCHAR(10), "
              "Control_versionremote VARCHAR(19), Action_datetime VARCHAR(14), "
              "Action_description VARCHAR(50))");
    execFixed(dbRemote,
              " INSERT INTO History_Control SELECT * FROM BkpHistory_Control; "
              "DROP TABLE BkpHistory_Control;");
    tr.commit();
    return true;
  } catch (const EDBUserError& e) {
    GF_Log(QString("[TDBUser.UpgradeTables02] EX ") + e.what(), true);
    return false;
  }
}

int DBUser_ApplyUpgrades(TDBUser& db) {
  int level = static_cast<int>(db.GetConfigValueN("DBPatch"));
  if (level < 1) {
    if (!db.UpgradeTables01()) return level;
    db.SetConfigValue("DBPatch", "1", 1);
    level = static_cast<int>(db.GetConfigValueN("DBPatch"));
    if (level < 1) return level;
  }
  if (level < 2) {
    if (!db.UpgradeTables02()) return level;
    db.SetConfigValue("DBPatch", "2", 2);
    level = static_cast<int>(db.GetConfigValueN("DBPatch"));
  }
  return level;
}
