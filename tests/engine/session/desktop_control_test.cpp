// The session component's own machinery over real peers on the fake engine: the
// controller and viewer registries, the peer status handler, the guarded sender and the
// clipboard pieces (with time moved by the test), the cursor thread's passes, restarts
// and ends, and a teardown while traffic still flows.

#include "engine/core/datachannel_framing.h"
#include "engine/core/mrtc_global_vars.h"
#include "tests/engine/session/session_fakes.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& pred) { return testsupport::waitUntil(pred); }

class FakeCursorSource : public ICursorSource {
 public:
  struct State {
    std::mutex lock;
    QPoint position{0, 0};
    TCursorHandle handle = 32512;
    QString standardName = "OCR_NORMAL";
    QImage image;
    int reads = 0;  // one each cursor pass
  };
  explicit FakeCursorSource(std::shared_ptr<State> s) : state_(std::move(s)) {}
  bool readCursor(TCursorSnapshot& out) override {
    std::lock_guard<std::mutex> g(state_->lock);
    ++state_->reads;
    out.showing = true;
    out.handle = state_->handle;
    out.position = state_->position;
    out.standardName = state_->standardName;
    out.iconInfo.hbmColor = state_->image;
    out.iconInfo.xHotspot = 3;
    out.iconInfo.yHotspot = 4;
    return true;
  }

 private:
  std::shared_ptr<State> state_;
};

class Component : public ::testing::Test, public SessionFixture {
 public:
  void SetUp() override {
    control->Connect();
    cursor = std::make_shared<FakeCursorSource::State>();
    auto shared = cursor;
    control->SetCursorSourceFactory([shared] { return std::make_unique<FakeCursorSource>(shared); });
    control->OnDeleteControl = [this](const QString& id) {
      std::lock_guard<std::mutex> g(lock);
      deleted << id;
    };
  }
  void moveCursor(QPoint to) {
    std::lock_guard<std::mutex> g(cursor->lock);
    cursor->position = to;
  }
  int cursorReads() {
    std::lock_guard<std::mutex> g(cursor->lock);
    return cursor->reads;
  }
  // Whether the cursor thread went through `passes` whole passes from now on: a pass reads
  // the cursor first, so the pass after the next read has begun only once the one before
  // it has ended. What such a pass did not send, it will not send later.
  bool cursorPassesDone(int passes) {
    const int from = cursorReads();
    return waitFor([&] { return cursorReads() > from + passes; });
  }
  QStringList deletedIds() {
    std::lock_guard<std::mutex> g(lock);
    return deleted;
  }
  QStringList mouseTexts(const QString& id) {
    QStringList out;
    for (const QString& t : sentTexts(id))
      if (t.startsWith("|Mouse|Position|")) out << t;
    return out;
  }

  std::shared_ptr<FakeCursorSource::State> cursor;
  std::mutex lock;
  QStringList deleted;
};

// ---- registries and status --------------------------------------------------------------

TEST_F(Component, ControllerIsRegisteredOnceAndAnnouncedOnce) {
  int added = 0;
  control->OnAddControl = [&](const TControlConnected&) { ++added; };
  const TControlConnected cc("c1", "1.2.3.4", "10.0.0.2", "pc", "desk", "org", "4.6.0.1", "PC", kVersion);
  control->AddControl(cc);
  control->AddControl(cc);
  EXPECT_EQ(control->ControlIds(), QStringList({"c1"}));
  EXPECT_EQ(added, 1);
}

TEST_F(Component, ControllerAddedOnTheUserInterfaceThreadIsAnnouncedThereLater) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name};
  QCoreApplication app(argc, argv);
  std::atomic<int> added{0};
  std::atomic<bool> onGuiThread{false};
  control->OnAddControl = [&](const TControlConnected&) {
    onGuiThread = QThread::currentThread() == app.thread();
    ++added;
  };
  control->AddControl(TControlConnected("c2", "", "", "", "", "", "", "PC", kVersion));
  EXPECT_EQ(added.load(), 0) << "the announcement needs this thread's event loop";
  ASSERT_TRUE(waitFor([&] { return added.load() == 1; }));
  EXPECT_TRUE(onGuiThread.load());
  EXPECT_EQ(control->ControlIds(), QStringList({"c2"}));
  control.reset();  // torn down while the application object still exists
}

