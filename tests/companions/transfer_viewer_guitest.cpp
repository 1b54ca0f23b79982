// The file-transfer viewer: its transfer queue and status words, the rows FILETRANS reports
// make (through a 3 GiB transfer), the removal of rows, the row buttons, and the clipboard
// helper's pipe with a scripted helper the viewer starts itself.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryFile>
#include <QToolButton>

#include "companions/common/master_pipe_client.h"
#include "companions/transferviewer/transfer_window.h"
#include "foundation/globals.h"
#include "foundation/json_message.h"
#include "tests/companions/companion_test_support.h"
#include "tests/companions/launcher_entry_watcher.h"

using namespace testsupport;
using namespace TransferViewer;

namespace {

// The LL suffix makes the whole product 64-bit; the result, 3221225472, does not fit a signed or
// unsigned 32-bit-safe int range used by plain int arithmetic.
constexpr qint64 k3GiB = 3LL * 1024 * 1024 * 1024;

// The words and descriptions are compared letter by letter, so their spelling is part of the
// contract. PAUSED stands for a word the status table does not know: it gets an empty code and
// description and leaves the taskbar as it was, yet it counts as ended, so an unknown word cannot
// keep a transfer open.
TEST(TransferStatus, WordsCodesAndTaskbar) {
  struct Case {
    const char* word;
    const char* code;
    const char* description;
    TTaskbarAction taskbar;
    bool ended;
  };
  const Case cases[] = {
      {"TRANSFERING", "0", "Transfering file", TTaskbarAction::Normal, false},
      {"VERIFING", "0", "Vefirifing file", TTaskbarAction::Normal, false},
      {"FILEINUSE", "1", "Error: file in use", TTaskbarAction::None, true},
      {"ERROR", "2", "Error", TTaskbarAction::None, true},
      {"CANCELLED", "3", "Cancelled", TTaskbarAction::None, true},
      {"WAITING", "4", "Waiting", TTaskbarAction::Unchanged, false},
      {"COMPLETED", "5", "Completed", TTaskbarAction::None, true},
      {"PAUSED", "", "", TTaskbarAction::Unchanged, true},
  };
  for (const Case& c : cases) {
    const TTransferStatusInfo info = GF_TransferStatusInfo(QString::fromLatin1(c.word));
    EXPECT_EQ(info.code, QString::fromLatin1(c.code)) << c.word;
    EXPECT_EQ(info.description, QString::fromLatin1(c.description)) << c.word;
    EXPECT_EQ(info.taskbar, c.taskbar) << c.word;
    EXPECT_EQ(GF_IsEndedStatus(QString::fromLatin1(c.word)), c.ended) << c.word;
  }
}

// A path longer than the limit keeps its first 8 and last 24 characters around two dots, so a
// limit of 32 shows 34. The network path shows that the cut comes before the collapsing: its first
// 8 characters still hold a doubled backslash, which then shrinks, leaving 7 on the left and 23 on
// the right.
TEST(TransferPaths, ShortenedAndCollapsed) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Users\\someone\\Documents\\report.docx", "C:\\Users..ne\\Documents\\report.docx"},  // 38 > 32
      {"C:\\short\\name.txt", "C:\\short\\name.txt"},
      // A network path keeps its two leading backslashes; doubled ones inside collapse.
      {R"(\\srv\\docs\\2026\\reports\\quarterly-summary.pdf)", R"(\\srv\d..s\quarterly-summary.pdf)"},
  };
  for (const auto& [path, shown] : cases)
    EXPECT_EQ(GF_ShortenPath(QString::fromLatin1(path), 32, QStringLiteral("\\")), QString::fromLatin1(shown)) << path;
  // Forty characters without a separator are cut in the same way, so the cut does not depend on
  // finding a folder boundary.
  const QString forty = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD");
  EXPECT_EQ(GF_ShortenPath(forty, 32, QStringLiteral("\\")), forty.left(8) + QStringLiteral("..") + forty.right(24));
  // Collapsing is a single pass over pairs: the four backslashes before b become two, not one,
  // while the leading pair of the host name is left alone.
  EXPECT_EQ(GF_RemoveDoubleBackslashes(QStringLiteral("\\\\host\\\\a\\\\\\\\b")), QStringLiteral("\\\\host\\a\\\\b"));
  EXPECT_EQ(GF_RemoveDoubleBackslashes(QStringLiteral("C:\\\\a\\b")), QStringLiteral("C:\\a\\b"));
}

