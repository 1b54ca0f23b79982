/*
 * Keeps the service's accounts, tokens, computers, address books, versions and outbox in one
 * SQLite file. Writes go through a single connection, writer_, under storageLock_; most reads
 * lease a connection from a pool, so they run beside each other and beside a write. A ReadScope
 * ties several reads of one thread to one transaction. Both kinds of access go through Stmt, which
 * reuses prepared statements per connection. Two-factor secrets pass through Seal on the way in
 * and Unseal on the way out, with a key kept in a file beside the database. Open must succeed
 * before other calls.
 */
#include "cloudservice/cloud_storage.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <stdexcept>
#include <unordered_map>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// One SQLite connection and the statements prepared on it, each kept for the next call with the
// same text. Used by one thread at a time.
struct TStorageConnection {
  // A statement can serve only one Stmt at a time, because its bindings and cursor belong to the
  // statement itself; inUse marks it as taken.
  struct Prepared {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
  };
  sqlite3* db = nullptr;
  // Since the address is the key, the text must live as long as the connection, as string literals
  // do; a temporary buffer could be reused for other SQL and fetch the wrong statement. The map
  // may grow while a Stmt points into it, because unordered_map does not move its elements on a
  // rehash.
  std::unordered_map<const char*, Prepared> prepared;  // keyed by the text's address

  ~TStorageConnection() {
    // The statements go first: sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (auto& entry : prepared) sqlite3_finalize(entry.second.statement);
    if (db) sqlite3_close(db);
  }
};

