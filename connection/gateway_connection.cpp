// The link to the gateway: settings, join, the client's events, watchdog intervals, requested
// disconnection and the client state.

#include <QThread>

#include "cloud/cloud_globals.h"
#include "connection/connection_controller.h"
#include "connection/background_jobs.h"
#include "connection/host_session_events.h"
#include "connection/invitations.h"
#include "connection/outgoing_connection.h"
#include "connection/peer_sends.h"
#include "connection/connection_globals.h"
#include "connection/gateway_link.h"
#include "foundation/gateway_protocol.h"
#include "foundation/clock.h"
#include "foundation/txt_file_log.h"

namespace GW = GatewayProtocol;
using MorvaneJson::Json;
using MorvaneJson::toStd;

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 2000;
constexpr int kReadTimeoutMs = 2000;
constexpr int kHeartbeatIntervalMs = 15000;
constexpr int kHeartbeatTimeoutMs = 3000;
// Seconds. ResetWatchdog goes back to the minimum, and the doubling in
// WatchdogIntervalBeforeAttempt is capped at the maximum.
constexpr int kMinWatchdogSeconds = 3;
constexpr int kMaxWatchdogSeconds = 60;

const char* stateName(CT_TClientState s) {
  switch (s) {
    case CT_TClientState::Connected: return "Connected";
    case CT_TClientState::Disconnected: return "Disconnected";
    case CT_TClientState::NoInternet: return "NoInternet";
  }
  // Reached only by a value outside the cases above. Without a default branch, compilers can warn
  // here when a new state is added.
  return "";
}

const char* reasonName(CT_TReasonsToDisconnect r) {
  switch (r) {
    case CT_TReasonsToDisconnect::toUpdate: return "toUpdate";
    case CT_TReasonsToDisconnect::toRestart: return "toRestart";
    case CT_TReasonsToDisconnect::toDisconnect: return "toDisconnect";
    case CT_TReasonsToDisconnect::toIstallService: return "toIstallService";
    case CT_TReasonsToDisconnect::toRefreshConnection: return "toRefreshConnection";
    case CT_TReasonsToDisconnect::toChangeServer: return "toChangeServer";
    case CT_TReasonsToDisconnect::toChangeDisplaySettings: return "toChangeDisplaySettings";
    case CT_TReasonsToDisconnect::toRestartSystem: return "toRestartSystem";
  }
  return "";
}

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

