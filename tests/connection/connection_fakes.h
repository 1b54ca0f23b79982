/*
 * Stands in for the ports of TConnectionController with in-memory objects, so a test can drive the
 * controller without a network, windows or real time. A Rig builds one of each and hands them to a
 * new controller; all of them but the environment and the timers write to the Rig's single
 * Journal. The controller calls a fake, which journals the call and answers from public fields
 * that the test sets beforehand. Where an answer comes by callback, it is either parked in a field
 * or queue for the test to run, or run inside the call itself. The fakes hold references to the
 * journal and the timers to their factory, so those must outlive them.
 */
#pragma once
// Fakes of the connection controller's neighbours: each records what it was asked, as one text
// per call ("AddPeer 111222333 0"), so a test reads the order of events off one list; the
// timers fire only when the test says so.

#include <QHash>
#include <QSet>
#include <algorithm>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <memory>

#include "cloud/cloud_globals.h"
#include "connection/connection_controller.h"
#include "connection/gateway_socket.h"

namespace ConnectionFakes {

// One list of calls shared by every fake of a test.
struct Journal {
  // Entries stay in call order across the fakes, so an index here tells which of two calls to
  // different ports came first.
  QStringList calls;
  void add(const QString& call) { calls << call; }
  // Compares the whole entry: after "AddPeer 111222333 0 1 0", has("AddPeer 111222333") is false
  // while count("AddPeer 111222333") is 1.
  bool has(const QString& call) const { return calls.contains(call); }
  // Matches by plain prefix, so count("Prompt") takes in "Prompt.CloseAll" too; end the prefix
  // with a space, as in "Prompt ", to count the questions alone.
  int count(const QString& prefix) const {
    int n = 0;
    for (const QString& c : calls)
      if (c.startsWith(prefix)) ++n;
    return n;
  }
};

// Declared ahead because ManualTimers stores pointers to it, while the inline members of
// ManualTimer need the full ManualTimers.
class ManualTimer;
// Hands out timers and keeps a list of the living ones without owning them. It must outlive them,
// because each timer's destructor edits that list.
class ManualTimers : public IGatewayTimers {
 public:
  // Defined below ManualTimer, since make_unique needs the complete type.
  std::unique_ptr<IGatewayTimer> Create() override;
  // Fires every started timer whose interval is `ms` (all when ms < 0); how many fired.
  int fire(int ms = -1);
  // Intervals of the active timers in order of creation, duplicates kept: two running at 1000 and
  // a stopped one give 1000, 1000.
  QList<int> startedIntervals() const;
  // Raw pointers, added by Create and taken out by the timer's destructor, so an entry does not
  // dangle once its owner lets the timer go.
  std::vector<ManualTimer*> timers;
};

// A one-shot timer: no clock runs behind it, and holding a callback is what makes it active.
class ManualTimer : public IGatewayTimer {
 public:
  explicit ManualTimer(ManualTimers& owner) : owner_(owner) {}
  // Takes the timer off its factory's list; otherwise a later fire or startedIntervals would read
  // freed memory. If the pointer is not listed, erase gets an empty range and does nothing.
  ~ManualTimer() override {
    auto& v = owner_.timers;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  // Starting again replaces both the interval and the callback, so one timer never has two
  // callbacks waiting.
  void Start(int ms, std::function<void()> fire) override {
    interval = ms;
    fire_ = std::move(fire);
  }
  // Drops the callback and whatever it captured; the interval keeps its last value, so read it
  // together with Active().
  void Stop() override { fire_ = nullptr; }
  bool Active() const override { return bool(fire_); }
  // Runs the callback once. The callback leaves the member first, so Active() is already false
  // while it runs, and a callback that calls Start on this same timer arms it anew instead of
  // having that wiped afterwards.
  void trigger() {
    auto f = std::move(fire_);
    // A moved-from std::function has an unspecified state, so the member is emptied explicitly for
    // Active() to be right.
    fire_ = nullptr;
    // Nothing of the timer is touched after this call, so a callback may destroy the timer that
    // runs it.
    if (f) f();
  }
  int interval = 0;

 private:
  ManualTimers& owner_;
  std::function<void()> fire_;
};

inline std::unique_ptr<IGatewayTimer> ManualTimers::Create() {
  auto t = std::make_unique<ManualTimer>(*this);
  // The address stays valid when the unique_ptr is moved, because only the pointer changes hands,
  // not the timer.
  timers.push_back(t.get());
  return t;
}
// With active timers at 1000 and 3000, fire(1000) triggers one and returns 1, and fire() triggers
// both and returns 2. fire(0) picks only those started with an interval of 0.
inline int ManualTimers::fire(int ms) {
  // The due timers are gathered before any runs, because a callback may create timers and so
  // change the list being walked. A timer that its own callback starts again waits for the next
  // fire.
  std::vector<ManualTimer*> due;
  for (ManualTimer* t : timers)
    if (t->Active() && (ms < 0 || t->interval == ms)) due.push_back(t);
  for (ManualTimer* t : due) t->trigger();
  return int(due.size());
}
// Only reads, so a test can check what is pending without setting anything off.
inline QList<int> ManualTimers::startedIntervals() const {
  QList<int> out;
  for (ManualTimer* t : timers)
    if (t->Active()) out << t->interval;
  return out;
}

// Keeps a connection state set by hand: Start and Stop change flags and journal themselves, but no
// data arrives by itself.
class FakeSocket : public IGatewaySocket {
 public:
  explicit FakeSocket(Journal& j) : j_(j) {}
  void Configure(const Settings& s) override { settings = s; }
  Settings Configuration() const override { return settings; }
  // Leaves `connected` alone. After a Stop, the test must set it to true again before WriteData
  // accepts anything.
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
  // Refuses text while not connected, and empty text at any time. Accepted text goes to `written`,
  // not to the journal, so its order against other ports' calls is not recorded.
  bool WriteData(const QString& text) override {
    if (!connected || text.isEmpty()) return false;
    written << text;
    return true;
  }
  // Stored for the test to read back; no timer is started from it.
  void SetWatchdogIntervalSeconds(int s) override { interval = s; }
  int WatchdogIntervalSeconds() const override { return interval; }

