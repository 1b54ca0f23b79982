// Remote file operations, file transfer and remote printing between two session components
// over the real engine library on loopback (ICE pinned to 127.0.0.1), each with its own
// transfer component bound to it: the controller browses and changes the host's folders,
// copies a folder tree both ways, stops files, gets a printed document whole, and what a peer
// may not make the other side do is refused with nothing written. Skipped only when the
// library is not built.

#include "tests/engine/session/session_loopback.h"

#include "engine/core/file_list_lines.h"
#include "engine/session/remote_printing.h"
#include "tests/engine/session/file_transfer_loopback.h"

#include <QDirIterator>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace SessionLoopback;
using FileTransferLoopback::Md5OfFile;
using FileTransferLoopback::WritePatternFile;
using namespace MRTCFileTransferProtocol;

QString wire(const QString& local) { return DriveMapLocalToWire(local); }

// Relative path -> MD5 of every file below a folder, and "<folder>/" for every folder.
QMap<QString, QByteArray> treeOf(const QString& folder) {
  QMap<QString, QByteArray> entries;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString rel = QDir(folder).relativeFilePath(path);
    if (QFileInfo(path).isDir()) entries.insert(rel + "/", QByteArray());
    else entries.insert(rel, Md5OfFile(path));
  }
  return entries;
}

QMap<QString, QByteArray> filesOf(const QString& folder) {
  QMap<QString, QByteArray> files = treeOf(folder);
  for (auto it = files.begin(); it != files.end();) it = it.key().endsWith('/') ? files.erase(it) : std::next(it);
  return files;
}

class SessionFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FileTransferLoopback::PrepareTestProcess(); }
  void SetUp() override {
    if (!EngineLibraryAvailable()) FAIL() << "libMorvaneKOVR.so is not built in MORVANE_BIN_DIR";
    ASSERT_TRUE(root.isValid());
    qputenv("MORVANE_HOME", QFile::encodeName(root.path() + "/home"));
    hostDir = root.path() + "/host";
    controllerDir = root.path() + "/controller";
    QDir().mkpath(hostDir);
    QDir().mkpath(controllerDir);
    pair = std::make_unique<TSessionPair>(root.path());
    ASSERT_TRUE(pair->open()) << "the session did not open on loopback";
  }
  void TearDown() override { pair.reset(); }

  bool waitFor(const std::function<bool()>& pred, int ms = 60000) { return pair->waitFor(pred, ms); }
  TSessionSide& host() { return *pair->host; }
  TSessionSide& controller() { return *pair->controller; }
  // What the controller's file browser does: push local entries into a host folder, or ask
  // for host files ("path|size") and folders (".path|0").
  void push(const QStringList& local, const QString& hostFolder) {
    controller().transfer->StartThreadPrepareToTransferLocalFiles(local, kHostId, wire(hostFolder), "PC", "PC", true,
                                                                  false);
  }
  void fetch(const QStringList& lines, const QString& localFolder) {
    controller().transfer->StartThreadPrepareToRequestRemoteFiles(lines, kHostId, wire(localFolder), "PC", true, false);
  }
  bool viewerGot(const QString& call) {
    return waitFor([&] { return pair->viewer->recorded().contains(call); }, 20000);
  }

  QTemporaryDir root;
  QString hostDir, controllerDir;
  std::unique_ptr<TSessionPair> pair;
};

