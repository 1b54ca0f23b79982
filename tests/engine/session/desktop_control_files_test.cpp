// Remote file operations and remote printing of the session component over real peers on
// the fake engine, from literal bytes: what a host does to its own folder for a controller
// and what it answers, what a controller's viewer gets of the answers, and both ends of a
// print file, its checks, its time-outs and its stops. The component is host of three
// controllers (file sharing, view-only, no file sharing) and controller of one host.

#include "engine/core/datachannel_framing.h"
#include "engine/core/file_list_lines.h"
#include "engine/session/remote_printing.h"
#include "tests/engine/session/session_fakes.h"
#include "tests/support/wait_until.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

const QString kFull = "ctl-full";
const QString kViewOnly = "ctl-view";
const QString kNoFiles = "ctl-nofiles";
const QString kHost = "host-pc";
const QString kPrintId = "a20241217101010123";

QString wire(const QString& local) { return DriveMapLocalToWire(local); }

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray md5Hex(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper(); }

// A '8' message as a host writes it.
QByteArray printChunkMessage(const QString& id, int chunk, int count, const QByteArray& data,
                             const QString& checksum = QString()) {
  return MRTCFraming::BuildBinaryMessage(
      MRTCFraming::kTypePrintChunk,
      MRTCFraming::BuildPrintChunkPayload(id, chunk, count, data, checksum.isEmpty() ? md5Hex(data) : checksum));
}

using testsupport::waitUntil;

class FileOps : public ::testing::Test, public SessionFixture {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    control->Connect();
    addController(kFull, values(false, true, true));
    addController(kViewOnly, values(true, true, true));
    addController(kNoFiles, values(false, false, true));
    addHost(kHost, &viewer);
    control->OnSendingfileToPrint = [this](const QString& id, const QString& file, TFileToPrintStatus s, int,
                                           int toSend, int sending) {
      std::lock_guard<std::mutex> g(eventsLock);
      sendingEvents << QString("%1 %2 %3 %4/%5").arg(id, file).arg(int(s)).arg(sending).arg(toSend);
    };
    control->OnReceiveFileToPrint = [this](const QString& id, const QString& file, const QString&,
                                           TFileToPrintStatus s, const QByteArray& bytes) {
      std::lock_guard<std::mutex> g(eventsLock);
      receiveEvents << QString("%1 %2 %3").arg(id, file).arg(int(s));
      if (s == TFileToPrintStatus::Complete) printed = bytes;
    };
  }
  QString path(const QString& rel) const { return dir.path() + "/" + rel; }
  // One command or packet from a peer, handled to the end; what went back on the main
  // channel and, for lists, on the file-browser channel.
  QStringList exchange(const QString& from, const QString& text) {
    clearSent();
    receiveText(from, text);
    return sentTexts(from);
  }
  QList<QByteArray> lists(const QString& to) {
    QList<QByteArray> out;
    for (const auto& s : engine.sentOn(channel(MRTCChannelLabels::kFileBrowser, to))) out << s.bytes;
    return out;
  }
  QStringList sendingLog() {
    std::lock_guard<std::mutex> g(eventsLock);
    return sendingEvents;
  }
  QStringList receiveLog() {
    std::lock_guard<std::mutex> g(eventsLock);
    return receiveEvents;
  }

  QTemporaryDir dir;
  std::shared_ptr<FakeWinViewer> viewer;
  std::mutex eventsLock;
  QStringList sendingEvents, receiveEvents;
  QByteArray printed;
};