  Settings settings;
  bool active = false;
  // Starts true, so a new socket accepts writes even before Start.
  bool connected = true;
  int interval = 3;
  QStringList written;

 private:
  Journal& j_;
};

// Answers from its public fields and journals nothing; a test checks the setters' effects through
// those fields.
class FakeEnvironment : public IConnectionEnvironment {
 public:
  // ComputerName, LanAddress, OrganizationName and HostPassword read the same `facts`, so one
  // change shows in all of these answers.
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
  // A key that was not put into `settings` yields an empty QString.
  QString Setting(const QString& key) override { return settings.value(key); }
  // Tokens are filed under "user/scope": after InsertToken("anna", "T1", 3600, "api") the key is
  // "anna/api", and only that pair finds T1. An unknown pair gives an empty string.
  QString GetToken(const QString& user, const QString& scope) override { return tokens.value(user + "/" + scope); }
  // Overwrites an earlier token of the same user and scope. The expiry is only noted in
  // `tokenExpiry`; GetToken does not look at it, so a token here does not run out.
  bool InsertToken(const QString& user, const QString& token, int expiresIn, const QString& scope) override {
    tokens.insert(user + "/" + scope, token);
    tokenExpiry.insert(user + "/" + scope, expiresIn);
    return true;
  }
  CT_TTokenRestApiInfo GetTokenRestApi(const QString&, const QString&) override { return {}; }
  QString CurrentAccountUser() override { return accountUser; }
  bool CustomIceServers() override { return customIce; }
  QString RegionalTurnHost() override { return turnHost; }
  // The flag lets a test tell an empty dictionary that was set from none having been set.
  void SetIceServers(const CT_IceServerDict& s) override {
    iceServers = s;
    iceServersSet = true;
  }
  CT_IceServerDict IceServers() override { return iceServers; }
  bool IsInternetConnected() override { return internet; }
  int IdleSeconds() override { return idle; }
  bool StartedByService() override { return service; }
  bool RunningAsSystem() override { return false; }
  bool MultiUser() override { return multiUser; }
  QString WindowsUserName() override { return QStringLiteral("alice"); }
  int DebugViewerPid() override { return 0; }
  // Derived from the folder, so the switch and LogFolder cannot disagree: tracing is on exactly
  // when a folder is given.
  bool WebSocketTrace() override { return !traceFolder.isEmpty(); }
  QString LogFolder() override { return traceFolder; }
  QString ProductName() override { return QStringLiteral("Morvane Remote"); }
  QString ProgramVersionText() override { return version; }
  qint64 ProgramVersionNumber() override { return 40600001; }
  // Writes `id` on failure too: an unknown code clears it, so a caller's earlier value does not
  // survive.
  bool CheckConnectionCODE(const QString& code, QString& id) override {
    id = validCodes.value(code);
    return !id.isEmpty();
  }
  // A match on either the ID or the address is enough, and entries are compared as whole strings,
  // without wildcards or address ranges.
  bool IsIDOrIPAllowed(const QString& id, const QString& ip) override {
    return allowed.isEmpty() || allowed.contains(id) || allowed.contains(ip);
  }
  QString ProofConstant() override { return proof; }
  // Fills in the placeholders @1, @2 and so on but leaves the wording as it came, so tests can
  // compare against the source text.
  QString Translate(const QString& text, const QStringList& values) override {
    QString out = text;
    // Counts down so that a longer number is replaced first: with 12 values, "@12" becomes the
    // twelfth value, whereas counting up would replace its "@1" and leave a stray "2".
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
  // Maps a connection code to its ID; an entry with an empty ID counts as an invalid code.
  QHash<QString, QString> validCodes;
  QStringList allowed;  // empty: every ID and address
  QString proof = QStringLiteral("proof-constant-17");
  QString traceFolder;  // with a trailing separator; empty: no trace
};

// Journals what the controller shows and plays the user's side: questions park their callback in a
// `...Done` field, which the test calls to give the answer. Each field holds one callback, so
// asking again before the answer replaces the earlier one.
class FakeWindow : public IConnectionWindow {
 public:
  explicit FakeWindow(Journal& j) : j_(j) {}
  // The journal gets only the label; the other parts of the view are read from `lastState`, which
  // holds the latest one.
  void ShowConnectionState(const TConnectionStateView& v) override {
    lastState = v;
    j_.add("ShowConnectionState " + v.labelText);
  }
  void ShowOwnIdAndPassword() override { j_.add("ShowOwnIdAndPassword"); }
  void ResetOperatorInfo() override { j_.add("ResetOperatorInfo"); }
  void TerminateAllThread() override { j_.add("TerminateAllThread"); }
  void SimulateUserInput() override { j_.add("SimulateUserInput"); }
  bool Closing() override { return closing; }
  void SaveIDAndGuidRemote(const QString& id, const QString& guid) override { j_.add("SaveIDAndGuidRemote " + id + " " + guid); }
  bool IsVisible() override { return visible; }
  void PopulateAddressBookRelation() override { j_.add("PopulateAddressBookRelation"); }
  // The flags are written as 1 or 0. The hook runs after the entry is made, so whatever it sets
  // off is journalled behind it.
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
  void ShowTrayBalloon(const QString& title, const QString& text, int) override {
    j_.add("Balloon " + title + "|" + text);
  }
  void ShowWarning(const QString& text) override { j_.add("Warning " + text); }
  void ShowTimedWarning(const QString& text, int ms) override { j_.add(QString("Warning %1 (%2)").arg(text).arg(ms)); }
  void ShowInformation(const QString& title, const QString& text, int ms) override {
    j_.add(QString("Information %1|%2|%3").arg(title, text).arg(ms));
  }
  // The body text is dropped; the entry holds the title and the time only. Nothing counts that
  // time down, so the notice stays open until the test runs `noticeDone`.
  void ShowAutoCloseNotice(const QString& title, const QString&, int ms, std::function<void(bool)> done) override {
    j_.add(QString("Notice %1 %2").arg(title).arg(ms));
    noticeDone = std::move(done);
  }
  void AskYesNo(const QString& title, const QString& text, std::function<void(bool)> done) override {
    j_.add("AskYesNo " + title + "|" + text);
    yesNoDone = std::move(done);
  }
  void RefreshPublishedVersion() override { j_.add("RefreshPublishedVersion"); }
  // The run is answered by the test through updateDone (or at once with updateReady when set).
  void RunAutoUpdate(std::function<void(bool)> done) override {
    j_.add("RunAutoUpdate");
    // Tests whether a value is present, not what it is: updateReady = false still answers at once,
    // with done(false). Only an unset optional parks the callback.
    if (updateReady) done(*updateReady);
    else updateDone = std::move(done);
  }
  std::optional<bool> updateReady;
  std::function<void(bool)> updateDone;
  void SaveTemporaryHostPassword() override { j_.add("SaveTemporaryHostPassword"); }
  void StartUpdaterProgram() override { j_.add("StartUpdaterProgram"); }
  void StopAndUninstallService() override { j_.add("StopAndUninstallService"); }
  void RebootMorvaneRemote() override { j_.add("RebootMorvaneRemote"); }
  void RebootPCinSafeMode() override { j_.add("RebootPCinSafeMode"); }
  void ClosePipeBridge() override { j_.add("ClosePipeBridge"); }
  void EndProcess(int code) override { j_.add("EndProcess " + QString::number(code)); }
  void BringAppToFront() override { j_.add("BringAppToFront"); }
  void WakeOnLan(const QStringList& macs) override { j_.add("WakeOnLan " + macs.join(',')); }

