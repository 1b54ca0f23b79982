// Two clients over the real engine library on loopback: the host offers, the viewer
// answers, signalling is relayed by the test thread; then every message type goes
// across in both directions on its own standing channel, file and print chunks on an
// extra channel, a long clipboard text in pieces, the virtual screen source streams
// to the viewer, and both sides close with no event after their close. ICE is pinned
// to 127.0.0.1. Skipped only when the library has not been built.
//
// Every wait is bounded (kWaitLimit); the limits guard against hanging, they do not
// measure speed.

#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "tests/support/signalling_relay.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr auto kWaitLimit = 10s;
const QString kHostId = testsupport::kRigHostId;
const QString kViewerId = testsupport::kRigControllerId;
constexpr int32_t kVersion = testsupport::kRigPeerVersion;
const char* const kSides[] = {"host", "viewer"};

// What arrived; the signalling waits in the relay and is handed over on the test thread (the
// engine's callback threads must not be used to drive the other connection).
struct Mailbox {
  std::mutex lock;
  testsupport::SignallingRelay relay;
  QMap<QString, QList<QByteArray>> events;  // "<side>.<event>" -> payloads
  QMap<QString, TWebrtcState> states;       // side -> last state
  QStringList candidates;                   // every candidate line either side gathered

  void record(const QString& name, const QByteArray& payload) {
    std::lock_guard<std::mutex> g(lock);
    events[name].append(payload);
  }
  // Runs relayed signalling until pred holds (checked under the lock) or the limit passes.
  bool pumpUntil(const std::function<bool()>& pred) {
    return testsupport::waitUntil(
        [&] {
          std::lock_guard<std::mutex> g(lock);
          return pred();
        },
        {.limit = kWaitLimit, .step = [this] { relay.run(); }});
  }
  // Runs what is queued now, without waiting.
  void pumpOnce() { relay.run(); }
  int count(const QString& name) const { return events.value(name).size(); }
  bool has(const QString& name, const QByteArray& payload) const { return events.value(name).contains(payload); }
};

bool connected(TWebrtcState s) { return s == TWebrtcState::CONNECTED || s == TWebrtcState::COMPLETED; }

