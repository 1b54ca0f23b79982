#pragma once
// TDBUser: the local store of the main program and the desktop viewer.
//
// One page-encrypted SQLite file "morvane_remote_db.s3db" in a folder (SQLCipher 3 with its
// default cipher settings: AES-256-CBC pages, PBKDF2 key derivation, a per-page HMAC; keyed
// with the database pass phrase of MorvaneSecrets). The main program and the desktop viewer
// must use the same settings and pass phrase. It holds the settings (Configs), per-host
// settings, aliases, the history of outgoing and incoming sessions, tokens, received
// invitations, promotion counters and the list of IDs and addresses allowed to connect.
//
// Two instances live for the whole run (the machine-wide system database and the per-user
// database); threads, dialogs, pipe handlers and the desktop viewer process open short-lived
// instances of their own on the same files. Several connections to one file are normal:
// the file runs in write-ahead-log mode, every connection waits for a lock up to the busy
// time-out, and every read-then-write runs in one immediate transaction, so two writers never
// lose each other's rows. Deriving the key costs tens of milliseconds per opening; each
// connection is keyed under a lock on the folder, so a file another connection is creating
// at that moment is never read with a key of the wrong salt (and never taken for damaged).
//
// One instance must not be used by two threads at once by design; a lock per instance
// (dbLock) still serialises its calls so that a mistake cannot corrupt the statement state.
//
// Every value reaches SQL as a bound parameter. Accessors catch their own errors, log them
// with GF_Log and return their default; the exceptions are named where they apply.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>
#include <stdexcept>

#include "foundation/db_records.h"

struct sqlite3;

// Raised by the few accessors that pass a database error on to their caller
// (TDBUser::updateMultipleRecord, the first count of CheckMostUsageTypeControlOrHost).
class EDBUserError : public std::runtime_error {
 public:
  EDBUserError(const QString& message, int sqliteCode);
  int sqliteCode() const { return sqliteCode_; }

 private:
  int sqliteCode_ = 0;
};

// File name of the database inside its folder.
inline constexpr const char* DBUser_FileName = "morvane_remote_db.s3db";

// Where the two databases live, until the platform layer hands out the folders. Both end with
// a path separator.
struct TDBUserFolders {
  QString systemFolder;  // machine-wide program-data folder
  QString userFolder;    // the current user's data folder
};
TDBUserFolders DBUser_DefaultFolders();

class TDBUser {
 public:
  // One settings row (element of the list given to updateMultipleRecord).
  struct Configs {
    QString Key;
    QString SValue;
    double NValue = 0;
  };

  // Path: the folder of the database file (a missing trailing separator is added). Checks
  // the file's encryption and encrypts a plain file in place. A file that cannot be read
  // with the pass phrase is moved aside as "morvane_remote_db.s3db_" + yyyymmddhhnnss (never
  // deleted) and a new one is created on opening. A busy or locked file is left as it is.
  // Never throws; does not open the connection.
  explicit TDBUser(const QString& Path);
  ~TDBUser();
  TDBUser(const TDBUser&) = delete;
  TDBUser& operator=(const TDBUser&) = delete;

  // Opens the connection and runs the schema step. Empty text on success, else
  // "TDBUser.ConnectDB - DB connection error " + message.
  QString ConnectDB();
  // Opens the connection without the schema step. Empty text on success, else
  // "TDBUser.ConnectDBNoCreate - DB connection error " + message.
  QString ConnectDBNoCreate();
  void Disconnect();
  bool IsConnected() const;
  QString PathDB() const { return _pathDB; }

  // True when the database has no table "Configs", when the check fails or the connection
  // is closed.
  bool CheckFirstInstallation();
  // True when `table` has a column named `column` (compared as SQLite compares names,
  // without regard to case). `table` must be a plain identifier; anything else gives false.
  bool CheckColumnExistsInTable(const QString& table, const QString& column);
  // The schema step (run by ConnectDB); empty text on success, else the error message.
  QString CreateTables();
  // The two upgrade steps, each in one transaction; false when the connection is closed or
  // the step failed and was rolled back.
  bool UpgradeTables01();
  bool UpgradeTables02();

  // ---- Settings (table Configs) ----
  QString GetConfigValueS(const QString& Key);
  double GetConfigValueN(const QString& Key);
  QStringList GetConfigValueSList(const QString& Key);
  void SetConfigValue(const QString& Key, const QString& SValue, int NValue);
  // Replaces every row of the first element's key with the elements, in one transaction.
  // Throws EDBUserError after rolling back, so the list is stored whole or not at all.
  void updateMultipleRecord(const QList<Configs>& accounts);
  void DeleteAllRercordByKey(const QString& key);