  bool CheckOperatorToken() override { return operatorTokenOk; }
  QString TargetIdText() override { return targetId; }
  // TargetIdText returns this value afterwards, as a real text box would. A test that assigns
  // `targetId` directly changes the text without a journal entry.
  void SetTargetIdText(const QString& id) override {
    targetId = id;
    j_.add("SetTargetIdText " + id);
  }
  QString PasswordBoxText() override { return passwordBox; }
  void ClearPasswordBox() override {
    passwordBox.clear();
    j_.add("ClearPasswordBox");
  }
  void ShowIdError(const QString& text) override { j_.add("IdError " + text); }
  // The parameter hides the member of the same name, hence `this->`.
  void SetBusyCursor(bool busy) override { this->busy = busy; }
  void AskPassword(const QString& id, std::function<void(const QString&)> done) override {
    j_.add("AskPassword " + id);
    passwordDone = std::move(done);
  }
  void AskOtpCode(bool previousInvalid, std::function<void(bool, const QString&)> done) override {
    j_.add(QString("AskOtpCode %1").arg(previousInvalid));
    otpDone = std::move(done);
  }
  void ShowConnectionProgress(const QString& id, std::function<void()> abort) override {
    j_.add("Progress.Show " + id);
    progressOpen = true;
    progressAbort = std::move(abort);
  }
  // Keeps just the latest title and text and makes no entry, so progress updates do not show up
  // among the journalled calls.
  void UpdateConnectionProgress(const QString& title, const QString& text) override {
    progressTitle = title;
    progressText = text;
  }
  void CloseConnectionProgress() override {
    // Journalled only while the progress is open, so closing twice leaves one "Progress.Close".
    // The abort callback stays in `progressAbort` afterwards.
    if (progressOpen) j_.add("Progress.Close");
    progressOpen = false;
  }
  // Records the click with the current target ID; it does not call back into the controller.
  void ClickConnectButton() override { j_.add("ClickConnectButton " + targetId); }
  // Replaces the whole tile list rather than adding to it. An empty list is journalled as "Tiles "
  // with the space kept, which matters for an exact has().
  void ShowControllerTiles(const QList<TControlConnected>& c) override {
    QStringList ids;
    for (const auto& x : c) ids << x.Id();
    tiles = ids;
    j_.add("Tiles " + ids.join(','));
  }
  // Journalled even when no such tile exists; ControllerTileCount shows whether the list really
  // shrank.
  void RemoveControllerTile(const QString& id) override {
    tiles.removeAll(id);
    j_.add("RemoveTile " + id);
  }
  int ControllerTileCount() override { return int(tiles.size()); }
  void HideWallpaper() override { j_.add("HideWallpaper"); }
  void ShowWallpaper() override { j_.add("ShowWallpaper"); }
  void LockWorkStation() override { j_.add("LockWorkStation"); }
  void ShowRemotePrinterWindow(bool withProgress, int p, int n, int count) override {
    j_.add(QString("PrinterWindow %1 %2 %3 %4").arg(withProgress).arg(p).arg(n).arg(count));
  }
  void CloseRemotePrinterWindow() override { j_.add("PrinterWindow.Close"); }
  void StartPrintPreview(const QString& path, const QString& title) override { j_.add("PrintPreview " + path + " " + title); }
  void SetStreamedScreen(int w, int h, int m) override { j_.add(QString("StreamedScreen %1x%2 %3").arg(w).arg(h).arg(m)); }
  bool DesktopUsable() override { return desktopUsable; }
  void ShowInviteBadge(int count, const QString& hint) override { j_.add(QString("Badge %1 %2").arg(count).arg(hint)); }
  void ShowHistoryHostStates(const QStringList& lines) override { j_.add("HistoryStates " + lines.join(',')); }
  void LoadAddressBook(const QString& sender) override { j_.add("LoadAddressBook " + sender); }
  void LoadComputersInGroup() override { j_.add("LoadComputersInGroup"); }
  bool PromotionsSwitchOn() override { return true; }
  bool IsMinimized() override { return false; }
  void ShowMarketingMessage(const QString& url) override { j_.add("Promotion " + url); }
  void SetTwoFactorSwitch(int st, bool enabled) override { j_.add(QString("TwoFactorSwitch %1 %2").arg(st).arg(enabled)); }
  void SetTwoFactorSavedLoginSwitch(int st) override { j_.add(QString("TwoFactorSavedLogin %1").arg(st)); }
  void HideThreadBar() override { j_.add("HideThreadBar"); }
  void CloseWindow() override { j_.add("CloseWindow"); }
  void HideWindow() override { j_.add("HideWindow"); }

