// Preparation and the pending list without a network: a component on the controller side
// whose peer (a host) runs over the in-process fake engine, with a queue thread that never
// starts anything, so what a preparation leaves behind can be looked at as it stands.

#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_utils.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/file_transfer.h"
#include "tests/engine/core/fake_kovr_engine.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace MRTCFileTransferProtocol;

// Each test has one controller-side component with a single host peer, calls a preparation or stop
// directly, and then looks at what is left. Results show in four places: the component's counters
// and list, the events its callbacks record, the texts handed to the session, and the texts the
// fake engine saw on the peer's main channel. The last test is about threads instead: it holds a
// call inside the session while another thread unbinds it. These two ids go into every file id, so
// expected ids have to be made from the same pair.
const QString kOwnId = "200000002";
const QString kHostId = "100000001";

// Looks peers up in the real client but sends nothing: texts are kept for the test and chunks are
// dropped. The lock lets the component send from a thread other than the one that reads the texts.
class FakeSession : public IFileTransferSession {
 public:
  explicit FakeSession(TWebRtcClientVcl& client) : client_(client) {}
  QString GetID() override { return kOwnId; }
  TPeerRef GetPeer(const QString& id) override {
    TPeerRef p;
    return client_.GetPeer(id, p) ? p : nullptr;
  }
  TWebRtcClientVcl* GetClientWebRTC() override { return &client_; }
  bool SendTextToPeer(const QString& idPeer, const QString& text, uint32_t) override {
    std::lock_guard<std::mutex> g(lock);
    // Peer id, a space, then the command: the form the expectations are written in.
    texts << idPeer + " " + text;
    return true;
  }
  // Claims success without touching the channel handle, as no test here gets as far as sending
  // chunks.
  bool SendChunkToPeer(const QString&, kovr_handle&, bool, const QByteArray&, uint32_t) override { return true; }
  QStringList sentTexts() {
    std::lock_guard<std::mutex> g(lock);
    return texts;
  }

 private:
  TWebRtcClientVcl& client_;
  std::mutex lock;
  QStringList texts;
};

// The members are declared in order of dependence: the session keeps a reference to the client, so
// the client has to come first.
class FileTransferPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    client.SetActive(true);
    TPeerValues v;
    v.Device = "PC";
    v.FullRemoteVersion = 40600001;
    peer = client.AddPeer(kHostId, 0, false, v);
    ASSERT_TRUE(peer);
    TMRTCFileTransfer::TTimings t;
    t.queuePassMs = 3600 * 1000;  // nothing pending ever starts here
    t.prepareEntryPauseMs = 0;
    transfer = std::make_unique<TMRTCFileTransfer>(t);
    transfer->SetDesktopControl(&session);
    // Events become plain strings, "add" with the id or "end" with the id and status, so a test
    // can compare order and content in one go.
    transfer->OnAddFileToList = [this](const QString& id, const QString&, int64_t, const QString&, const QString&,
                                       TTRansferType) { events << "add " + id; };
    transfer->OnFileComplete = [this](const QString& id, const QString&, int64_t, const QString&, int32_t,
                                      TMRTCFileTrasnferStatus s, int32_t) {
      events << QString("end %1 %2").arg(id, StatusText(s));
    };
  }
  // The component goes first, while everything its callbacks touch still exists. The events list
  // is declared after it and would otherwise be destroyed before it.
  void TearDown() override { transfer.reset(); }

  QString wire(const QString& local) { return DriveMapLocalToWire(local); }
  // The id a file prepared to send gets, for a destination folder on the host.
  QString sendId(const QString& local, const QString& destFolder) {
    // The destination folder is part of the id, so it must be spelled as the component completes
    // it, with the closing backslash.
    return MakeFileID(wire(local), kHostId, kOwnId, destFolder, "PC");
  }
  // Texts sent straight on the peer's data channel, which do not pass through the session's list.
  QByteArrayList mainChannelTexts() {
    QByteArrayList out;
    for (const auto& s : engine.sentOn(peer->DataChannel())) out << s.bytes;
    return out;
  }
  // Creates missing parent folders first. The file is closed on return, so its bytes are on disk
  // before a preparation reads its size.
  void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  FakeKovrEngine engine;
  TWebRtcClientVcl client;
  FakeSession session{client};
  TPeerRef peer;
  std::unique_ptr<TMRTCFileTransfer> transfer;
  QTemporaryDir dir;
  QStringList events;
};

