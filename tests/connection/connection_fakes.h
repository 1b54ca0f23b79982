#pragma once
// Fakes of the connection controller's neighbours: each records what it was asked, as one text
// per call ("AddPeer 111222333 0"), so a test reads the order of events off one list; the
// timers fire only when the test says so.

#include <QHash>
#include <algorithm>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "connection/connection_controller.h"
#include "connection/gateway_socket.h"

namespace ConnectionFakes {

// One list of calls shared by every fake of a test.
struct Journal {
  QStringList calls;
  void add(const QString& call) { calls << call; }
  bool has(const QString& call) const { return calls.contains(call); }
  int count(const QString& prefix) const {
    int n = 0;
    for (const QString& c : calls)
      if (c.startsWith(prefix)) ++n;
    return n;
  }
};

class ManualTimer;
class ManualTimers : public IGatewayTimers {
 public:
  std::unique_ptr<IGatewayTimer> Create() override;
  // Fires every started timer whose interval is `ms` (all when ms < 0); how many fired.
  int fire(int ms = -1);
  QList<int> startedIntervals() const;
  std::vector<ManualTimer*> timers;
};

class ManualTimer : public IGatewayTimer {
 public:
  explicit ManualTimer(ManualTimers& owner) : owner_(owner) {}
  ~ManualTimer() override {
    auto& v = owner_.timers;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  void Start(int ms, std::function<void()> fire) override {
    interval = ms;
    fire_ = std::move(fire);
  }
  void Stop() override { fire_ = nullptr; }
  bool Active() const override { return bool(fire_); }
  void trigger() {
    auto f = std::move(fire_);
    fire_ = nullptr;
    if (f) f();
  }
  int interval = 0;

 private:
  ManualTimers& owner_;
  std::function<void()> fire_;
};

inline std::unique_ptr<IGatewayTimer> ManualTimers::Create() {
  auto t = std::make_unique<ManualTimer>(*this);
  timers.push_back(t.get());
  return t;
}
inline int ManualTimers::fire(int ms) {
  std::vector<ManualTimer*> due;
  for (ManualTimer* t : timers)
    if (t->Active() && (ms < 0 || t->interval == ms)) due.push_back(t);
  for (ManualTimer* t : due) t->trigger();
  return int(due.size());
}
inline QList<int> ManualTimers::startedIntervals() const {
  QList<int> out;
  for (ManualTimer* t : timers)
    if (t->Active()) out << t->interval;
  return out;
}

class FakeSocket : public IGatewaySocket {
 public:
  explicit FakeSocket(Journal& j) : j_(j) {}
  void Configure(const Settings& s) override { settings = s; }
  Settings Configuration() const override { return settings; }
  void Start() override {
    active = true;
    j_.add("Socket.Start");
  }
  void Stop() override {
    active = false;
    connected = false;
    j_.add("Socket.Stop");
  }
  bool Active() const override { return active; }
  bool IsConnected() const override { return connected; }
  bool WriteData(const QString& text) override {
    if (!connected || text.isEmpty()) return false;
    written << text;
    return true;
  }
  void SetWatchdogIntervalSeconds(int s) override { interval = s; }
  int WatchdogIntervalSeconds() const override { return interval; }

  Settings settings;
  bool active = false;
  bool connected = true;
  int interval = 3;
  QStringList written;