TEST_F(Component, StatusChangesMapToPeerAndViewerStates) {
  struct Row {
    TWebrtcState state;
    const char* device;
    bool session0;
    TPeerConnectionStatus peerStatus;
    ViewerStatus viewerStatus;
  };
  const Row rows[] = {
      {TWebrtcState::CHECKING, "PC", false, TPeerConnectionStatus::pcCHECKING, ViewerStatus::Connected},
      {TWebrtcState::COMPLETED, "PC", false, TPeerConnectionStatus::pcCOMPLETED, ViewerStatus::Connected},
      {TWebrtcState::DISCONNECTED, "PC", false, TPeerConnectionStatus::pcDISCONNECTED, ViewerStatus::Connected},
      {TWebrtcState::CLOSED, "PC", false, TPeerConnectionStatus::pcCLOSED, ViewerStatus::Connected},
      {TWebrtcState::DISCONNECTED, "AND", false, TPeerConnectionStatus::pcDISCONNECTED, ViewerStatus::DisconnectedByHost},
      {TWebrtcState::CLOSED, "IOS", false, TPeerConnectionStatus::pcCLOSED, ViewerStatus::DisconnectedByHost},
      {TWebrtcState::FAILED, "PC", false, TPeerConnectionStatus::pcFAILED, ViewerStatus::ConnectionFailed},
      {TWebrtcState::FAILED, "AND", false, TPeerConnectionStatus::pcFAILED, ViewerStatus::ConnectionFailed},
      {TWebrtcState::FAILED, "AND", true, TPeerConnectionStatus::pcFAILED, ViewerStatus::DisconnectedByHost},
      {TWebrtcState::RNEW, "AND", false, TPeerConnectionStatus::pcNEW, ViewerStatus::Connected},
  };
  int n = 0;
  QList<TPeerConnectionStatus> reported;
  control->OnPeerConnectionStatusChange = [&](const QString&, TPeerConnectionStatus s) { reported << s; };
  for (const Row& row : rows) {
    const QString id = QString("h%1").arg(n++);
    std::shared_ptr<FakeWinViewer> viewer;
    TPeerValues v = values(false, true, true, kVersion, row.device);
    v.isSession0 = row.session0;
    const TPeerRef peer = addHost(id, &viewer, v);
    viewer->SetPeer(nullptr);
    viewer->SetStatus(ViewerStatus::Connected);
    reported.clear();
    control->ClientWebRTCOnStatusChanged(peer, row.state);
    EXPECT_EQ(peer->ConnectionStatus(), row.peerStatus) << id.toStdString();
    EXPECT_EQ(viewer->Status(), row.viewerStatus) << id.toStdString();
    EXPECT_EQ(reported, QList<TPeerConnectionStatus>({row.peerStatus})) << id.toStdString();
    EXPECT_EQ(viewer->Peer(), peer) << "a viewer without a peer is given it";
  }
}

// A host's close word and the end of its connection come from the engine in that order; the
// word waits in the peer's queue (here behind a handler that takes its time), and the end must
// wait behind it: a viewer told of the end first takes the host's goodbye for a lost connection.
TEST_F(Component, PeersEndWaitsForTheWordsItSentBeforeIt) {
  std::shared_ptr<FakeWinViewer> viewer;
  const TPeerRef peer = addHost("h1", &viewer);
  viewer->SetStatus(ViewerStatus::Connected);
  std::mutex m;
  std::condition_variable cv;
  bool release = false, busy = false;
  control->OnReceiveRigths = [&](const TPeerRef&, bool, bool) {
    std::unique_lock<std::mutex> g(m);
    busy = true;
    cv.notify_all();
    cv.wait_for(g, std::chrono::seconds(10), [&] { return release; });
  };
  std::mutex seenLock;
  QList<ViewerStatus> viewerAtEnd;
  control->OnPeerConnectionStatusChange = [&](const QString&, TPeerConnectionStatus s) {
    if (s != TPeerConnectionStatus::pcCLOSED) return;
    std::lock_guard<std::mutex> g(seenLock);
    viewerAtEnd << viewer->Status();
  };
  engine.deliver(channel(MRTCChannelLabels::kMain, "h1"), "0|CORIGHTS|0|1|");
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return busy; })) << "the rights never arrived";
  }
  engine.deliver(channel(MRTCChannelLabels::kMain, "h1"), "0|CClose|");
  const PeerConnectionCallback cb = engine.connectionCallback(peer->Pc());
  cb.icestate_changed(cb.arg, KOVR_ICE_CLOSED);
  {
    std::lock_guard<std::mutex> g(seenLock);
    EXPECT_TRUE(viewerAtEnd.isEmpty()) << "the end overtook the close word still queued";
  }
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  control->WaitForWorkers();
  std::lock_guard<std::mutex> g(seenLock);
  EXPECT_EQ(viewerAtEnd, QList<ViewerStatus>({ViewerStatus::DisconnectedByHost}));
  EXPECT_EQ(peer->ConnectionStatus(), TPeerConnectionStatus::pcCLOSED);
}