// The socket's handlers are hooked up before the parts they use exist: WebSocketMessage needs
// outgoing_ and WebSocketDisconnect needs hostEvents_. The socket must therefore raise nothing
// until this constructor has returned. The parts reach one another mostly through lambdas that
// capture this and look the target up when called.
TConnectionController::TConnectionController(const Ports& ports, QObject* parent)
    : QObject(parent),
      WebSocket(ports.webSocket),
      env_(ports.environment),
      window_(ports.window),
      desktopControl_(ports.desktopControl),
      rtcClient_(ports.rtcClient),
      prompt_(ports.prompt),
      viewers_(ports.viewers),
      timers_(ports.timers),
      relayQueue_(ports.viewers, ports.timers) {
  relayQueue_.log = [this](const QString& line) { log(line, true); };
  terminateTimer_ = timers_.Create();
  WebSocket.OnConnect = [this] { WebSocketConnect(); };
  WebSocket.OnMessage = [this](const QString& text) { WebSocketMessage(text); };
  WebSocket.OnDisconnect = [this](int code) { WebSocketDisconnect(code); };
  WebSocket.OnError = [this](const QString& e) { WebSocketError(e); };
  WebSocket.OnException = [this](const QString& e) { WebSocketException(e); };
  WebSocket.OnBeforeHeartBeat = [this] { WebSocketBeforeHeartBeat(); };
  WebSocket.OnBeforeWatchDog = [this](bool& handled) { WebSocketBeforeWatchDog(handled); };

  auto sendPeer = [this](const QString& to, const QString& type, const QString& payload) {
    SendPeerMessage(to, type, payload);
  };
  // The first lambda asks for both the state and the open socket. An open socket alone doesn't
  // make the state Connected, because WebSocketConnect only sends the join and leaves
  // _clientStatus as it is.
  outgoing_ = std::make_unique<TOutgoingConnection>(TOutgoingConnection::Deps{
      env_, window_, viewers_, ports.cloud, timers_,
      [this] { return _clientStatus.load() == CT_TClientState::Connected && WebSocket.IsConnected(); },
      [this](const QString& id) { Answer(id); }});
  hostEvents_ = std::make_unique<THostSessionEvents>(THostSessionEvents::Deps{
      env_, window_, desktopControl_, rtcClient_, ports.cloud, ports.companions, ports.store, sendPeer,
      [this] { UpdateDisplaySettings(); }, [this] { RunRequestedUpdate(QStringLiteral("a controller")); }});
  // The last lambda reads the setting anew on each call and yields true only for the exact text
  // "0"; other text, the empty one included, yields false.
  peerSends_ = std::make_unique<TPeerSends>(desktopControl_, viewers_, ports.companions,
                                            [this] { return hostEvents_->ConnectedControllerIds(); },
                                            [this] { return env_.Setting(QStringLiteral("NotShareClipboardd")) == QLatin1String("0"); });
  // outgoing_ is dereferenced right here, not inside a lambda, so it has to be created before
  // invitations_.
  invitations_ = std::make_unique<TInvitations>(TInvitations::Deps{
      env_, window_, ports.cloud, ports.store, timers_, *outgoing_, sendPeer,
      [this] { return hostEvents_->ConnectedControllerIds(); },
      [this](const QString& id, CT_TReasonsToDisconnect r) { hostEvents_->DisconnectControl(id, r); }});
  // The jobs see this controller only through these hooks. stateChanged and labelChanged hand out
  // the two flags that UpdateStateLabel clears once it has shown the state.
  TBackgroundHooks hooks;
  hooks.updateStateLabel = [this](bool balloon) { UpdateStateLabel(balloon); };
  hooks.stateChanged = [this] { return _updateStatus.load(); };
  hooks.labelChanged = [this] { return _updateLabelStatus.load(); };
  hooks.clientState = [this] { return _clientStatus.load(); };
  hooks.multiUser = [this] { return env_.MultiUser(); };
  jobs_ = std::make_unique<TBackgroundJobs>(env_, window_, ports.cloud, ports.companions, ports.store, timers_,
                                            std::move(hooks));
}

void TConnectionController::TerminateAllJobs() {
  jobs_->TerminateAllThread();
  window_.TerminateAllThread();
}

// Wraps the payload as a peer message addressed to `to`. The last field of the message stays
// empty, and an empty result would be dropped by SendToSocketServer.
void TConnectionController::SendPeerMessage(const QString& to, const QString& type, const QString& payload) {
  SendToSocketServer(PrepareJSONMessage(QString::fromLatin1(GW::kMsgMessage), to, type, payload, QString()));
}

// The jobs stop first, because their hooks read this object's members. The socket came in through
// the ports and may outlive the controller, so each handler that captured this is removed;
// otherwise a late event would call into a destroyed object.
TConnectionController::~TConnectionController() {
  jobs_->TerminateAllThread();
  WebSocket.OnConnect = nullptr;
  WebSocket.OnMessage = nullptr;
  WebSocket.OnDisconnect = nullptr;
  WebSocket.OnError = nullptr;
  WebSocket.OnException = nullptr;
  WebSocket.OnBeforeHeartBeat = nullptr;
  WebSocket.OnBeforeWatchDog = nullptr;
}

void TConnectionController::log(const QString& line, bool always) const { GF_Log(line, always); }

bool TConnectionController::onOwnThread() const { return QThread::currentThread() == thread(); }

QString TConnectionController::controlDigest(const QString& password) const {
  return GW::ControlDigest(password, env_.ProofConstant());
}

// ------------------------------------------------------------------------- settings