  // Optional hook through which a test can react inside the call, for example by switching the RTC
  // fake on or off.
  std::function<void(bool activate)> onInitializeClientRTCConnection;
  bool closing = false;
  bool visible = true;
  bool masterSwitch = false;
  bool operatorTokenOk = true;
  bool desktopUsable = true;
  bool busy = false;
  bool progressOpen = false;
  QString targetId;
  QString passwordBox;
  QString progressTitle, progressText;
  QStringList tiles;
  TConnectionStateView lastState;
  TAccountCheckMark lastMark;
  std::function<void(bool)> noticeDone;
  std::function<void(bool)> yesNoDone;
  std::function<void(const QString&)> passwordDone;
  std::function<void(bool, const QString&)> otpDone;
  // Calling this plays the user's abort; it is empty until ShowConnectionProgress has been called.
  std::function<void()> progressAbort;

 private:
  Journal& j_;
};

// Holds connection and peer state as independent fields. Calls are recorded but do not move peers
// in or out, so a test sets `peers` and `sessionPeers` itself or does it in a hook.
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
  // Entries read "AddPeer id endpoint isControl monitor", with isControl as 1 or 0. The values are
  // kept in `lastValues` instead, before the hook runs.
  bool AddPeer(const QString& id, int endpoint, bool isControl, int monitor, const TPeerValues& v) override {
    lastValues = v;
    j_.add(QString("AddPeer %1 %2 %3 %4").arg(id).arg(endpoint).arg(isControl).arg(monitor));
    // The hook decides the result, so a test can make adding a peer fail; without a hook it
    // succeeds.
    if (onAddPeer) return onAddPeer(id, endpoint, v);
    return true;
  }
  bool SecureSendText(const QString& id, const QString& text, int timeoutMs) override {
    j_.add(QString("SecureSendText %1 %2 %3").arg(id, text).arg(timeoutMs));
    return true;
  }
  // The type is written as its number and the data as lower-case hex, so binary content stays
  // comparable: the bytes 01 FF read "01ff".
  bool SecureSendPack(const QString& id, TPackType type, const QByteArray& data, int timeoutMs) override {
    j_.add(QString("SecureSendPack %1 %2 %3 %4").arg(id).arg(int(type)).arg(QString::fromLatin1(data.toHex())).arg(timeoutMs));
    return true;
  }
  bool SecureSendClipboardToPeer(const QString& id, const QByteArray& data, int) override {
    j_.add(QString("SecureSendClipboardToPeer %1 %2").arg(id, QString::fromLatin1(data.toHex())));
    return true;
  }
  void ReqCloseCall(const QString& id) override {
    j_.add("ReqCloseCall " + id);
    // Closing removes no peer here; a test that needs the peer gone updates the lists in this
    // hook.
    if (onReqCloseCall) onReqCloseCall(id);
  }
  QList<TSessionPeer> Peers() const override { return sessionPeers; }
  QString IDControlLastAction() const override { return lastAction; }
  bool SendFileToControlPrinter(const QString& id, const QString& file) override {
    j_.add("SendFileToControlPrinter " + id + " " + file);
    return true;
  }
  // Out of range returns false and leaves `w` and `h` untouched. With the default list, index 1
  // gives 1280 by 1024 and index 2 fails.
  bool MonitorSize(int index, int& w, int& h) const override {
    if (index < 0 || index >= monitors.size()) return false;
    w = monitors.at(index).first;
    h = monitors.at(index).second;
    return true;
  }
  int PrimaryMonitor() const override { return 0; }
  QList<TSessionPeer> sessionPeers;
  QString lastAction;
  QList<QPair<int, int>> monitors{{1920, 1080}, {1280, 1024}};
  std::function<void(const QString&)> onReqCloseCall;
  bool connected = false;
  // Answers PeerCount and is not tied to the size of `sessionPeers`; keep the two in step when a
  // test uses both.
  int peers = 0;
  TPeerValues lastValues;
  std::function<bool(const QString&, int, const TPeerValues&)> onAddPeer;