TEST_F(FileOps, HostListsRenamesDeletesAndMakesFoldersForAControllerWithTheFileSharingRight) {
  ASSERT_TRUE(writeFile(path("a.txt"), "abc"));
  ASSERT_TRUE(writeFile(path("del/x.txt"), "x"));
  ASSERT_TRUE(writeFile(path("tree/sub/y.txt"), "y"));
  ASSERT_TRUE(QDir().mkpath(path("Reports")));
  ASSERT_TRUE(QDir().mkpath(path("empty")));
  const QString root = wire(dir.path());

  // A folder listing: the folder as asked, then its entries; the drives when none is asked.
  EXPECT_TRUE(exchange(kFull, "|GListFile|" + root + "|").isEmpty());
  QList<QByteArray> sent = lists(kFull);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_TRUE(sent[0].startsWith("2L" + root.toUtf8() + "\r\n")) << sent[0].toStdString();
  EXPECT_TRUE(sent[0].contains("\r\nF|a.txt|")) << sent[0].toStdString();
  EXPECT_TRUE(sent[0].contains("|32|3\r\n")) << sent[0].toStdString();
  exchange(kFull, "|GListFile|" + wire(path("empty")) + "|");
  EXPECT_EQ(lists(kFull), QList<QByteArray>({"2L" + wire(path("empty")).toUtf8() + "\r\n"}));
  exchange(kFull, "|GListFile||");
  ASSERT_EQ(lists(kFull).size(), 1);
  EXPECT_TRUE(lists(kFull)[0].startsWith("2L\r\nD|C:|")) << lists(kFull)[0].toStdString();
  exchange(kFull, "|GListFileOO|" + wire(path("empty")) + "|");
  EXPECT_EQ(lists(kFull), QList<QByteArray>({"7L" + wire(path("empty")).toUtf8()}));

  // A rename answers nothing; the next listing shows it.
  EXPECT_TRUE(exchange(kFull, "|RFile|" + wire(path("a.txt")) + "|" + wire(path("b.txt")) + "|").isEmpty());
  EXPECT_TRUE(QFile::exists(path("b.txt")));
  // Folders first, each at once; then the files in one answer.
  EXPECT_EQ(exchange(kFull, "|DFile|" + wire(path("b.txt")) + "<." + wire(path("tree")) + "<" +
                                wire(path("missing.txt")) + "<|"),
            QStringList({"|FDeleted|" + wire(path("tree")) + "|", "|FsDeleted|" + wire(path("b.txt")) + "|"}));
  EXPECT_FALSE(QFileInfo::exists(path("tree")));
  EXPECT_FALSE(QFileInfo::exists(path("b.txt")));
  // Nothing deleted, nothing answered.
  EXPECT_TRUE(exchange(kFull, "|DFile|" + wire(path("missing.txt")) + "|").isEmpty());
  EXPECT_EQ(exchange(kFull, "|MkDir|" + wire(path("Reports")) + "|"),
            QStringList({"|DCreated|" + wire(path("Reports1")) + "|"}));
  EXPECT_TRUE(QFileInfo(path("Reports1")).isDir());

  // A list of entries to delete is answered with what went, even when nothing did.
  clearSent();
  receive(kFull, MRTCFraming::BuildFileListMessage('R', {wire(path("del/x.txt")), "." + wire(path("Reports1")),
                                                         wire(path("nothing"))}),
          MRTCChannelLabels::kFileBrowser);
  EXPECT_EQ(lists(kFull), QList<QByteArray>({"2D" + wire(path("del/x.txt")).toUtf8() + "\r\n" +
                                             wire(path("Reports1")).toUtf8() + "\r\n"}));
  clearSent();
  receive(kFull, MRTCFraming::BuildFileListMessage('R', {wire(path("nothing"))}), MRTCChannelLabels::kFileBrowser);
  EXPECT_EQ(lists(kFull), QList<QByteArray>({"2D"}));
}