TFileTransReport report(const char* id, const char* status, int progress, qint64 size = 100,
                        const char* control = "123456789") {
  TFileTransReport r;
  r.idfile = QString::fromLatin1(id);
  r.filename = QStringLiteral("/tmp/") + r.idfile;
  r.status = QString::fromLatin1(status);
  r.progress = progress;
  r.filesize = size;
  r.control = QString::fromLatin1(control);
  r.operation = QStringLiteral("RECEIVE");
  return r;
}

// Merge answers whether an entry was added, not whether anything changed. TakeReports hands out
// the entries changed since the last call and empties the queue once each entry in it has ended,
// which it tells through its flag.
TEST(TransferQueue, EachChangeIsReportedOnceAndTheQueueEmptiesOnlyWhenAllEnded) {
  TTransferQueue queue;
  // A report without a file id has no key to be found by again, so it is dropped.
  EXPECT_FALSE(queue.Merge(report("", "WAITING", 0)));
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_TRUE(queue.Merge(report("f1", "WAITING", 0, 10)));
  TFileTransReport second = report("f1", "TRANSFERING", 40, 20);
  second.filename = QStringLiteral("/elsewhere");
  second.control = QStringLiteral("999999999");
  // False here means that f1 was already queued; its status, progress and size are still taken
  // over, as the checks below show.
  EXPECT_FALSE(queue.Merge(second));
  ASSERT_EQ(queue.Count(), 1);
  TFileInQueue e = queue.Snapshot().first();
  EXPECT_EQ(e._status, QStringLiteral("TRANSFERING"));
  EXPECT_EQ(e._progress, 40);
  EXPECT_EQ(e._size, 20);
  EXPECT_FALSE(e._StartedNow);
  EXPECT_EQ(e._filename, QStringLiteral("/tmp/f1"));  // the first values stay
  EXPECT_EQ(e._control, QStringLiteral("123456789"));

  // The flag starts with the opposite of the expected value, which proves that TakeReports writes
  // it.
  bool emptied = true;
  EXPECT_EQ(queue.TakeReports(&emptied).size(), 1);
  EXPECT_FALSE(emptied);
  EXPECT_TRUE(queue.TakeReports().isEmpty());  // nothing changed: nothing reported again

  // f2 changes first and f1 second, yet f1 is reported first, because the order comes from when
  // the entries were added.
  queue.Merge(report("f2", "TRANSFERING", 5));
  queue.Merge(report("f1", "COMPLETED", 100, 20));
  const QList<TFileInQueue> reports = queue.TakeReports(&emptied);
  ASSERT_EQ(reports.size(), 2);
  EXPECT_EQ(reports[0]._id, QStringLiteral("f1"));  // queue order
  EXPECT_FALSE(emptied);  // f2 still runs
  queue.Merge(report("f2", "PAUSED", 5));  // a word outside the table ends it too
  EXPECT_EQ(queue.TakeReports(&emptied).size(), 1);
  EXPECT_TRUE(emptied);
  EXPECT_EQ(queue.Count(), 0);
  // A later report of the same file starts a new entry.
  EXPECT_TRUE(queue.Merge(report("f1", "WAITING", 0)));
  // f1 is still WAITING here, so the mark alone has to make it count as ended; otherwise a row
  // removed while running would hold the queue open.
  EXPECT_TRUE(queue.MarkToDelete("f1"));
  queue.TakeReports(&emptied);
  EXPECT_TRUE(emptied);  // a removed row counts as ended
}

