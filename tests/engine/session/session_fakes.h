/*
 * Lets a test drive a session component without a network, a real display or real waiting. A test
 * feeds bytes into a peer's channel with receive(), which goes through the fake engine and returns
 * once the component's workers are done. What the component did is then read from the viewer's
 * fields and call list, or from the packets the engine kept. The clock double works apart from the
 * fixture through process-wide hooks, so it has to outlive every thread that may still ask for the
 * time or wait.
 */
#pragma once
// Test doubles of the session tests: a viewer control that records what the session
// component does to it, and a fixture that puts one session component over a real
// WebRTC client on the fake engine, so peers are real TPeer objects whose channels the
// test can feed and read.

#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/mrtc_interfaces.h"
#include "engine/session/session_time.h"
#include "foundation/clock.h"
#include "platform/display/display_backend_fake.h"
#include "tests/engine/core/fake_kovr_engine.h"

#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Time that moves only when the session component waits (or the test moves it): every
// wait of a retry loop or a pause returns at once after advancing the clock.
class FakeSessionClock {
 public:
  // Both hooks capture this object, so the destructor must take them out again before its members
  // go. They are set in the constructor body, when the base time and both counters already exist.
  FakeSessionClock() {
    MorvaneClock::setForTesting([this] { return base_.addMSecs(offsetMs_.load()); });
    // A wait adds its length to the offset instead of blocking: waits of 500 and 250 ms leave
    // elapsedMs() at 750 and sleeps() at 2.
    SessionTime::setSleepForTesting([this](int ms) {
      offsetMs_ += ms;
      ++sleeps_;
      // Runs on the thread that waits, after the time has moved, so a callback can change the
      // scene between two tries of a retry loop.
      if (onSleep) onSleep(sleeps_.load());
      // The wait itself takes no real time, so yielding gives other threads a chance to run while
      // a loop keeps retrying.
      std::this_thread::yield();
    });
  }
  ~FakeSessionClock() {
    SessionTime::setSleepForTesting(nullptr);
    MorvaneClock::resetForTesting();
  }
  // Moves the time without counting as a wait: sleeps() stays as it was and onSleep is not called.
  void advance(qint64 ms) { offsetMs_ += ms; }
  qint64 elapsedMs() const { return offsetMs_.load(); }
  int sleeps() const { return sleeps_.load(); }
  // Called after each wait with the number of waits so far (set before the waits start).
  std::function<void(int)> onSleep;

 private:
  const QDateTime base_ = QDateTime::currentDateTime();
  std::atomic<qint64> offsetMs_{0};
  std::atomic<int> sleeps_{0};
};

class FakeWinViewer : public IWinViewer {
 public:
  explicit FakeWinViewer(const QString& id = QString()) : id_(id) {}

  // Everything is guarded: the component calls in from several threads.
  mutable std::recursive_mutex lock;
  // One line per recorded call, in order of arrival. Plain setters such as SetStatus add nothing
  // here and leave only their last value in a field.
  QStringList calls;
  TPeerRef peer;
  IDesktopControl* control = nullptr;
  bool active = true;
  ViewerStatus status = ViewerStatus::Connecting;
  bool monitorChanged = false, changingScreen = false, rdpGui = true, rdpSession = false;
  bool onlyViewing = false, fileSharing = true, altKeyboard = false, capsLock = false;
  // The two counters start above zero, so a test can tell a later write of 0 from no write at all.
  int freeze = 7, reconnect = 7, activeMonitor = 0, width = 0, height = 0;
  QDateTime lastContact;
  TScreenInfoIcon cursor;
  THostPC host;
  QString account;
  TMRTCScreenResolutions resolutions;
  TMRTCFrameRef lastFrame;
  int frames = 0;

  void record(const QString& c) {
    std::lock_guard<std::recursive_mutex> g(lock);
    calls << c;
  }
  // Returns a copy taken under the lock, so a test can go through it while the component goes on
  // recording.
  QStringList recorded() const {
    std::lock_guard<std::recursive_mutex> g(lock);
    return calls;
  }