 private:
  Journal& j_;
};

class FakeEnvironment : public IConnectionEnvironment {
 public:
  TJoinFacts JoinFacts() override { return facts; }
  TGatewayEndpoint GatewayEndpoint() override { return endpoint; }
  QString ComputerName() override { return facts.computerName; }
  QString LanAddress() override { return facts.ipaddressLan; }
  QString OrganizationName() override { return facts.organizationName; }
  QString OwnId() override { return ownId; }
  QString OwnGuid() override { return ownGuid; }
  QString HostPassword() override { return facts.passwordRemote; }
  QString HostPasswordMode() override { return passwordMode; }
  void SetPublicAddress(const QString& ip) override { publicAddress = ip; }
  QString PublicAddress() override { return publicAddress; }
  QString Setting(const QString& key) override { return settings.value(key); }
  QString GetToken(const QString& user, const QString& scope) override { return tokens.value(user + "/" + scope); }
  bool InsertToken(const QString& user, const QString& token, int expiresIn, const QString& scope) override {
    tokens.insert(user + "/" + scope, token);
    tokenExpiry.insert(user + "/" + scope, expiresIn);
    return true;
  }
  CT_TTokenRestApiInfo GetTokenRestApi(const QString&, const QString&) override { return {}; }
  QString CurrentAccountUser() override { return accountUser; }
  bool CustomIceServers() override { return customIce; }
  QString RegionalTurnHost() override { return turnHost; }
  void SetIceServers(const CT_IceServerDict& s) override {
    iceServers = s;
    iceServersSet = true;
  }
  bool IsInternetConnected() override { return internet; }
  int IdleSeconds() override { return idle; }
  bool StartedByService() override { return service; }
  bool RunningAsSystem() override { return false; }
  bool MultiUser() override { return multiUser; }
  QString WindowsUserName() override { return QStringLiteral("alice"); }
  int DebugViewerPid() override { return 0; }
  bool WebSocketTrace() override { return !traceFolder.isEmpty(); }
  QString LogFolder() override { return traceFolder; }
  QString ProductName() override { return QStringLiteral("Morvane Remote"); }
  QString ProgramVersionText() override { return version; }
  qint64 ProgramVersionNumber() override { return 40600001; }
  bool CheckConnectionCODE(const QString& code, QString& id) override {
    id = validCodes.value(code);
    return !id.isEmpty();
  }
  bool IsIDOrIPAllowed(const QString& id, const QString& ip) override {
    return allowed.isEmpty() || allowed.contains(id) || allowed.contains(ip);
  }
  QString ProofConstant() override { return proof; }
  QString Translate(const QString& text, const QStringList& values) override {
    QString out = text;
    for (int i = values.size(); i >= 1; --i) out.replace("@" + QString::number(i), values.at(i - 1));
    return out;
  }

  TJoinFacts facts;
  TGatewayEndpoint endpoint;
  QString ownId = QStringLiteral("111222333");
  QString ownGuid = QStringLiteral("GUID-OWN");
  QString passwordMode = QStringLiteral("C");
  QString publicAddress;
  QHash<QString, QString> settings;
  QHash<QString, QString> tokens;
  QHash<QString, int> tokenExpiry;
  QString accountUser;
  bool customIce = false;
  QString turnHost = QStringLiteral("turn-eu.example.net");
  CT_IceServerDict iceServers;
  bool iceServersSet = false;
  bool internet = true;
  int idle = 0;
  bool service = false;
  bool multiUser = false;
  QString version = QStringLiteral("4.6.0.1");
  QHash<QString, QString> validCodes;
  QStringList allowed;  // empty: every ID and address
  QString proof = QStringLiteral("proof-constant-17");
  QString traceFolder;  // with a trailing separator; empty: no trace
};

class FakeWindow : public IConnectionWindow {
 public:
  explicit FakeWindow(Journal& j) : j_(j) {}
  void ShowConnectionState(const TConnectionStateView& v) override {
    lastState = v;
    j_.add("ShowConnectionState " + v.labelText);
  }
  void ShowOwnIdAndPassword() override { j_.add("ShowOwnIdAndPassword"); }
  void ResetOperatorInfo() override { j_.add("ResetOperatorInfo"); }
  void TerminateAllThread() override { j_.add("TerminateAllThread"); }
  void CloseAllConrtolConnection(CT_TReasonsToDisconnect r) override {
    j_.add("CloseAllConrtolConnection " + QString::number(int(r)));
  }
  void SimulateUserInput() override { j_.add("SimulateUserInput"); }
  bool Closing() override { return closing; }
  void SaveIDAndGuidRemote(const QString& id, const QString& guid) override { j_.add("SaveIDAndGuidRemote " + id + " " + guid); }
  bool IsVisible() override { return true; }
  void PopulateAddressBookRelation() override { j_.add("PopulateAddressBookRelation"); }
  void InitializeClientRTCConnection(bool activate, bool defaultRC) override {
    j_.add(QString("InitializeClientRTCConnection %1 %2").arg(activate).arg(defaultRC));
    if (onInitializeClientRTCConnection) onInitializeClientRTCConnection(activate);
  }
  void LoadOperatorRecordingSettings() override { j_.add("LoadOperatorRecordingSettings"); }
  void ClearModifiedSettings() override { j_.add("ClearModifiedSettings"); }
  bool MasterAccountSwitchOn() override { return masterSwitch; }
  void ShowMasterAccountState(const TAccountCheckMark& m) override {
    lastMark = m;
    j_.add("ShowMasterAccountState " + m.state);
  }
  void SetAllowDownloadMarketingMessageList() override { j_.add("SetAllowDownloadMarketingMessageList"); }
  QStringList ConnectedControllerIds() override { return controllers; }
  void DisconnectControl(const QString& id, CT_TReasonsToDisconnect r) override {
    j_.add("DisconnectControl " + id + " " + QString::number(int(r)));
  }
  void ShowTrayBalloon(const QString& title, const QString& text, int) override {
    j_.add("Balloon " + title + "|" + text);
  }
  void ShowWarning(const QString& text) override { j_.add("Warning " + text); }
  void ShowInformation(const QString& title, const QString& text, int ms) override {
    j_.add(QString("Information %1|%2|%3").arg(title, text).arg(ms));
  }
  void ShowAutoCloseNotice(const QString& title, const QString&, int ms, std::function<void(bool)> done) override {
    j_.add(QString("Notice %1 %2").arg(title).arg(ms));
    noticeDone = std::move(done);
  }
  void RefreshPublishedVersion() override { j_.add("RefreshPublishedVersion"); }
  void RunAutoUpdate() override { j_.add("RunAutoUpdate"); }
  void SaveTemporaryHostPassword() override { j_.add("SaveTemporaryHostPassword"); }
  void StartUpdaterProgram() override { j_.add("StartUpdaterProgram"); }
  void StopAndUninstallService() override { j_.add("StopAndUninstallService"); }
  void ClosePipeBridge() override { j_.add("ClosePipeBridge"); }
  void EndProcess(int code) override { j_.add("EndProcess " + QString::number(code)); }
  void BringAppToFront() override { j_.add("BringAppToFront"); }
  void WakeOnLan(const QStringList& macs) override { j_.add("WakeOnLan " + macs.join(',')); }
  void RevertConnection(const QString& id, const QString& code) override { j_.add("RevertConnection " + id + " " + code); }
  void StoreSessionInvitation(const QString& from, const MorvaneJson::Json& payload) override {
    j_.add("StoreSessionInvitation " + from + " " + MorvaneJson::text(payload, "code"));
  }

