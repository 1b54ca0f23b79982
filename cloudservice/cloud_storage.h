#pragma once
// The cloud service's storage: one SQLite file (the SQLCipher library, opened without a key),
// created with its schema on first open. Secrets are kept only as salted slow hashes (account
// and access passwords) or digests (tokens, cookies); the TOTP secrets, which the service must
// read back, are sealed with AES-256-GCM under a key kept in "<database>.key" beside the file.
// Both files are created with mode 0600.
//
// The REST requests run on worker threads and the gateway on the service's own thread. Every
// write goes through one connection under storageLock_ (a call is short, one or two statements,
// and never calls out). A read takes a connection of its own from a pool instead and waits for
// no one: in WAL mode each of its statements sees the last commit, so a token deleted a moment
// ago is already gone for every reader. Statements are prepared once per connection.

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct TStorageConnection;

struct TCloudAccount {
  qint64 id = 0;
  QString username;
  QString passwordHash;
  QString roles;
  QString firstname;
  QString lastname;
  qint64 masterId = 0;
  QString masterUsername;
  QString totpSecretBase32;  // empty when two-factor login is off
  bool totpEnabled = false;
};

struct TCloudToken {
  QString kind;     // "access", "otp", "host"
  qint64 accountId = 0;
  QString subject;  // the computer a host token is for
  qint64 expiresAt = 0;
};

struct TCloudPending {
  QString purpose;  // "login", "enablemfa"
  qint64 accountId = 0;
  QString subject;
  QString secretBase32;
  qint64 expiresAt = 0;
};

struct TCloudComputer {
  QString idRemote;
  QString guid;
  QString accessHash;  // hash of SHA256Hex(access password); empty = no password announced
  bool online = false;
  QString mfaSecretBase32;
  bool mfaEnabled = false;
  nlohmann::ordered_json facts = nlohmann::ordered_json::object();  // answer members
};

struct TCloudGroup {
  qint64 id = 0;
  QString name;
  int numComputers = 0;
};

struct TCloudBookEntry {
  qint64 id = 0;
  qint64 groupId = 0;
  QString idRemote;
  QString name;
  QString description;
};

// An address book (the book of a master account) that holds a computer.
struct TCloudBookHolder {
  qint64 masterId = 0;
  QString masterUsername;
};

// A message waiting for a computer to be joined to the gateway (a pushed notification or an
// administration command), as the gateway sends it.
struct TCloudOutboxItem {
  qint64 id = 0;
  QString idRemote;
  QString body;
  qint64 expiresAt = 0;
};

struct TCloudVersion {
  QString number;
  int major = 0, minor = 0, release = 0, build = 0, priority = 0;
  QString link;
  bool isBeta = false;
  QString dateOfRelease;  // ISO 8601
  QString sha256;         // SHA-256 of the package at link, 64 lower-case hex digits
};

class TCloudStorage {
 public:
  TCloudStorage();
  ~TCloudStorage();
  TCloudStorage(const TCloudStorage&) = delete;
  TCloudStorage& operator=(const TCloudStorage&) = delete;

  // Opens (and on first use creates) the file; false with the reason in *error.
  bool Open(const QString& path, QString* error);

 private:
  class ReadLease;

 public:
  // While it lives, the reads of this storage on this thread share one reading connection and
  // one read transaction: they see one and the same moment, and the file is locked once for
  // all of them. A write made meanwhile is not seen by the reads that follow in the scope, so
  // a scope is for a request that only reads.
  class ReadScope {
   public:
    explicit ReadScope(TCloudStorage& storage);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    friend class ReadLease;
    TCloudStorage& storage_;
    std::unique_ptr<ReadLease> lease_;
    ReadScope* outer_ = nullptr;
    bool inTransaction_ = false;
  };

  // Accounts. A new account is its own master account.
  std::optional<qint64> AddAccount(const QString& username, const QString& passwordHash,
                                   const QString& roles, const QString& firstname,
                                   const QString& lastname, QString* error);
  std::optional<TCloudAccount> FindAccount(const QString& username);
  std::optional<TCloudAccount> AccountById(qint64 id);
  bool SetAccountTotp(qint64 id, const QString& secretBase32, bool enabled);

  // Tokens and pending two-factor steps, keyed by the digest of their value. The deletes say
  // whether there was one to delete, so a one-time value is taken by one caller only.
  bool PutToken(const QString& digest, const TCloudToken& token);
  std::optional<TCloudToken> FindToken(const QString& digest, const QString& kind, qint64 now);
  // The account of a token of that kind that has not expired, in one read.
  std::optional<TCloudAccount> AccountByToken(const QString& digest, const QString& kind, qint64 now);
  bool DeleteToken(const QString& digest);
  bool PutPending(const QString& digest, const TCloudPending& pending);
  std::optional<TCloudPending> FindPending(const QString& digest, const QString& purpose,
                                           qint64 now);
  bool DeletePending(const QString& digest);
  void PurgeExpired(qint64 now);