 private:
  Journal& j_;
};

// Records the signalling calls without negotiating anything: offers, answers and candidates do not
// add to `peers`, which the test fills.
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
  // True only if the ID was listed. The entry is removed, so closing the same call a second time
  // returns false, yet both calls are journalled.
  bool CloseCall(const QString& id) override {
    j_.add("Rtc.CloseCall " + id);
    return peers.removeAll(id) > 0;
  }
  // Returns the same number at each call and reserves nothing; a test that adds several peers
  // changes `freeEndpoint` in between.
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
  // The entry carries no details; the chosen codec and constraints are read from the fields.
  void ConfigureSession(TVideoCodec codec, const TVideoConstraints& v) override {
    this->codec = codec;
    video = v;
    j_.add("Rtc.ConfigureSession");
  }
  void SetIceServers(const TIceServers& s) override {
    QStringList urls;
    // Only the URLs are kept; any other values of a server are not visible to the test.
    for (const TIceServer& x : s.list()) urls << x.Url;
    iceUrls = urls;
    j_.add("Rtc.SetIceServers " + urls.join(','));
  }
  void LoadEngine() override { j_.add("Rtc.LoadEngine"); }
  bool active = false;
  QStringList peers;
  int freeEndpoint = 0;
  TVideoCodec codec = TVideoCodec::VP8;
  TVideoConstraints video;
  QStringList iceUrls;

