#pragma once
// What the main window uses of its neighbours that are built elsewhere: the session component
// of the host side, the file transfer, the WebRTC client, the gateway link of the connection
// controller, the printer-job monitor and the source of logon-session events. Each sits
// behind a small interface here; the program's composition gives the window a real one of
// each (a window made without one is refused), and tests hand it fakes.
//
// Every call comes from the user-interface thread unless a method says otherwise.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

#include "cloud/custom_types.h"
#include "cloud/remote_main_form.h"
#include "ipc/print_spooler.h"

// ---- the session component of the host side ----
struct THostSessionSettings {
  QString WinUserName;
  QString LogPath;
  bool LogActive = true;
  bool debugOn = false;
  QString TempPath;
  QString TempClipPath;
  QString DesktopPath;
  QString VideoRecorderDLLPath;  // empty: no recorder library found
};

class IHostSessionPort {
 public:
  virtual ~IHostSessionPort() = default;
  virtual void Configure(const THostSessionSettings& settings) = 0;
  virtual void SetPassword(const QString& password) = 0;
  virtual void SetAllowChangeResolution(bool allow) = 0;
  virtual void SetDebugOn(bool on) = 0;
  virtual QList<CT_Monitor> MonitorInfo() = 0;
  // Controllers the component holds now.
  virtual int ControllerCount() = 0;
  virtual void SendMonitorsUpdate(int activeMonitor) = 0;
  virtual void SendChangeResolution(int width, int height) = 0;
  virtual void StartSendFileToControlPrinter() = 0;
  virtual void StopSendFileToControlPrinter() = 0;
  virtual bool StopSendFileControlPrinter() = 0;
  virtual bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                    uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                                    int MSTimeOut) = 0;
};

// ---- the file transfer ----
class IFileTransferPort {
 public:
  virtual ~IFileTransferPort() = default;
  virtual void Configure(const QString& logPath, bool logActive, bool debugOn, const QString& tempPath) = 0;
  virtual void SetDebugOn(bool on) = 0;
  virtual void StopTransferFile(const QString& idFile, char ListType, char Caller) = 0;
  virtual void StopTransferDragAndDropFile(const QString& idFile) = 0;
  virtual void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                      const QString& DestPath, const QString& DeviceType,
                                                      bool OnFileTransfer, bool Clipboard) = 0;
};

// ---- the WebRTC client of the host side ----
class IRtcClientPort {
 public:
  virtual ~IRtcClientPort() = default;
  // Peers the client holds; may be called from any thread.
  virtual int CountPeer() = 0;
  virtual bool GetPeer(const QString& PeerId, TPeerRef& Peer) = 0;
  virtual void SessionNumber(int sessionNumber) = 0;
};

// ---- the gateway link (the connection controller) ----
struct TGatewayProxy {
  bool enabled = false;
  QString host;
  int port = 80;
  QString userName;
  QString password;  // plain; never logged
};

class IGatewayPort {
 public:
  virtual ~IGatewayPort() = default;
  // Configures the WebSocket client from the endpoints in force and starts it.
  virtual void ConnectToGateway() = 0;
  // Stops the helper threads, closes the link and the controllers' connections.
  virtual bool DisconnectFromGateway(CT_TReasonsToDisconnect reason) = 0;
  virtual CT_TClientState ClientStatus() = 0;
  // Set by the link's disconnect event, cleared when it connects.
  virtual bool Disconnected() = 0;
  // "updatelogin1" with the identity in force; false when it could not be written.
  virtual bool UpdateLogin() = 0;
  virtual bool UpdateDisplaySettings() = 0;
  virtual void SendToSocketServer(const QString& msg) = 0;
  virtual void Answer(const QString& id) = 0;
  // The proxy of the cloud traffic: REST calls from the next one on, this link from its next
  // connection attempt on (saving the settings page joins again when the proxy changed).
  virtual void SetProxy(const TGatewayProxy& proxy) = 0;
  // The state label's text while the link's last attempt through the proxy failed (the proxy
  // and the reason); empty when the label shows the plain state.
  virtual QString ProxyFailureLabel() { return {}; }
  // The address-book messages "addtobook" and "remfrombook".
  virtual bool AddHostToAddressBook(const QString& id_host, const QString& password_host,
                                    const QString& id_group) = 0;
  virtual void RemoveHostFromAddressBook(const QString& addressBookId) = 0;

