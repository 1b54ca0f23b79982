// The receive dispatcher against hostile input: a corpus of tricky messages and a
// bounded random run, each through the full receive path of a peer and its client.
// The libFuzzer target of a clang build is in fuzz/; its corpus is replayed by
// datachannel_dispatch_corpus_test.cpp.

#include "engine/core/webrtc_client.h"
#include "tests/engine/core/fake_kovr_engine.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

struct FuzzHarness {
  FakeKovrEngine engine;
  TWebRtcClientVcl client;
  TPeerRef peer;
  FuzzHarness() {
    client.SetActive(true);
    client.OnReceiveCliBoard = [](const TPeerRef&, const QByteArray&) {};
    TPeerValues v;
    v.FullRemoteVersion = 40600001;
    peer = client.AddPeer("999999999", 0, false, v);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHarness* harness = new FuzzHarness();
  // The first byte picks the sender's version so every version rule is reached.
  if (size > 0) harness->peer->SetFullversionRemote(data[0] & 1 ? 40504005 : 40301001);
  harness->engine.deliver(harness->peer->DataChannel(),
                          QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  return 0;
}

namespace {

TEST(DataChannelDispatchFuzz, TrickyCorpusIsHandledWithoutReadingPastTheEnd) {
  const QByteArray corpus[] = {
      QByteArray(), "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "C", QByteArray("C\0", 2),
      QByteArray("C\0E", 3), QByteArray("C\0Q\0", 4), "8" + QByteArray(29, '0'), "8" + QByteArray(30, '9'),
      "8AAAAAAAAAAAAAAAAAA001001999999", "8AAAAAAAAAAAAAAAAAA001001-00001x", QByteArray("4\xff", 2),
      QByteArray("7\xc3", 2), QByteArray("2\xc3\xa8", 3), QByteArray(70000, 'C'),
  };
  for (const QByteArray& input : corpus)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
  SUCCEED();
}

TEST(DataChannelDispatchFuzz, BoundedRandomRun) {
  QRandomGenerator random(20261217);  // fixed seed: a failure replays
  const char types[] = "0123456789CZ";
  for (int i = 0; i < 20000; ++i) {
    QByteArray input(random.bounded(0, 96), Qt::Uninitialized);
    for (auto& b : input) b = char(random.bounded(256));
    if (!input.isEmpty() && random.bounded(4) != 0) input[0] = types[random.bounded(12)];
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
  }
  SUCCEED();
}

}  // namespace