namespace {

// One statement of a connection, prepared on first use and kept by the connection; binds by
// position from 1. When it ends it is reset (which also ends its read transaction, so the next
// call sees the latest commit) and its bindings cleared.
class Stmt {
 public:
  // Three outcomes: an idle kept statement is reused, a new text is prepared and kept, and a text
  // already in use is prepared again for this object alone, with kept_ left null so the destructor
  // finalizes it. If preparing fails, ok_ stays false, the binds do nothing and row() and run()
  // return false, so callers see a missing row or a failed write.
  Stmt(TStorageConnection& c, const char* sql) {
    auto it = c.prepared.find(sql);
    if (it != c.prepared.end() && !it->second.inUse) {
      kept_ = &it->second;
      st_ = kept_->statement;
      ok_ = true;
    } else {
      ok_ = sqlite3_prepare_v2(c.db, sql, -1, &st_, nullptr) == SQLITE_OK;
      // The same text in use further up this call (never the case today) gets a copy of its own.
      if (ok_ && it == c.prepared.end()) kept_ = &c.prepared.emplace(sql, TStorageConnection::Prepared{st_, false}).first->second;
    }
    if (kept_) kept_->inUse = true;
  }
  ~Stmt() {
    if (kept_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
      kept_->inUse = false;
    } else {
      sqlite3_finalize(st_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because b is gone when this
  // returns. A null QString is bound as an empty text, not as NULL, so it satisfies the NOT NULL
  // columns.
  Stmt& bind(int i, const QString& v) {
    const QByteArray b = v.toUtf8();
    if (ok_) sqlite3_bind_text(st_, i, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, qint64 v) {
    if (ok_) sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  // Without exact overloads for int and bool, an int argument would be ambiguous between the
  // conversions to qint64 and to bool.
  Stmt& bind(int i, int v) { return bind(i, static_cast<qint64>(v)); }
  Stmt& bind(int i, bool v) { return bind(i, static_cast<qint64>(v ? 1 : 0)); }

  // True while a row is there.
  bool row() { return ok_ && sqlite3_step(st_) == SQLITE_ROW; }
  // Runs a statement that returns no rows.
  bool run() {
    if (!ok_) return false;
    const int rc = sqlite3_step(st_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  QString text(int col) const {
    // The text is fetched before its size: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then gives the length of the converted UTF-8. A NULL column becomes a
    // null QString.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(st_, col)) : QString();
  }
  qint64 int64(int col) const { return sqlite3_column_int64(st_, col); }

 private:
  sqlite3_stmt* st_ = nullptr;
  TStorageConnection::Prepared* kept_ = nullptr;
  bool ok_ = false;
};

// Runs at every Open, so each statement must be harmless on a database that already has the
// object. IF NOT EXISTS does not alter an existing table: a column added here also needs a step
// like the sha256 one in Open. Usernames compare without regard to ASCII case, so "Anna" and
// "anna" cannot both exist. AUTOINCREMENT keeps the ids of deleted rows from being given out
// again, which GatewayOutboxAfter relies on.
const char kSchema[] = R"SQL(
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  pwd_hash TEXT NOT NULL,
  roles TEXT NOT NULL DEFAULT 'USER',
  firstname TEXT NOT NULL DEFAULT '',
  lastname TEXT NOT NULL DEFAULT '',
  master_id INTEGER NOT NULL DEFAULT 0,
  totp_secret TEXT NOT NULL DEFAULT '',
  totp_enabled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS tokens(
  digest TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  account_id INTEGER NOT NULL DEFAULT 0,
  subject TEXT NOT NULL DEFAULT '',
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pending(
  digest TEXT PRIMARY KEY,
  purpose TEXT NOT NULL,
  account_id INTEGER NOT NULL DEFAULT 0,
  subject TEXT NOT NULL DEFAULT '',
  secret TEXT NOT NULL DEFAULT '',
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS computers(
  id_remote TEXT PRIMARY KEY,
  guid TEXT NOT NULL DEFAULT '',
  access_hash TEXT NOT NULL DEFAULT '',
  online INTEGER NOT NULL DEFAULT 0,
  mfa_secret TEXT NOT NULL DEFAULT '',
  mfa_enabled INTEGER NOT NULL DEFAULT 0,
  ipaddress_public TEXT NOT NULL DEFAULT '',
  facts TEXT NOT NULL DEFAULT '{}');
CREATE TABLE IF NOT EXISTS groups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  master_id INTEGER NOT NULL,
  name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS book(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  master_id INTEGER NOT NULL,
  group_id INTEGER NOT NULL,
  id_remote TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS sessions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  controller_id TEXT NOT NULL,
  host_id TEXT NOT NULL,
  started INTEGER NOT NULL,
  ended INTEGER NOT NULL DEFAULT 0,
  effective_time TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS notes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  session_id TEXT NOT NULL,
  note TEXT NOT NULL,
  hide_customer TEXT NOT NULL DEFAULT '0',
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS stats(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  body TEXT NOT NULL,
  started INTEGER NOT NULL,
  ended INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  number TEXT NOT NULL,
  major INTEGER NOT NULL, minor INTEGER NOT NULL, release INTEGER NOT NULL, build INTEGER NOT NULL,
  priority INTEGER NOT NULL DEFAULT 0,
  link TEXT NOT NULL DEFAULT '',
  is_beta INTEGER NOT NULL DEFAULT 0,
  date_of_release TEXT NOT NULL DEFAULT '',
  sha256 TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS marketing(
  id TEXT PRIMARY KEY,
  body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS gateway_outbox(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  id_remote TEXT NOT NULL,
  body TEXT NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS book_by_computer ON book(id_remote);
CREATE INDEX IF NOT EXISTS outbox_by_computer ON gateway_outbox(id_remote);
CREATE INDEX IF NOT EXISTS book_by_group ON book(group_id);
CREATE INDEX IF NOT EXISTS groups_by_master ON groups(master_id);
)SQL";

// Parsing runs with exceptions off, so broken text gives a discarded value rather than a throw.
// That value, and valid JSON of another kind such as [1], both become {}, so callers can look up
// keys without checking the type first.
Json parseFacts(const QString& text) {
  const QByteArray b = text.toUtf8();
  Json j = Json::parse(b.begin(), b.end(), nullptr, false);
  return j.is_object() ? j : Json::object();
}

// Strings that are not valid UTF-8 get replacement characters; with the library's default handler
// dump would throw on them.
QString dump(const Json& j) {
  return QString::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

namespace {
// Sizes for AES-256-GCM: key, IV and authentication tag. A sealed value is IV, ciphertext and tag
// in that order, so a 16-byte secret becomes 12 + 16 + 16 = 44 bytes, 60 characters in base64 and
// 63 with the prefix.
constexpr int kKeyBytes = 32;
constexpr int kIvBytes = 12;
constexpr int kTagBytes = 16;
// Unseal skips this prefix with a literal 3, so a longer one has to be changed there as well.
const char kSealPrefix[] = "v1:";
}  // namespace

// Reads the sealing key, or makes one on first start. Failing to open the file for reading for
// whatever reason leads to the creating branch, where O_EXCL makes the open fail if the file
// exists. An existing but unreadable key is therefore reported as an error and not overwritten,
// which would make the secrets sealed with it unreadable. O_NOFOLLOW refuses a symbolic link as
// the last part of the path in both cases.
bool TCloudStorage::LoadOrCreateKey(const QString& keyPath, QString* error) {
  const QByteArray native = QFile::encodeName(keyPath);
  int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    QByteArray key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) {
      if (error) *error = QStringLiteral("no random bytes for the key");
      return false;
    }
    fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 || ::write(fd, key.constData(), kKeyBytes) != kKeyBytes) {
      if (fd >= 0) ::close(fd);
      if (error) *error = QStringLiteral("cannot create ") + keyPath;
      return false;
    }
    ::close(fd);
    sealKey_ = key;
    return true;
  }
  // One byte more than a key is asked for, so that a longer file shows: 32 bytes read is a match,
  // while 33 means the file goes on and is refused, as is a shorter one.
  QByteArray key(kKeyBytes + 1, '\0');
  const ssize_t n = ::read(fd, key.data(), kKeyBytes + 1);
  ::close(fd);
  if (n != kKeyBytes) {
    if (error) *error = keyPath + QStringLiteral(" is not a key of this service");
    return false;
  }
  key.truncate(kKeyBytes);
  sealKey_ = key;
  return true;
}

// An empty secret stays an empty string, which is how a cleared secret is stored. A cipher failure
// throws instead of returning something storable; the setters call this while binding, before
// run(), so the row is left untouched.
QString TCloudStorage::Seal(const QString& plain) const {
  if (plain.isEmpty()) return QString();
  const QByteArray in = plain.toUtf8();
  QByteArray iv(kIvBytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kIvBytes);
  QByteArray out(in.size(), '\0');
  QByteArray tag(kTagBytes, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                reinterpret_cast<const unsigned char*>(sealKey_.constData()),
                                reinterpret_cast<const unsigned char*>(iv.constData())) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(in.constData()),
                        static_cast<int>(in.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("sealing failed");
  return QString::fromLatin1(kSealPrefix) + QString::fromLatin1((iv + out + tag).toBase64());
}

// Returns an empty string for whatever it can't open: a value without the prefix, one shorter than
// IV and tag together (28 bytes), or one whose tag does not match. Callers therefore cannot tell a
// damaged secret from none, and replacing the key file makes secrets sealed earlier read as empty.
QString TCloudStorage::Unseal(const QString& sealed) const {
  if (!sealed.startsWith(QLatin1String(kSealPrefix))) return QString();
  const QByteArray all = QByteArray::fromBase64(sealed.mid(3).toLatin1());
  if (all.size() < kIvBytes + kTagBytes) return QString();
  const QByteArray iv = all.left(kIvBytes);
  const QByteArray tag = all.right(kTagBytes);
  const QByteArray in = all.mid(kIvBytes, all.size() - kIvBytes - kTagBytes);
  QByteArray out(in.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // In GCM the decrypted bytes are unverified until EVP_DecryptFinal_ex has compared the tag,
  // which must be set before that call. That is why out is returned only when the whole chain
  // succeeded.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                reinterpret_cast<const unsigned char*>(sealKey_.constData()),
                                reinterpret_cast<const unsigned char*>(iv.constData())) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(in.constData()),
                        static_cast<int>(in.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes,
                          const_cast<char*>(tag.constData())) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? QString::fromUtf8(out) : QString();
}

TCloudStorage::TCloudStorage() = default;

TCloudStorage::~TCloudStorage() {
  idleReaders_.clear();  // before the writing connection, which closes the file's WAL last
  writer_.reset();
}

// Runs SQL on the writing connection without caching it, and unlike Stmt accepts several
// statements in one text, as kSchema needs. The message is freed here; callers read the reason
// with sqlite3_errmsg on the connection.
bool TCloudStorage::Exec(const char* sql) {
  char* err = nullptr;
  const bool ok = sqlite3_exec(writer_->db, sql, nullptr, nullptr, &err) == SQLITE_OK;
  sqlite3_free(err);
  return ok;
}

// SQLite counts every allocation under one process-wide mutex unless told not to, which makes
// the reading connections queue on each other; nothing here reads those counts. This only takes
// effect before SQLite's first use in the process.
static void prepareSqlite() {
  // A function-local static is initialized once even when several threads arrive together, so a
  // second storage object does not configure SQLite again after it has started.
  static const bool once = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize() == SQLITE_OK;
  }();
  (void)once;
}

// The order matters: the file is created with its narrow mode, then the key is loaded, then SQLite
// opens the file and brings the schema up to date. From the opening of the connection on, a
// failure drops writer_ again, after its message has been copied, because sqlite3_errmsg belongs
// to the connection.
bool TCloudStorage::Open(const QString& path, QString* error) {
  prepareSqlite();
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  const bool existed = QFileInfo::exists(path);
  if (!existed) {
    // Create it readable by the service's account only, before SQLite writes anything.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
      if (error) *error = QStringLiteral("cannot create ") + path + QStringLiteral(": ") + f.errorString();
      return false;
    }
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
  }
  // The key sits next to the database: "cloudservice.db" gets "cloudservice.db.key". A backup
  // needs both files for the sealed secrets to be readable.
  if (!LoadOrCreateKey(path + QStringLiteral(".key"), error)) return false;
  writer_ = std::make_unique<TStorageConnection>();
  sqlite3*& db = writer_->db;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    if (error) *error = QString::fromUtf8(db ? sqlite3_errmsg(db) : "cannot open database");
    writer_.reset();
    return false;
  }
  // Waits up to five seconds for a lock held by another connection, for example another process
  // using the file, before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  // Write-ahead logging lets the pooled readers go on with the last committed state while writer_
  // changes the file. With a rollback journal, readers and the writer would block each other.
  if (!Exec("PRAGMA journal_mode=WAL;") || !Exec("PRAGMA foreign_keys=ON;") || !Exec(kSchema)) {
    if (error) *error = QString::fromUtf8(sqlite3_errmsg(db));
    writer_.reset();
    return false;
  }
  // A file made before versions carried the package hash gets the column.
  sqlite3_stmt* probe = nullptr;
  // Preparing alone resolves the column names, so a missing sha256 makes it fail without a row
  // being read. On a new database kSchema has just created the column and nothing is added.
  const bool hasSha = sqlite3_prepare_v2(db, "SELECT sha256 FROM versions LIMIT 0", -1, &probe, nullptr) == SQLITE_OK;
  sqlite3_finalize(probe);
  if (!hasSha && !Exec("ALTER TABLE versions ADD COLUMN sha256 TEXT NOT NULL DEFAULT '';")) {
    if (error) *error = QString::fromUtf8(sqlite3_errmsg(db));
    writer_.reset();
    return false;
  }
  // Set last because ReadLease opens further connections only when path_ is filled, by which time
  // the schema is in place.
  path_ = path;
  return true;
}

// A further connection that only reads; nothing when the file cannot be opened again.
std::unique_ptr<TStorageConnection> TCloudStorage::OpenReader() {
  // NOMUTEX drops SQLite's own locking of the connection, which holds as long as a lease gives it
  // to one thread at a time. The file is opened for writing because a WAL reader may have to write
  // the shared-memory file; query_only then makes SQL that changes data fail. On the early returns
  // the unique_ptr closes the connection.
  auto c = std::make_unique<TStorageConnection>();
  if (sqlite3_open_v2(QFile::encodeName(path_).constData(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return nullptr;
  sqlite3_busy_timeout(c->db, 5000);
  if (sqlite3_exec(c->db, "PRAGMA query_only=1;", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
  return c;
}

namespace {
// The innermost read scope of this thread (of whichever storage).
thread_local TCloudStorage::ReadScope* tReadScope = nullptr;
}  // namespace

// Gives several reads one consistent view. A plain BEGIN is deferred, so the view is fixed by the
// first read and not here; later writes, this thread's own included, stay invisible to reads in
// the scope. A scope nested in one on the same storage borrows that connection, has no pooled_ and
// so starts no second transaction. Scopes form a stack per thread through outer_, so they must end
// on the thread that made them, innermost first.
TCloudStorage::ReadScope::ReadScope(TCloudStorage& storage) : storage_(storage) {
  lease_ = std::make_unique<ReadLease>(storage);
  // On the writing connection (no reader could be opened) a transaction would hold back the
  // writes of this thread; the reads then go one by one as without a scope.
  if (lease_->pooled_) {
    Stmt begin(**lease_, "BEGIN");
    inTransaction_ = begin.run();
  }
  outer_ = tReadScope;
  tReadScope = this;
}

// The transaction ends in the body, while lease_ is still alive; members are destroyed afterwards,
// so the connection is back out of its transaction when it returns to the pool. Otherwise the next
// user would read an old view. If the commit fails, the rollback serves the same end.
TCloudStorage::ReadScope::~ReadScope() {
  tReadScope = outer_;
  if (inTransaction_) {
    Stmt commit(**lease_, "COMMIT");
    if (!commit.run()) sqlite3_exec((**lease_).db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// Picks a connection in order of preference: that of an enclosing ReadScope on the same storage,
// an idle one from the pool, a newly opened one, and last the writing connection. Only the last
// takes storageLock_, and keeps it for the whole lease.
TCloudStorage::ReadLease::ReadLease(TCloudStorage& storage) : storage_(storage) {
  // The search goes through the outer scopes too, because the innermost may belong to another
  // storage or have no transaction of its own.
  for (ReadScope* scope = tReadScope; scope; scope = scope->outer_)
    if (&scope->storage_ == &storage && scope->inTransaction_) {
      connection_ = scope->lease_->connection_;
      return;
    }
  {
    // The lock covers only taking a connection from the list; opening a new one happens outside
    // it, so other threads are not held up. The most recently returned connection is taken first.
    const std::lock_guard<std::mutex> guard(storage_.readersLock_);
    if (!storage_.idleReaders_.empty()) {
      pooled_ = std::move(storage_.idleReaders_.back());
      storage_.idleReaders_.pop_back();
    }
  }
  if (!pooled_ && !storage_.path_.isEmpty()) pooled_ = storage_.OpenReader();
  if (pooled_) {
    connection_ = pooled_.get();
    return;
  }
  // The mutex is recursive, so a thread already inside a writing method can fall back to this
  // without blocking itself.
  writerLock_ = std::unique_lock<std::recursive_mutex>(storage_.storageLock_);
  connection_ = storage_.writer_.get();
}

// A borrowed connection or the writer leaves pooled_ empty and nothing is handed back. Methods
// must declare the lease before their Stmt: locals die in reverse order, so the statement is reset
// before another thread can get the connection. The pool grows to the largest number of leases
// held at once and shrinks only when the storage is destroyed.
TCloudStorage::ReadLease::~ReadLease() {
  if (!pooled_) return;
  const std::lock_guard<std::mutex> guard(storage_.readersLock_);
  storage_.idleReaders_.push_back(std::move(pooled_));
}

// A new account is its own master: if the insert yields id 7, the update sets master_id to 7. The
// id is known only after the insert, hence two statements. A username already taken, even in other
// ASCII case, fails the insert and its reason goes to *error.
std::optional<qint64> TCloudStorage::AddAccount(const QString& username, const QString& passwordHash,
                                                const QString& roles, const QString& firstname,
                                                const QString& lastname, QString* error) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "INSERT INTO accounts(username,pwd_hash,roles,firstname,lastname) VALUES(?,?,?,?,?)");
  s.bind(1, username).bind(2, passwordHash).bind(3, roles).bind(4, firstname).bind(5, lastname);
  if (!s.run()) {
    if (error) *error = QString::fromUtf8(sqlite3_errmsg(writer_->db));
    return std::nullopt;
  }
  const qint64 id = sqlite3_last_insert_rowid(writer_->db);
  Stmt m(*writer_, "UPDATE accounts SET master_id=? WHERE id=?");
  m.bind(1, id).bind(2, id).run();
  return id;
}

// Reads by position, so the order here must match ACCOUNT_COLUMNS. The two-factor secret comes out
// still sealed, and the finders unseal it.
static TCloudAccount readAccount(const Stmt& s) {
  TCloudAccount a;
  a.id = s.int64(0);
  a.username = s.text(1);
  a.passwordHash = s.text(2);
  a.roles = s.text(3);
  a.firstname = s.text(4);
  a.lastname = s.text(5);
  a.masterId = s.int64(6);
  a.totpSecretBase32 = s.text(7);
  a.totpEnabled = s.int64(8) != 0;
  a.masterUsername = s.text(9);
  return a;
}

// Joined to the WHERE or JOIN text by literal concatenation, which needs the space at the end. The
// LEFT JOIN keeps an account whose master does not exist, and COALESCE then gives its own username
// as the master's.
#define ACCOUNT_COLUMNS                                                                   \
  "SELECT a.id,a.username,a.pwd_hash,a.roles,a.firstname,a.lastname,a.master_id,"         \
  "a.totp_secret,a.totp_enabled,COALESCE(m.username,a.username) FROM accounts a LEFT JOIN " \
  "accounts m ON m.id=a.master_id "

// The comparison takes over the column's NOCASE rule, so "ANNA" finds "anna", and the result
// carries the spelling that was stored.
std::optional<TCloudAccount> TCloudStorage::FindAccount(const QString& username) {
  const ReadLease reader(*this);
  Stmt s(*reader, ACCOUNT_COLUMNS "WHERE a.username=?");
  s.bind(1, username);
  if (!s.row()) return std::nullopt;
  TCloudAccount a = readAccount(s);
  a.totpSecretBase32 = Unseal(a.totpSecretBase32);
  return a;
}

std::optional<TCloudAccount> TCloudStorage::AccountById(qint64 id) {
  const ReadLease reader(*this);
  Stmt s(*reader, ACCOUNT_COLUMNS "WHERE a.id=?");
  s.bind(1, id);
  if (!s.row()) return std::nullopt;
  TCloudAccount a = readAccount(s);
  a.totpSecretBase32 = Unseal(a.totpSecretBase32);
  return a;
}

// Resolves a token to its account in one statement, so the two cannot come from different states
// of the database. The expiry is exclusive: a token with expires_at 1000 works at 999 and no
// longer at 1000. A token with account_id 0 finds nothing, as account ids start at 1.
std::optional<TCloudAccount> TCloudStorage::AccountByToken(const QString& digest, const QString& kind,
                                                          qint64 now) {
  const ReadLease reader(*this);
  Stmt s(*reader, ACCOUNT_COLUMNS "JOIN tokens t ON t.account_id=a.id WHERE t.digest=? AND t.kind=? AND t.expires_at>?");
  s.bind(1, digest).bind(2, kind).bind(3, now);
  if (!s.row()) return std::nullopt;
  TCloudAccount a = readAccount(s);
  a.totpSecretBase32 = Unseal(a.totpSecretBase32);
  return a;
}

// SQLite counts a matched row as changed even when the values are the same, so false means an
// unknown id or a failed write, not an update without effect. An empty secret clears the stored
// one.
bool TCloudStorage::SetAccountTotp(qint64 id, const QString& secretBase32, bool enabled) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "UPDATE accounts SET totp_secret=?, totp_enabled=? WHERE id=?");
  s.bind(1, Seal(secretBase32)).bind(2, enabled).bind(3, id);
  return s.run() && sqlite3_changes(writer_->db) == 1;
}

// Storing a digest that exists already replaces the whole row, including its kind and expiry.
bool TCloudStorage::PutToken(const QString& digest, const TCloudToken& t) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "INSERT OR REPLACE INTO tokens(digest,kind,account_id,subject,expires_at) VALUES(?,?,?,?,?)");
  s.bind(1, digest).bind(2, t.kind).bind(3, t.accountId).bind(4, t.subject).bind(5, t.expiresAt);
  return s.run();
}

// The kind must match as well as the digest, so a token issued for one use is not found under
// another. Finding a token does not use it up; that takes DeleteToken.
std::optional<TCloudToken> TCloudStorage::FindToken(const QString& digest, const QString& kind,
                                                    qint64 now) {
  const ReadLease reader(*this);
  Stmt s(*reader, "SELECT kind,account_id,subject,expires_at FROM tokens WHERE digest=? AND kind=? AND expires_at>?");
  s.bind(1, digest).bind(2, kind).bind(3, now);
  if (!s.row()) return std::nullopt;
  // Filled by position: the fields of TCloudToken must stay in the order of the selected columns.
  return TCloudToken{s.text(0), s.int64(1), s.text(2), s.int64(3)};
}

// True only for the call that removed the row. When two threads try to use up the same token, the
// lock orders them and the second gets false, so the result can decide who may go on.
bool TCloudStorage::DeleteToken(const QString& digest) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "DELETE FROM tokens WHERE digest=?");
  s.bind(1, digest);
  return s.run() && sqlite3_changes(writer_->db) == 1;
}

// The secret is sealed like those of accounts and computers, so it is not readable in the file
// even for the short life of the entry.
bool TCloudStorage::PutPending(const QString& digest, const TCloudPending& p) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "INSERT OR REPLACE INTO pending(digest,purpose,account_id,subject,secret,expires_at) VALUES(?,?,?,?,?,?)");
  s.bind(1, digest).bind(2, p.purpose).bind(3, p.accountId).bind(4, p.subject).bind(5, Seal(p.secretBase32)).bind(6, p.expiresAt);
  return s.run();
}

// Matches digest, purpose and expiry as FindToken does, so a step begun for one purpose cannot be
// continued as another.
std::optional<TCloudPending> TCloudStorage::FindPending(const QString& digest,
                                                        const QString& purpose, qint64 now) {
  const ReadLease reader(*this);
  Stmt s(*reader, "SELECT purpose,account_id,subject,secret,expires_at FROM pending WHERE digest=? AND purpose=? AND expires_at>?");
  s.bind(1, digest).bind(2, purpose).bind(3, now);
  if (!s.row()) return std::nullopt;
  return TCloudPending{s.text(0), s.int64(1), s.text(2), Unseal(s.text(3)), s.int64(4)};
}

// As with DeleteToken, a second attempt on the same step returns false.
bool TCloudStorage::DeletePending(const QString& digest) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "DELETE FROM pending WHERE digest=?");
  s.bind(1, digest);
  return s.run() && sqlite3_changes(writer_->db) == 1;
}

// The exact complement of the lookups: they accept expires_at > now and this removes expires_at <=
// now, so no row still usable at now is lost. Failures are ignored, because expired rows are not
// found anyway and a later run tries again.
void TCloudStorage::PurgeExpired(qint64 now) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt a(*writer_, "DELETE FROM tokens WHERE expires_at<=?");
  a.bind(1, now).run();
  Stmt b(*writer_, "DELETE FROM pending WHERE expires_at<=?");
  b.bind(1, now).run();
}

// Inserts a bare row if there is none and then updates it. INSERT OR REPLACE would be shorter but
// would put the online flag, two-factor settings and facts of a known computer back to their
// defaults.
bool TCloudStorage::UpsertComputer(const QString& idRemote, const QString& guid,
                                   const QString& accessHash) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt add(*writer_, "INSERT OR IGNORE INTO computers(id_remote) VALUES(?)");
  add.bind(1, idRemote);
  if (!add.run()) return false;
  Stmt s(*writer_, "UPDATE computers SET guid=?, access_hash=? WHERE id_remote=?");
  s.bind(1, guid).bind(2, accessHash).bind(3, idRemote);
  return s.run();
}

// Replaces the facts as a whole; a caller who wants to keep old ones merges first, as
// AnnounceComputer does. The public address is also copied into a column of its own, which becomes
// empty when the fact is missing or not a string.
bool TCloudStorage::SetComputerFacts(const QString& idRemote, const Json& facts) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "UPDATE computers SET facts=?, ipaddress_public=? WHERE id_remote=?");
  const QString ip = facts.contains("ipaddress_public") && facts.at("ipaddress_public").is_string()
                         ? QString::fromStdString(facts.at("ipaddress_public").get<std::string>())
                         : QString();
  s.bind(1, dump(facts)).bind(2, ip).bind(3, idRemote);
  return s.run() && sqlite3_changes(writer_->db) == 1;
}

// Stores the facts and marks the computer online in one statement, so a reader sees both or
// neither. It does not create the computer: an unknown ID gives false.
bool TCloudStorage::SetComputerJoined(const QString& idRemote, const Json& facts) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "UPDATE computers SET facts=?, ipaddress_public=?, online=1 WHERE id_remote=?");
  const QString ip = facts.contains("ipaddress_public") && facts.at("ipaddress_public").is_string()
                         ? QString::fromStdString(facts.at("ipaddress_public").get<std::string>())
                         : QString();
  s.bind(1, dump(facts)).bind(2, ip).bind(3, idRemote);
  return s.run() && sqlite3_changes(writer_->db) == 1;
}

