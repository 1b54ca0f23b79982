#pragma once
// The main window's side of the gateway: the link (join, heartbeat hook, watchdog intervals,
// disconnection with a reason, the client state), the dispatcher of what the gateway sends
// (responses, notifications, commands) with the five senders, and the peer messages (the
// envelope both ways, the host's "init" flow with its approval prompt, the relay of a host's
// messages to the controller's desktop viewer).
//
// These are operations of the main window (TPrimaryForm) that belong to the connection
// controller; they live in this object, which the window owns, and reach the window, the
// session component, the WebRTC client, the prompt and the viewers through the ports of
// connection_ports.h. Three files hold it: gateway_connection.cpp (the link), gateway_messages.cpp
// (the dispatcher and senders), peer_messages.cpp (peer messages).
//
// Runs on the user-interface thread: the link raises its events there, and nothing here waits
// in a nested event loop (the approval prompt, the viewer's pipe and the notices answer later
// through callbacks). Answer(), SendToSocketServer() and UAreNotAllowedToconnect() may be called
// from other threads; they pass the work to the user-interface thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

#include "cloud/cloud_proxy.h"
#include "cloud/custom_types.h"
#include "connection/connection_environment.h"
#include "connection/connection_ports.h"
#include "connection/connection_services.h"
#include "connection/gateway_socket.h"
#include "connection/viewer_relay_queue.h"
#include "engine/core/peer.h"
#include "foundation/json_message.h"

class TOutgoingConnection;
class THostSessionEvents;
class TPeerSends;
class TInvitations;
class TBackgroundJobs;

class TConnectionController : public QObject {
 public:
  struct Ports {
    IGatewaySocket& webSocket;
    IConnectionEnvironment& environment;
    IConnectionWindow& window;
    IMRTCDesktopControl& desktopControl;
    IRtcClient& rtcClient;
    IIncomingConnectionPrompt& prompt;
    IViewerPipes& viewers;
    IGatewayTimers& timers;
    ICloudCalls& cloud;
    ICompanionPrograms& companions;
    IConnectionStore& store;
  };

  explicit TConnectionController(const Ports& ports, QObject* parent = nullptr);
  ~TConnectionController() override;

  // The parts beyond the link, owned here.
  TOutgoingConnection& Outgoing() { return *outgoing_; }
  THostSessionEvents& HostEvents() { return *hostEvents_; }
  TPeerSends& PeerSends() { return *peerSends_; }
  TInvitations& Invitations() { return *invitations_; }
  TBackgroundJobs& Jobs() { return *jobs_; }
  // A peer message of this computer to `to` through the gateway.
  void SendPeerMessage(const QString& to, const QString& type, const QString& payload);
  // Stops the background jobs (and the window's own threads).
  void TerminateAllJobs();

  // ---------------------------------------------------------------- the link
  void ConnectToGateway();
  bool InitializeWebSocketclientConnection();
  void ResetWatchdog();
  void SetWatchDog();
  MorvaneJson::Json CrateJoinMessage(const QString& userName);
  void SendToSocketServer(const QString& msg);
  bool DisconnectFromGateway(CT_TReasonsToDisconnect reason);
  void updateAppState(CT_TClientState state);
  void UpdateStateLabel(bool showBalloon);
  // While the link is down and its last attempt through the cloud proxy in force failed: the
  // state label's text that says so, with the proxy and the reason; empty otherwise. Any
  // thread.
  QString ProxyFailureLabel() const;

  void WebSocketConnect();
  void WebSocketMessage(const QString& text);
  void WebSocketDisconnect(int code);
  void WebSocketError(const QString& error);
  void WebSocketException(const QString& message);
  void WebSocketBeforeHeartBeat();
  void WebSocketBeforeWatchDog(bool& Handled);

  // The watchdog interval (seconds) after a loss, from the seconds since the last connection
  // activity (negative: none known).
  static int WatchdogIntervalAfterLoss(qint64 secondsSinceActivity);
  // The interval before attempt number `attempt` (already counted) when it was `interval`.
  static int WatchdogIntervalBeforeAttempt(int interval, int attempt);