// Runs the real viewer window against a scripted main program on the other end of its pipe. Tests
// send FILETRANS and other commands through master, pump the event loop until the window has
// reacted, and read the rows, the lines sent back and the helper's log.
class TransferViewerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    guiApp();
    // The master has to listen before the connect thread starts, and its settings carry this
    // process's own id, which also appears in the name of the helper pipe.
    master = std::make_unique<ScriptedMaster>();
    ASSERT_TRUE(master->listening);
    settings = GF_ReadCompanionSettings(TCompanionKind::TransferViewer,
                                        {QStringLiteral("qxviewer"),
                                         QStringLiteral("-pid=%1").arg(QCoreApplication::applicationPid())});
    ASSERT_TRUE(GF_StartCompanion(settings));
    window = std::make_unique<TFmain>(settings);
    window->OnProgramEnd = [this]() { ++programEnds; };
    window->OnConnectGiveUp = [this]() { ++giveUps; };
    window->StartConnectThread();
    // Waiting for the greeting makes sure the pipe is connected before a test sends its first
    // command.
    ASSERT_TRUE(master->waitForLine("WHOIAM"));
    helperLog = home.path() + QStringLiteral("/helper.log");
    helperScript = home.path() + QStringLiteral("/helper.script");
    // The helper is a separate process started by the viewer; it inherits these variables and
    // learns from them where its script and log are.
    qputenv("MORVANE_TEST_HELPER_LOG", helperLog.toUtf8());
    qputenv("MORVANE_TEST_HELPER_SCRIPT", helperScript.toUtf8());
  }
  void TearDown() override {
    // The window goes first, so that it is not left running against a master that has already
    // gone.
    window.reset();
    master.reset();
    GF_ShutdownLogs();
    qunsetenv("MORVANE_TEST_HELPER_LOG");
    qunsetenv("MORVANE_TEST_HELPER_SCRIPT");
    // The opener is shared by all rows and outlives the test; a test's own opener refers to that
    // test's locals, so it must be replaced before the next test.
    TFrameSingleTransfer::FolderOpener() = [](const QString&) {};
  }
  // Sends one report as the main program does, with numbers and flags as text: a size of 3 GiB
  // goes out as "3221225472" and clip as "1". The assertion inside ends this helper only, not the
  // calling test.
  void fileTrans(const char* id, const char* status, int progress, qint64 size, const char* control = "123456789",
                 bool clip = false, bool dragDrop = false, const QString& fileName = QString()) {
    MorvaneJson::Json m = MorvaneJson::command(QStringLiteral("FILETRANS"));
    m["idfile"] = id;
    m["FileName"] = MorvaneJson::toStd(fileName.isEmpty() ? QStringLiteral("C:\\in\\") + QLatin1String(id) : fileName);
    m["destination"] = "C:\\in";
    m["progress"] = std::to_string(progress);
    m["control"] = control;
    m["operation"] = "RECEIVE";
    m["status"] = status;
    m["filesize"] = std::to_string(size);
    m["OnClipboard"] = clip ? "1" : "0";
    m["DragDropFile"] = dragDrop ? "1" : "0";
    ASSERT_TRUE(master->send(MorvaneJson::dump(m)));
  }
  TFrameSingleTransfer* row(const char* id) { return window->FindFileToSendInScrollBoxByID(QString::fromLatin1(id)); }
  bool rowShows(const char* id, const QString& label) {
    // The row appears some time after the command, so each round looks it up anew and checks that
    // it exists before reading its label.
    return pumpUntil([&]() { return row(id) && row(id)->SizeLabel()->text() == label; });
  }
  // Reads the whole log again on each call, because another process keeps writing to it. A log
  // that does not exist yet gives an empty list, which lets callers poll from the start.
  QStringList helperLines() {
    QFile f(helperLog);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  // Counts the lines that contain the text, so two matches in one line count once.
  int helperCount(const QString& part) {
    int n = 0;
    for (const QString& l : helperLines()) n += l.contains(part) ? 1 : 0;
    return n;
  }
  // Replaces the former script; it must be written before the command that starts a helper.
  void writeScript(const QByteArray& text) {
    QFile f(helperScript);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  // The files argument is pasted in unquoted and must already be a JSON array. The utilspath entry
  // points to the test's stand-alone peer program in the build tree, which the viewer then starts
  // as its helper.
  QByteArray prepareClipFile(const char* peer, const QByteArray& files) {
    return QByteArray(R"({"command":"PREPARECLIPFILE","utilspath":")") +
           qgetenv("MORVANE_BUILD_DIR") + R"(/tests/companion_test_peer","peer":")" + peer +
           R"(","files":)" + files + "}";
  }

  // Declared first and therefore destroyed last: the folder with the log and the script outlasts
  // the window and the master.
  Home home;
  std::unique_ptr<ScriptedMaster> master;
  TCompanionSettings settings;
  std::unique_ptr<TFmain> window;
  QString helperLog, helperScript;
  int programEnds = 0;
  int giveUps = 0;
};