TEST_F(FileTransferPreparation, FolderTreeBecomesOnePendingFilePerFileUnderItsOwnFolder) {
  const QString a = dir.path() + "/A";
  write(a + "/x.txt", "xx");
  write(a + "/B/y.txt", "yyy");
  QDir().mkpath(a + "/Empty");
  // The link points to the parent of A, so a walk that followed it would come back to A again and
  // again.
  ASSERT_EQ(::symlink(QFile::encodeName(dir.path()).constData(), QFile::encodeName(a + "/loop").constData()), 0);

  transfer->PrepareToTransferLocalFiles({a}, kHostId, "D:\\In", "PC", "PC", true, false, 1);
  EXPECT_EQ(transfer->GetNumFileToSend(), 2) << "folders (and the linked one) get no record";
  EXPECT_GE(transfer->IndexOfListFile(sendId(a + "/x.txt", "D:\\In\\A\\")), 0);
  EXPECT_GE(transfer->IndexOfListFile(sendId(a + "/B/y.txt", "D:\\In\\A\\B\\")), 0);
  EXPECT_EQ(transfer->GetTotalFileToSend(), 2);
  // Two bytes of x.txt and three of y.txt.
  EXPECT_EQ(transfer->GetTotalByteToSend(), 5);

  // The same selection again: the newer records take the places of the older ones.
  transfer->PrepareToTransferLocalFiles({a}, kHostId, "D:\\In\\", "PC", "PC", true, false, 1);
  // The first call gave the folder without its closing backslash and this one with it. Both lead
  // to the same ids, so there are still two records and not four.
  EXPECT_EQ(transfer->GetNumFileToSend(), 2);
  EXPECT_EQ(transfer->GetTotalFileToSend(), 2);
  EXPECT_EQ(transfer->GetTotalByteToSend(), 5);
  // Two files added by each of the two calls; replacing a record does not report an end for the
  // old one.
  EXPECT_EQ(events.size(), 4) << events.join(", ").toStdString();
  EXPECT_TRUE(session.sentTexts().isEmpty()) << "preparing sends nothing";
}

TEST_F(FileTransferPreparation, LockedLocalFileIsReportedInUseAndNotQueued) {
  const QString path = dir.path() + "/held.txt";
  write(path, "held");
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so it also stands against another open of the
  // file in this same process. It lasts until the descriptor is closed at the end of the test.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const QString id = sendId(path, "D:\\In\\");

  transfer->PrepareToTransferLocalFiles({path}, kHostId, "D:\\In\\", "PC", "PC", true, false, 1);
  EXPECT_EQ(events, QStringList({"add " + id, "end " + id + " FileInUse"}));
  EXPECT_EQ(transfer->GetNumFileToSend(), 0);

  // A clipboard file the host waits for: it is told the file will not come.
  transfer->PrepareToTransferLocalFiles({path}, kHostId, "", "PC", "PC", false, true, 1);
  // The clipboard call has no destination folder, so the id is made with an empty one. The notice
  // goes out through the session, not on the main channel.
  EXPECT_EQ(session.sentTexts(), QStringList({kHostId + " |STRECLI|" + sendId(path, "") + "|"}));
  EXPECT_EQ(transfer->GetNumFileToSend(), 0);
  ::close(fd);
}