bool TCloudStorage::SetComputerOnline(const QString& idRemote, bool online) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "UPDATE computers SET online=? WHERE id_remote=?");
  s.bind(1, online).bind(2, idRemote);
  return s.run() && sqlite3_changes(writer_->db) == 1;
}

// Seals the secret and sets the flag together. Callers pass the plain Base32 text, and
// FindComputer gives it back the same way.
bool TCloudStorage::SetComputerMfa(const QString& idRemote, const QString& secretBase32,
                                   bool enabled) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "UPDATE computers SET mfa_secret=?, mfa_enabled=? WHERE id_remote=?");
  s.bind(1, Seal(secretBase32)).bind(2, enabled).bind(3, idRemote);
  return s.run() && sqlite3_changes(writer_->db) == 1;
}

// Here c.facts is an object even when the stored text is damaged, thanks to parseFacts, so it can
// be merged into directly.
std::optional<TCloudComputer> TCloudStorage::FindComputer(const QString& idRemote) {
  const ReadLease reader(*this);
  Stmt s(*reader, "SELECT id_remote,guid,access_hash,online,mfa_secret,mfa_enabled,facts FROM computers WHERE id_remote=?");
  s.bind(1, idRemote);
  if (!s.row()) return std::nullopt;
  TCloudComputer c;
  c.idRemote = s.text(0);
  c.guid = s.text(1);
  c.accessHash = s.text(2);
  c.online = s.int64(3) != 0;
  c.mfaSecretBase32 = Unseal(s.text(4));
  c.mfaEnabled = s.int64(5) != 0;
  c.facts = parseFacts(s.text(6));
  return c;
}