  // ---- connecting (the connection controller's entry points).
  // An empty HostId or Pwd makes the controller read the ID box or the password box.
  virtual void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password,
                             const QString& sender, const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                             const QString& ShareClipboard, const QString& NeedApprovation) = 0;
  // The remembered password of a host (its digest), handed out once; empty when none.
  virtual QString GetLastHostPwd(const QString& hostid) = 0;
  virtual void SetLastHostPwd(const QString& hostid, const QString& password, const QString& hashed) = 0;
  // A connection string (empty: the ID box's text) and a received invitation code.
  virtual void ConnectionWithConnectCODE(const QString& code, const QString& hashed, const QString& prov) = 0;
  virtual void ConnectionWithInviteCODE(const QString& code, const QString& hashed, const QString& AllowFileSharing,
                                        const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                        const QString& NeedApprovation) = 0;
  virtual bool SendInviteToSession(const QStringList& ids, const QString& validity, const QString& note,
                                   bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard,
                                   bool NeedApprovation) = 0;
  // Ctrl+I: asks, then invites the host to connect back.
  virtual void AskAndSendInviteToConnect(const QString& id) = 0;
  virtual bool SendInviteToConnect2(const QString& id) = 0;
  // This computer's public address as the gateway reported it; empty while unknown.
  virtual QString PublicAddress() = 0;
  // Wake-on-LAN of a history or address-book row.
  virtual void WakeOnLan(const QString& ipPublic, const QString& ipLan, const QString& id, const QStringList& macs,
                         bool alwaysOverNetwork) = 0;
  // The invitation badge: send the invitations to the inbox and start it.
  virtual void OpenInbox() = 0;
  // "autoaddtobook": this computer into an account's address book.
  virtual bool AutoAddToBook(const QString& ma_username, const QString& id_host, const QString& password) = 0;
};

// ---- the printer-job monitor ----
struct TPrinterJobEvent {
  QString PrinterName;
  int JobId = 0;
  TPBJobStatus Status = jsNone;
};
class IPrinterJobMonitor {
 public:
  virtual ~IPrinterJobMonitor() = default;
  // Raised for new, changed and completed jobs, on the user-interface thread.
  std::function<void(const TPrinterJobEvent&)> OnJob;
  virtual void SetActive(bool active) = 0;
  virtual bool Active() const = 0;
  // Takes a held job's document off its queue into `path` (whole or not at all; the job is
  // cancelled once it is there) away from the user-interface thread; `done` follows on the
  // user-interface thread, unless the monitor is gone by then.
  virtual void TakeJobDocument(const TPrinterJobEvent& job, const QString& path,
                               std::function<void(bool taken, const QString& error)> done) = 0;
  // Cancels a job nobody will take, away from the user-interface thread.
  virtual void CancelJob(const TPrinterJobEvent& job) = 0;
};

// ---- logon-session events ----
// The session-change codes the window acts on.
enum TSessionEvent : int {
  WTS_NONE = 0,
  WTS_REMOTE_CONNECT = 3,
  WTS_REMOTE_DISCONNECT = 4,
  WTS_SESSION_LOGON = 5,
  WTS_SESSION_LOGOFF = 6,
  WTS_SESSION_LOCK = 7,
  WTS_SESSION_UNLOCK = 8,
  WTS_SESSION_REMOTE_CONTROL = 9,
  WTS_SESSION_CREATE = 10,
  WTS_SESSION_TERMINATE = 11,
};
class ISessionEventSource {
 public:
  virtual ~ISessionEventSource() = default;
  // Registers for the events of this session; false with a reason when there is no source.
  virtual bool Register(std::function<void(int event)> handler, QString* error) = 0;
  virtual void Unregister() = 0;
};

// ---- one controller connected to this host, as the window lists it ----
enum class TControllerShownState { SCConnected = 0, SCDisplayed, SCDisconnected };
struct TConnectedController {
  QString _id;
  QString _computer_name;
  QString _organizzation;
  QString _device;
  TControllerShownState _status_on_interface = TControllerShownState::SCConnected;
};

// The engine's WebRTC client as the window owns it. The engine (and its media framework) is
// loaded when a session first needs the client, not at start, so an idle program stays small;
// until then the client counts no peers.
class TWebRtcClientVcl;
class TEngineRtcClient : public IRtcClientPort {
 public:
  TEngineRtcClient();
  ~TEngineRtcClient() override;
  int CountPeer() override;
  bool GetPeer(const QString& PeerId, TPeerRef& Peer) override;
  void SessionNumber(int sessionNumber) override;
  // The client itself, made at the first call (the connection controller activates it);
  // raises EEngineLibraryError when the engine library cannot be bound.
  TWebRtcClientVcl& Client();

 private:
  std::mutex clientLock_;  // guards client_ and sessionNumber_
  std::unique_ptr<TWebRtcClientVcl> client_;
  int sessionNumber_ = -1;
};
std::unique_ptr<IRtcClientPort> MW_CreateEngineRtcClient(QString* error);