 private:
  Journal& j_;
};

// Queues the questions about incoming connections with their callbacks, oldest first, so several
// can be open at once.
class FakePrompt : public IIncomingConnectionPrompt {
 public:
  explicit FakePrompt(Journal& j) : j_(j) {}
  void Ask(const TIncomingConnectionRequest& r, std::function<void(const TIncomingConnectionAnswer&)> done) override {
    j_.add("Prompt " + r.idIncomingConnection + " " + r.pcNameIncomingConnection + " " + r.ipIncomingConnection);
    open.push_back({r, std::move(done)});
  }
  // Gives each waiting caller a default-constructed answer, so none is left without a reply.
  void CloseAll() override {
    j_.add("Prompt.CloseAll");
    // The queue is taken out before any callback runs: one that calls Ask again adds to `open`
    // without disturbing this loop, and its new prompt stays open.
    auto pending = std::move(open);
    open.clear();
    for (auto& p : pending) p.second(TIncomingConnectionAnswer{});
  }
  // Answers the oldest open prompt.
  void answer(const TIncomingConnectionAnswer& a) {
    // Needs at least one open prompt, since front() on an empty deque is undefined. The prompt
    // leaves the queue before its callback runs, so a CloseAll from there cannot answer it twice.
    auto p = std::move(open.front());
    open.pop_front();
    p.second(a);
  }
  std::deque<std::pair<TIncomingConnectionRequest, std::function<void(const TIncomingConnectionAnswer&)>>> open;

 private:
  Journal& j_;
};

// Tracks viewers in two separate lists. StartViewer only returns a process number, RegisterViewer
// makes HasViewer true, and a successful TryToConnect makes IsConnected true.
class FakeViewers : public IViewerPipes {
 public:
  explicit FakeViewers(Journal& j) : j_(j) {}
  void SetViewerContext(const TViewerContextFacts& facts) override { context = facts; }
  TViewerContextFacts context;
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
  // With connectOnTry = 3 the first two calls fail and the third and later ones succeed. The
  // counter is shared by all IDs, so tries for one viewer bring the next viewer's success nearer.
  bool TryToConnect(const QString& id) override {
    ++tries;
    if (tries < connectOnTry) return false;
    connected << id;
    return true;
  }
  // Goes to `lines` as "id text" and not to the journal, and succeeds whether or not the viewer is
  // connected.
  bool WriteLine(const QString& id, const QByteArray& text) override {
    lines.append(id + " " + QString::fromUtf8(text));
    return true;
  }
  // Leaves both lists as they are, so HasViewer and IsConnected stay true unless the test removes
  // the ID.
  void SendDisconnectAndClose(const QString& id) override { j_.add("DISEXT " + id); }
  void SendAddedToAddressBook(const QString& id) override { j_.add("TABADD " + id); }
  void BringViewerForward(const QString& id) override { j_.add("GOFOGRD " + id); }
  QStringList ViewerIds() override { return registered; }
  bool ViewerSharesClipboard(const QString& id) override { return !noClipboard.contains(id); }
  bool ViewerSharesFiles(const QString& id) override { return !noFiles.contains(id); }
  // Lists of exceptions: while they are empty, each viewer shares both clipboard and files.
  QStringList noClipboard, noFiles;

  QStringList registered;
  QStringList connected;
  QStringList lines;
  qint64 startPid = 4242;
  int tries = 0;
  int connectOnTry = 1;  // the try that succeeds (INT_MAX: never)

