// TPeer over the fake engine: creation order, channel labels and priorities, the ICE
// state mapping, remote-opened channels, frames as shared buffers, and callbacks that
// arrive after the peer is gone.

#include "engine/core/peer.h"
#include "foundation/clock.h"
#include "tests/engine/core/fake_kovr_engine.h"
#include "tests/engine/core/recording_webrtc_client.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Peers are made against the fake engine, which exists before SetUp binds it. A peer held in a
// test body is released before TearDown runs, so its closing calls still find the library bound.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override { BindEngineLibrary(); }
  // Also runs after a failed assertion has left a test early, so a frozen clock can't spread to
  // the next test.
  void TearDown() override {
    MorvaneClock::resetForTesting();
    UnbindEngineLibrary();
  }
  // The id 987654321 comes back in channel labels and client calls, and the tests compare it
  // literally. The peer gets a plain pointer to the client, which the fixture keeps alive.
  TPeerRef create() { return TPeer::Create(&client, "987654321", 3, "PC", TPeerType::TPType_Control); }
  FakeKovrEngine engine;
  RecordingWebrtcClient client;
};

TEST_F(PeerTest, CreationMakesConnectionThenChannelsThenReportsConnectingWhileStillNew) {
  // Starts with a value the peer must not report, so a handler that never runs fails the check
  // below.
  TPeerConnectionStatus statusInHandler = TPeerConnectionStatus::pcCLOSED;
  // Runs inside create(), before the variable peer has been assigned, so it must use the peer
  // passed to it.
  client.onStatus = [&](const TPeerRef& p, TWebrtcState) { statusInHandler = p->ConnectionStatus(); };
  TPeerRef peer = create();
  QStringList ops;
  for (const auto& c : client.received()) ops << c.op;
  EXPECT_EQ(ops, QStringList({"CreatePeerConnection", "AttachLocalStream", "StatusChanged"}));
  EXPECT_EQ(client.received().back().state, TWebrtcState::CONNECTING);
  EXPECT_EQ(statusInHandler, TPeerConnectionStatus::pcNEW);
  // filter() keeps the order of the calls, so this checks the sequence of the three channels as
  // well as their labels.
  EXPECT_EQ(engine.calls.filter("rtc_create_datachannel"),
            QStringList({"rtc_create_datachannel:DataChannel_987654321:3",
                         "rtc_create_datachannel:DataChannelDE_987654321:3",
                         "rtc_create_datachannel:DataChannelFB_987654321:0"}));
  for (auto& [h, c] : engine.channels) EXPECT_EQ(c.ordered, 1) << c.label;
  EXPECT_EQ(peer->FullversionRemote(), 0);
  EXPECT_TRUE(peer->ShareClipboard());
  EXPECT_TRUE(peer->ShareFiles());
  EXPECT_FALSE(peer->OnlyWieving());
  EXPECT_EQ(peer->EndPoint(), 3);
  EXPECT_EQ(peer->Device(), "PC");
}

struct IceCase {
  int32_t engineState;
  // Without a value, the client must not be called at all for this engine state.
  std::optional<TWebrtcState> expected;
};

TEST_F(PeerTest, EngineIceStatesMapToClientStatesAndUnknownOnesAreIgnored) {
  const IceCase cases[] = {
      {0, TWebrtcState::RNEW},      {1, TWebrtcState::CHECKING},     {2, TWebrtcState::CONNECTED},
      {3, TWebrtcState::COMPLETED}, {4, TWebrtcState::FAILED},       {5, TWebrtcState::DISCONNECTED},
      {6, TWebrtcState::CLOSED},    {7, TWebrtcState::MAX},          {8, std::nullopt},
      {-1, std::nullopt},           {1000, std::nullopt},
  };
  TPeerRef peer = create();
  // The test plays the engine: it takes the callbacks registered for this connection and invokes
  // them with the argument stored beside them.
  const PeerConnectionCallback cb = engine.connectionCallback(peer->Pc());
  for (const IceCase& c : cases) {
    SCOPED_TRACE(c.engineState);
    // Creating the peer and the previous cases have left calls behind. Only those caused by this
    // state may be counted.
    client.calls.clear();
    cb.icestate_changed(cb.arg, c.engineState);
    const auto calls = client.received();
    if (!c.expected) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // An assertion rather than an expectation, because calls[0] below must not be read from an
    // empty list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].state, *c.expected);
  }
}