  std::function<void(bool activate)> onInitializeClientRTCConnection;
  bool closing = false;
  bool masterSwitch = false;
  QStringList controllers;
  TConnectionStateView lastState;
  TAccountCheckMark lastMark;
  std::function<void(bool)> noticeDone;

 private:
  Journal& j_;
};

class FakeDesktopControl : public IMRTCDesktopControl {
 public:
  explicit FakeDesktopControl(Journal& j) : j_(j) {}
  bool Connected() const override { return connected; }
  void Connect() override {
    connected = true;
    j_.add("DesktopControl.Connect");
  }
  void Disconnect() override {
    connected = false;
    j_.add("DesktopControl.Disconnect");
  }
  void SetID(const QString& id) override { j_.add("DesktopControl.SetID " + id); }
  int PeerCount() const override { return peers; }
  int ActiveMonitor() const override { return 0; }
  bool AddPeer(const QString& id, int endpoint, bool isControl, int monitor, const TPeerValues& v) override {
    lastValues = v;
    j_.add(QString("AddPeer %1 %2 %3 %4").arg(id).arg(endpoint).arg(isControl).arg(monitor));
    if (onAddPeer) return onAddPeer(id, endpoint, v);
    return true;
  }
  bool SecureSendText(const QString& id, const QString& text, int timeoutMs) override {
    j_.add(QString("SecureSendText %1 %2 %3").arg(id, text).arg(timeoutMs));
    return true;
  }
  bool connected = false;
  int peers = 0;
  TPeerValues lastValues;
  std::function<bool(const QString&, int, const TPeerValues&)> onAddPeer;