  // The id is set only in the constructor, so it is read without the lock.
  QString GetID() const override { return id_; }
  TPeerRef Peer() const override {
    std::lock_guard<std::recursive_mutex> g(lock);
    return peer;
  }
  void SetPeer(const TPeerRef& p) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    peer = p;
  }
  void SetDesktopControl(IDesktopControl* c) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    control = c;
  }
  bool Active() const override { return active; }
  ViewerStatus Status() const override {
    std::lock_guard<std::recursive_mutex> g(lock);
    return status;
  }
  void SetStatus(ViewerStatus s) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    status = s;
  }
  bool MonitorChanged() const override { return monitorChanged; }
  void SetMonitorChanged(bool v) override { monitorChanged = v; }
  bool ChangingScreen() const override { return changingScreen; }
  void SetChangingScreen(bool v) override { changingScreen = v; }
  void SetCFreezeCheck(int v) override { freeze = v; }
  void SetReconnectAttempt(int v) override { reconnect = v; }
  QDateTime LastContact() const override {
    std::lock_guard<std::recursive_mutex> g(lock);
    return lastContact;
  }
  void SetLastContact(const QDateTime& v) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    lastContact = v;
  }
  int DesktopHostWidth() const override { return width; }
  int DesktopHostHeight() const override { return height; }
  bool isRDPGUI() const override { return rdpGui; }
  void SetisRDPGUI(bool v) override { rdpGui = v; }
  void SetisRDPSession(bool v) override { rdpSession = v; }
  void SetOnlyViewing(bool v) override { onlyViewing = v; }
  void SetFileSharing(bool v) override { fileSharing = v; }
  void SetAltKeyboard(bool v) override { altKeyboard = v; }
  void SetCapsLockActive(bool v) override { capsLock = v; }
  int ActiveMonitor() const override { return activeMonitor; }
  void SetActiveMonitor(int v) override { activeMonitor = v; }
  TScreenInfoIcon ScreeCursroInfo() const override {
    std::lock_guard<std::recursive_mutex> g(lock);
    return cursor;
  }
  void SetScreeCursroInfo(const TScreenInfoIcon& v) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    cursor = v;
  }
  // Hands out the field itself: what the component changes through the reference is what a test
  // finds in host.
  THostPC& HostPC() override { return host; }
  QString AccountID() const override { return account; }
  // The size is kept as well as recorded, and DesktopHostWidth() and DesktopHostHeight() answer
  // with it from then on.
  void SetDesktop(int w, int h) override {
    width = w;
    height = h;
    record(QString("SetDesktop %1x%2").arg(w).arg(h));
  }
  void SetFrame(const TMRTCFrameRef& frame) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    lastFrame = frame;
    // A null frame replaces lastFrame but is not counted, so frames is the number of real pictures
    // received.
    if (frame) ++frames;
  }
  void SetScreenResolutions(const TMRTCScreenResolutions& list) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    resolutions = list;
    // Appended under the lock already held, so the list and its record appear together. The record
    // has only the count; the entries are in resolutions.
    calls << QString("SetScreenResolutions %1").arg(list.size());
  }
  void DisconnectedByTheHost(TReasonsToDisconnect reason) override {
    // Indexed by the numeric value of the reason, so the order here must follow the declaration of
    // TReasonsToDisconnect, and a new reason needs its entry here too.
    static const ViewerStatus map[] = {ViewerStatus::DisconnectedToUpdate, ViewerStatus::DisconnectedToRestart,
                                       ViewerStatus::DisconnectedByHost, ViewerStatus::DisconnectedToInstallService,
                                       ViewerStatus::DisconnectedToChangeDisplaySettings,
                                       ViewerStatus::DisconnectedToRestartSystem};
    SetStatus(map[int(reason)]);
  }
  void ConnectionFailed() override { SetStatus(ViewerStatus::ConnectionFailed); }
  void DoChangeMonitorResolution(int w, int h) override { record(QString("OnChangeMonitorResolution %1x%2").arg(w).arg(h)); }
  void DoReceiveMonitorsInfo(int n, int a) override { record(QString("OnReceiveMonitorsInfo %1 %2").arg(n).arg(a)); }
  // The names are joined with commas: a and b give "SetFileList a,b", and an empty list leaves the
  // word with a trailing space.
  void SetFileList(const QStringList& l) override { record("SetFileList " + l.join(",")); }
  void RemovedFile(const QString& p) override { record("RemovedFile " + p); }
  void RemovedFiles(const QStringList& l) override { record("RemovedFiles " + l.join(",")); }
  void AddDirectoryToFileBrowser(const QString& p) override { record("AddDirectoryToFileBrowser " + p); }
  void SendPathToForm(const QString& p) override { record("SendPathToForm " + p); }

 private:
  QString id_;
};

// One session component on a real client over the fake engine.
class SessionFixture {
 public:
  static constexpr int32_t kVersion = 40600001;