TEST_F(FileTransferPreparation, RemoteSelectionQueuesFilesAndAsksOnceForEachFolder) {
  const QString dest = dir.path() + "/in";
  // A leading dot marks a folder, and the part after the bar is the size. The folder is asked for
  // by message, while the two files are queued at once.
  transfer->PrepareToRequestRemoteFiles({".C:\\Data|0", "C:\\x.bin|1000", "C:\\y.bin|abc"}, kHostId, dest, "PC", true,
                                        false, 1);
  const QString destWire = wire(dest) + "\\";
  EXPECT_EQ(mainChannelTexts(), QByteArrayList({"0|SendMeDir|C:\\Data|" + destWire.toUtf8() + "|"}));
  EXPECT_EQ(transfer->GetNumFileToSend(), 2);
  EXPECT_EQ(transfer->TotalFileToReceive(), 2);
  // 1000 for x.bin plus 0 for y.bin, which is still queued.
  EXPECT_EQ(transfer->GetTotalByteToReceive(), 1000) << "a size that is not a number counts 0";
  EXPECT_GE(transfer->IndexOfListFile(MakeFileID("C:\\x.bin", kHostId, kOwnId, destWire, "PC")), 0);
  EXPECT_EQ(transfer->IndexOfListFile("0123456789ABCDEF0123456789ABCDEF"), -1);
}

TEST_F(FileTransferPreparation, StoppingAPendingFileCancelsItWithoutTellingThePeer) {
  const QString path = dir.path() + "/waiting.txt";
  write(path, "12345678");
  transfer->PrepareToTransferLocalFiles({path, dir.path() + "/missing.txt"}, kHostId, "D:\\In\\", "PC", "PC", true,
                                        false, 1);
  ASSERT_EQ(transfer->GetNumFileToSend(), 1) << "a missing path is skipped";
  const QString id = sendId(path, "D:\\In\\");
  // Drops the "add" from the preparation, leaving only what the stop reports.
  events.clear();
  transfer->StopTransferFile(id, kListRequest, kCallerOffered);
  EXPECT_EQ(transfer->GetNumFileToSend(), 0);
  EXPECT_EQ(events, QStringList({"end " + id + " Cancelled"}));
  // The totals give back what the file had added, one file and eight bytes.
  EXPECT_EQ(transfer->GetTotalFileToSend(), 0);
  EXPECT_EQ(transfer->GetTotalByteToSend(), 0);
  EXPECT_TRUE(session.sentTexts().isEmpty());
  EXPECT_TRUE(mainChannelTexts().isEmpty());
}

// A session is let go only once the calls into it that are under way are over, so its owner
// may destroy it as soon as it has unbound it; later calls find no session.
TEST_F(FileTransferPreparation, UnbindingTheSessionWaitsForTheCallsIntoIt) {
  // Keeps a call inside the session for as long as the test wants, so that unbinding is sure to
  // meet one under way.
  struct BlockingSession : FakeSession {
    using FakeSession::FakeSession;
    TPolicyDecision AdmitFromPeer(const TPeerRef&, const TPolicyMessage&) override {
      std::unique_lock<std::mutex> g(gate);
      entered = true;
      changed.notify_all();
      changed.wait(g, [this] { return released; });
      return TPolicyDecision{};  // refused: nothing else happens
    }
    std::mutex gate;
    std::condition_variable changed;
    bool entered = false, released = false;
  } blocking(client);
  transfer->SetDesktopControl(&blocking);
  // Runs on its own thread because the call does not return until the session is released.
  std::thread caller([&] { transfer->HandleTextCommand(peer, "|FileError|C|" + QString(32, 'A') + "|"); });
  {
    std::unique_lock<std::mutex> g(blocking.gate);
    // Unbinding before the call is inside would find nothing to wait for and prove nothing.
    ASSERT_TRUE(blocking.changed.wait_for(g, std::chrono::seconds(10), [&] { return blocking.entered; }));
  }
  // This is expected to block, so it needs a thread of its own too; the timeout below shows that
  // it is still waiting.
  auto unbound = std::async(std::launch::async, [&] { transfer->SetDesktopControl(nullptr); });
  EXPECT_EQ(unbound.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "let go while a call into the session was under way";
  {
    std::lock_guard<std::mutex> g(blocking.gate);
    // Set under the gate, so the waiting call cannot miss the change between its check and its
    // sleep.
    blocking.released = true;
  }
  blocking.changed.notify_all();
  EXPECT_EQ(unbound.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The blocking session is a local of this test, so the thread that was inside it must be over
  // before it goes out of scope.
  caller.join();
  EXPECT_EQ(transfer->DesktopControl(), nullptr);
}

}  // namespace
