// TWebRtcClientVcl over the fake engine: activation, peers and endpoint slots, closing,
// negotiation with rewriting, streaming defaults, clipboard reassembly and statistics.

#include "engine/core/webrtc_client.h"
#include "tests/engine/core/fake_kovr_engine.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs TWebRtcClientVcl against a fake engine that records the calls, descriptions and sources it
// is given. A test builds a client, usually activates it and adds peers, then either calls the
// client or plays the engine's part by firing stored callbacks and delivering channel messages. It
// checks both ends: what reached the client's handlers and what the engine recorded. The fake is a
// fixture member while clients are locals of the test body, so it exists before a client binds to
// it and is still there when the client's destructor closes its connections.
class ClientTest : public ::testing::Test {
 protected:
  FakeKovrEngine engine;
  TPeerValues values(int32_t version = 40600001) {
    TPeerValues v;
    v.Device = "PC";
    v.FullRemoteVersion = version;
    v.Computer_name = "host";
    v.ShareClipboard = true;
    v.AllowOnlyWieving = true;
    v.Guid = "{G}";
    return v;
  }
};

TEST_F(ClientTest, FreshClientHasDefaultsAndInitialisesTheEngine) {
  TWebRtcClientVcl client;
  EXPECT_EQ(client.IceServers().Count(), 0);
  EXPECT_EQ(client.VideoConstraints(), TVideoConstraints());
  EXPECT_TRUE(client.PeerConnectionConstraints().DtlsSrtpKeyAgreement);
  EXPECT_EQ(client.VideoCodec, TVideoCodec::VP8);
  EXPECT_TRUE(client.VideoCallEnabled && client.AudioCallEnabled);
  EXPECT_FALSE(client.Active());
  // Construction alone initialises the engine: the client is still inactive when these calls are
  // already recorded.
  EXPECT_TRUE(engine.calls.contains("rtc_init"));
  EXPECT_TRUE(engine.calls.contains("rtc_set_debug_level:2"));
}

TEST_F(ClientTest, ActivationHandsIceServersAndConstraintsToTheEngine) {
  TWebRtcClientVcl client;
  TIceServers servers;
  servers.Add("turn:127.0.0.1:3478", "user", "secret");
  servers.Add("stun:127.0.0.1:3479", "", "");
  client.SetIceServers(servers);
  TPeerConnectionConstraints pcc;
  // Only this flag differs from the defaults, so in the recorded options audio turns to "false"
  // while the other two stay "true".
  pcc.ReceiveAudio = false;
  client.SetPeerConnectionConstraints(pcc);
  client.SetActive(true);
  ASSERT_EQ(engine.iceServers.size(), 2u);
  EXPECT_EQ(engine.iceServers[0], (std::vector<std::string>{"turn:127.0.0.1:3478", "user", "secret"}));
  EXPECT_EQ(engine.options, (std::vector<std::vector<std::string>>{{"mandatory", "OfferToReceiveAudio", "false"},
                                                                  {"mandatory", "OfferToReceiveVideo", "true"},
                                                                  {"optional", "DtlsSrtpKeyAgreement", "true"}}));
  // A change while active waits for the next activation.
  client.IceServersRef().Add("stun:127.0.0.1:1", "", "");
  // The client's own list now has three servers, but activating an active client hands nothing
  // over, so the engine still holds two.
  client.SetActive(true);
  EXPECT_EQ(engine.iceServers.size(), 2u);
  client.SetActive(false);
  // One factory and one server list are destroyed, although SetActive(true) was called twice.
  EXPECT_EQ(engine.calls.filter("rtc_destroy_factory").size(), 1);
  EXPECT_EQ(engine.calls.filter("rtc_destroy_iceservers").size(), 1);
}