  SessionFixture() {
    client = std::make_unique<TWebRtcClientVcl>();
    client->SetActive(true);
    display = std::make_shared<TFakeDisplayBackend>();
    // The second monitor begins at x 1920, where the first ends, so together they span 3200
    // pixels.
    display->setMonitors({{"DP-1", QRect(0, 0, 1920, 1080), true}, {"DP-2", QRect(1920, 0, 1280, 1024), false}});
    // Two of the three modes share the size 1920x1080 and differ only in the third value, which
    // makes two distinct sizes.
    display->setModes("DP-1", {{1920, 1080, 60, 24}, {1920, 1080, 75, 24}, {1280, 720, 60, 24}});
    display->setModes("DP-2", {{1280, 1024, 60, 24}, {1024, 768, 60, 24}});
    control = std::make_unique<TMRTCDesktopControl>();
    control->SetDisplayBackend(display);
    control->SetClientWebRTC(client.get());
    control->SetID("111111111");
  }
  // The session component was given a bare pointer to the client, so it goes first. The engine is
  // a member and outlives this body, so it is still there while the client shuts down.
  ~SessionFixture() {
    control.reset();
    client.reset();
  }

  static TPeerValues values(bool viewOnly = false, bool files = true, bool clipboard = true,
                            int32_t version = kVersion, const QString& device = "PC") {
    TPeerValues v;
    v.Device = device;
    v.FullRemoteVersion = version;
    v.AllowOnlyWieving = viewOnly;
    v.ShareFiles = files;
    v.ShareClipboard = clipboard;
    return v;
  }

  // A controller of this host: registered and with a peer.
  TPeerRef addController(const QString& id, const TPeerValues& v = values()) {
    // Device and version come from the same values as the peer below, so the registration and the
    // peer agree.
    control->AddControl(TControlConnected(id, "", "", "", "", "", "", v.Device, v.FullRemoteVersion));
    return client->AddPeer(id, client->FindEndPoint(), true, v);
  }
  // A host of this controller: a peer and a viewer.
  TPeerRef addHost(const QString& id, std::shared_ptr<FakeWinViewer>* viewerOut = nullptr,
                   const TPeerValues& v = values()) {
    TPeerRef peer = client->AddPeer(id, client->FindEndPoint(), false, v);
    auto viewer = std::make_shared<FakeWinViewer>(id);
    control->AddDViewer(id, viewer);
    // The fixture keeps no reference to the viewer, so a test that wants to read its records has
    // to pass viewerOut.
    if (viewerOut) *viewerOut = viewer;
    return peer;
  }

  // A channel is found by its label, the prefix followed directly by the peer's id, so the id must
  // be the one the peer was added with.
  kovr_handle channel(const char* prefix, const QString& id) {
    return engine.channelByLabel((QString::fromLatin1(prefix) + id).toStdString());
  }
  // What arrived from a peer, through the engine's receive path, handled to the end.
  void receive(const QString& id, const QByteArray& message, const char* prefix = MRTCChannelLabels::kMain) {
    engine.deliver(channel(prefix, id), message);
    // Without this wait a test could check the result while a worker is still handling the
    // message.
    control->WaitForWorkers();
  }
  // The leading "0" marks a text packet: "|AFTP|" is delivered as "0|AFTP|". Callers of receive()
  // put the type byte in themselves.
  void receiveText(const QString& id, const QString& text) { receive(id, "0" + text.toUtf8()); }
  // Texts this side sent to a peer on its main channel.
  QStringList sentTexts(const QString& id) {
    QStringList out;
    for (const auto& s : engine.sentOn(channel(MRTCChannelLabels::kMain, id)))
      if (s.bytes.startsWith('0')) out << QString::fromUtf8(s.bytes.mid(1));
    return out;
  }
  // Matches on the first byte and returns the rest undecoded, so binary payloads stay intact,
  // unlike in sentTexts().
  QList<QByteArray> sentPackets(const QString& id, char type, const char* prefix = MRTCChannelLabels::kMain) {
    QList<QByteArray> out;
    for (const auto& s : engine.sentOn(channel(prefix, id)))
      if (s.bytes.startsWith(type)) out << s.bytes.mid(1);
    return out;
  }
  // Forgets the packets of all peers and channels, not just one. The engine's lock is held because
  // other threads may be sending.
  void clearSent() {
    std::lock_guard<std::recursive_mutex> g(engine.lock);
    engine.sent.clear();
  }

  // Declared first, so it is built before the client and destroyed after it.
  FakeKovrEngine engine;
  std::unique_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<TFakeDisplayBackend> display;
  std::unique_ptr<TMRTCDesktopControl> control;
};
