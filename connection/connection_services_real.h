#pragma once
// The real services of connection_services.h: the cloud calls over TRestThread (one worker
// thread a call, its end polled by a timer on the user-interface thread), the companion
// programs over the pipe senders and launchers, and the user database over TDBUser.

#include <QObject>
#include <functional>
#include <memory>

#include "connection/connection_services.h"

class TDBUser;
class TRestThread;

class TRestCloudCalls : public QObject, public ICloudCalls {
 public:
  explicit TRestCloudCalls(QObject* parent = nullptr) : QObject(parent) {}
  ~TRestCloudCalls() override;
  // This computer's GUID for where-is-host.
  std::function<QString()> ownGuid;
  // This computer's ID for the end-of-session report.
  std::function<QString()> ownId;
  int pollMs = 50;

  void WhereIsHost(const QString& host, const QString& password, const QString& hashedFlag, const QString& otpToken,
                   std::function<void(const TWhereIsHostResult&)> done) override;
  void OtpToken(const QString& code, const QString& remotePcId, const QString& remotePcGuid,
                std::function<void(const QString&)> done) override;
  void Whois(const QString& id, std::function<void(const TControlConnected&)> done) override;
  void IceServers(std::function<void(bool, const CT_IceServerDict&)> done) override;
  void ClientsSameLan(const QString& publicAddress, const QString& lanAddress,
                      std::function<void(bool, const QList<TSameLanComputer>&)> done) override;
  void SetNoteForSession(const QString& sessionId, const QString& note,
                         std::function<void(bool, const QString&)> done) override;
  void ControlDisconnectHost(const QString& targetHost, const QString& sessionId, const QString& effectiveTime,
                             std::function<void()> done) override;
  void HostsInHistoryStatus(const QString& hostIds, std::function<void(bool, const QStringList&)> done) override;
  void MarketingMessages(int receiverType, std::function<void(bool, const QList<TMarketingMessage>&)> done) override;

 private:
  // Starts the call and runs `finish` on this object's thread once it ended.
  void run(std::unique_ptr<TRestThread> thread, std::function<void(TRestThread&)> finish);
  void runTask(std::function<void()> work, std::function<void()> finish);
  std::vector<std::shared_ptr<void>> running_;
};

class TCompanionProgramsPort : public ICompanionPrograms {
 public:
  bool IsRunning(TCompanion which) override;
  qint64 Pid(TCompanion which) override;
  qint64 Start(TCompanion which) override;
  void OpenChatRoom(const QString& controllerId) override;
  void CloseChatRoom(const QString& controllerId) override;
  bool SendToChat(const QByteArray& line) override;
  void SendControlDisconnect(const QString& controllerId) override;
  void SendClipboardFromCache(const QString& device) override;
  void SendStopReceiveClipboard() override;
  void SendInfoFile(const QString& idFile, const QString& idHost, qint64 fileSize, const QString& fileName,
                    const QString& destPath, const QString& operation, const QString& status, int progress,
                    bool onClipboard, bool dragAndDrop) override;
  void SendInviteList() override;
  void SendDropPath(const QString& controllerId) override;
  bool asSystem = false;

 private:
  qint64 pids_[4] = {0, 0, 0, 0};
};

class TUserDatabaseStore : public IConnectionStore {
 public:
  // The user database in force; null while the user's environment is not ready.
  explicit TUserDatabaseStore(std::function<TDBUser*()> db) : db_(std::move(db)) {}
  bool InsertControlAction(const TControlConnected& controller, const QString& when, const QString& action) override;
  bool InsertInviteToSession(const QString& code, const QString& note, const QString& remoteIdFrom,
                             const QDateTime& expiryLocal, const QString& allowFileSharing,
                             const QString& allowOnlyVieving, const QString& shareClipboard,
                             const QString& needApprovation) override;
  int CountNotViewedInvite() override;
  bool PurgeOldRows() override;
  bool UserEnvironmentReady() override;
  QString MostUsageType() override;
  QList<QPair<QString, QPair<int, QDateTime>>> MarketingCounters() override;
  void MarketingShown(const QString& id) override;

 private:
  std::function<TDBUser*()> db_;
};
