#pragma once
// The services the connection controller calls beyond the gateway: the cloud REST API (each
// call answered later, on the user-interface thread), the companion programs (chat, the
// file-transfer viewer, the inbox and the pipe bridge) and the user database. The real ones
// are in connection_services_real.h; tests give fakes or the real ones against a temporary
// database and the real cloud service.
//
// Every call comes from the user-interface thread and every callback runs there.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "cloud/custom_types.h"
#include "engine/session/control_connected.h"

// ---- the cloud ----
struct TWhereIsHostResult {
  bool callOk = false;  // the call itself succeeded (the answer may still carry an error ID)
  QString errID;
  QString errDes;
  QString warning;
  QString device;
  QString remotePcGuid;
  QString remotePcId;
  QString isOnBook;
};
struct TSameLanComputer {
  QString idRemote;
  QString macAddress;
  QString ipaddressLan;
};
struct TMarketingMessage {
  QString id;
  QString url;
  QString eventCode;
  int receiverType = 0;
  int occurrences = 0;
  QDateTime startUtc;
  QDateTime endUtc;
};

class ICloudCalls {
 public:
  virtual ~ICloudCalls() = default;
  virtual void WhereIsHost(const QString& host, const QString& password, const QString& hashedFlag,
                           const QString& otpToken, std::function<void(const TWhereIsHostResult&)> done) = 0;
  // The token for a one-time code; empty when refused.
  virtual void OtpToken(const QString& code, const QString& remotePcId, const QString& remotePcGuid,
                        std::function<void(const QString& token)> done) = 0;
  // A controller's facts from the cloud (the record's ID is `id` even when the cloud knows nothing).
  virtual void Whois(const QString& id, std::function<void(const TControlConnected&)> done) = 0;
  virtual void IceServers(std::function<void(bool ok, const CT_IceServerDict&)> done) = 0;
  virtual void ClientsSameLan(const QString& publicAddress, const QString& lanAddress,
                              std::function<void(bool ok, const QList<TSameLanComputer>&)> done) = 0;
  virtual void SetNoteForSession(const QString& sessionId, const QString& note,
                                 std::function<void(bool ok, const QString& error)> done) = 0;
  virtual void ControlDisconnectHost(const QString& targetHost, const QString& sessionId,
                                     const QString& effectiveTime, std::function<void()> done) = 0;
  // "id=true"/"id=false" lines for the history's hosts.
  virtual void HostsInHistoryStatus(const QString& hostIds, std::function<void(bool ok, const QStringList&)> done) = 0;
  virtual void MarketingMessages(int receiverType,
                                 std::function<void(bool ok, const QList<TMarketingMessage>&)> done) = 0;
};

// ---- the companion programs ----
enum class TCompanion { PipeBridge = 0, FileTransferViewer, Chat, Inbox };

class ICompanionPrograms {
 public:
  virtual ~ICompanionPrograms() = default;
  // Whether the companion runs as this program's child in this session.
  virtual bool IsRunning(TCompanion which) = 0;
  virtual qint64 Pid(TCompanion which) = 0;
  // Starts it (the pipe bridge also gets the settings); its process ID, 0 on failure.
  virtual qint64 Start(TCompanion which) = 0;
  // Chat rooms and chat texts.
  virtual void OpenChatRoom(const QString& controllerId) = 0;   // OPENCHATROOM, Ctype "C"
  virtual void CloseChatRoom(const QString& controllerId) = 0;  // CLOSECHATROOM
  virtual bool SendToChat(const QByteArray& line) = 0;          // one line to the chat client
  // The file-transfer viewer.
  virtual void SendControlDisconnect(const QString& controllerId) = 0;  // CTRDISCONNECT
  virtual void SendClipboardFromCache(const QString& device) = 0;       // SETCLIP / PREPARECLIPFILE
  virtual void SendStopReceiveClipboard() = 0;                          // STOCLIP
  virtual void SendInfoFile(const QString& idFile, const QString& idHost, qint64 fileSize, const QString& fileName,
                            const QString& destPath, const QString& operation, const QString& status, int progress,
                            bool onClipboard, bool dragAndDrop) = 0;  // FILETRANS
  // The inbox.
  virtual void SendInviteList() = 0;  // INVITELIST
  // Asks the pipe bridge for the drop target of a controller and sends it on.
  virtual void SendDropPath(const QString& controllerId) = 0;
};

// ---- the user database ----
class IConnectionStore {
 public:
  virtual ~IConnectionStore() = default;
  // A row of the control actions ("CONNECT" / "DISCONNECT") at `when` ("yyyymmddhhnnss").
  virtual bool InsertControlAction(const TControlConnected& controller, const QString& when,
                                   const QString& action) = 0;
  virtual bool InsertInviteToSession(const QString& code, const QString& note, const QString& remoteIdFrom,
                                     const QDateTime& expiryLocal, const QString& allowFileSharing,
                                     const QString& allowOnlyVieving, const QString& shareClipboard,
                                     const QString& needApprovation) = 0;
  virtual int CountNotViewedInvite() = 0;
  // Old history rows and expired invitations; false when the database cannot be used.
  virtual bool PurgeOldRows() = 0;
  virtual bool UserEnvironmentReady() = 0;
  // "C" when this computer mostly controls others.
  virtual QString MostUsageType() = 0;
  virtual QList<QPair<QString, QPair<int, QDateTime>>> MarketingCounters() = 0;  // id -> (shown, last)
  virtual void MarketingShown(const QString& id) = 0;
};