 private:
  Journal& j_;
};

// The cloud: every call is kept until the test answers it.
class FakeCloud : public ICloudCalls {
 public:
  explicit FakeCloud(Journal& j) : j_(j) {}
  // Empty arguments keep their separating spaces: host 111222333 with nothing else is journalled
  // with three trailing spaces, which has() must match.
  void WhereIsHost(const QString& host, const QString& password, const QString& hashed, const QString& otp,
                   std::function<void(const TWhereIsHostResult&)> done) override {
    j_.add(QString("WhereIsHost %1 %2 %3 %4").arg(host, password, hashed, otp));
    whereIsHost.push_back(std::move(done));
  }
  void OtpToken(const QString& code, const QString& id, const QString& guid,
                std::function<void(const QString&)> done) override {
    j_.add(QString("OtpToken %1 %2 %3").arg(code, id, guid));
    otp.push_back(std::move(done));
  }
  void Whois(const QString& id, std::function<void(const TControlConnected&)> done) override {
    j_.add("Whois " + id);
    whois.push_back(std::move(done));
  }
  // Answers before the call returns, so the controller's callback runs inside its own request. An
  // empty `cloudIce` is reported as a failure.
  void IceServers(std::function<void(bool, const CT_IceServerDict&)> done) override {
    j_.add("IceServers");
    done(!cloudIce.isEmpty(), cloudIce);
  }
  void ClientsSameLan(const QString& pub, const QString& lan,
                      std::function<void(bool, const QList<TSameLanComputer>&)> done) override {
    j_.add("ClientsSameLan " + pub + " " + lan);
    // Reports success even with an empty list, which is how a test plays a network without other
    // computers.
    done(true, sameLan);
  }
  void SetNoteForSession(const QString& session, const QString& note, std::function<void(bool, const QString&)> done) override {
    j_.add("SetNoteForSession " + session + " " + note);
    done(noteOk, noteOk ? QString() : QStringLiteral("Token expired - 401"));
  }
  void ControlDisconnectHost(const QString& target, const QString& session, const QString& time,
                             std::function<void()> done) override {
    j_.add("ControlDisconnectHost " + target + " " + session + " " + time);
    // The callback is optional here, and calling an empty std::function would throw.
    if (done) done();
  }
  void HostsInHistoryStatus(const QString& ids, std::function<void(bool, const QStringList&)> done) override {
    j_.add("HostsInHistoryStatus " + ids);
    // The same host state is returned whatever IDs are asked for.
    done(true, QStringList{"111111111=true"});
  }
  void MarketingMessages(int receiver, std::function<void(bool, const QList<TMarketingMessage>&)> done) override {
    j_.add(QString("MarketingMessages %1").arg(receiver));
    done(true, promotions);
  }
  // WhereIsHost, OtpToken and Whois wait in these queues, one per kind of call. Nothing here
  // removes them: the test calls an entry and pops it, in any order it likes, to play late or
  // crossing replies.
  std::deque<std::function<void(const TWhereIsHostResult&)>> whereIsHost;
  std::deque<std::function<void(const QString&)>> otp;
  std::deque<std::function<void(const TControlConnected&)>> whois;
  CT_IceServerDict cloudIce;
  QList<TSameLanComputer> sameLan;
  QList<TMarketingMessage> promotions;
  bool noteOk = true;

 private:
  Journal& j_;
};

// Plays the companion programs by their enum number, without starting a process.
class FakeCompanions : public ICompanionPrograms {
 public:
  explicit FakeCompanions(Journal& j) : j_(j) {}
  bool IsRunning(TCompanion w) override { return running.contains(int(w)); }
  qint64 Pid(TCompanion w) override { return pids.value(int(w)); }
  // The process number is 100 plus the enum value, so value 2 always gives 102, also when started
  // again. IsRunning and Pid read separate containers: taking a program out of `running` plays its
  // exit while Pid still returns the old number.
  qint64 Start(TCompanion w) override {
    j_.add(QString("Start %1").arg(int(w)));
    running.insert(int(w));
    pids.insert(int(w), 100 + int(w));
    return 100 + int(w);
  }
  void OpenChatRoom(const QString& id) override { j_.add("OPENCHATROOM " + id); }
  void CloseChatRoom(const QString& id) override { j_.add("CLOSECHATROOM " + id); }
  bool SendToChat(const QByteArray& line) override {
    j_.add("Chat " + QString::fromUtf8(line));
    return true;
  }
  void SendControlDisconnect(const QString& id) override { j_.add("CTRDISCONNECT " + id); }
  void SendClipboardFromCache(const QString& device) override { j_.add("ClipboardFromCache " + device); }
  void SendStopReceiveClipboard() override { j_.add("STOCLIP"); }
  // Only the file ID, operation, status and progress reach the entry; the unnamed arguments are
  // ignored.
  void SendInfoFile(const QString& idFile, const QString&, qint64, const QString&, const QString&, const QString& op,
                    const QString& status, int progress, bool, bool) override {
    j_.add(QString("FILETRANS %1 %2 %3 %4").arg(idFile, op, status).arg(progress));
  }
  void SendInviteList() override { j_.add("INVITELIST"); }
  void SendDropPath(const QString& id) override { j_.add("DropPath " + id); }
  QSet<int> running;
  QHash<int, qint64> pids;