// The row id is read from the connection's last insert, which is right only because the lock is
// still held. Names are not unique, so calling twice creates two groups.
std::optional<qint64> TCloudStorage::AddGroup(qint64 masterId, const QString& name) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "INSERT INTO groups(master_id,name) VALUES(?,?)");
  s.bind(1, masterId).bind(2, name);
  if (!s.run()) return std::nullopt;
  return sqlite3_last_insert_rowid(writer_->db);
}

std::optional<qint64> TCloudStorage::AddToBook(qint64 masterId, qint64 groupId,
                                               const QString& idRemote, const QString& name,
                                               const QString& description) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  // The group must belong to the same master, which keeps entries out of other people's groups.
  // The check runs on writer_ under the lock already held; FindGroup would lease another
  // connection, which inside a ReadScope could show an older state.
  if (!FindGroupOn(*writer_, masterId, groupId)) return std::nullopt;
  Stmt s(*writer_, "INSERT INTO book(master_id,group_id,id_remote,name,description) VALUES(?,?,?,?,?)");
  s.bind(1, masterId).bind(2, groupId).bind(3, idRemote).bind(4, name).bind(5, description);
  if (!s.run()) return std::nullopt;
  return sqlite3_last_insert_rowid(writer_->db);
}

QList<TCloudGroup> TCloudStorage::Groups(qint64 masterId) {
  const ReadLease reader(*this);
  QList<TCloudGroup> out;
  // Counting in a subquery keeps groups without entries, with a count of 0. The id breaks ties
  // between equal names, so the order is stable.
  Stmt s(*reader,
         "SELECT g.id,g.name,(SELECT COUNT(*) FROM book b WHERE b.group_id=g.id) FROM groups g "
         "WHERE g.master_id=? ORDER BY g.name,g.id");
  s.bind(1, masterId);
  while (s.row()) out.append(TCloudGroup{s.int64(0), s.text(1), static_cast<int>(s.int64(2))});
  return out;
}