bool TConnectionController::InitializeWebSocketclientConnection() {
  try {
    // Everything that can throw comes before or inside this block's last steps: an exception from
    // the environment leaves the socket with its earlier settings and the result is false.
    const TGatewayEndpoint e = env_.GatewayEndpoint();
    IGatewaySocket::Settings s;
    s.host = e.host;
    s.port = e.port;
    s.path = e.path;
    s.connectTimeoutMs = kConnectTimeoutMs;
    s.writeTimeoutMs = kWriteTimeoutMs;
    // The client starts with 5000 ms; from the first initialisation on it is 2000 ms.
    s.readTimeoutMs = kReadTimeoutMs;
    s.heartbeatIntervalMs = kHeartbeatIntervalMs;
    s.heartbeatTimeoutMs = kHeartbeatTimeoutMs;
    if (env_.WebSocketTrace())
      s.traceFile = env_.LogFolder() + MorvaneClock::now().toString(QStringLiteral("dd_MM_yyyy")) +
                    QStringLiteral("WebSocket.txt");
    // TGatewayLink only stores the settings here. Host, port and path take effect at the next
    // dial, while the heartbeat and write limits are read whenever their timers are started.
    WebSocket.Configure(s);
    ResetWatchdog();
    return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[InitializeWebSocketclientConnection] EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

// With TGatewayLink as the socket, Start dials only when the link is not connected. On an open
// link the new address waits for the next dial.
void TConnectionController::ConnectToGateway() {
  InitializeWebSocketclientConnection();
  WebSocket.Start();
}

// The attempt count and the interval go back together, so the next doubling is again three
// attempts away and starts from 3 seconds.
void TConnectionController::ResetWatchdog() {
  _connectionAttempt = 0;
  WebSocket.SetWatchdogIntervalSeconds(kMinWatchdogSeconds);
  log(QStringLiteral("[TPrimaryForm.ResetWatchdog] "));
}

// Picks the first retry interval, in seconds, from the seconds since the last incoming or outgoing
// connection. Recent use means quick retries: 30 gives 3, 31 gives 10, 90000 (just over a day)
// gives 20, and more than seven days (604800) gives 30. A negative value means the time is
// unknown; it counts as 60 and so gives 10.
int TConnectionController::WatchdogIntervalAfterLoss(qint64 elapsed) {
  if (elapsed < 0) elapsed = 60;
  if (elapsed < 31) return 3;
  if (elapsed <= 86400) return 10;
  if (elapsed <= 604800) return 20;
  return 30;
}

// Doubles the interval on every third attempt up to 60 seconds. Starting from 3, attempt 3 gives
// 6, attempt 6 gives 12, attempt 9 gives 24, attempt 12 gives 48, and attempt 15 gives 60 instead
// of 96. The test for attempt > 0 is needed because 0 % 3 is 0 as well.
int TConnectionController::WatchdogIntervalBeforeAttempt(int interval, int attempt) {
  if (interval < kMaxWatchdogSeconds && attempt > 0 && attempt % 3 == 0)
    return std::min(kMaxWatchdogSeconds, interval * 2);
  return interval;
}

// Sets the interval for the retries after a lost link from how recently the computer was used for
// a connection. If reading the time fails, the catch block falls back to 30 seconds so that an
// interval is still set.
void TConnectionController::SetWatchDog() {
  int interval = 30;
  qint64 elapsed = -1;
  try {
    const QDateTime last = GV_LastInOutConnectionTime();
    const QDateTime now = MorvaneClock::now();
    // -1 stands for "never connected". A last time in the future, as after the clock was set back,
    // is negative too and is treated the same way; the log line then shows 60, the value the
    // calculation used.
    elapsed = last.isValid() ? last.secsTo(now) : -1;
    interval = WatchdogIntervalAfterLoss(elapsed);
    WebSocket.SetWatchdogIntervalSeconds(interval);
    log(QStringLiteral("[TPrimaryForm.SetWatchDog] interval ") + QString::number(interval) +
        QStringLiteral(" : Now  -> ") + now.toString(Qt::ISODate) + QStringLiteral("  LastInOutcominignConnection -> ") +
        (last.isValid() ? last.toString(Qt::ISODate) : QStringLiteral("0")) + QStringLiteral(" diff ") +
        QString::number(elapsed < 0 ? 60 : elapsed));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SetWatchDog] EX ") + QString::fromUtf8(e.what()), true);
    WebSocket.SetWatchdogIntervalSeconds(30);
  }
}

// ---------------------------------------------------------------------- join and events

Json TConnectionController::CrateJoinMessage(const QString& userNameIn) {
  // Digest, password and ID are all taken from this one snapshot, so within a join they belong
  // together even if the settings change meanwhile.
  const TJoinFacts f = env_.JoinFacts();
  const QString userName = userNameIn.isEmpty() ? env_.WindowsUserName() : userNameIn;
  Json j = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgLogin));
  // Every value put through this helper goes out as JSON text, so numbers and flags are turned
  // into strings first: a width of 1920 becomes "1920" and a true flag becomes "1".
  auto put = [&j](const char* key, const QString& value) { j[key] = toStd(value); };
  put(GW::kControl, controlDigest(f.passwordRemote));
  put(GW::kIdRemote, f.idRemote);
  put(GW::kPasswordRemote, f.passwordRemote);
  put("username", userName);
  put("country", f.country);
  // At most the first 32 characters are sent; a shorter text is unchanged.
  put("language", f.language.left(32));
  put("ipaddress_lan", f.ipaddressLan);
  put("os_version_number", f.osVersionNumber);
  put("os_version_full", f.osVersionFull);
  put("computer_name", f.computerName);
  put("computer_descr", f.computerDescr);
  put("organization_name", f.organizationName);
  put("version_remote", f.versionRemote);
  put("service", flag(f.service));
  put("screen_width", QString::number(f.screenWidth));
  put("screen_height", QString::number(f.screenHeight));
  put(GW::kOperatorUser, f.operatorUser);
  put(GW::kOperatorPwd, f.operatorPwd);
  put("device", QStringLiteral("PC"));
  put(GW::kDeviceGuid, f.deviceGuid);
  put(GW::kRemoteGuid, f.remoteGuid);
  put("pc_ram", QString::number(f.pcRam));
  put("pc_cpu", f.pcCpu);
  put("version", QStringLiteral("x64"));
  put("num_monitor", QString::number(f.numMonitor));
  put("allowonlyviewing", flag(f.allowOnlyViewing));
  put("notallowaddaddressbook", flag(f.notAllowAddAddressBook));
  put("active_monitor", QString::number(f.activeMonitor));
  // Token and MAC addresses are the two fields left out altogether when empty; the others are sent
  // even with an empty value. Several MAC addresses share one field, separated by "|".
  if (!f.token.isEmpty()) put(GW::kToken, f.token);
  if (!f.macAddresses.isEmpty()) put("mac_address", f.macAddresses.join(QLatin1Char('|')));
  put(GW::kBetaChannel, flag(f.betaChannel));
  return j;
}