  // ---- Connection history, host settings, aliases ----
  void InsertHistoryHostConnection(
      const QString& host_id, const QString& Host_computername, const QString& Host_computerdescr,
      const QString& Host_companyorganization, const QString& Host_password, const QString& Host_ip,
      const QString& Host_lanip, const QString& Host_language, const QString& Host_country,
      const QString& Host_osversion, const QString& Host_username,
      const QString& Host_versionremote, const QString& Host_screenw, const QString& Host_screenh,
      const QString& Last_connection_datetime, const QString& Last_connection_pid,
      qint64 Last_connection_duration, const QString& mac_address);
  void UpdateConnectionDuration(const QString& host_id, qint64 duration);
  // Thumbnail from 3-byte pixels (red, green, blue), SCR_width per row, top row first;
  // buffer_length must cover SCR_width * SCR_Height * 3 bytes of Screenshot.
  bool UpdateHystory(const QString& host_id, qint64 duration, const QByteArray& Screenshot,
                     qint64 buffer_length, int SCR_width, int SCR_Height);
  // Thumbnail from 4-byte pixels, SCR_width per row, scaled to the thumbnail size in force
  // (GF_SetThumbnailSize); false while no thumbnail size is set.
  bool UpdateHystory(const QString& host_id, qint64 duration, const QByteArray& Screenshot,
                     int SCR_width, int SCR_Height);
  void DeleteHistoryRercordByID(const QString& idremote);
  // The newest `limit` rows of History joined with their alias, newest first; empty on error
  // (logged).
  QList<THistoryEntry> GetHistoryEntries(int limit);
  void DeleteAllHistoryRercord();
  void DeleteOldHistoryRercord();
  void InsertControlAction(const QString& Control_id, const QString& Control_username,
                           const QString& Control_computername,
                           const QString& Control_computerdescr,
                           const QString& Control_companyorganization, const QString& Control_ip,
                           const QString& Control_lanip, const QString& Control_country,
                           const QString& Control_versionremote, const QString& Action_datetime,
                           const QString& Action_description);
  // The later of the newest incoming event and the newest outgoing session start; the zero
  // date-time (GF_ZeroDateTime) when both tables are empty.
  QDateTime getLastInOutConnectTime();
  // "C" when this computer mostly controls others, else "H". Throws EDBUserError when the
  // first count fails.
  QString CheckMostUsageTypeControlOrHost();
  QString GetHostConfigValueS(const QString& Host, const QString& Key);
  void SetHostConfigValue(const QString& Host, const QString& Key, const QString& SValue);
  bool InsertAlias(const QString& idRemote, const QString& Alias);
  QString GetIdFromAlias(const QString& Alias);

  // ---- Tokens, invitations, promotion counters, connection restrictions ----
  // Replaces the token of the user (compared without regard to case) and scope. Validity is
  // the wall-clock expiry in milliseconds since the Unix epoch (now + expired_in seconds), so
  // it keeps its meaning across restarts.
  bool InsertToken(const QString& user, const QString& token, int expired_in, const QString& scope);
  bool InsertTokenRestApi(const QString& user, const QString& token, int expired_in,
                          const QString& scope);
  QString GetToken(const QString& user, const QString& scope);
  CT_TTokenRestApiInfo GetTokenRestApi(const QString& user, const QString& scope);

  // These two open a closed connection themselves (without the schema step).
  bool InsertInviteToSession(const QString& id, const QString& code, const QString& note,
                             const QString& remoteIdFrom, const QDateTime& dtScad,
                             const QString& inv_AllowFileSharing,
                             const QString& inv_AllowOnlyVieving, const QString& inv_ShareClipboard,
                             const QString& inv_NeedApprovation);
  bool DeleteExpiredInvite();
  QList<InboxInvite> GetAllInboxInvite();
  int CountNotViewedInvite();
  void UpdateInviteAsViewed(const QString& id);
  void DeleteInviteById(const QString& id);
  void DeleteAllInvite();

  void UpdateMarketingMessage(const QString& id);
  QList<MarketingMessageShown> GetAllMarketingMessage();

  // Clears `list`, fills it with the allowed IDs and addresses and returns whether
  // "ConnectionRestricted" is on.
  bool LoadRestrictedIDIP(QStringList& list);
  bool ResetRestrictedIDIP();
  bool InsertRestrictedIDIP(const QString& IDIP, int Allowed);

  // How long a statement waits for a lock held by another connection (default 5000 ms).
  static void SetBusyTimeoutMs(int ms);
  static int BusyTimeoutMs();
  // This computer's own remote ID, written with every connection_restrictions row.
  static void SetOwnRemoteId(const QString& id);
  static QString OwnRemoteId();

 private:
  void checkAndSetEncryption();
  QString openConnection();
  bool ensureOpenImplicitly();
  void insertDefaultSetting(const QString& key, const QString& svalue, int nvalue);

  QString _pathDB;
  QString folder_;
  sqlite3* dbRemote = nullptr;
  mutable std::recursive_mutex dbLock;
};

// The upgrade procedure of the user database, run right after its ConnectDB succeeded: runs
// each upgrade step the recorded patch level ("DBPatch") still lacks, in order, and raises
// the level after each step that succeeded. A failed step stops the procedure and leaves the
// level where it was. Returns the patch level afterwards.
int DBUser_ApplyUpgrades(TDBUser& db);