// The same requests from a controller without the right, or from this side's host, change
// nothing and are not answered.
TEST_F(FileOps, FileRequestsWithoutTheRightOrFromTheHostChangeNothing) {
  ASSERT_TRUE(writeFile(path("keep.txt"), "keep"));
  ASSERT_TRUE(writeFile(path("tree/k.txt"), "k"));
  const QStringList requests = {
      "|GListFile|" + wire(dir.path()) + "|",
      "|GListFileOO|" + wire(dir.path()) + "|",
      "|RFile|" + wire(path("keep.txt")) + "|" + wire(path("moved.txt")) + "|",
      "|DFile|" + wire(path("keep.txt")) + "<." + wire(path("tree")) + "|",
      "|MkDir|" + wire(path("made")) + "|",
  };
  const QByteArray deleteList = MRTCFraming::BuildFileListMessage('R', {wire(path("keep.txt"))});
  const QByteArray deleteListOO = MRTCFraming::BuildFileListMessageOO('R', {wire(path("keep.txt"))});
  for (const QString& from : {kViewOnly, kNoFiles, kHost}) {
    for (const QString& r : requests) {
      SCOPED_TRACE((from + " " + r).toStdString());
      EXPECT_TRUE(exchange(from, r).isEmpty());
      EXPECT_TRUE(lists(from).isEmpty());
    }
    clearSent();
    receive(from, deleteList, MRTCChannelLabels::kFileBrowser);
    receive(from, deleteListOO, MRTCChannelLabels::kFileBrowser);
    EXPECT_TRUE(lists(from).isEmpty()) << from.toStdString();
  }
  EXPECT_TRUE(QFile::exists(path("keep.txt")));
  EXPECT_TRUE(QFile::exists(path("tree/k.txt")));
  EXPECT_FALSE(QFileInfo::exists(path("moved.txt")));
  EXPECT_FALSE(QFileInfo::exists(path("made")));
  EXPECT_TRUE(viewer->recorded().isEmpty());
}

// A chunk sent on a channel of its own: a channel opened for an attempt the engine refused is
// closed again, so failed sends leave no channels behind; only the channel that carried the
// chunk comes back open.
TEST_F(FileOps, ChunkChannelsOfFailedAttemptsAreClosedAgain) {
  const auto channelsNow = [this] {
    std::lock_guard<std::recursive_mutex> g(engine.lock);
    return engine.channels;
  };
  const auto before = channelsNow();
  const QByteArray packet = "C" + QByteArray(32, 'A') + "000000001000002ok";
  kovr_handle carried = 0;
  engine.sendAccepts = false;
  EXPECT_FALSE(control->SendChunkToPeer(kFull, carried, true, packet, 200));
  EXPECT_EQ(carried, kovr_handle(0));
  int opened = 0;
  for (const auto& [handle, c] : channelsNow()) {
    if (before.count(handle)) continue;
    ++opened;
    EXPECT_TRUE(c.closed) << c.label;
  }
  EXPECT_GE(opened, 2) << "every attempt opens its own channel";

  engine.sendAccepts = true;
  ASSERT_TRUE(control->SendChunkToPeer(kFull, carried, true, packet, 200));
  const auto after = channelsNow();
  ASSERT_TRUE(after.count(carried));
  EXPECT_FALSE(after.at(carried).closed);
  const auto sent = engine.sentOn(carried);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, "1" + packet);
}