 private:
  Journal& j_;
};

class FakeRtcClient : public IRtcClient {
 public:
  explicit FakeRtcClient(Journal& j) : j_(j) {}
  bool Active() const override { return active; }
  void SetActive(bool v) override {
    active = v;
    j_.add(QString("Rtc.SetActive %1").arg(v));
  }
  int CountPeer() override { return int(peers.size()); }
  bool ContainPeer(const QString& id) override { return peers.contains(id); }
  bool CloseCall(const QString& id) override {
    j_.add("Rtc.CloseCall " + id);
    return peers.removeAll(id) > 0;
  }
  int FindEndPoint() override { return freeEndpoint; }
  void CreateOffer(const QString& id) override { j_.add("Rtc.CreateOffer " + id); }
  void CreateAnswer(const QString& id, const QString& type, const QString& sdp) override {
    j_.add("Rtc.CreateAnswer " + id + " " + type + " " + sdp);
  }
  void SetRemoteSDP(const QString& id, const QString& type, const QString& sdp) override {
    j_.add("Rtc.SetRemoteSDP " + id + " " + type + " " + sdp);
  }
  void AddIceCandidate(const QString& id, const QString& mid, const QString& label, const QString& c) override {
    j_.add("Rtc.AddIceCandidate " + id + " " + mid + " " + label + " " + c);
  }
  bool active = false;
  QStringList peers;
  int freeEndpoint = 0;

 private:
  Journal& j_;
};

class FakePrompt : public IIncomingConnectionPrompt {
 public:
  explicit FakePrompt(Journal& j) : j_(j) {}
  void Ask(const TIncomingConnectionRequest& r, std::function<void(const TIncomingConnectionAnswer&)> done) override {
    j_.add("Prompt " + r.idIncomingConnection + " " + r.pcNameIncomingConnection + " " + r.ipIncomingConnection);
    open.push_back({r, std::move(done)});
  }
  void CloseAll() override {
    j_.add("Prompt.CloseAll");
    auto pending = std::move(open);
    open.clear();
    for (auto& p : pending) p.second(TIncomingConnectionAnswer{});
  }
  // Answers the oldest open prompt.
  void answer(const TIncomingConnectionAnswer& a) {
    auto p = std::move(open.front());
    open.pop_front();
    p.second(a);
  }
  std::deque<std::pair<TIncomingConnectionRequest, std::function<void(const TIncomingConnectionAnswer&)>>> open;

 private:
  Journal& j_;
};

class FakeViewers : public IViewerPipes {
 public:
  explicit FakeViewers(Journal& j) : j_(j) {}
  bool HasViewer(const QString& id) override { return registered.contains(id); }
  bool IsConnected(const QString& id) override { return connected.contains(id); }
  qint64 StartViewer(const QString& id, const QString& device, bool, bool) override {
    j_.add("StartViewer " + id + " " + device);
    return startPid;
  }
  void RegisterViewer(const QString& id, qint64 pid, const QString& guid) override {
    registered << id;
    j_.add(QString("RegisterViewer %1 %2 %3").arg(id).arg(pid).arg(guid));
  }
  bool TryToConnect(const QString& id) override {
    ++tries;
    if (tries < connectOnTry) return false;
    connected << id;
    return true;
  }
  bool WriteLine(const QString& id, const QByteArray& text) override {
    lines.append(id + " " + QString::fromUtf8(text));
    return true;
  }
  void SendDisconnectAndClose(const QString& id) override { j_.add("DISEXT " + id); }
  void SendAddedToAddressBook(const QString& id) override { j_.add("TABADD " + id); }
  QStringList ViewerIds() override { return registered; }

  QStringList registered;
  QStringList connected;
  QStringList lines;
  qint64 startPid = 4242;
  int tries = 0;
  int connectOnTry = 1;  // the try that succeeds (INT_MAX: never)

 private:
  Journal& j_;
};

// Every fake wired to one controller.
struct Rig {
  Journal journal;
  FakeSocket socket{journal};
  FakeEnvironment env;
  FakeWindow window{journal};
  FakeDesktopControl desktop{journal};
  FakeRtcClient rtc{journal};
  FakePrompt prompt{journal};
  FakeViewers viewers{journal};
  ManualTimers timers;
  std::unique_ptr<TConnectionController> controller;

  Rig() {
    controller = std::make_unique<TConnectionController>(
        TConnectionController::Ports{socket, env, window, desktop, rtc, prompt, viewers, timers});
  }
  ~Rig() { controller.reset(); }
};

}  // namespace ConnectionFakes