TEST_F(SessionFiles, BrowsesTheHostAndCopiesAFolderTreeBothWaysByChecksum) {
  // The controller looks at the host's folder, makes one in it and renames it.
  ASSERT_TRUE(WritePatternFile(hostDir + "/readme.txt", 10, 1, true));
  controller().control->GetFileList(kHostId, wire(hostDir));
  ASSERT_TRUE(waitFor([&] {
    for (const QString& c : pair->viewer->recorded())
      if (c.startsWith("SetFileList " + wire(hostDir) + ",") && c.contains("F|readme.txt|")) return true;
    return false;
  })) << pair->viewer->recorded().join("\n").toStdString();
  controller().control->Makedir(kHostId, wire(hostDir + "/in"));
  ASSERT_TRUE(viewerGot("AddDirectoryToFileBrowser " + wire(hostDir + "/in")));
  controller().control->Makedir(kHostId, wire(hostDir + "/in"));
  ASSERT_TRUE(viewerGot("AddDirectoryToFileBrowser " + wire(hostDir + "/in1")));
  controller().control->RenameFileOrDir(kHostId, wire(hostDir + "/in1"), wire(hostDir + "/renamed"));
  ASSERT_TRUE(waitFor([&] { return QFileInfo(hostDir + "/renamed").isDir(); }));

  // The tree: a 0-byte file, an empty folder, text, a file of several chunk sets, a nested file.
  const QString src = controllerDir + "/src/Tree";
  ASSERT_TRUE(WritePatternFile(src + "/empty.bin", 0, 1));
  ASSERT_TRUE(WritePatternFile(src + "/notes.txt", 150000, 2, true));
  ASSERT_TRUE(WritePatternFile(src + "/sets.bin", 31 * kChunkLength + 17, 3));
  ASSERT_TRUE(WritePatternFile(src + "/sub/deeper/inner.txt", 5000, 4, true));
  QDir().mkpath(src + "/emptyfolder");
  constexpr int kFiles = 4;
  push({src}, hostDir + "/in");
  ASSERT_TRUE(waitFor([&] { return controller().endsWith(FTS_Completed) >= kFiles; })) << "the push did not complete";
  ASSERT_TRUE(waitFor([&] { return host().endsWith(FTS_Completed) >= kFiles; }));
  EXPECT_EQ(filesOf(hostDir + "/in/Tree"), filesOf(src));

  // And back through SendMeDir and the host's list of files to fetch.
  controller().clearEnds();
  fetch({"." + wire(hostDir + "/in/Tree") + "|0"}, controllerDir + "/back");
  ASSERT_TRUE(waitFor([&] { return controller().endsWith(FTS_Completed) >= kFiles; })) << "the fetch did not complete";
  EXPECT_EQ(filesOf(controllerDir + "/back/Tree"), filesOf(src));
  EXPECT_EQ(controller().endsWith(FTS_FileError), 0);

  // The controller deletes on the host: a folder at once, the files in one answer.
  controller().control->DeleteFileOrDir(kHostId, "." + wire(hostDir + "/in/Tree") + "<" + wire(hostDir + "/readme.txt"));
  ASSERT_TRUE(viewerGot("RemovedFile " + wire(hostDir + "/in/Tree")));
  ASSERT_TRUE(viewerGot("RemovedFiles " + wire(hostDir + "/readme.txt")));
  controller().control->DeleteFilesOrDirectory(kHostId, {"." + wire(hostDir + "/renamed")});
  ASSERT_TRUE(viewerGot("RemovedFiles " + wire(hostDir + "/renamed")));
  EXPECT_EQ(treeOf(hostDir).keys(), QStringList({"in/"}));
}