 private:
  Journal& j_;
};

// Keeps counters and the last invitation in memory; rows are only journalled and cannot be read
// back from here.
class FakeStore : public IConnectionStore {
 public:
  explicit FakeStore(Journal& j) : j_(j) {}
  bool InsertControlAction(const TControlConnected& c, const QString&, const QString& action) override {
    j_.add("Row " + action + " " + c.Id() + " " + c.Computer_name());
    return true;
  }
  // The four last texts are joined without separators, so "1", "2", "3", "4" read "1234". The code
  // is not in the entry but in `lastInviteCode`.
  bool InsertInviteToSession(const QString& code, const QString& note, const QString& from, const QDateTime&,
                             const QString& a, const QString& b, const QString& c, const QString& d) override {
    j_.add("StoreInvite " + from + " " + note + " " + a + b + c + d);
    lastInviteCode = code;
    ++invites;
    return true;
  }
  // Grows with each stored invitation, and nothing here lowers it; a test resets `invites` to play
  // them being viewed.
  int CountNotViewedInvite() override { return invites; }
  bool PurgeOldRows() override {
    j_.add("Purge");
    return true;
  }
  bool UserEnvironmentReady() override { return ready; }
  QString MostUsageType() override { return usage; }
  // Returns what the test set; MarketingShown only journals and does not update these counters.
  QList<QPair<QString, QPair<int, QDateTime>>> MarketingCounters() override { return counters; }
  void MarketingShown(const QString& id) override { j_.add("PromotionShown " + id); }
  int invites = 0;
  QString lastInviteCode;  // the code of the last invitation stored
  bool ready = true;
  QString usage = QStringLiteral("C");
  QList<QPair<QString, QPair<int, QDateTime>>> counters;

 private:
  Journal& j_;
};

// Points this process's cloud calls at a cloud service on 127.0.0.1, made as `callerId`.
inline void UseLocalCloudService(quint16 restPort, const QString& callerId) {
  // The settings are global to the process, so they stay in force for later tests until they are
  // set again. REST and authentication share one host and port, so a single local server receives
  // both.
  TCloudEndpoints e;
  e.RestApiURL = e.RestAPIAuthURL = QStringLiteral("http://127.0.0.1");
  e.RestApiPort = e.RestAPIAuthPort = restPort;
  e.RestApiPath.clear();
  e.RestAPIAuthPath.clear();
  GF_SetCloudEndpoints(e);
  TCloudClientIdentity identity;
  // An empty callerId leaves the ID and the device GUID both empty instead of a bare "DEV-";
  // 111222333 gives "DEV-111222333".
  identity.IdRemote = callerId;
  // The installations of these tests join with "DEV-" + their ID.
  identity.DeviceGuid = callerId.isEmpty() ? QString() : QStringLiteral("DEV-") + callerId;
  GF_SetCloudClientIdentity(identity);
}

// Every fake wired to one controller.
struct Rig {
  // Declared first, so it is constructed before the fakes that refer to it and destroyed after
  // them.
  Journal journal;
  FakeSocket socket{journal};
  FakeEnvironment env;
  FakeWindow window{journal};
  FakeDesktopControl desktop{journal};
  FakeRtcClient rtc{journal};
  FakePrompt prompt{journal};
  FakeViewers viewers{journal};
  // Outlives the controller, so timers that the controller still holds can take themselves off
  // this list when they are destroyed.
  ManualTimers timers;
  FakeCloud cloud{journal};
  FakeCompanions companions{journal};
  FakeStore store{journal};
  std::unique_ptr<TConnectionController> controller;

  // The controller is made in the body, after all fakes exist, so calls from its constructor
  // already find working ports. Fields changed on a finished Rig come too late for anything read
  // during that construction.
  Rig() {
    // The ports are passed by position, so this list must follow the order in which Ports expects
    // them.
    controller = std::make_unique<TConnectionController>(TConnectionController::Ports{
        socket, env, window, desktop, rtc, prompt, viewers, timers, cloud, companions, store});
  }
  // Destroys the controller while the fakes are still alive, so calls it makes during its teardown
  // reach valid objects.
  ~Rig() { controller.reset(); }
};

}  // namespace ConnectionFakes