std::optional<TCloudGroup> TCloudStorage::FindGroup(qint64 masterId, qint64 groupId) {
  const ReadLease reader(*this);
  return FindGroupOn(*reader, masterId, groupId);
}

// Takes the connection from the caller so that it serves both the pooled read in FindGroup and the
// check inside AddToBook's write.
std::optional<TCloudGroup> TCloudStorage::FindGroupOn(TStorageConnection& c, qint64 masterId, qint64 groupId) {
  Stmt s(c,
         "SELECT g.id,g.name,(SELECT COUNT(*) FROM book b WHERE b.group_id=g.id) FROM groups g "
         "WHERE g.master_id=? AND g.id=?");
  s.bind(1, masterId).bind(2, groupId);
  if (!s.row()) return std::nullopt;
  return TCloudGroup{s.int64(0), s.text(1), static_cast<int>(s.int64(2))};
}

QList<TCloudBookEntry> TCloudStorage::BookEntries(qint64 masterId) {
  const ReadLease reader(*this);
  QList<TCloudBookEntry> out;
  Stmt s(*reader, "SELECT id,group_id,id_remote,name,description FROM book WHERE master_id=? ORDER BY name,id");
  s.bind(1, masterId);
  while (s.row()) out.append(TCloudBookEntry{s.int64(0), s.int64(1), s.text(2), s.text(3), s.text(4)});
  return out;
}