// A folder of the host typed as the host itself writes it ("/home/..."): the controller asks in
// the host's drive form, so the listing is the folder's, the answers name what was asked, and
// a file sent there is the one the host asks for, so it arrives.
TEST_F(SessionFiles, AHostFolderTypedInTheHostsOwnFormIsListedAndFilled) {
  ASSERT_TRUE(WritePatternFile(hostDir + "/readme.txt", 10, 1, true));
  controller().control->GetFileList(kHostId, hostDir);
  ASSERT_TRUE(waitFor([&] {
    for (const QString& c : pair->viewer->recorded())
      if (c.startsWith("SetFileList " + wire(hostDir) + ",") && c.contains("F|readme.txt|")) return true;
    return false;
  })) << pair->viewer->recorded().join("\n").toStdString();
  controller().control->Makedir(kHostId, hostDir + "/in");
  ASSERT_TRUE(viewerGot("AddDirectoryToFileBrowser " + wire(hostDir + "/in")));

  const QString file = controllerDir + "/up.bin";
  ASSERT_TRUE(WritePatternFile(file, 3 * kChunkLength + 5, 7));
  controller().transfer->StartThreadPrepareToTransferLocalFiles({file}, kHostId, hostDir + "/in", "PC", "PC", true,
                                                                false);
  ASSERT_TRUE(waitFor([&] {
    return controller().endsWith(FTS_Completed) >= 1 || controller().endsWith(FTS_FileError) >= 1;
  }));
  EXPECT_EQ(controller().endsWith(FTS_FileError), 0);
  ASSERT_TRUE(waitFor([&] { return QFile::exists(hostDir + "/in/up.bin"); }));
  EXPECT_EQ(Md5OfFile(hostDir + "/in/up.bin"), Md5OfFile(file));

  controller().control->DeleteFileOrDir(kHostId, hostDir + "/in/up.bin<." + hostDir + "/in");
  ASSERT_TRUE(viewerGot("RemovedFile " + wire(hostDir + "/in")));
  EXPECT_FALSE(QFileInfo::exists(hostDir + "/in"));
}