TEST_F(Component, ViewerRegistryClosingAndReconnecting) {
  std::shared_ptr<FakeWinViewer> a, b;
  std::weak_ptr<TPeer> peerA = addHost("ha", &a);
  addHost("hb", &b);
  EXPECT_FALSE(control->AddDViewer("ha", std::make_shared<FakeWinViewer>("ha")));
  EXPECT_EQ(control->getViewer("ha"), a);
  EXPECT_EQ(a->control, control.get());

  control->Disconnect();
  EXPECT_EQ(control->getViewersCount(), 2);
  EXPECT_EQ(a->Status(), ViewerStatus::AutoConnectionFailed);
  EXPECT_EQ(b->Status(), ViewerStatus::AutoConnectionFailed);

  // Closing a viewer's call tells the host, hands the viewer back and lets the peer go.
  const auto back = control->CloseViewerCall("ha", true);
  EXPECT_EQ(back, a);
  EXPECT_EQ(control->getViewer("ha"), nullptr);
  EXPECT_TRUE(peerA.expired());
  // Without a peer the viewer still comes back.
  client->CloseCall("hb");
  EXPECT_EQ(control->CloseViewerCall("hb", true), b);

  // A reset keeps the viewer and leaves it without a peer until the next one comes.
  std::shared_ptr<FakeWinViewer> c;
  const TPeerRef peerC = addHost("hc", &c);
  c->SetPeer(peerC);
  clearSent();
  const kovr_handle mainC = channel(MRTCChannelLabels::kMain, "hc");
  EXPECT_TRUE(control->ResetCalltoReconnect("hc", true));
  EXPECT_EQ(engine.sentOn(mainC).size(), 1u);
  EXPECT_EQ(c->Peer(), nullptr);
  EXPECT_EQ(control->getViewer("hc"), c);

  control->Connect();
  EXPECT_EQ(control->getViewersCount(), 0);
}

TEST_F(Component, ClosingAnUnknownControllerStillClosesTheCall) {
  addController("c1");
  const TPeerRef other = client->AddPeer("loose", client->FindEndPoint(), true, values());
  control->ReqCloseCall("loose");
  EXPECT_EQ(control->GetPeer("loose"), nullptr);
  EXPECT_FALSE(control->ControlIsDisconnected("c1"));
}

TEST_F(Component, ConnectionDateHasMinutesOnly) {
  FakeSessionClock clock;
  MorvaneClock::setForTesting([] { return QDateTime(QDate(2024, 3, 9), QTime(14, 5, 59)); });
  const TControlConnected cc("c", "", "", "", "", "", "", "PC", 1);
  EXPECT_EQ(cc.Connection_date(), "202403091405");
  EXPECT_EQ(cc.Connection_date_Formatted(), "09/03/2024 14:05");
  EXPECT_EQ(cc.Status_on_interface(), ControlStatusOnInterface::SCConnected);
}

// ---- the guarded sender and clipboard pieces ----------------------------------------------