TEST_F(ClientTest, AddPeerCopiesValuesReservesSlotAndRefusesDuplicatesAndBadSlots) {
  TWebRtcClientVcl client;
  client.SetActive(true);
  std::atomic<int> connecting{0};
  // Starts as true so that the check below also fails if the handler never ran.
  bool foundInHandler = true;
  client.OnStatusChanged = [&](const TPeerRef& p, TWebrtcState s) {
    if (s != TWebrtcState::CONNECTING) return;
    ++connecting;
    TPeerRef found;
    foundInHandler = client.GetPeer(p->Id(), found);
  };
  EXPECT_EQ(client.FindEndPoint(), 0);
  // FindEndPoint only looks for a free slot; AddPeer takes it. That is why asking twice still
  // gives slot 0 here, and the next question after the add gives 1.
  TPeerRef peer = client.AddPeer("111", client.FindEndPoint(), true, values());
  ASSERT_TRUE(peer);
  EXPECT_FALSE(foundInHandler) << "the peer is not registered while it reports CONNECTING";
  EXPECT_EQ(peer->PeerType(), TPeerType::TPType_Control);
  EXPECT_EQ(peer->FullversionRemote(), 40600001);
  EXPECT_EQ(peer->Computer_name(), "host");
  EXPECT_TRUE(peer->OnlyWieving());
  EXPECT_EQ(peer->Guid(), "{G}");
  EXPECT_EQ(client.FindEndPoint(), 1);

  const int connectionsBefore = int(engine.connections.size());
  // Slot 1 is free and valid, so the repeated id is the only possible cause of the refusal.
  EXPECT_EQ(client.AddPeer("111", 1, false, values()), nullptr);
  EXPECT_EQ(int(engine.connections.size()), connectionsBefore) << "a duplicate makes no connection";
  TPeerRef same;
  ASSERT_TRUE(client.GetPeer("111", same));
  EXPECT_EQ(same, peer);
  // The refused duplicate did not report CONNECTING a second time.
  EXPECT_EQ(connecting.load(), 1);

  // Slot 0 is already taken, so this adds ids 1001 to 1019 in slots 1 to 19 and fills the table.
  for (int i = 1; i < TWebRtcClientVcl::kEndPointCount; ++i)
    ASSERT_TRUE(client.AddPeer(QString::number(1000 + i), client.FindEndPoint(), false, values()));
  // A full table is reported as 20, one past the last slot. AddPeer has to refuse that value,
  // because callers pass the result of FindEndPoint straight in.
  EXPECT_EQ(client.FindEndPoint(), 20);
  EXPECT_EQ(client.AddPeer("overflow", 20, false, values()), nullptr);
  EXPECT_EQ(client.AddPeer("negative", -1, false, values()), nullptr);
  EXPECT_EQ(client.CountPeer(), 20);
}

TEST_F(ClientTest, AnotherRemoteStreamReleasesThePreviousOne) {
  TWebRtcClientVcl client;
  client.SetActive(true);
  int added = 0;
  client.OnAddRemoteStream = [&](const TPeerRef&) { ++added; };
  TPeerRef peer = client.AddPeer("222", 0, true, values());
  // The callback record the client registered for this connection; calling it stands for the
  // engine announcing a stream.
  const PeerConnectionCallback cb = engine.connectionCallback(peer->Pc());
  cb.add_stream(cb.arg, 501);
  EXPECT_TRUE(engine.destroyedStreams.empty());
  cb.add_stream(cb.arg, 502);
  cb.add_stream(cb.arg, 503);
  // Each new stream releases the one before it: 502 frees 501 and 503 frees 502. The newest, 503,
  // is still held and so is not in the list.
  EXPECT_EQ(engine.destroyedStreams, (std::vector<kovr_handle>{501, 502}));
  EXPECT_EQ(added, 3);
}

TEST_F(ClientTest, CloseCallRemovesClosesAndFreesTheSlotOnlyForKnownPeers) {
  TWebRtcClientVcl client;
  client.SetActive(true);
  QStringList removed;
  client.OnRemoveRemoteStream = [&](const TPeerRef& p) { removed << p->Id(); };
  TPeerRef peer = client.AddPeer("222", 0, false, values());
  EXPECT_FALSE(client.CloseCall("nobody"));
  EXPECT_TRUE(removed.isEmpty());
  EXPECT_TRUE(client.CloseCall("222"));
  EXPECT_EQ(removed, QStringList({"222"}));
  // The peer's connection handle can still be read after the close, because the test holds its own
  // reference to the peer.
  EXPECT_TRUE(engine.connections[peer->Pc()].closed);
  EXPECT_EQ(client.FindEndPoint(), 0);
  EXPECT_FALSE(client.ContainPeer("222"));
  // The holder keeps a valid object after removal.
  EXPECT_EQ(peer->Id(), "222");
}

TEST_F(ClientTest, DeactivationRemovesEveryPeerWithOneEventEach) {
  TWebRtcClientVcl client;
  client.SetActive(true);
  int removed = 0;
  client.OnRemoveRemoteStream = [&](const TPeerRef&) {
    ++removed;
    // The count is already 0 at the first of the three events, so the peers are all taken out
    // first and reported afterwards, not removed and reported one by one.
    EXPECT_EQ(client.CountPeer(), 0) << "events come after the peers left the dictionary";
  };
  for (const char* id : {"1", "2", "3"}) client.AddPeer(id, client.FindEndPoint(), false, values());
  client.SetActive(false);
  EXPECT_EQ(removed, 3);
  EXPECT_EQ(client.CountPeer(), 0);
  EXPECT_EQ(engine.calls.filter("rtc_close").size(), 3);
}