// The ended column is left at its default of 0, which marks a session that has not ended.
std::optional<qint64> TCloudStorage::AddSession(const QString& controllerId, const QString& hostId,
                                                qint64 now) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "INSERT INTO sessions(controller_id,host_id,started) VALUES(?,?,?)");
  s.bind(1, controllerId).bind(2, hostId).bind(3, now);
  if (!s.run()) return std::nullopt;
  return sqlite3_last_insert_rowid(writer_->db);
}

// Only the controller that opened the session can end it. Text that is not a number converts to 0,
// which matches no row because the ids start at 1. Ending a session again overwrites the earlier
// time.
bool TCloudStorage::EndSession(const QString& sessionId, const QString& controllerId,
                              const QString& effectiveTime, qint64 now) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  if (controllerId.isEmpty()) return false;
  Stmt s(*writer_, "UPDATE sessions SET ended=?, effective_time=? WHERE id=? AND controller_id=?");
  s.bind(1, now).bind(2, effectiveTime).bind(3, sessionId.toLongLong()).bind(4, controllerId);
  return s.run() && sqlite3_changes(writer_->db) == 1;
}

bool TCloudStorage::AddNote(qint64 accountId, const QString& sessionId, const QString& note,
                            const QString& hideCustomer, qint64 now) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "INSERT INTO notes(account_id,session_id,note,hide_customer,created) VALUES(?,?,?,?,?)");
  s.bind(1, accountId).bind(2, sessionId).bind(3, note).bind(4, hideCustomer).bind(5, now);
  return s.run();
}