TEST_F(FileOps, ControllerSendsTheBrowsersRequestsAndHandsTheHostsAnswersToItsViewer) {
  clearSent();
  control->GetFileList(kHost, "C:\\tmp");
  control->RenameFileOrDir(kHost, "C:\\tmp\\a", "C:\\tmp\\b");
  control->RenameFileOrDir(kHost, "C:\\tmp\\a", "C:\\tmp\\b|c");  // would arrive as "b": not sent
  control->DeleteFileOrDir(kHost, "C:\\tmp\\a<.C:\\tmp\\d");
  control->Makedir(kHost, "C:\\tmp\\new");
  control->DeleteFilesOrDirectory(kHost, {"C:\\tmp\\a", ".C:\\tmp\\d"});
  control->DeleteFilesOrDirectoryOO(kHost, {"/tmp/a", "./tmp/d"});
  control->GetFileList("nobody", "C:\\");
  EXPECT_EQ(sentTexts(kHost), QStringList({"|GListFile|C:\\tmp|", "|RFile|C:\\tmp\\a|C:\\tmp\\b|",
                                           "|DFile|C:\\tmp\\a<.C:\\tmp\\d|", "|MkDir|C:\\tmp\\new|"}));
  EXPECT_EQ(lists(kHost), QList<QByteArray>({"2RC:\\tmp\\a\r\n.C:\\tmp\\d\r\n", "7R/tmp/a#./tmp/d"}));

  // The host's answers.
  const char* fb = MRTCChannelLabels::kFileBrowser;
  receive(kHost, "2LC:\\tmp\r\nF|a.txt|20240101000000|32|3\r\n", fb);
  receive(kHost, "2Xstray\r\n", fb);  // a list of a type this side does not know
  receive(kHost, "2DC:\\tmp\\a\r\nC:\\tmp\\d\r\n", fb);
  receive(kHost, "2D", fb);  // nothing was deleted
  receive(kHost, "7LC:\\tmp#F|b|20240101000000|32|1", fb);
  receive(kHost, "7DC:\\tmp\\b", fb);
  receiveText(kHost, "|FDeleted|C:\\tmp\\d|");
  receiveText(kHost, "|FsDeleted|C:\\tmp\\a<C:\\tmp\\c<|");
  receiveText(kHost, "|DCreated|C:\\tmp\\new1|");
  // A controller's answer words and lists are only its host's to send.
  receiveText(kFull, "|FDeleted|C:\\tmp\\d|");
  receive(kFull, "2LC:\\evil\r\n", fb);
  EXPECT_EQ(viewer->recorded(), QStringList({"SetFileList C:\\tmp,F|a.txt|20240101000000|32|3", "SetFileList Xstray",
                                             "RemovedFiles C:\\tmp\\a,C:\\tmp\\d",
                                             "SetFileList C:\\tmp,F|b|20240101000000|32|1", "RemovedFiles C:\\tmp\\b",
                                             "RemovedFile C:\\tmp\\d", "RemovedFiles C:\\tmp\\a,C:\\tmp\\c",
                                             "AddDirectoryToFileBrowser C:\\tmp\\new1"}));
}

// ---- printing, host side -------------------------------------------------------------------------

class PrintHost : public FileOps {
 public:
  // Offers a spooled file to a controller; returns the id the offer names.
  QString offer(const QString& to, const QString& spool) {
    clearSent();
    if (!control->SendFileToControlPrinter(to, spool)) return {};
    control->WaitForWorkers();
    const QStringList texts = sentTexts(to);
    if (texts.size() != 1) return {};
    return TTextCommand::Parse(texts[0]).arg(1);
  }
  QList<QByteArray> printChunks(const QString& id) {
    QList<QByteArray> out;
    for (const auto& s : engine.sentOn(engine.channelByLabel(id.toStdString()))) out << s.bytes;
    return out;
  }
};

TEST_F(PrintHost, OffersServesOnlyItsControllerAndDeletesTheSpooledFileAtTheEnd) {
  QByteArray pdf = "%PDF-1.4\n";
  while (pdf.size() < 102401) pdf += "stream of a printed page\n";
  pdf.truncate(102401);
  ASSERT_TRUE(writeFile(path("spool/job1.pdf"), pdf));
  const QString id = offer(kFull, path("spool/job1.pdf"));
  ASSERT_TRUE(MRTCRemotePrint::IsValidPrintFileId(id)) << id.toStdString();
  EXPECT_EQ(sentTexts(kFull), QStringList({"|CRMFTP|" + id + "|102401|2|"}));
  {
    std::lock_guard<std::recursive_mutex> g(engine.lock);
    const auto& c = engine.channels.at(engine.channelByLabel(id.toStdString()));
    EXPECT_EQ(c.priority, 0) << "a print file goes on a channel of the lowest priority";
    EXPECT_EQ(c.ordered, 1);
  }

  // Another controller asking for it, or for a chunk that is not there, gets nothing.
  exchange(kViewOnly, "|CSMFTP|" + id + "|1|");
  exchange(kFull, "|CSMFTP|b20241217101010123|1|");
  control->WaitForWorkers();
  EXPECT_TRUE(printChunks(id).isEmpty());
  EXPECT_EQ(control->FileToPrintActualSending(), 0);

  receiveText(kFull, "|CSMFTP|" + id + "|1|");
  receiveText(kFull, "|CSMFTP|" + id + "|2|");
  const QList<QByteArray> chunks = printChunks(id);
  ASSERT_EQ(chunks.size(), 2);
  EXPECT_EQ(chunks[0], printChunkMessage(id, 1, 2, pdf.left(102400)));
  EXPECT_EQ(chunks[1], "8" + id.toUtf8() + "002002000001" + pdf.right(1) + md5Hex(pdf.right(1)));
  EXPECT_EQ(control->FileToPrintActualSending(), 1) << "only the first chunk counts a file";
  EXPECT_EQ(control->FileToPrintTotalToSend(), 1);

  // Only the controller it was offered to ends it.
  exchange(kViewOnly, "|ERFTP|" + id + "|O|");
  EXPECT_TRUE(QFile::exists(path("spool/job1.pdf")));
  exchange(kFull, "|ERFTP|" + id + "|O|");
  EXPECT_FALSE(QFile::exists(path("spool/job1.pdf")));
  EXPECT_EQ(control->FilesToPrintCount(), 0);
  EXPECT_EQ(control->FileToPrintTotalToSend(), 0);
  EXPECT_EQ(control->FileToPrintActualSending(), 0);
  const QStringList events = sendingLog();
  EXPECT_EQ(events.count(kFull + " " + id + " 4 0/0"), 1) << events.join(" ; ").toStdString();  // Complete once
  EXPECT_EQ(events.first(), kFull + " " + id + " 0 0/1");                                          // Queded
  std::lock_guard<std::recursive_mutex> g(engine.lock);
  EXPECT_TRUE(engine.channels.at(engine.channelByLabel(id.toStdString())).closed) << "the file's channel stays open";
}

