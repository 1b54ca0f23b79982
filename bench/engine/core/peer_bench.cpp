// Messages per second through the TPeer senders: building each message's framing and
// handing it to the engine's send call, for the message types that carry traffic
// (text commands, input events, chat, file-list lines, file chunks, print chunks and
// long clipboard texts). The engine is the in-process fake with its send calls
// replaced by counters, so the figures are the peer layer's own cost, not the
// network's. Also the receive side: messages per second through the dispatcher up to
// the client's events. Printed as items_per_second (messages) and bytes_per_second.

#include "engine/core/datachannel_framing.h"
#include "engine/core/webrtc_client.h"
#include "tests/engine/core/fake_kovr_engine.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

std::atomic<uint64_t> sentMessages{0};
std::atomic<uint64_t> sentBytes{0};

int32_t countText(kovr_handle, const char*, uint32_t length) {
  sentMessages.fetch_add(1, std::memory_order_relaxed);
  sentBytes.fetch_add(length, std::memory_order_relaxed);
  return 1;
}

int32_t countBytes(kovr_handle, const uint8_t*, uint32_t length) {
  sentMessages.fetch_add(1, std::memory_order_relaxed);
  sentBytes.fetch_add(length, std::memory_order_relaxed);
  return 1;
}

// One client with one peer over the fake engine whose sends only count.
struct PeerFixture {
  FakeKovrEngine engine;
  TKOVRFunctions table;
  std::unique_ptr<TWebRtcClientVcl> client;
  TPeerRef peer;
  kovr_handle fileChannel = 0;
  QString fileLabel;

  PeerFixture() {
    table = FakeKovrEngine::table();
    table.rtc_send_data = &countText;
    table.rtc_send_dataByte = &countBytes;
    SetEngineFunctionsForTesting(&table);
    client = std::make_unique<TWebRtcClientVcl>();
    client->SetActive(true);
    TPeerValues values;
    values.FullRemoteVersion = 40600001;
    peer = client->AddPeer(QStringLiteral("123456789"), 0, true, values);
    fileChannel = peer->CreateDataChannelOrdered(fileLabel, TMRTCDataChannelPriority::DCP_kVeryLow);
  }
  ~PeerFixture() {
    peer.reset();
    client.reset();
  }
};

PeerFixture& fixture() {
  static PeerFixture f;
  return f;
}

// Runs `send` per iteration and reports messages and bytes the engine was handed.
template <typename Send>
void runSender(benchmark::State& state, Send send) {
  PeerFixture& f = fixture();
  const uint64_t messages0 = sentMessages.load(), bytes0 = sentBytes.load();
  bool accepted = true;
  for (auto _ : state) accepted = send(f) && accepted;
  if (!accepted) state.SkipWithError("a send was refused");
  state.SetItemsProcessed(int64_t(sentMessages.load() - messages0));
  state.SetBytesProcessed(int64_t(sentBytes.load() - bytes0));
}

void BM_SendTextCommand(benchmark::State& state) {
  const QString command = QStringLiteral("|GETSCREENINFO|") + QString(int(state.range(0)), QChar('x')) + "|";
  runSender(state, [&](PeerFixture& f) { return f.peer->SendDataToPeer(command); });
}
BENCHMARK(BM_SendTextCommand)->Arg(16)->Arg(1024);

void BM_SendDesktopEvent(benchmark::State& state) {
  const QByteArray event("|MM|812|411|0|");
  runSender(state, [&](PeerFixture& f) { return f.peer->SendDesktopEvent(event); });
}
BENCHMARK(BM_SendDesktopEvent);

void BM_SendChatMessage(benchmark::State& state) {
  const QByteArray chat = QString("Can you see my screen now? ").toUtf8();
  runSender(state, [&](PeerFixture& f) { return f.peer->SendChatMessage(chat); });
}
BENCHMARK(BM_SendChatMessage);

void BM_SendFileList(benchmark::State& state) {
  QStringList lines;
  for (int i = 0; i < state.range(0); ++i)
    lines << QStringLiteral("F|report-%1.pdf|%2|20261217101500").arg(i).arg(1000 + i);
  runSender(state, [&](PeerFixture& f) { return f.peer->SendFileListToPeer(lines, MRTCFraming::kListShow); });
}
BENCHMARK(BM_SendFileList)->Arg(10)->Arg(1000);

void BM_SendFileChunk(benchmark::State& state) {
  const QByteArray chunk(int(state.range(0)), 'c');
  runSender(state, [&](PeerFixture& f) { return f.peer->SendDataToPeer(chunk, f.fileChannel); });
}
BENCHMARK(BM_SendFileChunk)->Arg(16 * 1024)->Arg(60000);

void BM_SendPrintChunk(benchmark::State& state) {
  PeerFixture& f = fixture();
  const QByteArray payload = MRTCFraming::BuildPrintChunkPayload(f.fileLabel, 1, 10, QByteArray(100000, 'p'),
                                                                 QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
  if (payload.isEmpty()) {
    state.SkipWithError("print chunk payload not built");
    return;
  }
  runSender(state, [&](PeerFixture& p) { return p.peer->SendFileToPrinter(payload, p.fileChannel); });
}
BENCHMARK(BM_SendPrintChunk);

// A 1 MB clipboard text: cut into pieces, each sent as "CC"/"CE"; one iteration = one text.
void BM_SendLongClipboardText(benchmark::State& state) {
  const QString text(512 * 1024, QChar(0x00e8));
  runSender(state, [&](PeerFixture& f) {
    const QList<QByteArray> pieces = MRTCFraming::SplitClipboardPieces(MRTCFraming::ToUtf16LE(text));
    bool ok = true;
    QString error;
    for (qsizetype i = 0; i < pieces.size(); ++i) ok = f.peer->SednClipboardEX(pieces[i], i == pieces.size() - 1, error) && ok;
    return ok;
  });
}
BENCHMARK(BM_SendLongClipboardText)->Unit(benchmark::kMillisecond);

// The receive side: one message through the engine's callback, the dispatcher and the
// client's event, per iteration.
void BM_ReceiveDispatch(benchmark::State& state) {
  PeerFixture& f = fixture();
  uint64_t events = 0;
  f.client->OnReceiveDesktopEvent = [&](const TPeerRef&, const QByteArray&) { ++events; };
  f.client->OnReceiveData = [&](const TPeerRef&, const QString&) { ++events; };
  const QByteArray message = state.range(0) == 0 ? MRTCFraming::BuildBinaryMessage(MRTCFraming::kTypeDesktopEvent, "|MM|812|411|0|")
                                                 : MRTCFraming::BuildTextMessage(QStringLiteral("|GETSCREENINFO|"));
  for (auto _ : state) f.engine.deliver(f.peer->DataChannel(), message);
  f.client->OnReceiveDesktopEvent = nullptr;
  f.client->OnReceiveData = nullptr;
  if (events != uint64_t(state.iterations())) state.SkipWithError("not every message raised its event");
  state.SetItemsProcessed(int64_t(events));
  state.SetBytesProcessed(int64_t(events) * message.size());
  state.SetLabel(state.range(0) == 0 ? "desktop event" : "text command");
}
BENCHMARK(BM_ReceiveDispatch)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