TEST_F(ClientTest, DestroyClosesPeersWithoutEvents) {
  int removed = 0;
  {
    // The inner scope makes the destructor do the closing, as SetActive(false) is never called
    // here.
    TWebRtcClientVcl client;
    client.SetActive(true);
    client.OnRemoveRemoteStream = [&](const TPeerRef&) { ++removed; };
    client.AddPeer("1", 0, false, values());
  }
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(engine.calls.filter("rtc_close").size(), 1);
  EXPECT_FALSE(EngineLibraryBound());
}

TEST_F(ClientTest, NegotiationRewritesRemoteAndLocalDescriptions) {
  TWebRtcClientVcl client;
  client.VideoCodec = TVideoCodec::H264;
  TVideoConstraints vc;
  // Limits are set in bits per second, while the description carries kilobits: 1200000 becomes
  // 1200 in both x-google-max-bitrate and b=AS.
  vc.StartBitRate = 250000;
  vc.MaxBitRate = 1200000;
  vc.MinBitRate = 400000;
  client.SetVideoConstraints(vc);
  client.SetActive(true);
  QString signalledType, signalledSdp;
  client.OnSdpCreateSuccess = [&](const TPeerRef&, const QString& t, const QString& s) {
    signalledType = t;
    signalledSdp = s;
  };
  TPeerRef peer = client.AddPeer("333", 0, true, values());
  const QString offer = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 98\r\na=mid:video\r\na=rtpmap:96 VP8/90000\r\n"
                        "a=rtpmap:98 H264/90000\r\na=fmtp:98 level-asymmetry-allowed=1\r\n";
  client.CreateAnswer("333", "offer", offer);
  ASSERT_FALSE(engine.descriptions.empty());
  const std::string applied = engine.descriptions.rbegin()->second.second;
  // The offer lists VP8 (96) first; choosing H264 moves its payload type 98 to the front and keeps
  // 96 as the second choice.
  EXPECT_NE(applied.find("m=video 9 UDP/TLS/RTP/SAVPF 98 96"), std::string::npos);
  EXPECT_NE(applied.find("x-google-max-bitrate=1200"), std::string::npos);
  EXPECT_NE(applied.find("b=AS:1200"), std::string::npos);
  // The engine receives the limits in the order start, minimum, maximum.
  EXPECT_EQ(engine.bitrates, (std::vector<int>{250000, 400000, 1200000}));
  EXPECT_TRUE(engine.calls.contains("rtc_set_sdp:0"));

  // The engine reports its answer: applied as local unchanged, signalled rewritten.
  const kovr_handle answer = KOVR().rtc_create_sdp("answer", offer.toUtf8().constData());
  SDPCallback cb = *peer->SdpObserver();
  cb.create_sdp(cb.arg, answer, nullptr);
  EXPECT_TRUE(engine.calls.contains("rtc_set_sdp:1"));
  EXPECT_EQ(signalledType, "answer");
  EXPECT_TRUE(signalledSdp.contains("m=video 9 UDP/TLS/RTP/SAVPF 98 96"));
  // The x-google bit rate hints go only into the description applied on this side, not into the
  // one sent to the peer.
  EXPECT_FALSE(signalledSdp.contains("x-google"));
  // Cleared so that the failure below cannot pass or fail on the value left by the successful
  // answer.
  signalledType.clear();
  cb.create_sdp(cb.arg, 0, "failed");
  EXPECT_TRUE(signalledType.isEmpty());

  client.AddIceCandidate("333", "0", "1", "candidate:1 1 UDP 1 127.0.0.1 5000 typ host");
  // An index that is not a number drops the candidate, and so does an unknown peer id on the next
  // line; only the first of the three reaches the engine.
  client.AddIceCandidate("333", "0", "x", "candidate:bad index");
  client.AddIceCandidate("nobody", "0", "0", "candidate:x");
  ASSERT_EQ(engine.candidatesAdded.size(), 1u);
  EXPECT_EQ(engine.candidatesAdded[0][1], "1");
}