  // Computers.
  bool UpsertComputer(const QString& idRemote, const QString& guid, const QString& accessHash);
  bool SetComputerFacts(const QString& idRemote, const nlohmann::ordered_json& facts);
  bool SetComputerOnline(const QString& idRemote, bool online);
  // The facts of a join and the online mark in one write (a join must stay cheap).
  bool SetComputerJoined(const QString& idRemote, const nlohmann::ordered_json& facts);
  bool SetComputerMfa(const QString& idRemote, const QString& secretBase32, bool enabled);
  std::optional<TCloudComputer> FindComputer(const QString& idRemote);
  // A new computer under a free random 9-digit ID (first digit not 0); its ID, or nothing when
  // no free ID was found or the row could not be written.
  std::optional<QString> AllocateComputer(const QString& guid, const QString& accessHash);

  // Groups and the address book of a master account.
  std::optional<qint64> AddGroup(qint64 masterId, const QString& name);
  std::optional<qint64> AddToBook(qint64 masterId, qint64 groupId, const QString& idRemote,
                                  const QString& name, const QString& description);
  QList<TCloudGroup> Groups(qint64 masterId);
  std::optional<TCloudGroup> FindGroup(qint64 masterId, qint64 groupId);
  QList<TCloudBookEntry> BookEntries(qint64 masterId);
  // The first group of the account, created under `defaultName` when it has none.
  std::optional<qint64> FirstGroup(qint64 masterId, const QString& defaultName);
  bool IsInBook(qint64 masterId, const QString& idRemote);
  // Removes every entry of the computer from the account's book; how many there were.
  int RemoveFromBook(qint64 masterId, const QString& idRemote);
  // The address books that hold the computer, oldest first, each once.
  QList<TCloudBookHolder> BooksHolding(const QString& idRemote);

  // Messages waiting for the gateway: pushed by the administration, read by the running
  // service (the items after a given one, or those of one computer). Expired ones are
  // dropped when read.
  bool PushToGateway(const QString& idRemote, const QString& body, qint64 expiresAt);
  QList<TCloudOutboxItem> GatewayOutboxAfter(qint64 afterId, qint64 now, int limit);
  QList<TCloudOutboxItem> GatewayOutboxFor(const QString& idRemote, qint64 now);
  bool DeleteOutboxItem(qint64 id);

  // Sessions, notes and statistics.
  std::optional<qint64> AddSession(const QString& controllerId, const QString& hostId, qint64 now);
  // Ends the session only when `controllerId` is the controller that opened it.
  bool EndSession(const QString& sessionId, const QString& controllerId, const QString& effectiveTime,
                  qint64 now);
  bool AddNote(qint64 accountId, const QString& sessionId, const QString& note,
               const QString& hideCustomer, qint64 now);
  std::optional<qint64> AddStats(const QString& json, qint64 now);
  // Closes the record only when `controllerId` is the controller it names ("id_remote_control").
  bool EndStats(qint64 id, const QString& controllerId, qint64 now);

  // Published versions and promotional messages.
  bool SetVersion(const TCloudVersion& version);
  std::optional<TCloudVersion> LatestVersion(bool includeBeta);
  bool AddMarketingMessage(const nlohmann::ordered_json& message);
  QList<nlohmann::ordered_json> MarketingMessages();

 private:
  // A reading connection for the length of one call: the one of the thread's read scope, one of
  // the pool, or the writing one (under storageLock_) when no further connection could be opened.
  class ReadLease {
   public:
    explicit ReadLease(TCloudStorage& storage);
    ~ReadLease();
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;
    TStorageConnection& operator*() const { return *connection_; }

   private:
    TCloudStorage& storage_;
    std::unique_ptr<TStorageConnection> pooled_;
    std::unique_lock<std::recursive_mutex> writerLock_;
    TStorageConnection* connection_ = nullptr;
    friend class ReadScope;
  };

  bool Exec(const char* sql);
  bool LoadOrCreateKey(const QString& keyPath, QString* error);
  QString Seal(const QString& plain) const;
  QString Unseal(const QString& sealed) const;
  std::unique_ptr<TStorageConnection> OpenReader();
  std::optional<TCloudGroup> FindGroupOn(TStorageConnection& c, qint64 masterId, qint64 groupId);

  QString path_;
  std::unique_ptr<TStorageConnection> writer_;
  QByteArray sealKey_;  // 32 bytes
  mutable std::recursive_mutex storageLock_;
  std::mutex readersLock_;
  std::vector<std::unique_ptr<TStorageConnection>> idleReaders_;  // guarded by readersLock_
};