// The virtual screen: left half pure red, right half pure blue (BGRA).
int32_t fillHalves(void*, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer + size_t(y) * size_t(stride);
    for (int x = 0; x < width; ++x) {
      const bool left = x < width / 2;
      row[x * 4 + 0] = left ? 0 : 255;
      row[x * 4 + 1] = 0;
      row[x * 4 + 2] = left ? 255 : 0;
      row[x * 4 + 3] = 255;
    }
  }
  return 1;
}

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = testsupport::EngineLibraryMissing();
    if (!missing.isEmpty()) FAIL() << missing.toStdString();
    // Every connection of this process gathers on loopback only.
    qputenv("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
    SetEngineLibraryFolder(qEnvironmentVariable("MORVANE_BIN_DIR"));
    host = std::make_unique<TWebRtcClientVcl>();
    viewer = std::make_unique<TWebRtcClientVcl>();
    for (TWebRtcClientVcl* c : {host.get(), viewer.get()}) testsupport::PrepareCallClient(*c);
    // A description or a candidate made after its side was closed is a late event too.
    mail.relay.onSignal = [this](const testsupport::SignallingRelay::Signal& signal) {
      const int side = signal.fromId == kHostId ? 0 : 1;
      if (closed[side].load()) ++lateEvents;
      if (signal.kind != testsupport::SignallingRelay::Signal::Candidate) return;
      std::lock_guard<std::mutex> g(mail.lock);
      mail.candidates << signal.text;
    };
    wire(*host, 0, *viewer, kHostId);
    wire(*viewer, 1, *host, kViewerId);
  }
  void TearDown() override {
    viewer.reset();
    host.reset();
    SetEngineLibraryFolder(QString());
  }

  // `from`'s signalling goes to `to` under the id `to` knows `from` by; every event of
  // `from` is recorded as "<side>.<event>", and counted as late once its peer is closed.
  void wire(TWebRtcClientVcl& from, int side, TWebRtcClientVcl& to, const QString& fromId) {
    const QString prefix = QString::fromLatin1(kSides[side]) + ".";
    auto seen = [this, side] {
      if (closed[side].load()) ++lateEvents;
    };
    mail.relay.wire(from, to, fromId);
    from.OnStatusChanged = [this, seen, side](const TPeerRef&, TWebrtcState s) {
      seen();
      std::lock_guard<std::mutex> g(mail.lock);
      mail.states[kSides[side]] = s;
    };
    from.OnReceiveData = [this, seen, prefix](const TPeerRef&, const QString& t) {
      seen();
      mail.record(prefix + "text", t.toUtf8());
    };
    auto bytes = [this, seen, prefix](const char* name) {
      return [this, seen, prefix, name](const TPeerRef&, const QByteArray& d) {
        seen();
        mail.record(prefix + name, d);
      };
    };
    from.OnReceiveDataByte = bytes("chunk");
    from.OnReceiveFilesList = bytes("list");
    from.OnReceiveFilesToDelete = bytes("delete");
    from.OnReceiveFilesDeleted = bytes("deleted");
    from.OnReceiveFilesToSend = bytes("tosend");
    from.OnReceiveDesktopEvent = bytes("event");
    from.OnReceiveCliBoard = bytes("clipboard");
    from.OnReceiveCliBoardHDROP = bytes("hdrop");
    from.OnReceiveChatMessage = bytes("chat");
    from.OnReceiveCustomScreenIcon = bytes("icon");
    from.OnReceiveFilesListFOO = [this, seen, prefix](const TPeerRef&, char t, const QByteArray& d) {
      seen();
      mail.record(prefix + "foo", QByteArray(1, t) + d);
    };
    from.OnReceiveFileToPrint = [this, seen, prefix](const TPeerRef&, const QString& id, int chunk, int count,
                                                     int len, const QString& sum, const QByteArray& d) {
      seen();
      mail.record(prefix + "print",
                  QString("%1|%2|%3|%4|%5|").arg(id).arg(chunk).arg(count).arg(len).arg(sum).toUtf8() + d);
    };
    from.OnAddRemoteStream = [this, seen, prefix](const TPeerRef&) {
      seen();
      mail.record(prefix + "remotestream", {});
    };
    from.OnRemoveRemoteStream = [this, prefix](const TPeerRef& p) { mail.record(prefix + "removed", p->Id().toUtf8()); };
    from.OnRenderFrame = [this, seen, prefix](TWebRtcClientVcl*, bool local, bool, int, const QString& id, int w,
                                              int h) {
      if (!local) seen();
      mail.record(prefix + (local ? "localframe" : "remoteframe"), QString("%1|%2x%3").arg(id).arg(w).arg(h).toUtf8());
    };
  }

  // Adds each side's peer of the other and negotiates until both report connected.
  bool connect(const TPeerValues& hostSeen, const TPeerValues& viewerSeen) {
    host->SetActive(true);  // does nothing when already active
    viewer->SetActive(true);
    toViewer = host->AddPeer(kViewerId, host->FindEndPoint(), true, viewerSeen);
    toHost = viewer->AddPeer(kHostId, viewer->FindEndPoint(), false, hostSeen);
    if (!toViewer || !toHost) return false;
    host->CreateOffer(kViewerId);
    return mail.pumpUntil([&] {
      return connected(mail.states.value("host", TWebrtcState::MAX)) &&
             connected(mail.states.value("viewer", TWebrtcState::MAX));
    });
  }

  // Retries a send while the channels are still opening, like the session layer's
  // senders do; relayed signalling keeps running meanwhile.
  bool sendUntilAccepted(const std::function<bool()>& send) {
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (!send()) {
      if (std::chrono::steady_clock::now() > until) return false;
      mail.pumpOnce();
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Closes both calls, viewer first, and marks each side closed right after its call.
  void closeBoth() {
    EXPECT_TRUE(viewer->CloseCall(kHostId));
    closed[1] = true;
    EXPECT_TRUE(host->CloseCall(kViewerId));
    closed[0] = true;
    EXPECT_EQ(host->CountPeer(), 0);
    EXPECT_EQ(viewer->CountPeer(), 0);
  }

  static TPeerValues values() {
    TPeerValues v;
    v.Device = "PC";
    v.FullRemoteVersion = kVersion;
    return v;
  }

  Mailbox mail;
  std::atomic<bool> closed[2] = {false, false};
  std::atomic<int> lateEvents{0};
  std::unique_ptr<TWebRtcClientVcl> host, viewer;
  TPeerRef toViewer, toHost;
};

// One message of each type on the standing channels; the same table runs both ways.
struct MessageCase {
  const char* event;  // recorded on the receiving side
  std::function<bool(TPeer&)> send;
  QByteArray expected;
};

std::vector<MessageCase> standingChannelCases() {
  using namespace MRTCFraming;
  return {
      {"text", [](TPeer& p) { return p.SendDataToPeer(QString("|Hello|\u00e8")); }, QString("|Hello|\u00e8").toUtf8()},
      {"text", [](TPeer& p) { return p.SendDataToPeerC("|Again|") == "0|Again|"; }, "|Again|"},
      {"event", [](TPeer& p) { return p.SendDesktopEvent("|MM|1|2|0|"); }, "|MM|1|2|0|"},
      {"list", [](TPeer& p) { return p.SendFileListToPeer({"C:\\", "D:\\"}, kListShow); }, "C:\\\r\nD:\\\r\n"},
      {"delete", [](TPeer& p) { return p.SendFileListToPeer({"C:\\x"}, kListToDelete); }, "C:\\x\r\n"},
      {"deleted", [](TPeer& p) { return p.SendFileListToPeer({"C:\\y"}, kListDeleted); }, "C:\\y\r\n"},
      {"tosend", [](TPeer& p) { return p.SendFileListToPeer({"C:\\z"}, kListToSend); }, "C:\\z\r\n"},
      {"foo", [](TPeer& p) { return p.SendFileListToPeerOO({"a", "b", "c"}, kListToSend); }, "Sa#b#c"},
      {"clipboard", [](TPeer& p) { return p.SendClipboard(EncodeClipboardText("clip", kVersion)); },
       EncodeClipboardText("clip", kVersion)},
      {"hdrop", [](TPeer& p) { return p.SendClipboardHDROP(EncodeClipboardFileList({"/tmp/a"})); },
       EncodeClipboardFileList({"/tmp/a"})},
      {"chat", [](TPeer& p) { return p.SendChatMessage("ciao \xc3\xa8"); }, "ciao \xc3\xa8"},
      {"icon", [](TPeer& p) { return p.SendIconToPeer("CUSTOM0102img"); }, "CUSTOM0102img"},
  };
}

TEST_F(LoopbackTest, NegotiatesExchangesEveryMessageTypeAndClosesCleanly) {
  ASSERT_TRUE(connect(values(), values())) << "ICE did not connect on loopback";

  const auto cases = standingChannelCases();
  struct Direction {
    TPeerRef from;
    QString receiver;
  } directions[] = {{toViewer, "viewer."}, {toHost, "host."}};
  for (const Direction& d : directions)
    for (const MessageCase& c : cases)
      ASSERT_TRUE(sendUntilAccepted([&] { return c.send(*d.from); })) << d.receiver.toStdString() << c.event;

  // File and print chunks on an extra ordered channel; a chunk larger than one
  // webrtcbin message arrives whole.
  QString label;
  const kovr_handle fileChannel = toViewer->CreateDataChannelOrdered(label, TMRTCDataChannelPriority::DCP_kVeryLow);
  ASSERT_NE(fileChannel, 0u);
  QByteArray chunk(100000, Qt::Uninitialized);
  for (qsizetype i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 131 + 7);
  ASSERT_TRUE(sendUntilAccepted([&] { return toViewer->SendDataToPeer(chunk, fileChannel); }));
  const QByteArray print = MRTCFraming::BuildPrintChunkPayload(label, 1, 1, "PDF", "SUM");
  ASSERT_FALSE(print.isEmpty());
  ASSERT_TRUE(sendUntilAccepted([&] { return toViewer->SendFileToPrinter(print, fileChannel); }));

  // A long clipboard text in pieces: four of them, the last one short.
  const QString longText = QString(100001, QChar(0x00e8)) + "end";
  const auto pieces = MRTCFraming::SplitClipboardPieces(MRTCFraming::ToUtf16LE(longText));
  ASSERT_EQ(pieces.size(), 4);
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    QString error;
    ASSERT_TRUE(toViewer->SednClipboardEX(pieces[i], i == pieces.size() - 1, error)) << error.toStdString();
  }

  ASSERT_TRUE(mail.pumpUntil([&] {
    for (const Direction& d : directions)
      for (const MessageCase& c : cases)
        if (!mail.has(d.receiver + c.event, c.expected)) return false;
    // '4' plus one event per piece, each with the text gathered so far.
    return mail.count("viewer.chunk") && mail.count("viewer.print") && mail.count("viewer.clipboard") >= 5;
  })) << "not every message arrived";

  {
    std::lock_guard<std::mutex> g(mail.lock);
    for (const char* side : kSides)
      for (const char* event : {"text", "event", "list", "delete", "deleted", "tosend", "foo", "hdrop", "chat", "icon"})
        EXPECT_EQ(mail.count(QString("%1.%2").arg(side, event)), event == QByteArray("text") ? 2 : 1) << side << event;
    EXPECT_EQ(mail.events["viewer.chunk"], QList<QByteArray>({chunk}));
    EXPECT_EQ(mail.events["viewer.print"], QList<QByteArray>({(label + "|1|1|3|SUM|PDF").toUtf8()}));
    const auto& clip = mail.events["viewer.clipboard"];
    ASSERT_EQ(clip.size(), 5);
    EXPECT_EQ(MRTCFraming::DecodeClipboardText(clip[0], kVersion), QString("clip"));
    for (int i = 1; i < 4; ++i)
      EXPECT_EQ(MRTCFraming::FromUtf16LE(clip[i]), longText.left(i * MRTCFraming::kClipboardPieceBytes / 2)) << i;
    EXPECT_EQ(MRTCFraming::FromUtf16LE(clip[4]), longText);
    EXPECT_EQ(toHost->ClipboardCache(), QString()) << "the cache starts again after the last piece";
    // Nothing left loopback.
    EXPECT_FALSE(mail.candidates.isEmpty());
    for (const QString& c : mail.candidates) EXPECT_TRUE(c.contains(" 127.0.0.1 ")) << c.toStdString();
  }

  // The file's channel goes once its data was confirmed.
  toViewer->CloseDataChannel(fileChannel);
  EXPECT_TRUE(toViewer->FileTransferDataChannels().isEmpty());

  closeBoth();
  host->SetActive(false);
  viewer->SetActive(false);
  std::lock_guard<std::mutex> g(mail.lock);
  EXPECT_EQ(mail.events["host.removed"], QList<QByteArray>({kViewerId.toUtf8()}));
  EXPECT_EQ(mail.events["viewer.removed"], QList<QByteArray>({kHostId.toUtf8()}));
  EXPECT_EQ(lateEvents.load(), 0);
}