TEST_F(Component, GuardedSendRetriesUntilTakenOrTimedOut) {
  FakeSessionClock clock;
  const TPeerRef peer = addController("c1");
  kovr_handle none = 0;
  // Refused peers and unknown ones fail at once.
  peer->SetConnectionStatus(TPeerConnectionStatus::pcDISCONNECTED);
  EXPECT_FALSE(control->SecureSendText("c1", "|x|"));
  EXPECT_FALSE(control->SecureSendText("nobody", "|x|"));
  EXPECT_EQ(clock.sleeps(), 0);
  peer->SetConnectionStatus(TPeerConnectionStatus::pcCONNECTING);
  // Refused three times, then taken.
  engine.sendAccepts = false;
  clock.onSleep = [this](int n) {
    if (n == 3) engine.sendAccepts = true;
  };
  EXPECT_TRUE(control->SecureSendText("c1", "|x|"));
  EXPECT_EQ(clock.sleeps(), 3);
  // Never taken: false once the time is up.
  clock.onSleep = nullptr;
  engine.sendAccepts = false;
  const qint64 start = clock.elapsedMs();
  EXPECT_FALSE(control->SecureSendText("c1", "|x|"));
  EXPECT_GT(clock.elapsedMs() - start, 3000);
  EXPECT_LE(clock.elapsedMs() - start, 3050);
  engine.sendAccepts = true;
  // Clipboard text in one packet is cut at 63000 bytes.
  clearSent();
  EXPECT_TRUE(control->SecureSendPackToPeer("c1", TPackType::PkT_CLipTXT, QString(), none, false,
                                            QByteArray(63001, 'a'), 3000));
  const auto clip = sentPackets("c1", MRTCFraming::kTypeClipboard);
  ASSERT_EQ(clip.size(), 1);
  EXPECT_EQ(clip[0].size(), 1 + 63000);
}