// A file rewritten while it travels fails its check and is not put in place; a file stopped
// while it streams, and all files stopped at once, end cancelled on both sides with nothing
// in place; the queue goes on after each.
TEST_F(SessionFiles, AChangedFileFailsItsCheckAndStoppedFilesLeaveNothingInPlace) {
  const QString from = controllerDir + "/out";
  const QString to = hostDir + "/drop";
  ASSERT_TRUE(WritePatternFile(from + "/moving.bin", 100 * kChunkLength, 5));
  ASSERT_TRUE(WritePatternFile(from + "/after.txt", 1000, 6, true));
  // The sender rewrites a late chunk once the receiver has written its first chunks: the
  // checksum was taken, and the sender cannot get far ahead of the receiver's reports, which
  // wait on this very handler (it runs on the thread that takes the host's commands).
  const auto receiverHasData = [&] {
    QDirIterator it(root.path() + "/temp-host", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (QFileInfo(it.next()).size() > 0) return true;
    return false;
  };
  std::atomic<bool> changed{false};
  controller().control->OnPeerEvent = [&](const QString&, TPerrEvent) {
    if (changed || !receiverHasData()) return;
    QFile f(from + "/moving.bin");
    if (!f.open(QIODevice::ReadWrite) || !f.seek(90 * kChunkLength)) return;
    f.write(QByteArray(kChunkLength, 'X'));
    changed = true;
  };
  push({from + "/moving.bin", from + "/after.txt"}, to);
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  ASSERT_TRUE(waitFor([&] { return host().endOf("moving.bin", status) && controller().endOf("moving.bin", status); }));
  controller().control->OnPeerEvent = nullptr;
  EXPECT_TRUE(changed);
  EXPECT_TRUE(host().endOf("moving.bin", status) && status == FTS_FileError);
  EXPECT_TRUE(controller().endOf("moving.bin", status) && status == FTS_FileError) << int(status);
  EXPECT_FALSE(QFileInfo::exists(to + "/moving.bin"));
  ASSERT_TRUE(waitFor([&] { return host().endOf("after.txt", status); })) << "the queue stalled";
  EXPECT_EQ(status, FTS_Completed);

  // One file stopped as soon as it is under way; the file behind it still goes.
  // (Progress events of earlier files may still be on their way: the big files are known
  // by their sizes.)
  constexpr int64_t kBig1 = 300 * kChunkLength, kBig2 = 301 * kChunkLength;
  ASSERT_TRUE(WritePatternFile(from + "/big1.bin", kBig1, 7));
  ASSERT_TRUE(WritePatternFile(from + "/big2.bin", kBig2, 7));
  for (const char* name : {"small1.txt", "small2.txt", "small3.txt"})
    ASSERT_TRUE(WritePatternFile(from + "/" + name, 3000, 8, true));
  bool stoppedOne = false;
  controller().transfer->OnSendBytes = [&](const QString& id, int64_t, int64_t size, int64_t) {
    if (stoppedOne || size != kBig1) return;
    stoppedOne = true;
    controller().transfer->StopTransferFile(id, kListQueue, kCallerOffered);
  };
  push({from + "/big1.bin", from + "/small1.txt"}, to);
  ASSERT_TRUE(waitFor([&] { return host().endOf("small1.txt", status); })) << "the queue stalled";
  EXPECT_EQ(status, FTS_Completed);
  ASSERT_TRUE(waitFor([&] { return host().endOf("big1.bin", status); })) << "the host kept the stopped file";
  EXPECT_EQ(status, FTS_Cancelled);
  EXPECT_FALSE(QFileInfo::exists(to + "/big1.bin"));

  // All: the file in flight and the one waiting behind it.
  bool stopped = false;
  controller().transfer->OnSendBytes = [&](const QString&, int64_t, int64_t size, int64_t) {
    if (stopped || size != kBig2) return;
    stopped = true;
    controller().transfer->StopSendingAllFiles();
  };
  controller().clearEnds();
  push({from + "/big2.bin", from + "/small2.txt"}, to);
  ASSERT_TRUE(waitFor([&] { return host().endOf("big2.bin", status); }));
  EXPECT_EQ(status, FTS_Cancelled);
  ASSERT_TRUE(waitFor([&] { return controller().endsWith(FTS_Cancelled) >= 2; }));
  EXPECT_FALSE(QFileInfo::exists(to + "/big2.bin"));
  EXPECT_FALSE(QFileInfo::exists(to + "/small2.txt"));
  controller().transfer->OnSendBytes = nullptr;
  push({from + "/small3.txt"}, to);
  ASSERT_TRUE(waitFor([&] { return host().endOf("small3.txt", status); }));
  EXPECT_EQ(status, FTS_Completed);
}

// A document printed on the host arrives on the controller byte for byte, one file after the
// other; the host deletes its spooled copies and ends with both counters at 0.
TEST_F(SessionFiles, PrintedDocumentsArriveWholeAndTheSpooledCopiesGo) {
  QByteArray pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  quint32 x = 7;
  while (pdf.size() < 3 * MRTCRemotePrint::kChunkSize + 5000) {
    x = x * 1664525u + 1013904223u;
    pdf += char(x >> 24);
  }
  pdf += "\n%%EOF\n";
  const QByteArray second = "%PDF-1.4\nsmall page\n%%EOF\n";
  const QString spool = hostDir + "/spool";
  QDir().mkpath(spool);
  for (const auto& [name, bytes] : {std::pair<QString, QByteArray>{"job1.pdf", pdf}, {"job2.pdf", second}}) {
    QFile f(spool + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  std::mutex lock;
  QList<QByteArray> printed;
  QStringList receiveEvents, sendingEvents;
  bool onGuiThread = true;
  controller().control->OnReceiveFileToPrint = [&](const QString&, const QString& id, const QString&,
                                                   TFileToPrintStatus s, const QByteArray& bytes) {
    std::lock_guard<std::mutex> g(lock);
    receiveEvents << QString::number(int(s));
    if (s != TFileToPrintStatus::Complete) return;
    EXPECT_TRUE(MRTCRemotePrint::IsValidPrintFileId(id));
    onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    printed << bytes;
  };
  host().control->OnSendingfileToPrint = [&](const QString&, const QString&, TFileToPrintStatus s, int, int toSend,
                                             int sending) {
    std::lock_guard<std::mutex> g(lock);
    sendingEvents << QString("%1 %2/%3").arg(int(s)).arg(sending).arg(toSend);
  };
  ASSERT_TRUE(host().control->SendFileToControlPrinter(kControllerId, spool + "/job1.pdf"));
  ASSERT_TRUE(host().control->SendFileToControlPrinter(kControllerId, spool + "/job2.pdf"));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> g(lock);
    return printed.size() == 2 && sendingEvents.contains("4 0/0");
  })) << sendingEvents.join(" ; ").toStdString();
  EXPECT_EQ(printed[0], pdf);
  EXPECT_EQ(printed[1], second);
  EXPECT_TRUE(onGuiThread) << "the finished file went to the application off its user-interface thread";
  EXPECT_TRUE(waitFor([&] { return !QFile::exists(spool + "/job1.pdf") && !QFile::exists(spool + "/job2.pdf"); }));
  EXPECT_EQ(host().control->FilesToPrintCount(), 0);
  // The controller lets go of a file right after handing it on.
  EXPECT_TRUE(waitFor([&] { return controller().control->FilesToPrintCount() == 0; }, 20000));
  EXPECT_EQ(host().control->FileToPrintTotalToSend(), 0);
  EXPECT_EQ(host().control->FileToPrintActualSending(), 0);
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(receiveEvents.count("4"), 2) << receiveEvents.join(" ").toStdString();
  EXPECT_EQ(receiveEvents.first(), "1");
}