TEST_F(PrintHost, StoppingTellsEachControllerOnceDeletesEverySpooledFileAndOffersNothingMore) {
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) ASSERT_TRUE(writeFile(path(name), "%PDF-1.4 page"));
  ASSERT_FALSE(offer(kFull, path("a.pdf")).isEmpty());
  ASSERT_FALSE(offer(kFull, path("b.pdf")).isEmpty());
  ASSERT_FALSE(offer(kViewOnly, path("c.pdf")).isEmpty());
  ASSERT_TRUE(writeFile(path("empty.pdf"), ""));
  EXPECT_TRUE(offer(kFull, path("empty.pdf")).isEmpty()) << "an empty file is not offered";
  EXPECT_EQ(control->FilesToPrintCount(), 3);
  clearSent();
  control->StopSendFileToControlPrinter();
  EXPECT_EQ(sentTexts(kFull), QStringList({"|AFTP|"}));
  EXPECT_EQ(sentTexts(kViewOnly), QStringList({"|AFTP|"}));
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) EXPECT_FALSE(QFile::exists(path(name))) << name;
  EXPECT_EQ(control->FilesToPrintCount(), 0);
  ASSERT_TRUE(writeFile(path("d.pdf"), "%PDF-1.4 page"));
  EXPECT_FALSE(control->SendFileToControlPrinter(kFull, path("d.pdf")));
  EXPECT_FALSE(control->SendFileToControlPrinter(kFull, path("missing.pdf")));
  control->StartSendFileToControlPrinter();
  EXPECT_FALSE(offer(kFull, path("d.pdf")).isEmpty());
}

// ---- printing, controller side --------------------------------------------------------------------

class PrintController : public FileOps {
 public:
  QStringList requests() {
    QStringList out;
    for (const QString& t : sentTexts(kHost))
      if (t.startsWith("|CSMFTP|") || t.startsWith("|ERFTP|")) out << t;
    return out;
  }
  // Waits until the host has been sent `n` print requests or results in all.
  bool requestsReach(int n) {
    return waitUntil([&] {
      control->WaitForWorkers();
      return requests().size() >= n;
    });
  }
  FakeSessionClock clock;
};