// Runs when the socket has opened, and answers by sending the join. It doesn't set the state to
// Connected, since an open socket is not yet an accepted join.
void TConnectionController::WebSocketConnect() {
  try {
    _disconnected = false;
    clearAttemptError();
    const bool multi = env_.MultiUser();
    // A multi-user system joins under the Windows user's name, otherwise the fixed name SYSTEM is
    // used. As that name isn't empty, CrateJoinMessage doesn't replace it.
    const QString user = multi ? env_.WindowsUserName() : QStringLiteral("SYSTEM");
    log(QStringLiteral("[WebSocketConnect] : user ") + user);
    const Json join = CrateJoinMessage(user);
    // The gateway keeps the device GUID of the first join; the cloud's REST routes believe
    // this computer's ID only together with it, so the REST client proves itself with the
    // GUID this join names, as long as it names the ID this join is for (or none yet: the
    // gateway is about to hand one out).
    TCloudClientIdentity identity = GF_GetCloudClientIdentity();
    // Read back from the finished message rather than asked of the environment again, so that the
    // ID compared and the GUID stored are the ones actually sent. If the stored identity has a
    // different ID, it is left untouched.
    const QString joinId = MorvaneJson::text(join, GW::kIdRemote, false);
    if (identity.IdRemote.isEmpty() || identity.IdRemote == joinId) {
      identity.DeviceGuid = MorvaneJson::text(join, GW::kDeviceGuid, false);
      GF_SetCloudClientIdentity(identity);
    }
    log(QStringLiteral("[WebSocketConnect]: Try to logon to the gateway ") + env_.GatewayEndpoint().host);
    WebSocket.WriteData(QString::fromUtf8(MorvaneJson::dump(join, MorvaneJson::Escape::Ascii)));
  } catch (const std::exception& e) {
    log(QStringLiteral("[WebSocketConnect]: EX: ") + QString::fromUtf8(e.what()), true);
  }
}