TEST(PeerStatus, CompletedCountsAsConnected) {
  EXPECT_TRUE(PeerStatusIsConnected(TPeerConnectionStatus::pcCONNECTED));
  EXPECT_TRUE(PeerStatusIsConnected(TPeerConnectionStatus::pcCOMPLETED));
  EXPECT_FALSE(PeerStatusIsConnected(TPeerConnectionStatus::pcCHECKING));
  EXPECT_EQ(PeerStatusFromWebrtcState(TWebrtcState::COMPLETED), TPeerConnectionStatus::pcCOMPLETED);
  EXPECT_EQ(PeerStatusFromWebrtcState(TWebrtcState::RNEW), TPeerConnectionStatus::pcNEW);
  // MAX is passed on to the client as a state, yet it has no connection status of its own.
  EXPECT_EQ(PeerStatusFromWebrtcState(TWebrtcState::MAX), std::nullopt);
  for (auto s : {TPeerConnectionStatus::pcCLOSED, TPeerConnectionStatus::pcDISCONNECTED, TPeerConnectionStatus::pcFAILED})
    EXPECT_TRUE(PeerStatusRefusesSend(s));
  EXPECT_FALSE(PeerStatusRefusesSend(TPeerConnectionStatus::pcCOMPLETED));
}

TEST_F(PeerTest, ExtraChannelLabelsOfOneMillisecondNeverCollide) {
  // With the clock standing still all 200 labels carry the same time, so they must differ in their
  // other characters.
  const QDateTime frozen(QDate(2026, 12, 17), QTime(10, 35, 1, 234));
  MorvaneClock::setForTesting([frozen] { return frozen; });
  TPeerRef peer = create();
  std::set<QString> labels;
  std::set<kovr_handle> handles;
  for (int i = 0; i < 200; ++i) {
    QString label;
    handles.insert(peer->CreateDataChannelOrdered(label, TMRTCDataChannelPriority::DCP_kVeryLow));
    // One character from the alphabet, 14 digits of date and time, and three more make 18. The
    // time part starts at index 1, which is why mid(1, 14) reads 20261217103501 below.
    EXPECT_EQ(label.size(), 18) << label.toStdString();
    EXPECT_TRUE(QString(MRTCChannelLabels::kExtraAlphabet).contains(label[0]));
    labels.insert(label);
  }
  EXPECT_EQ(labels.size(), 200u);
  EXPECT_EQ(handles.size(), 200u);
  EXPECT_EQ(labels.begin()->mid(1, 14), "20261217103501");
  EXPECT_EQ(peer->FileTransferDataChannels().size(), 200);
}

TEST_F(PeerTest, ClosedExtraChannelLeavesTheList) {
  TPeerRef peer = create();
  QString a, b;
  const kovr_handle first = peer->CreateDataChannelOrdered(a, TMRTCDataChannelPriority::DPC_kLow);
  const kovr_handle second = peer->CreateDataChannelOrdered(b, TMRTCDataChannelPriority::DCP_kVeryLow);
  // DPC_kLow has to arrive at the engine as the number 1.
  EXPECT_EQ(engine.channels[first].priority, 1);
  // Closing has two effects: the engine channel is closed and the handle leaves the peer's list.
  // The second channel must be touched by neither.
  peer->CloseDataChannel(first);
  EXPECT_TRUE(engine.channels[first].closed);
  EXPECT_EQ(peer->FileTransferDataChannels(), QList<kovr_handle>({second}));
}

TEST_F(PeerTest, RemoteOpenedChannelsAreObservedAndAllKeepDelivering) {
  TPeerRef peer = create();
  const kovr_handle first = engine.openRemoteChannel(peer->Pc(), "DataChannel_111");
  // ReceiveChannel names the channel opened last, so it moves on with the second one. The first
  // must nevertheless stay observed, which the deliveries below check.
  EXPECT_EQ(peer->ReceiveChannel(), first);
  const kovr_handle second = engine.openRemoteChannel(peer->Pc(), "DataChannelDE_111");
  EXPECT_EQ(peer->ReceiveChannel(), second);
  client.calls.clear();
  // The number before the first bar selects the client method: 0 leads to ReceiveData and 3 to
  // ReceiveDesktopEvent.
  engine.deliver(first, "0|a|");
  engine.deliver(second, "3|b|");
  const auto calls = client.received();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "ReceiveData");
  EXPECT_EQ(calls[1].op, "ReceiveDesktopEvent");
}

