// The streaming sender against a channel whose send queue is bounded and slow to drain: the
// in-process fake engine reports what the queue holds and its capacity, the session refuses a
// chunk that does not fit (as a full channel does), and a drain thread hands chunks on at a
// pace well below the sender's. The receiver never confirms, so every tenth chunk only waits
// out its (shortened) confirmation limit: what keeps the queue from overflowing is the
// sender's own wait on the queue.

#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_utils.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/file_transfer.h"
#include "tests/engine/core/fake_kovr_engine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace {

using namespace MRTCFileTransferProtocol;

const QString kOwnId = "200000002";
const QString kHostId = "100000001";

// A channel queue of `capacity` bytes that takes a chunk only when it fits.
class BoundedQueueSession : public IFileTransferSession {
 public:
  BoundedQueueSession(TWebRtcClientVcl& client, int64_t capacity) : client_(client), capacity_(capacity) {}
  QString GetID() override { return kOwnId; }
  TPeerRef GetPeer(const QString& id) override {
    TPeerRef p;
    return client_.GetPeer(id, p) ? p : nullptr;
  }
  TWebRtcClientVcl* GetClientWebRTC() override { return &client_; }
  bool SendTextToPeer(const QString&, const QString&, uint32_t) override { return true; }
  bool SendChunkToPeer(const QString&, kovr_handle& channel, bool createChannel, const QByteArray& packet,
                       uint32_t) override {
    if (createChannel) {
      const TPeerRef peer = GetPeer(kHostId);
      QString label;
      channel = peer ? peer->CreateDataChannelOrdered(label, TMRTCDataChannelPriority::DPC_kLow) : 0;
    }
    std::lock_guard<std::mutex> g(lock);
    if (held + packet.size() > capacity_) {
      ++refused;
      return false;
    }
    queue.push_back(packet);
    held += packet.size();
    peak = std::max(peak, held);
    changed.notify_all();
    return true;
  }
  int64_t bufferedAmount() {
    std::lock_guard<std::mutex> g(lock);
    return held;
  }
  // Hands one chunk on every `pace`, until `count` chunks are through or `limit` has passed.
  void drain(int count, std::chrono::milliseconds pace, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> g(lock);
    while (int(arrived.size()) < count && std::chrono::steady_clock::now() < until) {
      if (queue.empty()) {
        changed.wait_until(g, until, [&] { return !queue.empty(); });
        continue;
      }
      g.unlock();
      std::this_thread::sleep_for(pace);
      g.lock();
      held -= queue.front().size();
      arrived.push_back(queue.front());
      queue.pop_front();
    }
  }

  std::mutex lock;
  std::condition_variable changed;
  std::deque<QByteArray> queue;
  std::vector<QByteArray> arrived;
  int64_t held = 0, peak = 0;
  int refused = 0;

 private:
  TWebRtcClientVcl& client_;
  const int64_t capacity_;
};

TEST(FileTransferStreaming, FullChannelMakesTheSenderWaitAndEveryChunkArrivesInOrder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr int kChunks = 25;
  const QString path = dir.path() + "/big.bin";
  QByteArray content(kChunks * kChunkLength - 1234, '\0');
  for (qsizetype i = 0; i < content.size(); ++i) content[i] = char((i * 7 + i / 4096) & 0xFF);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }

  FakeKovrEngine engine;
  TWebRtcClientVcl client;
  client.SetActive(true);
  TPeerValues v;
  v.Device = "PC";
  v.FullRemoteVersion = 40600001;
  TPeerRef peer = client.AddPeer(kHostId, 0, false, v);
  ASSERT_TRUE(peer);
  // Room for three chunks: the sender may never offer a fourth.
  const int64_t capacity = 3 * (kChunkLength + 48);
  BoundedQueueSession session(client, capacity);
  engine.sendQueueCapacity = capacity;
  engine.bufferedAmount = [&](kovr_handle) { return session.bufferedAmount(); };

  TMRTCFileTransfer::TTimings t;
  t.queuePassMs = 3600 * 1000;
  t.confirmWaitMs = 30;  // nobody confirms here
  auto transfer = std::make_unique<TMRTCFileTransfer>(t);
  transfer->SetDesktopControl(&session);

  const QString wire = DriveMapLocalToWire(path);
  const QString id = MakeFileID(wire, kHostId, kOwnId, "D:\\In\\", "PC");
  transfer->SendFileInfo(kChunkLength, kHostId, wire, id, "D:\\In\\", kCallerOffered, true, false, "PC", "NCOMP", 1);
  transfer->SendCompleteFile(kHostId, id, kCallerOffered);
  // Ten times slower than a send: without a wait on the queue it overflows at once.
  session.drain(kChunks, std::chrono::milliseconds(10), std::chrono::seconds(30));
  transfer->SetDesktopControl(nullptr);
  transfer.reset();
  engine.bufferedAmount = nullptr;

  EXPECT_EQ(session.refused, 0) << "a chunk was offered to a full channel";
  EXPECT_LE(session.peak, capacity);
  EXPECT_GE(session.peak, 2 * kChunkLength) << "the queue never filled: the wait was not exercised";
  ASSERT_EQ(int(session.arrived.size()), kChunks);
  QByteArray joined;
  for (int n = 1; n <= kChunks; ++n) {
    const QByteArray& packet = session.arrived[size_t(n - 1)];
    ASSERT_GE(packet.size(), 48);
    // Caller type, the file's id, the chunk's number and its length, then the data.
    EXPECT_EQ(packet.mid(1 + id.size(), 9).toInt(), n);
    const int length = packet.mid(1 + id.size() + 9, 6).toInt();
    EXPECT_EQ(packet.size(), 48 + length);
    joined += packet.mid(48);
  }
  EXPECT_TRUE(joined == content) << "the chunks do not make up the file";
}

}  // namespace