std::optional<qint64> TCloudStorage::AddStats(const QString& json, qint64 now) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "INSERT INTO stats(body,started) VALUES(?,?)");
  s.bind(1, json).bind(2, now);
  if (!s.run()) return std::nullopt;
  return sqlite3_last_insert_rowid(writer_->db);
}

// The controller is inside the stored JSON and not in a column, so the row is read, parsed and
// compared before the update. The lock is held throughout, and reading on writer_ makes sure the
// latest state is checked.
bool TCloudStorage::EndStats(qint64 id, const QString& controllerId, qint64 now) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  if (controllerId.isEmpty()) return false;
  QString body;
  {
    // The block ends the query before the update, so its read is not left open on the same
    // connection.
    Stmt q(*writer_, "SELECT body FROM stats WHERE id=?");
    q.bind(1, id);
    if (!q.row()) return false;
    body = q.text(0);
  }
  // The record keeps the report as it came; its controller is the one the opener was proven as.
  const QByteArray utf8 = body.toUtf8();
  const nlohmann::ordered_json report = nlohmann::ordered_json::parse(utf8.begin(), utf8.end(), nullptr, false);
  if (!report.is_object() || !report.contains("id_remote_control") || !report.at("id_remote_control").is_string() ||
      QString::fromStdString(report.at("id_remote_control").get<std::string>()) != controllerId)
    return false;
  Stmt s(*writer_, "UPDATE stats SET ended=? WHERE id=?");
  s.bind(1, now).bind(2, id);
  return s.run() && sqlite3_changes(writer_->db) == 1;
}

// Adds a row and leaves earlier releases in place. Which one counts is decided by LatestVersion,
// so adding 1.2 after 1.3 does not change the answer.
bool TCloudStorage::SetVersion(const TCloudVersion& v) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_,
         "INSERT INTO versions(number,major,minor,release,build,priority,link,is_beta,date_of_release,sha256) "
         "VALUES(?,?,?,?,?,?,?,?,?,?)");
  s.bind(1, v.number).bind(2, v.major).bind(3, v.minor).bind(4, v.release).bind(5, v.build)
      .bind(6, v.priority).bind(7, v.link).bind(8, v.isBeta).bind(9, v.dateOfRelease).bind(10, v.sha256);
  return s.run();
}

// Ordered by the four numbers and not by the text, so 1.10 comes after 1.9. Of two rows with equal
// numbers the one added later wins, which allows a release to be published again with a new link
// or hash. With includeBeta false the ?=1 test fails and only is_beta=0 rows remain.
std::optional<TCloudVersion> TCloudStorage::LatestVersion(bool includeBeta) {
  const ReadLease reader(*this);
  Stmt s(*reader,
         "SELECT number,major,minor,release,build,priority,link,is_beta,date_of_release,sha256 FROM versions "
         "WHERE is_beta=0 OR ?=1 ORDER BY major DESC,minor DESC,release DESC,build DESC,id DESC LIMIT 1");
  s.bind(1, includeBeta);
  if (!s.row()) return std::nullopt;
  TCloudVersion v;
  v.number = s.text(0);
  v.major = static_cast<int>(s.int64(1));
  v.minor = static_cast<int>(s.int64(2));
  v.release = static_cast<int>(s.int64(3));
  v.build = static_cast<int>(s.int64(4));
  v.priority = static_cast<int>(s.int64(5));
  v.link = s.text(6);
  v.isBeta = s.int64(7) != 0;
  v.dateOfRelease = s.text(8);
  v.sha256 = s.text(9);
  return v;
}

bool TCloudStorage::AddMarketingMessage(const Json& message) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  if (!message.is_object() || !message.contains("id")) return false;
  const Json& id = message.at("id");
  Stmt s(*writer_, "INSERT OR REPLACE INTO marketing(id,body) VALUES(?,?)");
  // A string id is used without quotes and any other value as its JSON text, so the number 5 and
  // the string "5" share a key and replace each other.
  s.bind(1, id.is_string() ? QString::fromStdString(id.get<std::string>()) : dump(id))
      .bind(2, dump(message));
  return s.run();
}

