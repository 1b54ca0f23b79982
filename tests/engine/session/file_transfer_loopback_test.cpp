// Two file-transfer components over the real engine library on loopback (ICE pinned to
// 127.0.0.1): folder trees both ways in both transfer modes, a file that changes while it
// travels, stops of one file and of all, the ends of failed files with the queue going on,
// and what a peer may not make a component do. Skipped only when the library is not built.

#include "tests/engine/session/file_transfer_loopback.h"

#include "engine/core/file_list_lines.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace FileTransferLoopback;
using namespace MRTCFileTransferProtocol;

constexpr int kWaitMs = 60000;

QString wire(const QString& local) { return DriveMapLocalToWire(local); }

// Relative path -> MD5 of every file below a folder.
QMap<QString, QByteArray> treeOf(const QString& folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(folder).relativeFilePath(path), Md5OfFile(path));
  }
  return files;
}

// Holds a lock on a file as another program would.
struct HeldFile {
  int fd = -1;
  HeldFile(const QString& path, int how) {
    fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::flock(fd, how);
  }
  ~HeldFile() {
    if (fd >= 0) ::close(fd);
  }
};

class FileTransferLoopbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareTestProcess(); }

  void SetUp() override {
    if (!EngineLibraryAvailable()) FAIL() << "libMorvaneKOVR.so is not built in MORVANE_BIN_DIR";
    ASSERT_TRUE(root.isValid());
    qputenv("MORVANE_HOME", QFile::encodeName(root.path() + "/home"));
    hostDir = root.path() + "/host";
    viewerDir = root.path() + "/viewer";
    QDir().mkpath(hostDir);
    QDir().mkpath(viewerDir);
  }

  void TearDown() override { pair.reset(); }

  bool start(int32_t version = kCurrentVersion) {
    pair.reset();
    pair = std::make_unique<TPair>(version);
    for (TSide* s : {pair->host.get(), pair->viewer.get()}) {
      TMRTCFileTransfer::TTimings t = s->transfer->Timings();
      t.queuePassMs = 100;
      s->transfer->SetTimings(t);
      s->transfer->SetTempPath(root.path() + "/temp-" + s->GetID());
    }
    return pair->connect();
  }

  bool waitFor(const std::function<bool()>& pred, int ms = kWaitMs) { return pair->waitFor(pred, ms); }
  TSide& host() { return *pair->host; }
  TSide& viewer() { return *pair->viewer; }

  // The controller pushes local files or folders into a host folder ('H').
  void push(const QStringList& local, const QString& hostFolder) {
    viewer().transfer->StartThreadPrepareToTransferLocalFiles(local, kHostId, wire(hostFolder), "PC", "PC", true,
                                                              false);
  }
  // The controller asks for host files ("path|size") or folders (".path|0") into a local folder ('C').
  void fetch(const QStringList& lines, const QString& localFolder) {
    viewer().transfer->StartThreadPrepareToRequestRemoteFiles(lines, kHostId, wire(localFolder), "PC", true, false);
  }

  QTemporaryDir root;
  QString hostDir, viewerDir;
  std::unique_ptr<TPair> pair;
};

// The tree that goes both ways: an empty file, text (compressed), an already compressed
// format, a file of several chunk sets, a nested file, and an empty folder.
void makeTree(const QString& folder) {
  WritePatternFile(folder + "/empty.bin", 0, 1);
  WritePatternFile(folder + "/notes.txt", 150000, 2, true);
  WritePatternFile(folder + "/photo.jpg", 200000, 3);
  WritePatternFile(folder + "/big.bin", 31 * 60000 + 17, 4);
  WritePatternFile(folder + "/sub/deeper/inner.txt", 5000, 5, true);
  QDir().mkpath(folder + "/emptyfolder");
  // Known times, so the copies can be checked to carry them.
  for (const char* name : {"empty.bin", "notes.txt", "photo.jpg", "big.bin", "sub/deeper/inner.txt"}) {
    QFile f(folder + "/" + name);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC), QFileDevice::FileModificationTime);
  }
}

void expectSameFiles(const QString& from, const QString& to) {
  const auto source = treeOf(from);
  EXPECT_EQ(treeOf(to), source) << to.toStdString();
  for (auto it = source.cbegin(); it != source.cend(); ++it) {
    const QFileInfo copy(to + "/" + it.key());
    EXPECT_EQ(copy.lastModified().toUTC(), QFileInfo(from + "/" + it.key()).lastModified().toUTC())
        << it.key().toStdString();
    // Not the owner-only access of the temporary file it was assembled in.
    EXPECT_TRUE(copy.permissions() & QFileDevice::ReadGroup) << it.key().toStdString();
  }
}