  // ------------------------------------------------------ gateway messages
  void ClientMessage(const QString& text);
  void HandleGatewayCommand(const MorvaneJson::Json& object);
  // The update the gateway or a controller asked for: the published version fetched,
  // downloaded, checked and unpacked; only then the generated password kept, the gateway
  // left and the updater started. A failed run starts nothing and is logged. `who` names the
  // asker in the log.
  void RunRequestedUpdate(const QString& who);
  void ShowMasterAccountState(const QString& state);
  static TAccountCheckMark AccountCheckMark(const QString& state, const QString& translatedText);

  bool UpdateLogin();
  bool UpdateDisplaySettings();
  bool AddHostToAddressBook(const QString& id_host, const QString& password_host, const QString& id_group);
  bool AddHostToAddressBookFromRebranding(const QString& ma_username, const QString& id_host,
                                          const QString& password);
  void RemoveHostFromAddressBook(const QString& addressBookId);
  // The texts the senders write (for tests and the senders themselves).
  QByteArray UpdateLoginMessage();
  QByteArray UpdateDisplaySettingsMessage();
  QByteArray AddToBookMessage(const QString& id_host, const QString& password_host, const QString& id_group);
  QByteArray AutoAddToBookMessage(const QString& ma_username, const QString& id_host, const QString& password);
  QByteArray RemFromBookMessage(const QString& addressBookId);
  // "1" when the password is already a SHA-256 digest (64 hexadecimal digits).
  static QString HashedPasswordFlag(const QString& password);

  // -------------------------------------------------------- peer messages
  QString PrepareJSONMessage(const QString& msg, const QString& peer, const QString& msgType,
                             const QString& payload, const QString& VideoSetting);
  void DoOnPeerMessage2(const QString& text);
  void GetIntPeeerMessage(TPeerValues& values, const QString& text);
  void Answer(const QString& id);
  // unanswered: the approval prompt closed by itself; the controller is told nobody answered.
  void UAreNotAllowedToconnect(const QString& id, bool unanswered = false);

  // The link's state as the window shows it; written here, read by the label thread.
  std::atomic<CT_TClientState> _clientStatus{CT_TClientState::Disconnected};
  std::atomic<bool> _updateStatus{false};
  std::atomic<bool> _updateLabelStatus{false};
  int _connectionAttempt = 0;
  bool _disconnecting = false;
  bool _disconnected = false;

 private:
  void log(const QString& line, bool always = false) const;
  QString controlDigest(const QString& password) const;
  void loginResponse(const MorvaneJson::Json& j);
  void updateLoginResponse(const MorvaneJson::Json& j);
  bool readOperator(const MorvaneJson::Json& j);
  void notification(const MorvaneJson::Json& j, const QString& text);
  void hostInit(const QString& from, const MorvaneJson::Json& message, TPeerValues values);
  void hostInitApproved(const QString& from, const TPeerValues& values);
  void relayToViewer(const QString& from, const TPeerValues& values, const QString& text);
  bool runningVersionOutdatedBy(const CT_ProgramVersionInfo& published);
  bool onOwnThread() const;
  // An error of an attempt that has not connected: remembered for the label when it went
  // through a proxy, so a proxy that refuses or cannot be reached does not look like a link
  // that is merely on its way.
  void noteAttemptError(const QString& error);
  void clearAttemptError();

  IGatewaySocket& WebSocket;
  IConnectionEnvironment& env_;
  IConnectionWindow& window_;
  IMRTCDesktopControl& desktopControl_;
  IRtcClient& rtcClient_;
  IIncomingConnectionPrompt& prompt_;
  IViewerPipes& viewers_;
  IGatewayTimers& timers_;
  TViewerRelayQueue relayQueue_;
  std::unique_ptr<IGatewayTimer> terminateTimer_;
  std::unique_ptr<TOutgoingConnection> outgoing_;
  std::unique_ptr<THostSessionEvents> hostEvents_;
  std::unique_ptr<TPeerSends> peerSends_;
  std::unique_ptr<TInvitations> invitations_;
  std::unique_ptr<TBackgroundJobs> jobs_;
  // The failure of the last attempt through a proxy and the proxy it went through.
  mutable std::mutex proxyFailureLock_;
  QString proxyFailure_;     // under proxyFailureLock_
  TCloudProxy failedProxy_;  // under proxyFailureLock_
};