// Two messages are bare words, not JSON, and must be sorted out before ClientMessage gets the
// text. Exceptions end here, so a bad message is logged and doesn't travel up into the socket's
// callback.
void TConnectionController::WebSocketMessage(const QString& text) {
  try {
    // This ping is an ordinary text message from the gateway and needs a text reply. It is
    // separate from the protocol-level ping that TGatewayLink::heartbeat sends.
    if (text == QLatin1String(GW::kPing)) {
      WebSocket.WriteData(QString::fromLatin1(GW::kPong));
      return;
    }
    if (text == QLatin1String(GW::kIdNotFound)) {
      outgoing_->GatewayIdNotFound();
      return;
    }
    ClientMessage(text);
  } catch (const std::exception& e) {
    log(QStringLiteral("[WebSocketMessage] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Runs once an established link has ended; TGatewayLink doesn't call it for a failed dial. Without
// internet, controller sessions, the RTC client and the desktop control are all shut down. With
// internet, only the gateway is gone, so running sessions are kept.
void TConnectionController::WebSocketDisconnect(int code) {
  try {
    _disconnected = true;
    const QString host = env_.GatewayEndpoint().host;
    log(QStringLiteral("[WebSocketDisconnect]: DISCONNECTED from  ") + host);
    // TGatewayLink arms its watchdog only after this handler returns, so the interval chosen here
    // already applies to the first retry.
    SetWatchDog();
    GV_OperatorInfo.Reset();
    if (!window_.Closing()) window_.ResetOperatorInfo();
    if (!env_.IsInternetConnected()) {
      log(QStringLiteral("[WebSocketDisconnect]: Lost Internet connection "));
      updateAppState(CT_TClientState::NoInternet);
      hostEvents_->CloseAllConrtolConnection(CT_TReasonsToDisconnect::toDisconnect);
      if (rtcClient_.Active()) rtcClient_.SetActive(false);
      desktopControl_.Disconnect();
      // Cleared on this early exit as well as at the end; otherwise the next unexpected loss would
      // be logged as a requested one.
      _disconnecting = false;
      return;
    }
    updateAppState(CT_TClientState::Disconnected);
    // With peers still attached the component stays connected, so their sessions outlast the loss
    // of the gateway.
    if (desktopControl_.Connected() && desktopControl_.PeerCount() == 0) {
      desktopControl_.Disconnect();
      log(QStringLiteral("[WebSocketDisconnect]:RTCDesktopControl Disconnect "));
    }
    // DisconnectFromGateway sets this flag before stopping the socket. A requested end gets an
    // ordinary log line, an unexpected loss one that is always written.
    if (_disconnecting)
      log(QStringLiteral("[WebSocketDisconnect]:Disconnected from the gateway  [") + QString::number(code) +
          QStringLiteral("] ") + host);
    else
      log(QStringLiteral("[WebSocketDisconnect]:Connection lost from the gateway [") + QString::number(code) +
              QStringLiteral("] ") + host,
          true);
    _disconnecting = false;
  } catch (const std::exception& e) {
    log(QStringLiteral("[WebSocketDisconnect] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TConnectionController::WebSocketError(const QString& error) {
  log(QStringLiteral("[WebSocketError]: ") + error, true);
  // Only an error during a dial can explain why there is no connection. An error on an open link,
  // such as a heartbeat time-out, is just logged.
  if (!WebSocket.IsConnected()) noteAttemptError(error);
}

// Keeps the failure text together with the proxy it happened on, for ProxyFailureLabel. Without an
// enabled proxy that has a host name nothing is kept.
void TConnectionController::noteAttemptError(const QString& error) {
  const TCloudProxy proxy = GF_GetCloudProxy();
  if (!proxy.enabled || proxy.host.trimmed().isEmpty()) return;
  {
    std::lock_guard<std::mutex> lock(proxyFailureLock_);
    // The watchdog may run into the same failure at each retry. Only a new text or another proxy
    // gets past this point, so the log and the label aren't renewed every few seconds.
    if (proxyFailure_ == error && failedProxy_ == proxy) return;
    proxyFailure_ = error;
    failedProxy_ = proxy;
  }
  log(QStringLiteral("[WebSocketError]: the link through the proxy ") + proxy.host + QLatin1Char(':') +
          QString::number(proxy.port) + QStringLiteral(" failed: ") + error,
      true);
  // The state stays Disconnected; only the label's text changes.
  _updateLabelStatus = true;
}

// Called as soon as the socket opens. If no failure was stored it returns early and asks for no
// label update.
void TConnectionController::clearAttemptError() {
  {
    std::lock_guard<std::mutex> lock(proxyFailureLock_);
    if (proxyFailure_.isEmpty()) return;
    proxyFailure_.clear();
    failedProxy_ = TCloudProxy();
  }
  _updateLabelStatus = true;
}

// Returns the label for a failed dial through the proxy, or an empty string when there is nothing
// to say, in which case UpdateStateLabel shows its usual text. Text and proxy are copied under one
// lock so they match; the comparison and translation happen after it is released.
QString TConnectionController::ProxyFailureLabel() const {
  if (_clientStatus.load() != CT_TClientState::Disconnected) return {};
  QString failure;
  TCloudProxy proxy;
  {
    std::lock_guard<std::mutex> lock(proxyFailureLock_);
    failure = proxyFailure_;
    proxy = failedProxy_;
  }
  // A failure of another proxy than the one now in force says nothing about the next attempt.
  if (failure.isEmpty() || !(proxy == GF_GetCloudProxy())) return {};
  return env_.Translate(QStringLiteral("No connection through the proxy @1: @2 (@3)"),
                        {proxy.host, QString::number(proxy.port), failure});
}

void TConnectionController::WebSocketException(const QString& message) {
  log(QStringLiteral("[WebSocketException]: ") + message, true);
}

// Called before each ping, so with the 15-second heartbeat the idle time is checked about every 15
// seconds. Once 50 seconds without input are reached, the next check simulates input, at the
// latest about 65 seconds after the user's last one.
void TConnectionController::WebSocketBeforeHeartBeat() {
  try {
    if (env_.Setting(QStringLiteral("PreventSystemSleep")) == QLatin1String("1") && env_.IdleSeconds() >= 50)
      window_.SimulateUserInput();
  } catch (const std::exception& e) {
    log(QStringLiteral("[WebSocketBeforeHeartBeat] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Called by the link before each redial.
void TConnectionController::WebSocketBeforeWatchDog(bool& Handled) {
  int interval = WebSocket.WatchdogIntervalSeconds();
  if (!env_.IsInternetConnected()) {
    log(QStringLiteral("[TPrimaryForm.WebSocketBeforeWatchDog] no internet Interval: ") + QString::number(interval));
    // Tells the link to wait another interval without dialling. Returning before the count goes up
    // keeps time spent offline from lengthening the interval.
    Handled = true;
    return;
  }
  ++_connectionAttempt;
  // The new value applies to the wait after this dial. From 3 seconds, the waits after failed
  // attempts 1 and 2 stay at 3, and the one after attempt 3 is 6.
  interval = WatchdogIntervalBeforeAttempt(interval, _connectionAttempt);
  WebSocket.SetWatchdogIntervalSeconds(interval);
  log(QStringLiteral("[TPrimaryForm.WebSocketBeforeWatchDog] Interval: ") + QString::number(interval));
}

// ------------------------------------------------------------------ sending and leaving

void TConnectionController::SendToSocketServer(const QString& msg) {
  if (msg.isEmpty()) return;
  WebSocket.WriteData(msg);
}

bool TConnectionController::DisconnectFromGateway(CT_TReasonsToDisconnect reason) {
  try {
    // Set before the socket is stopped, because WebSocketDisconnect reads it to tell a requested
    // end from a loss.
    _disconnecting = true;
    // A refresh or a change of server soon connects again, so for these two reasons the jobs, the
    // controller sessions and the RTC client go on running.
    const bool stopThreads = reason != CT_TReasonsToDisconnect::toRefreshConnection &&
                             reason != CT_TReasonsToDisconnect::toChangeServer;
    GV_SetThreadsStoppedOnDisconnect(stopThreads);
    if (stopThreads) {
      log(QStringLiteral("[DisconnectFromGateway]: TerminateAllThread "));
      TerminateAllJobs();
    }
    // Active matters too: a link waiting for its next retry isn't connected, yet would dial again
    // if it weren't stopped.
    if (WebSocket.IsConnected() || WebSocket.Active()) {
      log(QStringLiteral("[DisconnectFromGateway]: WebSocket disconnect "));
      try {
        WebSocket.Stop();
      } catch (...) {
        // Leaving goes on whatever the client says.
        log(QStringLiteral("[DisconnectFromGateway]: WebSocket stop EX ") + GF_CurrentExceptionText(), true);
      }
    }
    switch (reason) {
      case CT_TReasonsToDisconnect::toUpdate:
      case CT_TReasonsToDisconnect::toRestart:
      case CT_TReasonsToDisconnect::toDisconnect:
      case CT_TReasonsToDisconnect::toIstallService:
      case CT_TReasonsToDisconnect::toChangeDisplaySettings:
      case CT_TReasonsToDisconnect::toRestartSystem:
        hostEvents_->CloseAllConrtolConnection(reason);
        log(QStringLiteral("[DisconnectFromGateway]:CloseAllConrtolConnection ") + QLatin1String(reasonName(reason)) +
            QStringLiteral(" done"));
        break;
      case CT_TReasonsToDisconnect::toRefreshConnection:
      case CT_TReasonsToDisconnect::toChangeServer:
        log(QStringLiteral("[DisconnectFromGateway]: ") + QLatin1String(reasonName(reason)) + QStringLiteral(" done"));
        break;
    }
    if (stopThreads) {
      rtcClient_.SetActive(false);
      log(QStringLiteral("[DisconnectFromGateway]: RtcClient set active to false"));
    }
    return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[DisconnectFromGateway]: EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

// ------------------------------------------------------------------------------ state

void TConnectionController::updateAppState(CT_TClientState state) {
  // Repeated reports of the same state end here and cause no further label update.
  if (_clientStatus.load() == state) return;
  _clientStatus = state;
  // Raised after the state is stored, so whoever sees the flag also finds the new state.
  _updateStatus = true;
  log(QStringLiteral("[updateAppState]: ") + QLatin1String(stateName(state)) +
      (state == CT_TClientState::Disconnected ? QStringLiteral(" ") : QString()));
}

// Builds the view for the current state, hands it to the window and clears both update flags.
void TConnectionController::UpdateStateLabel(bool showBalloon) {
  try {
    const TGatewayEndpoint e = env_.GatewayEndpoint();
    const CT_TClientState state = _clientStatus.load();
    TConnectionStateView v;
    v.state = state;
    v.showBalloon = showBalloon;
    v.balloonTitle = env_.ProductName() + QLatin1Char(' ') + env_.ProgramVersionText();
    const QString port = QString::number(e.port);
    // Encryption is promised only when the link dials wss (a loopback gateway may be plain ws).
    IGatewaySocket::Settings dialled;
    dialled.host = e.host;
    dialled.port = e.port;
    const bool secure = TGatewayLink::UrlFor(dialled).scheme() == QLatin1String("wss");
    switch (state) {
      case CT_TClientState::Connected:
        if (secure)
          v.labelText = e.isDefaultHost
                            ? env_.Translate(QStringLiteral("Connected (secure connection)"))
                            : env_.Translate(QStringLiteral("Connected to @1: @2 (secure connection)"), {e.host, port});
        else
          v.labelText = e.isDefaultHost ? env_.Translate(QStringLiteral("Connected"))
                                        : env_.Translate(QStringLiteral("Connected to @1: @2"), {e.host, port});
        v.colourRgb = 0x00FF00;
        v.balloonText = env_.StartedByService()
                            ? env_.Translate(QStringLiteral("@1 running as service and minimized. Connected in receive mode"),
                                             {env_.ProductName()})
                            : env_.Translate(QStringLiteral("Connected in receive mode."));
        // Icon 3 shows that at least one controller is connected, 0 that none is.
        v.trayIcon = hostEvents_->ConnectedControllerIds().isEmpty() ? 0 : 3;
        break;
      case CT_TClientState::Disconnected:
        // A known proxy failure takes precedence over the general progress text, and the balloon
        // below repeats whichever was chosen.
        v.labelText = ProxyFailureLabel();
        if (v.labelText.isEmpty())
          v.labelText = e.isDefaultHost ? env_.Translate(QStringLiteral("Connection in progress"))
                                        : env_.Translate(QStringLiteral("Connection in progress to @1: @2"), {e.host, port});
        v.colourRgb = 0xFF0000;
        v.balloonText = v.labelText;
        v.trayIcon = 1;
        break;
      case CT_TClientState::NoInternet:
        v.labelText = env_.Translate(QStringLiteral("No internet connection"));
        v.colourRgb = 0xFFFFFF;
        v.balloonText = v.labelText;
        v.trayIcon = 1;
        break;
    }
    window_.ShowConnectionState(v);
    if (state == CT_TClientState::Connected) window_.ShowOwnIdAndPassword();
    // Cleared only after the window has been updated. If something above throws, both flags keep
    // their values and the update remains due.
    _updateStatus = false;
    _updateLabelStatus = false;
    log(QStringLiteral("[UpdateStateLabel]: Status changed: ") + QLatin1String(stateName(state)));
  } catch (const std::exception& e) {
    log(QStringLiteral("[UpdateStateLabel] EX ") + QString::fromUtf8(e.what()), true);
  }
}