TEST_F(ClientTest, StreamingDefaultsAndCameraRules) {
  TWebRtcClientVcl client;
  client.SetActive(true);
  EXPECT_FALSE(client.ChangeMonitor(0)) << "no source before streaming";
  client.CameraId = 999;
  int localStreams = 0;
  client.OnAddLocalStream = [&](TWebRtcClientVcl*) { ++localStreams; };
  // No size or frame rate was set, so the source is opened with the defaults 640x480 at 30.
  client.StartStreaming();
  ASSERT_EQ(engine.sources.size(), 1u);
  EXPECT_EQ(engine.sources[0].width, 640);
  EXPECT_EQ(engine.sources[0].height, 480);
  EXPECT_EQ(engine.sources[0].fps, 30);
  EXPECT_TRUE(client.VideoCallEnabled) << "999 is the screen, not a capture device";
  EXPECT_TRUE(client.InStreaming());
  EXPECT_EQ(localStreams, 1);
  EXPECT_TRUE(client.ChangeMonitor(1));
  // Makes the fake engine fail the switch, which ChangeMonitor has to pass on as false.
  engine.monitorResult = -1;
  EXPECT_FALSE(client.ChangeMonitor(7));
  client.StopStreaming();
  EXPECT_FALSE(client.InStreaming());

  TWebRtcClientVcl camera;
  camera.SetActive(true);
  camera.CameraId = 0;
  camera.StartStreaming();
  EXPECT_FALSE(camera.VideoCallEnabled) << "no capture device to use";
  // Still the one source of the first client: the camera client opened none and switched its video
  // off instead.
  EXPECT_EQ(engine.sources.size(), 1u);
}

TEST_F(ClientTest, LongClipboardTextIsReassembledAfterEveryPiece) {
  TWebRtcClientVcl client;
  client.SetActive(true);
  std::vector<QByteArray> events;
  client.OnReceiveCliBoard = [&](const TPeerRef&, const QByteArray& d) { events.push_back(d); };
  TPeerRef peer = client.AddPeer("444", 0, false, values());
  // 31501 characters of two bytes each make 63002 bytes. The first piece takes 63000 and the
  // second only the two bytes of "b", so the split falls just before the last character.
  const QString text = QString(31500, QChar('a')) + "b";  // 63002 UTF-16LE bytes
  const auto pieces = MRTCFraming::SplitClipboardPieces(MRTCFraming::ToUtf16LE(text));
  ASSERT_EQ(pieces.size(), 2);
  // Only the last piece carries the end mark, which tells the receiver to empty its cache after
  // reporting the text.
  for (qsizetype i = 0; i < pieces.size(); ++i)
    engine.deliver(peer->DataChannel(), MRTCFraming::BuildClipboardPiece(pieces[i], i == pieces.size() - 1));
  // Every piece raises an event with the text gathered so far, so the second event holds the whole
  // text, not just "b".
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].size(), 63000);
  EXPECT_EQ(MRTCFraming::FromUtf16LE(events[1]), text);
  EXPECT_TRUE(peer->ClipboardCache().isEmpty());
  // The next text starts afresh.
  engine.deliver(peer->DataChannel(), MRTCFraming::BuildClipboardPiece(MRTCFraming::ToUtf16LE("z"), true));
  EXPECT_EQ(MRTCFraming::FromUtf16LE(events.back()), "z");
}

TEST_F(ClientTest, StatisticsAndChannelStateCarryThePeerAndFailures) {
  TWebRtcClientVcl client;
  client.SetActive(true);
  TPeerRef peer = client.AddPeer("555", 0, false, values());
  TPeerRef reported;
  QString key, value;
  client.OnGetStats = [&](const TPeerRef& p, const QString&, int64_t, const QString&, const QString& k,
                          const QString& v) {
    reported = p;
    key = k;
    value = v;
  };
  client.GetStats("555");
  // The fake engine answers within GetStats, so the result can be checked without waiting.
  EXPECT_EQ(reported, peer);
  EXPECT_EQ(key, "bytes-sent");
  EXPECT_EQ(value, "42");
  // A zero channel handle gives -2, which stays distinct from the 0 of an open channel with
  // nothing queued.
  EXPECT_EQ(client.GetDCBufferedAmount(0), -2);
  EXPECT_EQ(client.GetDCBufferedAmount(peer->DataChannel()), 0);
  int64_t q = 0, bs = 0, br = 0;
  int32_t ms = 0, mr = 0;
  ASSERT_TRUE(peer->SendDataToPeer(QString("|x|")));
  EXPECT_TRUE(client.GetDcStatistics(peer->DataChannel(), q, ms, mr, bs, br));
  EXPECT_EQ(ms, 1);
  // "|x|" is three bytes; the fourth is the leading type character, "0" for text, that is sent in
  // front of it.
  EXPECT_EQ(bs, 4);
  EXPECT_FALSE(client.GetDcStatistics(999999, q, ms, mr, bs, br));
}

TEST_F(ClientTest, HandlerExceptionsStayOnTheClientsSide) {
  TWebRtcClientVcl client;
  client.SetActive(true);
  client.OnReceiveData = [](const TPeerRef&, const QString&) { throw std::runtime_error("handler broke"); };
  TPeerRef peer = client.AddPeer("666", 0, false, values());
  // The message enters through the engine's callback, so an exception from the handler must be
  // caught in the client before it can unwind into engine code.
  EXPECT_NO_THROW(engine.deliver(peer->DataChannel(), "0|x|"));
}

}  // namespace