QList<Json> TCloudStorage::MarketingMessages() {
  const ReadLease reader(*this);
  QList<Json> out;
  // Ids are text, so they sort character by character: "10" comes before "9".
  Stmt s(*reader, "SELECT body FROM marketing ORDER BY id");
  while (s.row()) out.append(parseFacts(s.text(0)));
  return out;
}


// Creates a computer under a free ID, letting the primary key detect clashes: a taken ID makes the
// insert do nothing, the change count is 0 and the next draw follows. A real database error ends
// the loop at once, and after 64 clashes it gives up with nullopt.
std::optional<QString> TCloudStorage::AllocateComputer(const QString& guid, const QString& accessHash) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  // A random draw rather than a counter: IDs handed out say nothing about how many exist.
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The upper bound is exclusive, so the IDs run from 100000000 to 999999999, all of nine digits
    // and without a leading zero.
    const QString id = QString::number(QRandomGenerator::system()->bounded(100000000, 1000000000));
    Stmt s(*writer_, "INSERT OR IGNORE INTO computers(id_remote,guid,access_hash) VALUES(?,?,?)");
    s.bind(1, id).bind(2, guid).bind(3, accessHash);
    if (!s.run()) return std::nullopt;
    if (sqlite3_changes(writer_->db) == 1) return id;
  }
  return std::nullopt;
}

// Returns the oldest group or creates one. The lock is held from the lookup to the insert, so two
// callers cannot both find none and both create it; AddGroup locks again, which the recursive
// mutex allows.
std::optional<qint64> TCloudStorage::FirstGroup(qint64 masterId, const QString& defaultName) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "SELECT id FROM groups WHERE master_id=? ORDER BY id LIMIT 1");
  s.bind(1, masterId);
  if (s.row()) return s.int64(0);
  return AddGroup(masterId, defaultName);
}

bool TCloudStorage::IsInBook(qint64 masterId, const QString& idRemote) {
  const ReadLease reader(*this);
  Stmt s(*reader, "SELECT 1 FROM book WHERE master_id=? AND id_remote=? LIMIT 1");
  s.bind(1, masterId).bind(2, idRemote);
  return s.row();
}

// Returns the number of entries removed, which can exceed one because AddToBook does not prevent
// the same computer from being listed twice.
int TCloudStorage::RemoveFromBook(qint64 masterId, const QString& idRemote) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "DELETE FROM book WHERE master_id=? AND id_remote=?");
  s.bind(1, masterId).bind(2, idRemote);
  return s.run() ? sqlite3_changes(writer_->db) : 0;
}

QList<TCloudBookHolder> TCloudStorage::BooksHolding(const QString& idRemote) {
  const ReadLease reader(*this);
  QList<TCloudBookHolder> out;
  // Grouping by master lists each book once: with entries 3 and 8 in one book and 5 in another,
  // the first book comes first, as its smallest entry id is 3. A book whose account is gone still
  // appears, with an empty username.
  Stmt s(*reader,
         "SELECT b.master_id,COALESCE(a.username,'') FROM book b LEFT JOIN accounts a ON "
         "a.id=b.master_id WHERE b.id_remote=? GROUP BY b.master_id ORDER BY MIN(b.id)");
  s.bind(1, idRemote);
  while (s.row()) out.append(TCloudBookHolder{s.int64(0), s.text(1)});
  return out;
}

bool TCloudStorage::PushToGateway(const QString& idRemote, const QString& body, qint64 expiresAt) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "INSERT INTO gateway_outbox(id_remote,body,expires_at) VALUES(?,?,?)");
  s.bind(1, idRemote).bind(2, body).bind(3, expiresAt);
  return s.run();
}

// Delivers in steps: the caller passes the last id it has seen. With rows 38, 41, 42 and 45,
// afterId 40 and limit 2 give 41 and 42. As ids are not reused, a new item does not fall below
// that mark. Expired rows are deleted first, which is why the select needs no expiry test and the
// method works on writer_.
QList<TCloudOutboxItem> TCloudStorage::GatewayOutboxAfter(qint64 afterId, qint64 now, int limit) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt purge(*writer_, "DELETE FROM gateway_outbox WHERE expires_at<=?");
  purge.bind(1, now).run();
  QList<TCloudOutboxItem> out;
  Stmt s(*writer_, "SELECT id,id_remote,body,expires_at FROM gateway_outbox WHERE id>? ORDER BY id LIMIT ?");
  s.bind(1, afterId).bind(2, static_cast<qint64>(limit));
  while (s.row()) out.append(TCloudOutboxItem{s.int64(0), s.text(1), s.text(2), s.int64(3)});
  return out;
}

// Reads only, so it filters out expired items itself instead of deleting them. It returns the
// oldest 100 at most, and they stay in the table until DeleteOutboxItem or the expiry removes
// them.
QList<TCloudOutboxItem> TCloudStorage::GatewayOutboxFor(const QString& idRemote, qint64 now) {
  const ReadLease reader(*this);
  QList<TCloudOutboxItem> out;
  Stmt s(*reader,
         "SELECT id,id_remote,body,expires_at FROM gateway_outbox WHERE id_remote=? AND "
         "expires_at>? ORDER BY id LIMIT 100");
  s.bind(1, idRemote).bind(2, now);
  while (s.row()) out.append(TCloudOutboxItem{s.int64(0), s.text(1), s.text(2), s.int64(3)});
  return out;
}

// Unlike DeleteToken this does not check the change count, so an item that is already gone also
// counts as success.
bool TCloudStorage::DeleteOutboxItem(qint64 id) {
  const std::lock_guard<std::recursive_mutex> guard(storageLock_);
  Stmt s(*writer_, "DELETE FROM gateway_outbox WHERE id=?");
  s.bind(1, id);
  return s.run();
}