TEST_F(TransferViewerWindow, AnnouncesItselfAsTheFileTransferViewer) {
  EXPECT_EQ(master->all.first(), QByteArray(R"({"command":"WHOIAM","clienttype":"CLIREW"})"));
  EXPECT_EQ(giveUps, 0);
}

TEST_F(TransferViewerWindow, AThreeGigabyteTransferShowsItsProgressAndEnds) {
  fileTrans("big", "WAITING", 0, k3GiB);
  ASSERT_TRUE(rowShows("big", QStringLiteral("Waiting")));
  EXPECT_TRUE(window->isVisible());  // a new file waiting brings the list forward
  EXPECT_EQ(row("big")->objectName(), QStringLiteral("FR_FileItem_big"));
  EXPECT_EQ(row("big")->FileNameLabel()->text(), QStringLiteral("C:\\in\\big"));
  // The shown amount is worked out from the percentage: 10% of 3 GiB is 307.20 MB and 50% is 1.50
  // GB. A 32-bit product anywhere on the way would spoil these texts.
  const std::pair<int, const char*> steps[] = {
      {10, "307.20 MB / 3.00 GB (10%)"}, {50, "1.50 GB / 3.00 GB (50%)"}, {100, "3.00 GB / 3.00 GB (100%)"}};
  for (const auto& [progress, text] : steps) {
    fileTrans("big", "TRANSFERING", progress, k3GiB);
    ASSERT_TRUE(rowShows("big", QString::fromLatin1(text))) << row("big")->SizeLabel()->text().toStdString();
    EXPECT_EQ(row("big")->ProgressBar()->value(), progress);
    EXPECT_EQ(window->TaskbarState(), TTaskbarState::Normal);
    EXPECT_EQ(window->TaskbarValue(), progress);
    EXPECT_FALSE(row("big")->TransferComplete());
    if (progress == 50) saveScreenshot(window.get(), QStringLiteral("qxviewer"));
  }
  fileTrans("big", "VERIFING", 100, k3GiB);
  ASSERT_TRUE(rowShows("big", QStringLiteral("3.00 GB / 3.00 GB (100%)")));
  fileTrans("big", "COMPLETED", 100, k3GiB);
  ASSERT_TRUE(rowShows("big", QStringLiteral("Completed")));
  EXPECT_TRUE(row("big")->TransferComplete());
  // isVisibleTo asks whether the bar itself was hidden within its row, whatever the state of the
  // window around it.
  EXPECT_FALSE(row("big")->ProgressBar()->isVisibleTo(row("big")));
  EXPECT_EQ(window->TaskbarState(), TTaskbarState::None);
  // The queue empties once everything ended; the row stays.
  ASSERT_TRUE(pumpUntil([&]() { return window->FilesInQueue().Count() == 0; }));
  EXPECT_EQ(window->Rows().size(), 1);
}

TEST_F(TransferViewerWindow, TheTaskBarEntryShowsTheProgressInTheTitleAndOnTheSessionBus) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
  LauncherEntryWatcher watcher(bus.address);
  ASSERT_TRUE(watcher.listening);
  // The title is kept before the first report, since a running transfer puts its percentage in
  // front of it and the end must restore exactly this text.
  const QString plain = window->windowTitle();
  // The viewer gets a connection name of its own; under the watcher's name both would share one
  // connection.
  window->LauncherEntry().setConnection(QDBusConnection::connectToBus(bus.address, QStringLiteral("qxviewer-under-test")));

  fileTrans("f", "TRANSFERING", 42, 1000);
  ASSERT_TRUE(pumpUntil([&]() { return watcher.updates.size() == 1; }));
  EXPECT_EQ(watcher.updates[0].appUri, QStringLiteral("application://qxviewer.desktop"));
  EXPECT_DOUBLE_EQ(watcher.updates[0].progress, 0.42);
  EXPECT_TRUE(watcher.updates[0].visible);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("42% - ") + plain);

  // The progress thread reports the same entry many times; the bus hears only changes.
  fileTrans("f", "TRANSFERING", 42, 1000);
  fileTrans("f", "TRANSFERING", 43, 1000);
  // The wait allows more than two updates on purpose: a second 0.42 would come through as an extra
  // entry and fail the exact count of three below.
  ASSERT_TRUE(pumpUntil([&]() { return watcher.updates.size() >= 2; }));
  fileTrans("f", "COMPLETED", 100, 1000);
  ASSERT_TRUE(pumpUntil([&]() { return watcher.updates.size() >= 3; }));
  ASSERT_EQ(watcher.updates.size(), 3u);
  EXPECT_DOUBLE_EQ(watcher.updates[1].progress, 0.43);
  EXPECT_FALSE(watcher.updates[2].visible);
  EXPECT_EQ(window->windowTitle(), plain);
  QDBusConnection::disconnectFromBus(QStringLiteral("qxviewer-under-test"));
}