struct ModeCase {
  const char* name;
  int32_t peerVersion;  // from 40301002 on files stream, below they go chunk by chunk
};

class FileTransferModes : public FileTransferLoopbackTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FileTransferModes, CopiesAFolderTreeToTheHostAndBackByChecksum) {
  ASSERT_TRUE(start(GetParam().peerVersion)) << "ICE did not connect on loopback";
  const QString src = viewerDir + "/src/Tree";
  makeTree(src);
  constexpr int kFiles = 5;
  int mostInFlight = 0;
  auto track = [&] {
    mostInFlight = std::max({mostInFlight, viewer().transfer->NumFileInQueue(), host().transfer->NumFileInQueue()});
  };

  push({src}, hostDir + "/in");
  ASSERT_TRUE(waitFor([&] {
    track();
    return viewer().endsWith(FTS_Completed) >= kFiles;
  })) << "pushed files did not complete";
  EXPECT_EQ(viewer().endsWith(FTS_Completed), kFiles);
  ASSERT_TRUE(waitFor([&] { return host().endsWith(FTS_Completed) >= kFiles; }));
  expectSameFiles(src, hostDir + "/in/Tree");

  viewer().clearEvents();
  fetch({"." + wire(hostDir + "/in/Tree") + "|0"}, viewerDir + "/back");
  ASSERT_TRUE(waitFor([&] {
    track();
    return viewer().endsWith(FTS_Completed) >= kFiles;
  })) << "fetched files did not complete";
  expectSameFiles(src, viewerDir + "/back/Tree");