TEST_F(Component, FileChunkChannelOfAFailedAttemptIsClosed) {
  FakeSessionClock clock;
  addController("c1");
  engine.sendAccepts = false;
  clock.onSleep = [this](int n) {
    if (n == 1) engine.sendAccepts = true;
  };
  const size_t before = engine.channels.size();
  kovr_handle channel = 0;
  EXPECT_TRUE(control->SecureSendPackToPeer("c1", TPackType::PkT_FileChunk, QString(), channel, true, "CHUNK", 3000));
  ASSERT_EQ(engine.channels.size(), before + 2);
  int open = 0, closed = 0;
  for (const auto& [h, c] : engine.channels)
    if (c.label.size() == 18) (c.closed ? closed : open) += 1;
  EXPECT_EQ(open, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(engine.channels.at(channel).closed);
}

TEST_F(Component, ClipboardPiecesAndAnAbandonedTextNeverMix) {
  FakeSessionClock clock;
  addController("c1");
  // 126002 bytes: two full pieces and a last one of one UTF-16 unit.
  EXPECT_TRUE(control->SecureSendClipboardToPeer("c1", QByteArray(126002, 'x'), 3000));
  const auto pieces = sentPackets("c1", MRTCFraming::kTypeClipboardPiece);
  ASSERT_EQ(pieces.size(), 3);
  EXPECT_EQ(pieces[0].mid(1, 1), "C");
  EXPECT_EQ(pieces[1].mid(1, 1), "C");
  EXPECT_EQ(pieces[2].mid(1, 1), "E");
  EXPECT_EQ(pieces[2].size(), 3 + 2);
  EXPECT_FALSE(control->SecureSendClipboardToPeer("c1", QByteArray(), 3000));

  // A text given up after its first piece: the next one waits until the receiver will
  // take its first piece as the start of a new text.
  engine.sendAccepts = false;
  EXPECT_FALSE(control->SecureSendClipboardToPeer("c1", QByteArray(63000 * 2, 'y'), 3000));
  engine.sendAccepts = true;
  const qint64 abandonedAt = clock.elapsedMs();
  EXPECT_TRUE(control->SecureSendClipboardToPeer("c1", QByteArray(4, 'z'), 3000));
  EXPECT_GT(clock.elapsedMs() - abandonedAt, MRTCFraming::kClipboardPieceGapMs);
}

TEST_F(Component, ReceiverStartsANewTextAfterAPieceGap) {
  FakeSessionClock clock;
  std::shared_ptr<FakeWinViewer> viewer;
  addHost("h1", &viewer);
  QStringList texts;
  control->OnReceiveClipboard = [&](const TPeerRef&, const QString&, const QString& t) { texts << t; };
  const auto piece = [](const QString& t, bool last) { return MRTCFraming::BuildClipboardPiece(MRTCFraming::ToUtf16LE(t), last); };
  receive("h1", piece("ab", false));
  receive("h1", piece("cd", true));
  EXPECT_EQ(texts.last(), "abcd");
  receive("h1", piece("lost", false));  // its sender gives up here
  clock.advance(MRTCFraming::kClipboardPieceGapMs + 1);
  receive("h1", piece("new", true));
  EXPECT_EQ(texts.last(), "new");
}

// ---- the cursor thread ------------------------------------------------------------------------

TEST_F(Component, CursorGoesToEveryControllerRelativeToTheStreamedMonitorAndOnlyWhenItMoves) {
  addController("c1");
  addController("c2");
  moveCursor(QPoint(2000, 300));
  control->StartStreaming(1);
  const QString prefix = "|Mouse|Position|80|300|OCR_NORMAL|GUI|0|0|";
  ASSERT_TRUE(waitFor([&] { return !mouseTexts("c1").isEmpty() && !mouseTexts("c2").isEmpty(); }));
  EXPECT_TRUE(mouseTexts("c1").first().startsWith(prefix)) << mouseTexts("c1").first().toStdString();
  EXPECT_TRUE(mouseTexts("c2").first().startsWith(prefix));
  EXPECT_EQ(control->TranslateCoordinatesOnActiveMonitor(80, 300), QPoint(2000, 300));
  // A still cursor costs nothing.
  clearSent();
  ASSERT_TRUE(cursorPassesDone(2));
  EXPECT_TRUE(mouseTexts("c1").isEmpty());
  moveCursor(QPoint(2010, 301));
  ASSERT_TRUE(waitFor([&] { return !mouseTexts("c1").isEmpty(); }));
  EXPECT_TRUE(mouseTexts("c1").first().startsWith("|Mouse|Position|90|301|"));
}

TEST_F(Component, CustomCursorImageGoesOncePerControllerAndChange) {
  {
    std::lock_guard<std::mutex> g(cursor->lock);
    cursor->standardName.clear();
    cursor->handle = 777;
    cursor->image = QImage(8, 8, QImage::Format_ARGB32);
    cursor->image.fill(Qt::red);
  }
  addController("c1");
  control->StartStreaming(0);
  ASSERT_TRUE(waitFor([&] { return !mouseTexts("c1").isEmpty(); }));
  const auto icons = sentPackets("c1", MRTCFraming::kTypeIcon);
  ASSERT_EQ(icons.size(), 1);
  EXPECT_TRUE(icons[0].startsWith("CUSTOM0304"));
  moveCursor(QPoint(5, 5));
  ASSERT_TRUE(waitFor([&] { return mouseTexts("c1").size() >= 2; }));
  EXPECT_EQ(sentPackets("c1", MRTCFraming::kTypeIcon).size(), 1);
  // A controller that comes later gets the image on the cursor's next move.
  addController("c2");
  moveCursor(QPoint(6, 6));
  ASSERT_TRUE(waitFor([&] { return !mouseTexts("c2").isEmpty(); }));
  EXPECT_EQ(sentPackets("c2", MRTCFraming::kTypeIcon).size(), 1);
}

TEST_F(Component, ControllerWhosePeerNeverCameIsDroppedEvenWithAStillCursor) {
  FakeSessionClock clock;
  addController("c1");
  control->AddControl(TControlConnected("ghost", "", "", "", "", "", "", "PC", kVersion));
  control->StartStreaming(0);
  ASSERT_TRUE(cursorPassesDone(2));
  EXPECT_TRUE(deletedIds().isEmpty());
  EXPECT_TRUE(control->ControlIds().contains("ghost"));
  clock.advance(6000);
  ASSERT_TRUE(waitFor([&] { return deletedIds() == QStringList({"ghost"}); }));
  EXPECT_EQ(control->ControlIds(), QStringList({"c1"}));
  EXPECT_TRUE(control->InStreaming());
}

TEST_F(Component, LastControllerGoneStopsTheStream) {
  std::atomic<int> stopped{0};
  control->OnStopStreaming = [&](int) { ++stopped; };
  client->CameraId = KOVR_CAMERA_SCREEN;
  std::weak_ptr<TPeer> peer = addController("c1");
  control->StartStreaming(0);
  ASSERT_TRUE(control->InStreaming());
  control->ReqCloseCall("c1");
  ASSERT_TRUE(waitFor([&] { return deletedIds() == QStringList({"c1"}) && stopped.load() == 1; }));
  EXPECT_FALSE(control->InStreaming());
  EXPECT_EQ(control->CursorThread(), nullptr);
  EXPECT_TRUE(control->ControlIds().isEmpty());
  EXPECT_TRUE(waitFor([&] { return peer.expired(); }));
}

TEST_F(Component, ControllerThatStopsTakingTheCursorIsClosed) {
  FakeSessionClock clock;
  addController("c1");
  control->StartStreaming(0);
  ASSERT_TRUE(waitFor([&] { return !mouseTexts("c1").isEmpty(); }));
  engine.sendAccepts = false;
  moveCursor(QPoint(50, 50));
  ASSERT_TRUE(waitFor([&] { return deletedIds() == QStringList({"c1"}); }));
  EXPECT_EQ(control->GetPeer("c1"), nullptr);
}

// A restart leaves one thread serving: the earlier one ends without touching the
// controllers or the new stream.
TEST_F(Component, RestartLeavesExactlyOneCursorThreadServing) {
  std::atomic<int> stopped{0};
  control->OnStopStreaming = [&](int) { ++stopped; };
  addController("c1");
  addController("c2");
  control->StartStreaming(0);
  const TTSendMouseCursorInfo* first = control->CursorThread();
  for (int i = 0; i < 5; ++i) control->RestartStreaming();
  const TTSendMouseCursorInfo* last = control->CursorThread();
  EXPECT_NE(first, last);
  ASSERT_TRUE(waitFor([&] { return control->RetiredCursorThreadsRunning() == 0; }));
  EXPECT_TRUE(control->InStreaming());
  EXPECT_EQ(control->ControlIds().size(), 2);
  EXPECT_EQ(stopped.load(), 5);
  EXPECT_TRUE(deletedIds().isEmpty());
  // The new thread's first pass sends where the cursor is now; what it sent is out of the way
  // before the count starts.
  ASSERT_TRUE(cursorPassesDone(2));
  clearSent();
  moveCursor(QPoint(9, 9));
  ASSERT_TRUE(waitFor([&] { return !mouseTexts("c1").isEmpty(); }));
  ASSERT_TRUE(cursorPassesDone(2));
  EXPECT_EQ(mouseTexts("c1").size(), 1) << "one thread sends the move, once";
}

// Destroying the component while peers still send, the cursor thread runs and workers
// are busy: it answered before it went, nothing answers once it is gone, and the sanitizer
// run (scripts/test) sees no use of it after its end.
TEST_F(Component, TeardownWhileTrafficFlowsIsSafe) {
  addController("c1");
  addController("c2");
  std::shared_ptr<FakeWinViewer> viewer;
  addHost("h1", &viewer);
  control->StartStreaming(0);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread sender([&] {
    // Bounded in count; it normally ends long before, when told to.
    for (int i = 0; !stop.load() && i < 2000000; ++i) {
      engine.deliver(channel(MRTCChannelLabels::kMain, "c1"), "0|RHostInfo|");
      engine.deliver(channel(MRTCChannelLabels::kDesktopEvents, "c2"), "3|Mouse|Move|1|1|0|0|0|0|0");
      engine.deliver(channel(MRTCChannelLabels::kMain, "h1"), "0|Mouse|Position|1|1|OCR_NORMAL|GUI|0|0|0|");
      moveCursor(QPoint(i % 50, i % 40));
      ++rounds;
    }
  });
  const auto answered = [&] {
    for (const QString& text : sentTexts("c1"))
      if (text.startsWith("|IHostInfo|")) return true;
    return false;
  };
  const bool answeredBefore = waitFor(answered) && waitFor([&] { return !mouseTexts("c1").isEmpty(); });
  control.reset();
  clearSent();
  const int roundsAtEnd = rounds.load();
  const bool trafficAfter = waitFor([&] { return rounds.load() >= roundsAtEnd + 200; });
  stop = true;
  sender.join();
  EXPECT_TRUE(answeredBefore) << "the traffic reached the component while it lived";
  EXPECT_TRUE(trafficAfter) << "the peers went on sending after its end";
  EXPECT_FALSE(answered()) << "an answer came from a component that is gone";
  EXPECT_TRUE(mouseTexts("c1").isEmpty()) << "a cursor thread outlived its component";
}

}  // namespace