TEST_F(LoopbackTest, ClosingBothSidesLeavesNoPeerAndNoLateEvent) {
  ASSERT_TRUE(connect(values(), values()));
  // Traffic in flight while the calls close must not reach a closed peer's events.
  for (int i = 0; i < 50; ++i) {
    toViewer->SendDesktopEvent("|MM|1|1|0|");
    toHost->SendDesktopEvent("|MM|2|2|0|");
  }
  closeBoth();
  EXPECT_FALSE(toViewer->SendDataToPeer(QString("|after close|")));
  EXPECT_FALSE(host->CloseCall(kViewerId)) << "a second close finds nothing";
  host->SetActive(false);
  viewer->SetActive(false);
  EXPECT_EQ(lateEvents.load(), 0);
}

// Input events are only meaningful in order: a burst on the desktop-events channel,
// interleaved with text on the main channel, arrives complete and in order per channel.
TEST_F(LoopbackTest, MessagesOfOneChannelArriveInTheOrderSent) {
  ASSERT_TRUE(connect(values(), values()));
  constexpr int kCount = 200;
  QList<QByteArray> events, texts;
  for (int i = 0; i < kCount; ++i) {
    events << QString("|MM|%1|%2|0|").arg(i).arg(kCount - i).toUtf8();
    texts << QString("|T|%1|").arg(i).toUtf8();
    ASSERT_TRUE(sendUntilAccepted([&] { return toViewer->SendDesktopEvent(events.last()); })) << i;
    ASSERT_TRUE(sendUntilAccepted([&] { return toViewer->SendDataToPeer(QString::fromUtf8(texts.last())); })) << i;
  }
  ASSERT_TRUE(mail.pumpUntil([&] { return mail.count("viewer.event") >= kCount && mail.count("viewer.text") >= kCount; }));
  std::lock_guard<std::mutex> g(mail.lock);
  EXPECT_EQ(mail.events["viewer.event"], events);
  EXPECT_EQ(mail.events["viewer.text"], texts);
}