TEST_F(PrintController, PullsOneChunkAtATimeChecksEachAndHandsTheWholeFileOn) {
  QByteArray pdf = "%PDF-1.7\n";
  while (pdf.size() < 250000) pdf += QByteArray::number(pdf.size()) + " 0 obj\n";
  const int count = 3;
  clearSent();
  receiveText(kHost, QString("|CRMFTP|%1|%2|%3|").arg(kPrintId).arg(pdf.size()).arg(count));
  // A second file waits for the first.
  receiveText(kHost, QString("|CRMFTP|b20241217101010123|5|1|"));
  EXPECT_EQ(requests(), QStringList({"|CSMFTP|" + kPrintId + "|1|"}));
  receive(kHost, printChunkMessage(kPrintId, 1, count, pdf.mid(0, 102400)));
  // A chunk not asked for, and one whose checksum is wrong: the same chunk is asked for again.
  receive(kHost, printChunkMessage(kPrintId, 3, count, pdf.mid(204800)));
  receive(kHost, printChunkMessage(kPrintId, 2, count, pdf.mid(102400, 102400), QString(32, 'F')));
  receive(kHost, printChunkMessage(kPrintId, 2, count, pdf.mid(102400, 102400)));
  receive(kHost, printChunkMessage(kPrintId, 3, count, pdf.mid(204800)));
  EXPECT_EQ(requests(), QStringList({"|CSMFTP|" + kPrintId + "|1|", "|CSMFTP|" + kPrintId + "|2|",
                                     "|CSMFTP|" + kPrintId + "|2|", "|CSMFTP|" + kPrintId + "|3|",
                                     "|ERFTP|" + kPrintId + "|O|", "|CSMFTP|b20241217101010123|1|"}));
  EXPECT_EQ(printed, pdf);
  EXPECT_EQ(receiveLog(), QStringList({kHost + " " + kPrintId + " 1", kHost + " b20241217101010123 0",
                                       kHost + " " + kPrintId + " 4", kHost + " b20241217101010123 1"}));
  // The host aborts: the file waiting for its chunk goes.
  receiveText(kHost, "|AFTP|");
  EXPECT_EQ(control->FilesToPrintCount(), 0);
  EXPECT_EQ(receiveLog().last(), kHost + " b20241217101010123 3");
}

TEST_F(PrintController, AnUnansweredRequestIsMadeAgainAndTheFileIsGivenUpAfterItsAttempts) {
  clearSent();
  receiveText(kHost, "|CRMFTP|" + kPrintId + "|10|1|");
  ASSERT_EQ(requests().size(), 1);
  for (int attempt = 2; attempt <= TMRTCDesktopControl::kPrintChunkAttempts; ++attempt) {
    clock.advance(TMRTCDesktopControl::kPrintChunkTimeoutMs + 1);
    ASSERT_TRUE(requestsReach(attempt)) << attempt;
  }
  clock.advance(TMRTCDesktopControl::kPrintChunkTimeoutMs + 1);
  ASSERT_TRUE(requestsReach(TMRTCDesktopControl::kPrintChunkAttempts + 1));
  QStringList expected(TMRTCDesktopControl::kPrintChunkAttempts, "|CSMFTP|" + kPrintId + "|1|");
  expected << "|ERFTP|" + kPrintId + "|E|";
  EXPECT_EQ(requests(), expected);
  EXPECT_EQ(control->FilesToPrintCount(), 0);
  EXPECT_EQ(receiveLog().last(), kHost + " " + kPrintId + " 2");  // Error
}

// Offers this side must not take: malformed, of a size its fields cannot describe, or from
// a controller (only a host prints to its controller).
TEST_F(PrintController, RefusesOffersThatAreMalformedOrComeFromAController) {
  const struct {
    QString from;
    QString text;
    bool answeredWithError;
  } rows[] = {
      {kHost, "|CRMFTP|..\\..\\..\\..\\..\\evil|10|1|", false},
      {kHost, "|CRMFTP|" + kPrintId + "|102297601|1000|", true},
      {kHost, "|CRMFTP|" + kPrintId + "|10|2|", true},
      {kHost, "|CRMFTP|" + kPrintId + "|0|0|", true},
      {kFull, "|CRMFTP|" + kPrintId + "|10|1|", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.toStdString());
    const QStringList back = exchange(row.from, row.text);
    control->WaitForWorkers();
    EXPECT_EQ(back, row.answeredWithError ? QStringList({"|ERFTP|" + kPrintId + "|E|"}) : QStringList());
    EXPECT_EQ(control->FilesToPrintCount(), 0);
  }
  EXPECT_TRUE(receiveLog().isEmpty());
}

}  // namespace