// A host that offers documents without end: the controller keeps at most its bound of them
// waiting and refuses each further offer as a failed document, so the host drops its copy.
TEST_F(SessionFiles, PrintOffersBeyondTheBoundOfOneHostAreRefused) {
  const QString hostLog = root.path() + "/home/host-log/";
  QDir().mkpath(hostLog);
  host().control->SetLogPath(hostLog);
  host().control->SetLogActive(true);
  // The refusals reach the host as results for files it never offered: its log names them.
  const auto refusedIds = [&] {
    QStringList ids;
    for (const QFileInfo& f : QDir(hostLog).entryInfoList(QDir::Files)) {
      QFile file(f.filePath());
      if (!file.open(QIODevice::ReadOnly)) continue;
      for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
        if (line.contains("for a file not offered to it")) ids << line.section(' ', -1).trimmed();
    }
    return ids;
  };
  constexpr int kOffers = MRTCRemotePrint::kMaxWaitingFilesOfHost + 4;
  const auto idOf = [](int i) { return QString("a20241217101010%1").arg(100 + i); };
  // Nobody on the host answers the chunk requests: every offer stays with the controller.
  for (int i = 0; i < kOffers; ++i)
    ASSERT_TRUE(pair->hostToController->SendDataToPeer("|CRMFTP|" + idOf(i) + "|10|1|"));
  // Without a bound only the controller's chunk time-out (ten seconds a file) ever answers.
  ASSERT_TRUE(waitFor([&] { return refusedIds().size() >= kOffers - MRTCRemotePrint::kMaxWaitingFilesOfHost; }, 20000))
      << refusedIds().join(" ").toStdString();
  // The last offer found the bound reached, whatever a time-out of the first may have freed.
  EXPECT_TRUE(refusedIds().contains(idOf(kOffers - 1))) << refusedIds().join(" ").toStdString();
  EXPECT_LE(controller().control->FilesToPrintCount(), MRTCRemotePrint::kMaxWaitingFilesOfHost);
}