// The host streams the virtual screen source; the viewer receives decoded frames as
// shared buffers that stay valid after the call is gone.
TEST_F(LoopbackTest, StreamsTheVirtualSourceToTheViewerAsSharedFrames) {
  host->CameraId = KOVR_CAMERA_VIRTUAL;
  TVideoConstraints video;
  video.MaxWidth = 320;
  video.MaxHeight = 240;
  video.MaxFramerate = 15;
  host->SetVideoConstraints(video);
  host->CaptureCallback()->arg = nullptr;
  host->CaptureCallback()->capture_frame = &fillHalves;
  host->SetActive(true);
  viewer->SetActive(true);
  ASSERT_EQ(host->StartStreaming(), 0);
  ASSERT_TRUE(host->InStreaming());
  ASSERT_NE(host->LocalVideoTrack(), 0u);
  ASSERT_TRUE(connect(values(), values()));

  ASSERT_TRUE(mail.pumpUntil([&] {
    return mail.count("viewer.remotestream") == 1 && mail.count("viewer.remoteframe") >= 3 &&
           mail.count("host.localframe") >= 1;
  })) << "no remote frames";
  {
    std::lock_guard<std::mutex> g(mail.lock);
    EXPECT_EQ(mail.events["viewer.remoteframe"].last(), (kHostId + "|320x240").toUtf8());
    EXPECT_EQ(mail.events["host.localframe"].last(), QByteArray("|320x240"));
  }
  const TMRTCFrameRef frame = toHost->Frame();
  ASSERT_TRUE(frame && frame->isValid());
  ASSERT_EQ(frame->width, 320);
  ASSERT_EQ(frame->height, 240);
  const QByteArray pixels = frame->bgra;
  const TMRTCFrameRef local = host->LocalFrame();
  ASSERT_TRUE(local && local->isValid());
  EXPECT_EQ(local->width, 320);

  closeBoth();
  host->SetActive(false);
  viewer->SetActive(false);
  EXPECT_FALSE(host->InStreaming());
  viewer.reset();
  // The frame outlives its peer and client: it is the viewer's own shared copy.
  const auto* left = reinterpret_cast<const uint8_t*>(frame->bgra.constData()) + (120 * 320 + 60) * 4;
  const auto* right = reinterpret_cast<const uint8_t*>(frame->bgra.constData()) + (120 * 320 + 260) * 4;
  EXPECT_GT(left[2], 200);  // red
  EXPECT_LT(left[0], 60);
  EXPECT_GT(right[0], 200);  // blue
  EXPECT_LT(right[2], 60);
  EXPECT_EQ(frame->bgra, pixels);
  EXPECT_EQ(lateEvents.load(), 0);
}

}  // namespace