TEST_F(PeerTest, RemoteFramesAreSharedCopiesThatOutliveTheEngineBuffer) {
  TPeerRef peer = create();
  const VideoRendererCallback renderer = peer->RemoteRenderer();
  // 2x2 pixels of four bytes, filled with one value so that a single byte tells which frame is
  // being looked at.
  std::vector<uint8_t> buffer(2 * 2 * 4, 0x11);
  renderer.render_frame(renderer.arg, buffer.data(), 2, 2);
  // Held across the next frame. The old pixels must stay at 0x11 while the peer already shows
  // 0x22.
  const TMRTCFrameRef held = peer->Frame();
  ASSERT_TRUE(held && held->isValid());
  std::fill(buffer.begin(), buffer.end(), 0x22);  // the engine reuses its buffer
  renderer.render_frame(renderer.arg, buffer.data(), 2, 2);
  EXPECT_EQ(uchar(held->bgra[0]), 0x11);
  EXPECT_EQ(uchar(peer->Frame()->bgra[0]), 0x22);
  const auto calls = client.received();
  EXPECT_EQ(calls.back().op, "DoRenderFrame");
  EXPECT_EQ(calls.back().text, "987654321");
  // A null buffer and a zero width are both dropped before the client hears of them, so the number
  // of calls stays as it was.
  renderer.render_frame(renderer.arg, nullptr, 2, 2);  // nothing to copy: ignored
  renderer.render_frame(renderer.arg, buffer.data(), 0, 2);
  EXPECT_EQ(client.received().size(), calls.size());
}

TEST_F(PeerTest, ReleasedPeerClosesItsConnection) {
  // A peer the client never registered (or dropped) must not leave its connection, with
  // callbacks into freed memory, inside the engine.
  TPeerRef peer = create();
  // The handle is copied first, because the peer can't be asked after the reset.
  const kovr_handle pc = peer->Pc();
  // Drops the test's only reference. The connection closes here only if nothing else, the engine
  // callbacks included, keeps the peer alive.
  peer.reset();
  EXPECT_TRUE(engine.connections[pc].closed);
}

TEST_F(PeerTest, ConnectionIsClosedOnceAndRemovedStreamAsksTheClientToRemoveThePeer) {
  TPeerRef peer = create();
  peer->ClosePeerConnection();
  peer->ClosePeerConnection();
  peer.reset();
  // Two explicit closes and the destructor add up to one engine call. This is counted before the
  // second peer is created, whose closing would add another.
  EXPECT_EQ(engine.calls.filter("rtc_close").size(), 1);
  TPeerRef second = create();
  const PeerConnectionCallback cb = engine.connectionCallback(second->Pc());
  // A removed stream makes the peer ask its client to drop it, by id. This client merely records
  // the request, so the peer stays valid here.
  cb.remove_stream(cb.arg, 1);
  EXPECT_EQ(client.received().back().op, "RemovePeer");
  EXPECT_EQ(client.received().back().text, "987654321");
}

TEST_F(PeerTest, LongClipboardCacheIsBounded) {
  // Time stands still: the pieces belong to one text however slow the machine is.
  const QDateTime frozen = QDateTime::currentDateTime();
  MorvaneClock::setForTesting([frozen] { return frozen; });
  TPeerRef peer = create();
  QString whole;
  EXPECT_TRUE(peer->AppendClipboardCache("ab", whole));
  EXPECT_EQ(whole, "ab");
  // A QString takes two bytes per character, so this text alone is about as large as the limit,
  // and the cached "ab" takes it over.
  const QString huge(MRTCFraming::kClipboardCacheMaxBytes / 2, QChar('x'));
  // Exceeding the limit refuses the piece and also empties the cache, so no truncated text can be
  // continued later.
  EXPECT_FALSE(peer->AppendClipboardCache(huge, whole));
  EXPECT_TRUE(peer->ClipboardCache().isEmpty());
  MorvaneClock::resetForTesting();
}

}  // namespace