// The second call has a new value and must fail as well, so a failed update does not leave the
// entry believing that it reached the bus.
TEST(LauncherEntry, WithoutABusTheUpdateFailsAndTellsTheCaller) {
  TLauncherEntry entry(QStringLiteral("qxviewer.desktop"));
  entry.setConnection(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")));
  EXPECT_FALSE(entry.Update(10, true));
  EXPECT_FALSE(entry.Update(20, true));
}

TEST_F(TransferViewerWindow, OneFileIsOneRowAndAnEndedRowRestartsOnWaiting) {
  fileTrans("a", "TRANSFERING", 20, 1000);
  fileTrans("a", "ERROR", 20, 1000);
  ASSERT_TRUE(rowShows("a", QStringLiteral("Error")));
  // An ended row fills its bar to 100, although the error came at 20%.
  EXPECT_EQ(row("a")->ProgressBar()->value(), 100);
  fileTrans("", "WAITING", 0, 10);  // no file id: nothing
  fileTrans("b", "TRANSFERING", 20, 1000);  // keeps the queue alive
  fileTrans("a", "WAITING", 0, 1000);
  ASSERT_TRUE(pumpUntil([&]() { return !row("a")->TransferComplete(); }));
  EXPECT_EQ(row("a")->SizeLabel()->text(), QStringLiteral("Error"));  // shown by the next report
  fileTrans("a", "TRANSFERING", 30, 1000);
  // Small amounts are shown as at least 1 KB: both the full 1000 bytes and the 300 received at 30%
  // read the same.
  ASSERT_TRUE(rowShows("a", QStringLiteral("1 KB / 1 KB (30%)")));
  pumpFor(200);
  // Two rows are a and b; the report without an id made none, and restarting a reused its row.
  EXPECT_EQ(window->Rows().size(), 2);
}

// Four rows start out. Clearing takes the completed one and the one without a control id, leaving
// "wait" and "run"; the first disconnect then removes "wait" by its control id, and the second
// removes "run", after which the empty window hides.
TEST_F(TransferViewerWindow, ClearListKeepsRunningRowsAndADisconnectRemovesItsRows) {
  fileTrans("done", "COMPLETED", 100, 10, "111111111");
  fileTrans("wait", "WAITING", 0, 10, "111111111");
  fileTrans("run", "TRANSFERING", 50, 10, "222222222");
  fileTrans("nobody", "TRANSFERING", 50, 10, "");
  ASSERT_TRUE(pumpUntil([&]() { return window->Rows().size() == 4; }));
  window->ClearListButton()->click();
  ASSERT_TRUE(pumpUntil([&]() { return window->Rows().size() == 2; }));
  EXPECT_FALSE(row("done"));
  EXPECT_FALSE(row("nobody"));  // a row without a remote computer goes too
  pumpFor(200);
  EXPECT_FALSE(row("done"));  // and does not come back with the next round

  ASSERT_TRUE(master->send(R"({"command":"CTRDISCONNECT","control":"111111111"})"));
  ASSERT_TRUE(pumpUntil([&]() { return window->Rows().size() == 1; }));
  EXPECT_TRUE(row("run"));
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(master->send(R"({"command":"CTRDISCONNECT","control":"222222222"})"));
  ASSERT_TRUE(pumpUntil([&]() { return window->Rows().isEmpty(); }));
  EXPECT_FALSE(window->isVisible());
}

TEST_F(TransferViewerWindow, RowButtonsOpenTheFolderOrStopADraggedFile) {
  // The file must really exist on disk: "here" points to it and gets a folder button, while "gone"
  // points to a missing file and gets none.
  QTemporaryFile received(home.path() + QStringLiteral("/receivedXXXXXX.bin"));
  ASSERT_TRUE(received.open());
  QString opened;
  TFrameSingleTransfer::FolderOpener() = [&](const QString& folder) { opened = folder; };
  fileTrans("here", "COMPLETED", 100, 10, "1", false, false, received.fileName());
  fileTrans("gone", "COMPLETED", 100, 10, "1", false, false, home.path() + QStringLiteral("/missing.bin"));
  // The last argument marks a dragged file; its row gets tag 2 and a stop button, whereas tag 1
  // opens the folder.
  fileTrans("drag", "TRANSFERING", 40, 10, "1", false, true);
  ASSERT_TRUE(pumpUntil([&]() { return window->Rows().size() == 3; }));
  ASSERT_TRUE(pumpUntil([&]() { return row("here")->ButtonTag() == 1; }));
  EXPECT_TRUE(row("here")->Button()->isVisibleTo(row("here")));
  EXPECT_EQ(row("here")->Button()->toolTip(), QStringLiteral("Show in Explorer"));
  row("here")->Button()->click();
  EXPECT_EQ(opened, QFileInfo(received.fileName()).absolutePath());
  EXPECT_FALSE(row("gone")->Button()->isVisibleTo(row("gone")));
  ASSERT_EQ(row("drag")->ButtonTag(), 2);
  EXPECT_EQ(row("drag")->Button()->toolTip(), QStringLiteral("Stop transfer file"));
  // Emptying the record first ties the ABORTDDF line to this click.
  master->all.clear();
  row("drag")->Button()->click();
  ASSERT_TRUE(master->waitForLine("ABORTDDF"));
  EXPECT_EQ(master->linesWith("ABORTDDF").first(), QByteArray(R"({"command":"ABORTDDF","idfile":"drag"})"));
}

TEST_F(TransferViewerWindow, TheHelperPipeServesOnlyTheHelperItStarted) {
  // The helper names itself and then asks for two files. The first path is not among those
  // announced below. The third line's path holds doubled backslashes even after JSON decoding, so
  // it matches the announced big.iso only once they are collapsed.
  writeScript(R"({"command":"IAMTHIS","PeerID":"%PEER%","App":"ClipboardUtils"})"
              "\n"
              R"({"command":"RECLFI","file":{"PeerID":"%PEER%","completepath":"C:\\Windows\\System32\\config\\SAM","size":"9"}})"
              "\n"
              R"({"command":"RECLFI","file":{"PeerID":"%PEER%","completepath":"C:\\\\docs\\\\big.iso","size":"3221225472"}})"
              "\n");
  // A client that is not a helper of this viewer is turned away before it hears anything.
  QLocalSocket rogue;
  ASSERT_TRUE(connectToLocalPipe(&rogue, QStringLiteral("eventviewercb%1").arg(QCoreApplication::applicationPid()), 2000));
  ASSERT_TRUE(pumpUntil([&]() { return rogue.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_TRUE(rogue.readAll().isEmpty());

  ASSERT_TRUE(master->send(prepareClipFile(
      "555555555", R"([{"idfile":"id1","filename":"C:\\docs\\a.txt","filesize":"12","type":"F","lastWRite":"202603051000"},)"
                   R"({"idfile":"id0","filename":"C:\\docs\\empty.txt","filesize":"0","type":"F","lastWRite":"x"},)"
                   R"({"idfile":"id3","filename":"C:\\docs\\big.iso","filesize":"3221225472","type":"F","lastWRite":"y"}])")));
  ASSERT_TRUE(pumpUntil([&]() { return helperCount("INFOCLPRD") == 1; }));
  EXPECT_EQ(window->FileClipBoardReceived()->Values().size(), 2);  // the empty file is skipped, the big one kept
  const QStringList lines = helperLines();
  EXPECT_EQ(lines.first(), QStringLiteral("ARGS %1|555555555|1|%2 ").arg(QCoreApplication::applicationPid()).arg(settings.logsFolder));
  EXPECT_EQ(helperCount(QStringLiteral(R"(RECV 555555555 {"command":"WHOAREYOU"})")), 1);
  // The numbering skips no value for the empty file: id3 becomes file2, and numfiles is 2. The
  // large size stays text the whole way.
  EXPECT_EQ(helperCount(QStringLiteral(
                R"(RECV 555555555 {"command":"INFOCLPRD","PeerID":"555555555","numfiles":"2",)"
                R"("file1":{"id":"id1","name":"a.txt","fullname":"C:\\docs\\a.txt","size":"12","lastwrite":"202603051000","type":"F"},)"
                R"("file2":{"id":"id3","name":"big.iso","fullname":"C:\\docs\\big.iso","size":"3221225472","lastwrite":"y","type":"F"}})")),
            1);
  // Only the announced file is asked for, with its path collapsed; the other request is refused.
  ASSERT_TRUE(master->waitForLine("RECLFI"));
  // RECLFI may already be there while another is still on its way; pumping on gives a second one
  // time to show before the list is compared as a whole.
  pumpFor(300);
  EXPECT_EQ(master->linesWith("RECLFI"),
            QList<QByteArray>{QByteArray(
                R"({"command":"RECLFI","peer":"555555555","completepath":"C:\\docs\\big.iso","filesize":"3221225472"})")});
  EXPECT_EQ(window->ConnectedIdsOnPipe().size(), 1);
}

TEST_F(TransferViewerWindow, AFinishedClipboardFileIsToldOnceToItsOwnHelper) {
  writeScript(R"({"command":"IAMTHIS","PeerID":"%PEER%","App":"ClipboardUtils"})");
  const QByteArray files = R"([{"idfile":"x","filename":"C:\\x","filesize":"5","type":"F","lastWRite":""}])";
  ASSERT_TRUE(master->send(prepareClipFile("111111111", files)));
  ASSERT_TRUE(pumpUntil([&]() { return window->ConnectedIdsOnPipe().size() == 1; }));
  // A second paste from another computer: the first helper is told to stop and stays connected.
  ASSERT_TRUE(master->send(prepareClipFile("222222222", files)));
  // Both helpers stay listed although the first was told to close, so the next checks can tell
  // which of the two hears about an ended file.
  ASSERT_TRUE(pumpUntil([&]() { return window->ConnectedIdsOnPipe().size() == 2; }));
  EXPECT_EQ(helperCount(QStringLiteral(R"(RECV 111111111 {"command":"CLOSE"})")), 1);

  // The clipboard flag and the control id together decide who is told: clipA belongs to 222222222,
  // so the helper of 111111111 must hear nothing.
  fileTrans("clipA", "TRANSFERING", 50, 5, "222222222", true);
  fileTrans("clipA", "COMPLETED", 100, 5, "222222222", true);
  fileTrans("clipB", "TRANSFERING", 10, 5, "222222222", true);  // keeps the queue (and clipA) alive
  ASSERT_TRUE(pumpUntil([&]() { return helperCount(QStringLiteral("ENDFILE")) == 1; }));
  fileTrans("clipA", "COMPLETED", 100, 5, "222222222", true);  // reported again by the main program
  // A repeated message would need time to reach the helper's log, hence the wait before counting
  // exactly one.
  pumpFor(400);
  EXPECT_EQ(helperCount(QStringLiteral(R"(RECV 222222222 {"command":"ENDFILE","shared":"SharedclipA"})")), 1);
  EXPECT_EQ(helperCount(QStringLiteral("RECV 111111111 {\"command\":\"ENDFILE\"")), 0);

  // With clipB cancelled no clipboard file is left running, and the helper is told to close, once.
  fileTrans("clipB", "CANCELLED", 10, 5, "222222222", true);
  ASSERT_TRUE(pumpUntil([&]() { return helperCount(QStringLiteral(R"(RECV 222222222 {"command":"CLOSE"})")) == 1; }));
  pumpFor(300);
  EXPECT_EQ(helperCount(QStringLiteral(R"(RECV 222222222 {"command":"CLOSE"})")), 1);
}

TEST_F(TransferViewerWindow, TheStopButtonStopsThePasteAndAsksToAbortItsFiles) {
  window->StopClipboardButton()->click();  // no clipboard file: nothing
  fileTrans("plain", "TRANSFERING", 10, 5, "333333333");
  fileTrans("c1", "TRANSFERING", 10, 5, "444444444", true);
  fileTrans("c2", "WAITING", 0, 5, "444444444", true);
  ASSERT_TRUE(pumpUntil([&]() { return window->Rows().size() == 3; }));
  // Checked only after three rows have arrived, which gives a line sent by the first click time to
  // come in.
  EXPECT_TRUE(master->linesWith("ABORTCLIP").isEmpty());
  window->StopClipboardButton()->click();
  ASSERT_TRUE(master->waitForLine("ABORTCLIP"));
  // Both the running c1 and the waiting c2 are listed; "plain" did not come from the clipboard and
  // is left out.
  EXPECT_EQ(master->linesWith("ABORTCLIP").first(),
            QByteArray(R"({"command":"ABORTCLIP","peer":"444444444","Files":[{"id":"c1"},{"id":"c2"}]})"));
}

TEST_F(TransferViewerWindow, AHelperPasteNeedsAPeerAndAHelperMustNameItself) {
  ASSERT_TRUE(master->send(prepareClipFile("", R"([{"idfile":"x","filename":"C:\\x","filesize":"5"}])")));
  pumpFor(300);
  // An empty peer stops the paste before a helper starts, so there is neither a process nor a list
  // of received files.
  EXPECT_TRUE(window->StartedHelpers().isEmpty());
  EXPECT_FALSE(window->FileClipBoardReceived());

  // This greeting lacks the App entry of the other scripts, and the viewer answers it by closing
  // the connection without listing the helper.
  writeScript(R"({"command":"IAMTHIS","PeerID":"%PEER%"})");
  ASSERT_TRUE(master->send(prepareClipFile("666666666", R"([{"idfile":"x","filename":"C:\\x","filesize":"5"}])")));
  ASSERT_TRUE(pumpUntil([&]() { return helperCount(QStringLiteral("CLOSED 666666666")) == 1; }));
  EXPECT_TRUE(window->ConnectedIdsOnPipe().isEmpty());
}

TEST_F(TransferViewerWindow, TheCloseButtonOnlyHidesAndAQueuedCommandShowsTheList) {
  ASSERT_TRUE(master->send(R"({"command":"SHOWAPP"})"));
  ASSERT_TRUE(pumpUntil([&]() { return window->isVisible(); }));
  window->CloseButtonClick();
  EXPECT_FALSE(window->isVisible());
  pumpFor(400);
  EXPECT_EQ(programEnds, 0);
  ASSERT_TRUE(master->send(R"({"command":"DEBUGMODE","state":"1"})"));
  ASSERT_TRUE(pumpUntil([&]() { return GV_DebugMode.load(); }));
  // The debug flag is global and outlives the window, so the test switches it off again for those
  // that follow.
  ASSERT_TRUE(master->send(R"({"command":"DEBUGMODE","state":"0"})"));
  ASSERT_TRUE(pumpUntil([&]() { return !GV_DebugMode.load(); }));
}

// The title bar's buttons are images: their text signs were drawn as boxes by fonts that
// lack them.
TEST_F(TransferViewerWindow, TitleBarButtonsShowImages) {
  ASSERT_TRUE(master->send(R"({"command":"SHOWAPP"})"));
  ASSERT_TRUE(pumpUntil([&]() { return window->isVisible(); }));
  for (const char* name : {"MinButton", "CloseButton"}) {
    SCOPED_TRACE(name);
    auto* b = window->findChild<QToolButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->text().isEmpty()) << b->text().toStdString();
    // The icon is rendered at the size the button uses, and one pixel that is not fully
    // transparent is enough. A missing icon gives an empty image, the loops do not run, and drawn
    // stays false.
    const QImage face = b->icon().pixmap(b->iconSize()).toImage();
    bool drawn = false;
    for (int y = 0; y < face.height() && !drawn; ++y)
      for (int x = 0; x < face.width() && !drawn; ++x) drawn = qAlpha(face.pixel(x, y)) > 0;
    EXPECT_TRUE(drawn);
  }
  EXPECT_TRUE(saveScreenshot(window.get(), "transfer_viewer_title_bar"));
}

}  // namespace