// What each side must refuse from the other, sent over the real channels: words of the wrong
// direction, rights the sender does not hold, names that would leave their folder, ids that
// are paths. Nothing is written on either side; a legitimate file afterwards still goes.
TEST_F(SessionFiles, RefusesWrongDirectionWordsMissingRightsAndUnsafeNamesWithNothingWritten) {
  const QString secret = controllerDir + "/private/secret.txt";
  const QString shared = hostDir + "/shared/data.txt";
  ASSERT_TRUE(WritePatternFile(secret, 5000, 9, true));
  ASSERT_TRUE(WritePatternFile(shared, 5000, 10, true));
  const QString id = "0123456789ABCDEF0123456789ABCDEF";
  const QString cdrop = wire(controllerDir + "/drop") + "\\";
  const QString hdrop = wire(hostDir + "/drop") + "\\";

  enum Sender { FromHost, FromViewOnly, FromNoFiles, FromController };
  enum Kind { Text, ListLine, ListHash, Chunk, Print };
  struct Row {
    const char* name;
    Sender from;
    Kind kind;
    QString payload;
    char listType = 0;
  };
  const Row rows[] = {
      // A host touches nothing of its controller's files.
      {"host lists a controller folder", FromHost, Text, "|GListFile|" + wire(controllerDir) + "|"},
      {"host deletes a controller file", FromHost, Text, "|DFile|" + wire(secret) + "|"},
      {"host renames a controller file", FromHost, Text, "|RFile|" + wire(secret) + "|" + wire(secret) + ".x|"},
      {"host makes a controller folder", FromHost, Text, "|MkDir|" + wire(controllerDir + "/made") + "|"},
      {"host deletes by list", FromHost, ListLine, wire(secret), 'R'},
      {"host deletes by hash list", FromHost, ListHash, wire(secret), 'R'},
      {"host pushes a file", FromHost, Text, "|ReceiveFile|" + wire(shared) + "|" + cdrop + "|1|60000|5000|0|1|"},
      {"host reads a controller file", FromHost, Text,
       "|SendMeFile|C|" + wire(secret) + "|" + id + "|" + hdrop + "|1|60000|0|1||"},
      {"host lists a controller tree", FromHost, Text, "|SendMeDir|" + wire(controllerDir) + "|" + hdrop + "|"},
      {"host asks for a clipboard file never offered", FromHost, Text, "|RCPFILE|" + wire(secret) + "|PC|"},
      {"host sends a list of files nobody asked for", FromHost, ListLine,
       wire(shared) + "|5000|" + wire(controllerDir + "/fetched"), 'S'},
      {"host sends a chunk nobody asked for", FromHost, Chunk, "C" + id + "000000001000005hello"},
      {"host offers a print file with a path for an id", FromHost, Print,
       "|CRMFTP|..\\..\\..\\..\\..\\x00|10|1|"},
      {"host sends a print chunk nobody asked for", FromHost, Print, "8"},
      // A controller without the right, or view-only, touches nothing of the host's.
      {"view-only controller deletes", FromViewOnly, Text, "|DFile|" + wire(shared) + "|"},
      {"view-only controller pushes", FromViewOnly, Text,
       "|ReceiveFile|" + wire(secret) + "|" + hdrop + "|1|60000|5000|0|1|"},
      {"controller without file sharing lists", FromNoFiles, Text, "|GListFile|" + wire(hostDir) + "|"},
      {"controller without file sharing makes a folder", FromNoFiles, Text, "|MkDir|" + wire(hostDir + "/made") + "|"},
      {"controller without file sharing reads", FromNoFiles, Text,
       "|SendMeFile|C|" + wire(shared) + "|" + id + "|" + cdrop + "|1|60000|0|1||"},
      {"controller without file sharing deletes by list", FromNoFiles, ListLine, wire(shared), 'R'},
      // Names and ids that would lead out of their folder, from a controller with every right.
      {"name that is the parent folder", FromController, Text, "|ReceiveFile|C:\\x\\..|" + hdrop + "|1|60000|5|0|1|"},
      {"name with a slash", FromController, Text, "|ReceiveFile|C:\\x\\a/../../../evil|" + hdrop + "|1|60000|5|0|1|"},
      {"destination on another drive", FromController, Text, "|ReceiveFile|C:\\x\\a.txt|D:\\In\\|1|60000|5|0|1|"},
      {"file id that is a path", FromController, Text,
       "|SendMeFile|C|" + wire(shared) + "|../../../../tmp/evil-id-000000000|" + cdrop + "|1|60000|0|1||"},
      {"a relative folder to make", FromController, Text, "|MkDir|made-here|"},
      {"a controller offers a print file", FromController, Print, "|CRMFTP|a20241217101010123|10|1|"},
  };

  // Lists travel on a channel of their own, so a marker on the command channel does not
  // follow them: the host's refusal in its log does.
  const QString hostLog = root.path() + "/home/host-log/";
  QDir().mkpath(hostLog);
  host().control->SetLogPath(hostLog);
  host().control->SetLogActive(true);
  const auto refusedLists = [&] {
    int n = 0;
    for (const QFileInfo& f : QDir(hostLog).entryInfoList(QDir::Files)) {
      QFile file(f.filePath());
      if (file.open(QIODevice::ReadOnly)) n += QString::fromUtf8(file.readAll()).count("[PeerPolicy] refused packet");
    }
    return n;
  };

  int markers = 0;
  std::atomic<int> rightsAnswers{0};
  controller().control->OnReceiveRigths = [&](const TPeerRef&, bool, bool) { ++rightsAnswers; };
  const auto before = treeOf(root.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The host keeps the rights of its controller on its own peer of it.
    pair->hostToController->SetShareFiles(row.from != FromNoFiles);
    pair->hostToController->SetOnlyWieving(row.from == FromViewOnly);
    // Each row is sent by the side it names, on that side's peer of the other.
    const TPeerRef peer = row.from == FromHost ? pair->hostToController : pair->controllerToHost;
    const int refusedBefore = refusedLists();
    bool sent = false;
    switch (row.kind) {
      case Text: sent = peer->SendDataToPeer(row.payload); break;
      case ListLine: sent = peer->SendFileListToPeer({row.payload}, row.listType); break;
      case ListHash: sent = peer->SendFileListToPeerOO({row.payload}, row.listType); break;
      case Chunk: sent = peer->SendDataToPeer(row.payload.toLatin1(), peer->DataChannel()); break;
      case Print:
        sent = row.payload == "8"
                   ? peer->SendFileToPrinter(MRTCFraming::BuildPrintChunkPayload("a20241217101010123", 1, 1, "x",
                                                                                 "9DD4E461268C8034F5C8564E155C67A6"),
                                             peer->DataChannel())
                   : peer->SendDataToPeer(row.payload);
        break;
    }
    ASSERT_TRUE(sent);
    if (row.from != FromHost && (row.kind == ListLine || row.kind == ListHash)) {
      ASSERT_TRUE(waitFor([&] { return refusedLists() > refusedBefore; }, 20000)) << "the host did not refuse the list";
    }
    // The receiver handles a peer's commands in order: a word every sender may send, with an
    // answer the test can see, marks the end of the row's handling (what the row may have
    // started on other threads is caught by the probe below).
    if (row.from == FromHost) {
      const QString marker = "C:\\marker" + QString::number(++markers);
      ASSERT_TRUE(peer->SendDataToPeer("|DCreated|" + marker + "|"));
      ASSERT_TRUE(viewerGot("AddDirectoryToFileBrowser " + marker));
    } else {
      const int before = rightsAnswers.load();
      ASSERT_TRUE(peer->SendDataToPeer("|RERIGHTS|"));
      ASSERT_TRUE(waitFor([&] { return rightsAnswers.load() > before; }, 20000));
    }
  }
  pair->hostToController->SetShareFiles(true);
  pair->hostToController->SetOnlyWieving(false);

  // A legitimate file afterwards: by the time it has landed, anything wrongly let through
  // would have had its time to write.
  const QString probe = controllerDir + "/probe.txt";
  ASSERT_TRUE(WritePatternFile(probe, 100, 11, true));
  auto expected = before;
  expected.insert("controller/probe.txt", Md5OfFile(probe));
  push({probe}, hostDir + "/probe");
  TMRTCFileTrasnferStatus status = FTS_Transferring;
  ASSERT_TRUE(waitFor([&] { return host().endOf("probe.txt", status); }));
  EXPECT_EQ(status, FTS_Completed);
  expected.insert("host/probe/", QByteArray());
  expected.insert("host/probe/probe.txt", Md5OfFile(probe));
  auto after = treeOf(root.path());
  for (auto* map : {&after, &expected})
    for (auto it = map->begin(); it != map->end();)
      it = it.key().startsWith("temp-") || it.key().startsWith("home") ? map->erase(it) : std::next(it);
  EXPECT_EQ(after.keys(), expected.keys());
  EXPECT_EQ(after, expected);
  EXPECT_EQ(host().control->FilesToPrintCount() + controller().control->FilesToPrintCount(), 0);
  EXPECT_FALSE(QFileInfo::exists("made-here"));
}

}  // namespace