  EXPECT_LE(mostInFlight, 1) << "more than one file in flight";
  EXPECT_EQ(viewer().transfer->NumFileInQueue(), 0);
  for (TSide* side : {pair->host.get(), pair->viewer.get()})
    for (const TEvent& e : side->events()) EXPECT_TRUE(e.onGuiThread) << e.id.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, FileTransferModes,
                         ::testing::Values(ModeCase{"Streaming", kCurrentVersion}, ModeCase{"PerChunk", 40301001}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file rewritten while it travels fails its check on the receiver: nothing is put in place,
// both sides end it as an error, and the next file goes.
TEST_F(FileTransferLoopbackTest, FileThatChangesMidwayFailsItsCheckOnBothSidesAndTheQueueGoesOn) {
  ASSERT_TRUE(start());
  struct Direction {
    const char* name;
    bool fromViewer;
    const char* suffix;
  } directions[] = {{"controller to host", true, "up"}, {"host to controller", false, "down"}};
  for (const Direction& d : directions) {
    SCOPED_TRACE(d.name);
    const QString from = (d.fromViewer ? viewerDir : hostDir) + "/changing";
    const QString to = (d.fromViewer ? hostDir : viewerDir) + "/landed";
    const QString moving = QString("moving-%1.bin").arg(d.suffix);
    const QString after = QString("after-%1.txt").arg(d.suffix);
    ASSERT_TRUE(WritePatternFile(from + "/" + moving, 100 * 60000, 7));
    ASSERT_TRUE(WritePatternFile(from + "/" + after, 1000, 8, true));
    TSide& receiver = d.fromViewer ? host() : viewer();
    TSide& sender = d.fromViewer ? viewer() : host();
    // The sender's checksum is taken; at the receiver's first report the sender has read at
    // most the first ten chunks (it waits for that report at the tenth), so chunk 91 changes
    // before it is read.
    std::atomic<bool> changed{false};
    sender.setTextFilter([&](const QString& text) {
      if (!changed && text.startsWith("|ProgFile|")) {
        QFile f(from + "/" + moving);
        f.open(QIODevice::ReadWrite);
        f.seek(90 * 60000);
        f.write(QByteArray(60000, 'X'));
        changed = true;
      }
      return false;
    });
    if (d.fromViewer)
      push({from + "/" + moving, from + "/" + after}, to);
    else
      fetch({wire(from + "/" + moving) + "|6000000", wire(from + "/" + after) + "|1000"}, to);
    TMRTCFileTrasnferStatus status = FTS_Transferring;
    ASSERT_TRUE(waitFor([&] { return receiver.endOf(moving, status) && sender.endOf(moving, status); }))
        << "the changed file did not end on both sides";
    EXPECT_TRUE(changed);
    EXPECT_TRUE(receiver.endOf(moving, status) && status == FTS_FileError);
    EXPECT_TRUE(sender.endOf(moving, status) && status == FTS_FileError);
    EXPECT_FALSE(QFile::exists(to + "/" + moving)) << "a file that failed its check is in place";
    ASSERT_TRUE(waitFor([&] { return receiver.endOf(after, status); })) << "the queue stalled";
    EXPECT_EQ(status, FTS_Completed);
    EXPECT_EQ(Md5OfFile(to + "/" + after), Md5OfFile(from + "/" + after));
    sender.setTextFilter(nullptr);
  }
}

TEST_F(FileTransferLoopbackTest, StopsOneFileInFlightAndThenAllFiles) {
  ASSERT_TRUE(start());
  const QString from = viewerDir + "/out";
  for (const char* name : {"big1.bin", "big2.bin"}) ASSERT_TRUE(WritePatternFile(from + "/" + name, 500 * 60000, 9));
  for (const char* name : {"small1.txt", "small2.txt", "small3.txt", "small4.txt"})
    ASSERT_TRUE(WritePatternFile(from + "/" + name, 3000, 10, true));
  const QString to = hostDir + "/drop";

  // One file: stopped while it streams; the file behind it still goes.
  QString bigId;
  viewer().onEvent = [&](const TEvent& e) {
    if (e.kind == TEvent::Progress && bigId.isEmpty()) {
      bigId = e.id;
      viewer().transfer->StopTransferFile(e.id, kListQueue, kCallerOffered);
    }
  };
  push({from + "/big1.bin", from + "/small1.txt"}, to);
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  ASSERT_TRUE(waitFor([&] { return viewer().endOf("small1.txt", status); }));
  EXPECT_EQ(status, FTS_Completed);
  EXPECT_TRUE(viewer().endOf("big1.bin", status) && status == FTS_Cancelled);
  ASSERT_TRUE(waitFor([&] { return host().endOf("big1.bin", status); })) << "the host kept its record";
  EXPECT_EQ(status, FTS_Cancelled);
  EXPECT_FALSE(QFile::exists(to + "/big1.bin")) << "a stopped file is in place";

  // All: the file in flight and the two waiting behind it.
  viewer().clearEvents();
  host().clearEvents();
  bool stopped = false;
  viewer().onEvent = [&](const TEvent& e) {
    if (e.kind == TEvent::Progress && !stopped) {
      stopped = true;
      viewer().transfer->StopSendingAllFiles();
    }
  };
  push({from + "/big2.bin", from + "/small2.txt", from + "/small3.txt"}, to);
  ASSERT_TRUE(waitFor([&] { return viewer().endsWith(FTS_Cancelled) >= 3; }));
  ASSERT_TRUE(waitFor([&] { return host().endOf("big2.bin", status); }));
  EXPECT_EQ(status, FTS_Cancelled);
  for (const char* name : {"big2.bin", "small2.txt", "small3.txt"}) EXPECT_FALSE(QFile::exists(to + "/" + name)) << name;
  EXPECT_EQ(viewer().endsWith(FTS_Completed), 0);
  EXPECT_EQ(viewer().transfer->NumFileInQueue(), 0);
  EXPECT_EQ(viewer().transfer->GetNumFileToSend(), 0);

  // Nothing is left holding the queue.
  viewer().onEvent = nullptr;
  push({from + "/small4.txt"}, hostDir + "/again");
  ASSERT_TRUE(waitFor([&] { return viewer().endOf("small4.txt", status); }));
  EXPECT_EQ(status, FTS_Completed);
}

// The first file of each pair fails in its own way; it ends with its status on the side that
// asked, and the second file still goes.
TEST_F(FileTransferLoopbackTest, EndsFailedFilesWithTheirStatusAndTheQueueGoesOn) {
  ASSERT_TRUE(start());
  struct Case {
    const char* name;
    TMRTCFileTrasnferStatus status;
    std::function<std::unique_ptr<HeldFile>(const QString& source, const QString& dest)> arrange;
  } cases[] = {
      {"destination held by another program", FTS_FileInUse,
       [](const QString&, const QString& dest) {
         WritePatternFile(dest, 10, 11);
         return std::make_unique<HeldFile>(dest, LOCK_SH);
       }},
      {"source missing", FTS_FileError,
       [](const QString& source, const QString&) {
         QFile::remove(source);
         return nullptr;
       }},
      {"source held exclusively by another program", FTS_FileInUse,
       [](const QString& source, const QString&) { return std::make_unique<HeldFile>(source, LOCK_EX); }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString from = hostDir + "/from";
    const QString to = viewerDir + "/to";
    const QString first = QString("first%1.bin").arg(round);
    const QString second = QString("second%1.txt").arg(round++);
    QDir().mkpath(to);
    ASSERT_TRUE(WritePatternFile(from + "/" + first, 70000, 12));
    ASSERT_TRUE(WritePatternFile(from + "/" + second, 2000, 13, true));
    auto held = c.arrange(from + "/" + first, to + "/" + first);
    const QByteArray heldDest = Md5OfFile(to + "/" + first);
    fetch({wire(from + "/" + first) + "|70000", wire(from + "/" + second) + "|2000"}, to);
    TMRTCFileTrasnferStatus status = FTS_Transferring;
    ASSERT_TRUE(waitFor([&] { return viewer().endOf(second, status); })) << "the queue stalled";
    EXPECT_EQ(status, FTS_Completed);
    ASSERT_TRUE(viewer().endOf(first, status));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Md5OfFile(to + "/" + first), heldDest) << "the destination was changed";
  }
  EXPECT_EQ(viewer().transfer->NumFileInQueue(), 0);
}

// Answers that never come: the file ends as an error after its wait, or a lost request is
// made again; either way the file behind it goes, so no file holds the queue for good.
TEST_F(FileTransferLoopbackTest, LostAnswersEndTheirFileOrAreAskedAgainAndTheQueueGoesOn) {
  struct Case {
    const char* name;
    int32_t version;
    bool push;             // the controller pushes; else it fetches
    const char* dropped;   // what the host side never sees
    int times;             // how many of them
    TMRTCFileTrasnferStatus firstEnds;
  } cases[] = {
      {"offer never answered", kCurrentVersion, true, "|ReceiveFile|", 1, FTS_FileError},
      {"stream never started", kCurrentVersion, false, "|SendFile|", 1, FTS_FileError},
      {"first chunk request lost", 40301001, false, "|SendMeChunk|", 1, FTS_Completed},
      {"every request of a chunk lost", 40301001, false, "|SendMeChunk|", 3, FTS_FileError},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start(c.version));
    for (TSide* s : {pair->host.get(), pair->viewer.get()}) {
      TMRTCFileTransfer::TTimings t = s->transfer->Timings();
      t.offerAnswerMs = 1500;
      t.stallMs = 1500;
      t.chunkRetryAfterMs = 300;
      t.chunkGiveUpMs = 3000;
      s->transfer->SetTimings(t);
    }
    // The filter runs on the engine's thread and may still be called after this round ends
    // (a late retry before the next round's pair replaces this one): it owns what it reads.
    const auto left = std::make_shared<std::atomic<int>>(c.times);
    host().setTextFilter([left, dropped = QString::fromLatin1(c.dropped)](const QString& t) {
      return t.startsWith(dropped) && left->fetch_sub(1) > 0;
    });
    const QString from = (c.push ? viewerDir : hostDir) + "/lost";
    const QString to = (c.push ? hostDir : viewerDir) + "/lost-to";
    const QString first = QString("first%1.bin").arg(round);
    const QString second = QString("second%1.txt").arg(round++);
    ASSERT_TRUE(WritePatternFile(from + "/" + first, 130000, 17));
    ASSERT_TRUE(WritePatternFile(from + "/" + second, 1000, 18, true));
    if (c.push)
      push({from + "/" + first, from + "/" + second}, to);
    else
      fetch({wire(from + "/" + first) + "|130000", wire(from + "/" + second) + "|1000"}, to);
    TMRTCFileTrasnferStatus status = FTS_Transferring;
    ASSERT_TRUE(waitFor([&] { return viewer().endOf(second, status); }, 30000)) << "the queue stalled";
    EXPECT_EQ(status, FTS_Completed);
    ASSERT_TRUE(viewer().endOf(first, status));
    EXPECT_EQ(status, c.firstEnds);
    EXPECT_EQ(QFile::exists(to + "/" + first), c.firstEnds == FTS_Completed);
    EXPECT_LE(left->load(), 0) << "the lost message was never sent";
    EXPECT_EQ(viewer().transfer->NumFileInQueue(), 0);
  }
}

// A file whose first offer never got going (the host's request for it was lost) ends as an
// error that says why, and the same file sent again in the same session arrives; the host
// takes the second offer up anew instead of holding on to its dead first request.
TEST_F(FileTransferLoopbackTest, AFileWhoseOfferFailedCanBeSentAgainAndSaysWhyItFailed) {
  ASSERT_TRUE(start());
  TMRTCFileTransfer::TTimings t = viewer().transfer->Timings();
  t.offerAnswerMs = 1500;
  viewer().transfer->SetTimings(t);
  const auto left = std::make_shared<std::atomic<int>>(1);
  viewer().setTextFilter(
      [left](const QString& text) { return text.startsWith("|SendMeFile|") && left->fetch_sub(1) > 0; });
  const QString file = viewerDir + "/again.bin";
  const QString to = hostDir + "/again-to";
  ASSERT_TRUE(WritePatternFile(file, 130000, 21));
  QDir().mkpath(to);
  // The folder as this machine names it: the controller offers it in the host's own form.
  viewer().transfer->StartThreadPrepareToTransferLocalFiles({file}, kHostId, to, "PC", "PC", true, false);
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  ASSERT_TRUE(waitFor([&] { return viewer().endOf("again.bin", status); }, 30000));
  ASSERT_EQ(status, FTS_FileError);
  EXPECT_LE(left->load(), 0) << "the host never asked for the file";
  const QList<TEvent> ends = viewer().events();
  QString id;
  for (const TEvent& e : ends)
    if (e.kind == TEvent::End) id = e.id;
  const TFileFailure why = viewer().transfer->FailureOf(id);
  EXPECT_EQ(why.kind, TFileFailure::NoAnswer);
  EXPECT_EQ(why.waitedMs, 1500);
  EXPECT_FALSE(QFile::exists(to + "/again.bin"));

  viewer().clearEvents();
  viewer().transfer->StartThreadPrepareToTransferLocalFiles({file}, kHostId, to, "PC", "PC", true, false);
  ASSERT_TRUE(waitFor([&] { return viewer().endOf("again.bin", status); }, 30000)) << "the second offer stalled";
  EXPECT_EQ(status, FTS_Completed);
  EXPECT_EQ(Md5OfFile(to + "/again.bin"), Md5OfFile(file));
  EXPECT_EQ(viewer().transfer->FailureOf(id).kind, TFileFailure::None) << "a file on its way again has no failure";
  EXPECT_EQ(viewer().transfer->NumFileInQueue(), 0);
}

// A file the host really receives is not restarted by a second offer of it: the second
// request is refused and the first transfer completes with the file whole.
TEST_F(FileTransferLoopbackTest, ASecondOfferOfAFileInTransferLeavesItsTransferAlone) {
  ASSERT_TRUE(start(40301001));  // chunk by chunk: the transfer lasts while the offer comes
  const QString file = viewerDir + "/busy.bin";
  const QString to = hostDir + "/busy-to";
  ASSERT_TRUE(WritePatternFile(file, 40 * 60000, 22));
  QDir().mkpath(to);
  std::atomic<int> infos{0};
  host().setTextFilter([&infos](const QString& text) {
    if (text.startsWith("|InfoFile|")) ++infos;
    return false;
  });
  push({file}, to);
  ASSERT_TRUE(waitFor([&] { return host().count(TEvent::Progress) > 0; }, 30000)) << "the transfer did not start";
  // The controller's offer once more, straight from its peer, as a second push would send it.
  TTransferCommand again;
  again.word = TTransferWord::ReceiveFile;
  again.fileName = wire(file);
  again.destPath = wire(to) + "\\";
  again.attempt = 1;
  again.chunkLength = kChunkLength;
  again.size = 40 * 60000;
  again.onFileTransfer = true;
  ASSERT_TRUE(pair->viewerToHost->SendDataToPeer(BuildTransferCommand(again)));
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  ASSERT_TRUE(waitFor([&] { return viewer().endOf("busy.bin", status); }));
  EXPECT_EQ(status, FTS_Completed);
  EXPECT_EQ(Md5OfFile(to + "/busy.bin"), Md5OfFile(file));
  EXPECT_EQ(infos.load(), 1) << "the host asked for the file a second time";
}

// The one way a host reads a controller's file: a clipboard file the controller offered it,
// pushed into the host's shared memory, not onto its disk.
TEST_F(FileTransferLoopbackTest, HostFetchesOnlyClipboardFilesItsControllerOffered) {
  ASSERT_TRUE(start());
  const QString offered = viewerDir + "/clip/copied.txt";
  const QString other = viewerDir + "/private/other.txt";
  ASSERT_TRUE(WritePatternFile(offered, 70000, 19, true));
  ASSERT_TRUE(WritePatternFile(other, 100, 20, true));
  viewer().transfer->AllowPeerToFetchClipboardFiles(kHostId, {viewerDir + "/clip"});
  // What the host's main program sends when its user pastes the controller's files.
  ASSERT_TRUE(pair->hostToViewer->SendDataToPeer("|RCPFILE|" + wire(other) + "|PC|"));
  ASSERT_TRUE(pair->hostToViewer->SendDataToPeer("|RCPFILE|" + wire(offered) + "|PC|"));
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  ASSERT_TRUE(waitFor([&] { return host().endOf("copied.txt", status); }));
  EXPECT_EQ(status, FTS_Completed);
  EXPECT_FALSE(host().endOf("other.txt", status)) << "a file never offered was sent";
  QString id;
  for (const TEvent& e : host().events())
    if (e.kind == TEvent::End) id = e.id;
  QFile source(offered);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray expected = source.readAll();
  const int fd = ::shm_open(QFile::encodeName(SharedFileMapName(id)).constData(), O_RDONLY, 0);
  ASSERT_GE(fd, 0) << "not published as shared memory";
  void* view = ::mmap(nullptr, size_t(expected.size()), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  EXPECT_EQ(QByteArray(static_cast<const char*>(view), expected.size()), expected);
  ::munmap(view, size_t(expected.size()));
  ::close(fd);
  ReleaseSharedFileMap(id);
  EXPECT_TRUE(treeOf(hostDir).isEmpty()) << "a clipboard file was written to the host's disk";
}

// A host asks for clipboard files through links inside the offered folder: one to a file
// outside, one to a folder outside, and a folder link itself. It is told the files will not
// come and learns nothing of them, not even a size; a link that stays inside still works.
TEST_F(FileTransferLoopbackTest, HostGetsNothingThroughALinkThatLeavesTheOfferedFolder) {
  ASSERT_TRUE(start());
  const QString clip = viewerDir + "/clip";
  const QString secret = viewerDir + "/private/secret.txt";
  ASSERT_TRUE(WritePatternFile(clip + "/copied.txt", 70000, 21, true));
  ASSERT_TRUE(WritePatternFile(secret, 4321, 22, true));
  ASSERT_TRUE(QFile::link("copied.txt", clip + "/inside-link"));
  ASSERT_TRUE(QFile::link("../private/secret.txt", clip + "/file-out"));
  ASSERT_TRUE(QFile::link("../private", clip + "/dir-out"));
  viewer().transfer->AllowPeerToFetchClipboardFiles(kHostId, {clip});
  std::mutex lock;
  QStringList heard;
  host().setTextFilter([&](const QString& t) {
    std::lock_guard<std::mutex> g(lock);
    heard << t;
    return false;
  });
  const QString asked[] = {clip + "/file-out", clip + "/dir-out/secret.txt", clip + "/dir-out"};
  for (const QString& path : asked) ASSERT_TRUE(pair->hostToViewer->SendDataToPeer("|RCPFILE|" + wire(path) + "|PC|"));
  ASSERT_TRUE(pair->hostToViewer->SendDataToPeer("|RCPFILE|" + wire(clip + "/inside-link") + "|PC|"));
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  ASSERT_TRUE(waitFor([&] { return host().endOf("inside-link", status) && host().count(TEvent::StopClipboard) >= 3; }))
      << "stops: " << host().count(TEvent::StopClipboard);
  EXPECT_EQ(status, FTS_Completed);
  EXPECT_FALSE(host().endOf("secret.txt", status)) << "a file outside the offered folder was sent";
  std::lock_guard<std::mutex> g(lock);
  for (const QString& t : heard) {
    EXPECT_FALSE(t.contains("secret") || t.contains("private") || t.contains("file-out") || t.contains("dir-out") ||
                 t.contains("|4321|"))
        << t.toStdString();
  }
  QString id;
  for (const TEvent& e : host().events())
    if (e.kind == TEvent::End && e.name.endsWith("inside-link")) id = e.id;
  QFile source(clip + "/copied.txt");
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray expected = source.readAll();
  const int fd = ::shm_open(QFile::encodeName(SharedFileMapName(id)).constData(), O_RDONLY, 0);
  ASSERT_GE(fd, 0) << "not published as shared memory";
  void* view = ::mmap(nullptr, size_t(expected.size()), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  EXPECT_EQ(QByteArray(static_cast<const char*>(view), expected.size()), expected);
  ::munmap(view, size_t(expected.size()));
  ::close(fd);
  ReleaseSharedFileMap(id);
}

// Words a peer may not send, names that would leave their folder and ids of the wrong form:
// each is refused by the one judgement, and nothing is written anywhere.
TEST_F(FileTransferLoopbackTest, RefusesWrongDirectionWordsUnsafeNamesAndForeignIdsWithNothingWritten) {
  ASSERT_TRUE(start());
  const QString id = "0123456789ABCDEF0123456789ABCDEF";
  const QString viewerFile = viewerDir + "/private/secret.txt";
  const QString hostFile = hostDir + "/shared/data.txt";
  ASSERT_TRUE(WritePatternFile(viewerFile, 5000, 14, true));
  ASSERT_TRUE(WritePatternFile(hostFile, 5000, 15, true));
  QDir().mkpath(hostDir + "/asked");
  // The host never answers this request, so a list can be tried against it.
  host().setTextFilter([](const QString& t) { return t.startsWith("|SendMeDir|"); });
  viewer().transfer->PrepareToRequestRemoteFiles({"." + wire(hostDir + "/asked") + "|0"}, kHostId,
                                                 wire(viewerDir + "/fetched"), "PC", true, false, 1);
  const QString fetched = wire(viewerDir + "/fetched");
  // A folder link inside the destination that leads out of it.
  QDir().mkpath(viewerDir + "/fetched");
  QDir().mkpath(viewerDir + "/elsewhere");
  ASSERT_TRUE(QFile::link("../elsewhere", viewerDir + "/fetched/escape"));

  enum Victim { Controller, HostNoRight, HostViewOnly, HostWithRight };
  enum Kind { Text, Chunk, List };
  struct Row {
    const char* name;
    Victim victim;
    Kind kind;
    QString payload;
  };
  const QString vdrop = wire(viewerDir + "/drop") + "\\";
  const QString hdrop = wire(hostDir + "/drop") + "\\";
  const Row rows[] = {
      {"host pushes a file to its controller", Controller, Text,
       "|ReceiveFile|" + wire(hostFile) + "|" + vdrop + "|1|60000|5000|0|1|"},
      {"host reads a controller file", Controller, Text,
       "|SendMeFile|C|" + wire(viewerFile) + "|" + id + "|" + hdrop + "|1|60000|0|1||"},
      {"host answers an offer never made", Controller, Text,
       "|SendMeFile|H|" + wire(viewerFile) + "|" + id + "|" + hdrop + "|1|60000|0|1|ZLIB|"},
      {"host lists a controller folder", Controller, Text, "|SendMeDir|" + wire(viewerDir) + "|" + hdrop + "|"},
      {"host asks for a clipboard file never offered", Controller, Text, "|RCPFILE|" + wire(viewerFile) + "|PC|"},
      {"host sends facts of a file nobody asked for", Controller, Text,
       "|InfoFile|C|" + id + "|1|D41D8CD98F00B204E9800998ECF8427E|5|5|1|32|0||ZLIB|"},
      {"host sends a chunk nobody asked for", Controller, Chunk, "C" + id + "000000001000005hello"},
      {"host sends a list nobody asked for", Controller, List, wire(hostDir) + "\\x.txt|5|" + fetched},
      {"list line outside the folder asked for", Controller, List,
       wire(hostDir + "/shared/data.txt") + "|5000|" + fetched},
      {"list line whose destination leaves the folder", Controller, List,
       wire(hostDir + "/asked/a.txt") + "|5|" + fetched + "\\..\\..\\outside"},
      {"list line whose destination is a link out of the folder", Controller, List,
       wire(hostDir + "/asked/a.txt") + "|5|" + fetched + "\\escape"},
      {"list line on another drive", Controller, List, wire(hostDir + "/asked/a.txt") + "|5|D:\\In"},
      {"list line that asks for a folder", Controller, List, "." + wire(hostDir + "/asked/sub") + "|0|" + fetched},
      {"controller without the file-sharing right reads", HostNoRight, Text,
       "|SendMeFile|C|" + wire(hostFile) + "|" + id + "|" + vdrop + "|1|60000|0|1||"},
      {"controller without the file-sharing right pushes", HostNoRight, Text,
       "|ReceiveFile|" + wire(viewerFile) + "|" + hdrop + "|1|60000|5000|0|1|"},
      {"controller without the file-sharing right lists", HostNoRight, Text,
       "|SendMeDir|" + wire(hostDir) + "|" + vdrop + "|"},
      {"controller without the file-sharing right asks for a clipboard file", HostNoRight, Text,
       "|RCPFILE|" + wire(hostFile) + "|PC|"},
      {"view-only controller pushes", HostViewOnly, Text,
       "|ReceiveFile|" + wire(viewerFile) + "|" + hdrop + "|1|60000|5000|0|1|"},
      {"name that is the parent folder", HostWithRight, Text, "|ReceiveFile|C:\\x\\..|" + hdrop + "|1|60000|5|0|1|"},
      {"name with a slash from a PC", HostWithRight, Text,
       "|ReceiveFile|C:\\x\\a/../../../evil|" + hdrop + "|1|60000|5|0|1|"},
      {"empty name", HostWithRight, Text, "|ReceiveFile||" + hdrop + "|1|60000|5|0|1|"},
      {"destination on another drive", HostWithRight, Text, "|ReceiveFile|C:\\x\\a.txt|D:\\In\\|1|60000|5|0|1|"},
      {"file id that is a path", HostWithRight, Text,
       "|SendMeFile|C|" + wire(hostFile) + "|../../../../tmp/evil-id-000000000|" + vdrop + "|1|60000|0|1||"},
      {"chunk length zero", HostWithRight, Text,
       "|SendMeFile|C|" + wire(hostFile) + "|" + id + "|" + vdrop + "|1|0|0|1||"},
      {"chunk length beyond the length field", HostWithRight, Text,
       "|SendMeFile|C|" + wire(hostFile) + "|" + id + "|" + vdrop + "|1|5000000|0|1||"},
      {"stop of a file that is not there from a peer", HostWithRight, Text, "|STDDFI|not-an-id|"},
  };

  const auto before = treeOf(root.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool onController = row.victim == Controller;
    TSide& victim = onController ? viewer() : host();
    const TPeerRef& from = onController ? pair->viewerToHost : pair->hostToViewer;
    if (!onController) {
      from->SetShareFiles(row.victim != HostNoRight);
      from->SetOnlyWieving(row.victim == HostViewOnly);
    }
    TTransferCommand c;
    if (row.kind == Text) {
      c = ParseTransferCommand(row.payload);
      ASSERT_NE(c.word, TTransferWord::None);
    } else if (row.kind == Chunk) {
      const TChunkPacket p = ParseChunkPacket(row.payload.toLatin1());
      ASSERT_TRUE(p.valid);
      c.word = TTransferWord::ChunkPacket;
      c.callerType = p.callerType;
      c.fileId = p.fileId;
      c.chunk = p.chunk;
    } else {
      c.word = TTransferWord::FilesToSend;
      c.lines = QStringList{row.payload};
    }
    QString why;
    TTransferCommand judged = c;
    EXPECT_FALSE(victim.transfer->PeerMayDo(from, judged, why));
    // And the same through the receive paths the session component calls.
    if (row.kind == Text)
      EXPECT_TRUE(victim.transfer->HandleTextCommand(from, row.payload));
    else if (row.kind == Chunk)
      victim.transfer->HandleChunkPacket(from, row.payload.toLatin1());
    else
      victim.transfer->HandleFilesToSend(from, row.payload.toUtf8() + "\r\n", "PC");
  }
  pair->hostToViewer->SetShareFiles(true);
  pair->hostToViewer->SetOnlyWieving(false);

  // A legitimate file afterwards: by the time it has landed, anything wrongly let through
  // would have had its time to write.
  const QString probe = viewerDir + "/probe.txt";
  ASSERT_TRUE(WritePatternFile(probe, 100, 16, true));
  auto expected = before;
  expected.insert("viewer/probe.txt", Md5OfFile(probe));
  push({probe}, hostDir + "/probe");
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  ASSERT_TRUE(waitFor([&] { return viewer().endOf("probe.txt", status); }));
  EXPECT_EQ(status, FTS_Completed);
  expected.insert("host/probe/probe.txt", Md5OfFile(probe));
  auto after = treeOf(root.path());
  for (const QString& key : after.keys())
    if (key.startsWith("temp-") || key.startsWith("home/")) after.remove(key);
  for (const QString& key : expected.keys())
    if (key.startsWith("temp-") || key.startsWith("home/")) expected.remove(key);
  EXPECT_EQ(after.keys(), expected.keys());
  // A refused clipboard request is answered with a stop, which names no file.
  for (const TEvent& e : host().events())
    if (e.kind != TEvent::StopClipboard) EXPECT_TRUE(e.name.contains("probe")) << e.name.toStdString();
  EXPECT_EQ(host().transfer->TryGetFileInfo(kListRequest, id), nullptr);
  EXPECT_EQ(viewer().transfer->TryGetFileInfo(kListQueue, id), nullptr);
}

}  // namespace
