// The viewer window opens its file-transfer window only where the host allows file transfer,
// keeps one window that closing only hides, and reports host-side transfer steps to the
// main program. The window's queue pane fed with engine event sequences: rows, sort captions,
// counters and the overall status; reports that arrive late or without a byte report still
// end their file, so a finished transfer shows "Transfer Completed"; the stop and clear
// actions; rates and remaining times on a clock the test moves; the FILETRANS lines of the
// host-side events.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "engine/core/file_list_lines.h"
#include "foundation/clock.h"
#include "foundation/json_message.h"
#include "tests/viewer/viewer_test_support.h"
#include "engine/session/win_viewer.h"
#include "viewer/common/common_routines.h"
#include "viewer/desktop_toolbar.h"
#include "viewer/desktop_view.h"
#include "viewer/pipe_server.h"
#include "viewer/file_transfer_window.h"
#include "viewer/transfer_queue.h"

// It stands outside the anonymous namespace, next to the global QString, because gtest finds
// PrintTo by argument-dependent lookup. Without it a failed comparison would not print the text in
// readable form.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using viewertest::pumpUntil;
using Q = TFileTransferQueue;

// Drives one queue without a host or a running queue thread. The hooks write what the queue asks
// of its surroundings into the lists below, and the helpers feed it engine events. The pass object
// is never left to run by itself: a test calls Pass() when it wants one, so the order of events
// and passes is fixed.
class TransferQueue : public ::testing::Test {
 protected:
  // Besides gtest, the table tests call this between cases to get a fresh queue. It replaces only
  // the queue and the pass: the recording lists, the reasons and the answer carry over from case
  // to case.
  void SetUp() override {
    viewertest::guiApp();
    Q::THooks hooks;
    hooks.ask = [this](const QString& title, const QString&) {
      asked << title;
      return answer;
    };
    hooks.stopTransferFile = [this](const QString& id) { stopped << id; };
    hooks.addFile = [this](const QString&, const QString& name, int64_t, const QString& date, int32_t) {
      added << name;
      dates << date;
    };
    // An id without an entry gives an empty string, which leaves a failed row with its plain "
    // Error" text.
    hooks.failureReason = [this](const QString& id) { return reasons.value(id); };
    queue = std::make_unique<Q>(nullptr, hooks, 0);
    pass = std::make_unique<TTHUpdateListFileState>(queue.get());
  }
  // The pass goes first because it was built on a raw pointer to the queue. A second call finds
  // both pointers empty and does nothing, so tests may call this in mid-body.
  void TearDown() override {
    pass.reset();
    queue.reset();
  }
  // One pass of the queue thread, its row updates delivered.
  void walk() {
    // Pass() only hands its row updates over; they reach the rows when the event loop runs. A test
    // that needs something to happen between the two steps calls them separately.
    pass->Pass();
    QCoreApplication::processEvents();
  }
  // The file name is the id plus ".bin", which is what the added list later shows. The destination
  // matters as well: together with the id it decides whether a row is reused.
  void add(const QString& id, int64_t size, bool sending = true, const QString& dest = "C:\\in") {
    queue->FTOnAddFileToList(id, "987654321", size, id + ".bin", dest, sending ? TTSend : TTReceive);
  }
  // The increment is what this report adds and total is the sum so far. For 1000 bytes sent in
  // quarters the second report is increment 250, total 500.
  void sent(const QString& id, int64_t increment, int64_t size, int64_t total) {
    queue->FTOnSendBytes(id, increment, size, total);
  }
  // Also used with FTS_Verifying, which comes through the same event but does not end the file.
  void end(const QString& id, int64_t size, TMRTCFileTrasnferStatus s) {
    queue->FTOnFileComplete(id, "987654321", size, id + ".bin", 0, s, 1);
  }
  QTreeWidget* list() { return queue->GetListFile(); }
  // The marker text keeps a missing row apart from a row whose cell is empty. Where an id has
  // several rows this reads just the one that the lookup returns.
  QString cell(const QString& id, int column) {
    QTreeWidgetItem* row = queue->FindFileToSendInListByID(id);
    return row ? row->text(column) : QStringLiteral("<no row>");
  }
  QString status() { return queue->Label("LAb_Status")->text(); }

  // Declared before the pass, so that even without TearDown the pass, destroyed in reverse order,
  // goes before the queue it points to.
  std::unique_ptr<Q> queue;
  std::unique_ptr<TTHUpdateListFileState> pass;
  QStringList asked, stopped, added, dates;
  QHash<QString, QString> reasons;  // what the engine says made a file fail here
  bool answer = true;
};

TEST_F(TransferQueue, RowsFollowAFileFromWaitingToCompleted) {
  // The row is there as soon as the event returns on this thread; no pass is needed for a new
  // file.
  add("f1", 200);
  // The caption is the sort key. The tests here pin 0 for under way, 1 in use, 2 error, 3
  // cancelled, 4 waiting and 5 completed, so an ascending sort puts running files on top and
  // finished ones last.
  EXPECT_EQ(cell("f1", Q::ColCaption), "4");
  EXPECT_EQ(cell("f1", Q::ColState), "Waiting");
  EXPECT_EQ(cell("f1", Q::ColCodOp), "S");
  EXPECT_EQ(cell("f1", Q::ColStatus), "W");
  // The nine digits of the id are shown in groups of three.
  EXPECT_EQ(cell("f1", Q::ColHost), "987 654 321");
  EXPECT_EQ(cell("f1", Q::ColSize), FormatSizeText(200));
  EXPECT_EQ(cell("f1", Q::ColOperation), "Sending");

  // 100 of 200 bytes gives the 50 % expected below. The report alone is not enough for the row:
  // the pass carries it there.
  sent("f1", 100, 200, 100);
  walk();
  EXPECT_EQ(cell("f1", Q::ColState), " 50%");
  EXPECT_EQ(cell("f1", Q::ColStatus), "S");
  EXPECT_EQ(cell("f1", Q::ColCaption), "0");
  EXPECT_EQ(queue->TransferStatus(), CT_FileTrasferStatus::Transfer);

  // The last bytes and the change to verifying both arrive before the next pass, which must show
  // the later state and still a full 100 percent.
  sent("f1", 100, 200, 200);
  end("f1", 200, FTS_Verifying);
  walk();
  EXPECT_EQ(cell("f1", Q::ColState), " Verifying");
  EXPECT_EQ(cell("f1", Q::ColPercent), "100");

  // This was the only open file, so its end closes the totals: the status text changes and the
  // send counters start again from zero, as checked at the end of the test.
  end("f1", 200, FTS_Completed);
  walk();
  EXPECT_EQ(cell("f1", Q::ColState), " Completed");
  EXPECT_EQ(cell("f1", Q::ColStatus), "C");
  EXPECT_EQ(cell("f1", Q::ColCaption), "5");
  EXPECT_EQ(added, QStringList{"f1.bin"});
  // The remote pane reads dates with minutes: "yyyymmddhhnnss".
  ASSERT_EQ(dates.size(), 1);
  // Four digits for the year and five times two for the rest make 14; a date without seconds would
  // have 12.
  EXPECT_EQ(dates.first().size(), 14);
  EXPECT_TRUE(queue->GetlistFilesinQueue().isEmpty()) << "an ended file stays in the queue model";
  EXPECT_EQ(status(), "Status: Transfer Completed");
  const Q::TCounters c = queue->Counters();
  EXPECT_EQ(c.fileToSend + c.fileToSendCompleted + c.BytesSended + c.TotalByteToSend, 0);
}

// A file under way draws a bar filled to its percent; ended files draw their state text.
TEST_F(TransferQueue, TheProgressColumnDrawsABarWhileAFileIsUnderWay) {
  // A completed row stands beside the running one, so the picture saved below shows both ways of
  // drawing the column.
  add("ended", 10);
  end("ended", 10, FTS_Completed);
  add("going", 100);
  sent("going", 40, 100, 40);
  walk();
  queue->resize(900, 300);
  queue->show();
  QCoreApplication::processEvents();
  // Painted from the widget itself, so pixel positions below are relative to the queue pane.
  const QImage shot = queue->grab().toImage();
  const QString shots = qEnvironmentVariable("MORVANE_BUILD_DIR", QDir::currentPath()) + "/screenshots";
  QDir().mkpath(shots);
  shot.save(shots + "/transfer_queue_rows.png");

  QTreeWidgetItem* going = queue->FindFileToSendInListByID("going");
  ASSERT_NE(going, nullptr);
  // The row's rectangle cut down to the progress column. The height of 10000 is just large enough
  // not to clip the row vertically.
  const QRect cell = list()->visualItemRect(going).intersected(
      QRect(list()->header()->sectionViewportPosition(Q::ColProgress), 0,
            list()->header()->sectionSize(Q::ColProgress), 10000));
  // Item rectangles are in viewport coordinates, while the image covers the whole pane including
  // the header, hence the mapping.
  const QPoint origin = list()->viewport()->mapTo(queue.get(), cell.topLeft());
  const QColor fill = QApplication::palette().color(QPalette::Highlight);
  // Counts bar-coloured pixels on the middle line of the cell, between two fractions of its width.
  // Hue within 20 degrees and saturation above 60 accept shades of the highlight colour but leave
  // out grey, black and white, so text and background do not count.
  auto filled = [&](double from, double to) {
    int n = 0;
    for (int x = int(cell.width() * from); x < int(cell.width() * to); ++x) {
      const QColor c = shot.pixelColor(origin.x() + x, origin.y() + cell.height() / 2);
      n += std::abs(c.hue() - fill.hue()) < 20 && c.saturation() > 60;
    }
    return n;
  };
  // With 40 % done, a cell 100 pixels wide is filled up to about pixel 40. The samples cover
  // pixels 5 to 29 and 60 to 94, staying clear of the borders and of the bar's exact end.
  EXPECT_GT(filled(0.05, 0.3), 0) << "no bar in the first part of the cell";
  EXPECT_EQ(filled(0.6, 0.95), 0) << "the bar runs past 40 %";
}

TEST_F(TransferQueue, AddingAnIdAgainReusesOrAddsARow) {
  // The same id with the same destination shares one row, yet each add counts as a file of its
  // own: 2 files, 2 x 100 bytes.
  add("f1", 100);
  add("f1", 100);
  EXPECT_EQ(list()->topLevelItemCount(), 1);
  EXPECT_EQ(queue->Counters().fileToSend, 2);
  EXPECT_EQ(queue->Counters().TotalByteToSend, 200);

  // Another destination makes a second row under the same id.
  add("f1", 100, true, "C:\\other");
  ASSERT_EQ(list()->topLevelItemCount(), 2);
  sent("f1", 30, 100, 30);
  walk();
  QMap<QString, QString> stateByDestination;
  // Collected by destination because sorting may have moved the rows since they were added.
  for (int i = 0; i < list()->topLevelItemCount(); ++i)
    stateByDestination.insert(list()->topLevelItem(i)->text(Q::ColDestination),
                              list()->topLevelItem(i)->text(Q::ColState));
  EXPECT_EQ(stateByDestination.value("C:\\other"), " 30%") << "updates go to the last row of an id";
  EXPECT_EQ(stateByDestination.value("C:\\in"), "Waiting");
  // Caption 0 of the running row sorts before caption 4 of the waiting one, although the running
  // row was added later.
  EXPECT_EQ(list()->topLevelItem(0)->text(Q::ColState), " 30%") << "a row under way sorts first";
}

// Each case: what happens to one received file of 1000 bytes, and how its row and the
// receive counters end.
TEST_F(TransferQueue, EveryEndOfAFileEndsItsRowAndItsCounters) {
  // bytesFirst tells whether a byte report precedes the end. Without one, the end is the first
  // thing the queue hears after the add and must close the row on its own.
  struct Case {
    const char* name;
    bool bytesFirst;
    TMRTCFileTrasnferStatus end;
    const char* state;
    const char* code;
    const char* caption;
  } cases[] = {
      {"error before any byte", false, FTS_FileError, " Error", "E", "2"},
      {"cancelled before any byte", false, FTS_Cancelled, " Cancelled", "X", "3"},
      {"in use before any byte", false, FTS_FileInUse, " Error: file in use", "E", "1"},
      {"completed without a byte report", false, FTS_Completed, " Completed", "C", "5"},
      {"error after bytes", true, FTS_FileError, " Error", "E", "2"},
      {"completed after bytes", true, FTS_Completed, " Completed", "C", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest sets the fixture up once per test, not per case, so each case replaces the queue
    // itself. Otherwise rows and counters of the previous case would leak in.
    TearDown();
    SetUp();
    // Were "f" the only file, its end would close the totals and the counters would be back at
    // zero before they could be read.
    add("keep", 10, false);  // a second file keeps the totals open
    add("f", 1000, false);
    if (c.bytesFirst) queue->FTOnReceiveByes("f", 400, 1000, 400);
    walk();
    end("f", 1000, c.end);
    walk();
    EXPECT_EQ(cell("f", Q::ColState), c.state);
    EXPECT_EQ(cell("f", Q::ColStatus), c.code);
    EXPECT_EQ(cell("f", Q::ColCaption), c.caption);
    // An ended row reads 100 whatever the outcome, even if no byte was ever reported.
    EXPECT_EQ(cell("f", Q::ColPercent), "100");
    const Q::TCounters n = queue->Counters();
    // A completed file stays in the total and raises the completed count. A failed or cancelled
    // one is taken out again: of 10 + 1000 bytes to receive 10 are left, and the 400 bytes already
    // counted as received go back to 0.
    if (c.end == FTS_Completed) {
      EXPECT_EQ(n.fileToReceive, 2);
      EXPECT_EQ(n.fileToReceiveCompleted, 1);
    } else {
      EXPECT_EQ(n.fileToReceive, 1) << "a failed file stays counted";
      EXPECT_EQ(n.TotalByteToReceive, 10);
      EXPECT_EQ(n.bytesReceived, 0);
    }
    // The last open file closes the totals in the event itself; the status is read without another
    // pass.
    end("keep", 10, FTS_Completed);
    EXPECT_EQ(status(), "Status: Transfer Completed");
    // The list is not emptied between cases, so this covers the cases before it too.
    EXPECT_TRUE(added.isEmpty()) << "a received file was put into the remote pane";
  }
}

// A file this side gave up on says why; an error the host reported, and a file in use,
// read as before. The queue thread's later pass over the ended file keeps the reason.
TEST_F(TransferQueue, AFailedRowSaysWhyWhenThisSideKnows) {
  // The same reason source is asked in all cases, but only FTS_FileError shows its answer. The
  // last case supplies a reason to prove that a file in use keeps its own text.
  struct Case {
    const char* name;
    bool bytesFirst;
    TMRTCFileTrasnferStatus end;
    QString reason;
    const char* state;
  } cases[] = {
      {"no answer", false, FTS_FileError, "no answer in 30 s", " Error: no answer in 30 s"},
      {"stalled after bytes", true, FTS_FileError, "nothing arrived for 60 s", " Error: nothing arrived for 60 s"},
      {"reported by the host", true, FTS_FileError, "", " Error"},
      {"in use", false, FTS_FileInUse, "ignored", " Error: file in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Filled in before the file ends, because the row text is checked right after the end event.
    reasons.insert("f", c.reason);
    add("f", 1000, true);
    if (c.bytesFirst) sent("f", 400, 1000, 400);
    walk();
    end("f", 1000, c.end);
    // The end event writes the text at once. The two passes after it must not replace it with a
    // bare " Error".
    EXPECT_EQ(cell("f", Q::ColState), c.state);
    walk();
    walk();
    EXPECT_EQ(cell("f", Q::ColState), c.state);
    EXPECT_EQ(cell("f", Q::ColStatus), "E");
  }
}

TEST_F(TransferQueue, ReportsAfterAFilesEndNeitherReopenItsRowNorTheTotals) {
  add("f", 100);
  sent("f", 40, 100, 40);
  // Without processEvents the update taken here stays pending, and it is delivered only after the
  // failure below.
  pass->Pass();  // a pass takes "40 %" and hands it over ...
  end("f", 100, FTS_FileError);  // ... while the file fails
  QCoreApplication::processEvents();
  EXPECT_EQ(cell("f", Q::ColState), " Error") << "an older pass put the row back to transferring";
  EXPECT_EQ(status(), "Status: Transfer Completed");

  // A byte report and a second end that the engine raised before the end but that came after.
  sent("f", 60, 100, 100);
  end("f", 100, FTS_Completed);
  walk();
  EXPECT_EQ(cell("f", Q::ColState), " Error");
  EXPECT_EQ(status(), "Status: Transfer Completed");
  const Q::TCounters c = queue->Counters();
  // The totals were closed and set to zero by the failure, so a late report that still counted
  // would show here as 60 bytes or one completed file.
  EXPECT_EQ(c.BytesSended, 0);
  EXPECT_EQ(c.fileToSendCompleted, 0);
  EXPECT_TRUE(added.isEmpty());
}

// Sets up one row of each kind that matters to the buttons: "a" under way, "b" waiting and "c"
// completed. No host answers a stop here, so files end only when the test says so.
TEST_F(TransferQueue, StopAndClearActions) {
  add("a", 10);
  add("b", 10);
  add("c", 10);
  sent("a", 5, 10, 5);
  walk();
  end("c", 10, FTS_Completed);

  // "Clear list" leaves a list with work in it alone.
  queue->but_clearFiniscedClick();
  EXPECT_EQ(list()->topLevelItemCount(), 3);

  // "Cancel" stops the selected rows that are under way or waiting.
  for (int i = 0; i < list()->topLevelItemCount(); ++i) list()->topLevelItem(i)->setSelected(true);
  // All three rows are selected, but the completed "c" must be passed over: there is nothing left
  // to stop.
  queue->StopTra1Click();
  EXPECT_EQ(stopped, (QStringList{"a", "b"}));

  // "Stop transfer" answered No stops nothing and still empties the list; the files that
  // go on still close the totals.
  stopped.clear();
  // The ask hook returns this in place of a dialog, so the next click is answered No.
  answer = false;
  queue->But_annClick();
  EXPECT_EQ(asked.last(), "Transferring file");
  EXPECT_TRUE(stopped.isEmpty());
  EXPECT_EQ(list()->topLevelItemCount(), 0);
  // The rows of "a" and "b" are gone by now. Their ends must still be counted, or the overall
  // status would never reach completed.
  end("a", 10, FTS_Completed);
  end("b", 10, FTS_Cancelled);
  EXPECT_EQ(status(), "Status: Transfer Completed");

  // "Clear list" with only ended rows empties it.
  add("d", 10);
  // Verifying is not an end: the row counts as work in progress, so the list is kept until the
  // file completes.
  end("d", 10, FTS_Verifying);
  queue->but_clearFiniscedClick();
  EXPECT_EQ(list()->topLevelItemCount(), 1) << "a verifying row was cleared";
  end("d", 10, FTS_Completed);
  queue->but_clearFiniscedClick();
  EXPECT_EQ(list()->topLevelItemCount(), 0);
}

TEST_F(TransferQueue, RatesAndRemainingTimesComeFromTheStopwatch) {
  QDateTime now = QDateTime::currentDateTime();
  // Replaced before the first file is added, so no real time slips into the measured span. The
  // lambda refers to the local variable, and the test moves the clock by assigning to it.
  MorvaneClock::setForTesting([&now] { return now; });
  add("up", 4000000);
  add("down", 1000000, false);
  sent("up", 1000000, 4000000, 1000000);
  queue->FTOnReceiveByes("down", 250000, 1000000, 250000);
  now = now.addMSecs(2000);
  // Called directly to refresh the labels at the chosen moment instead of waiting for a pass.
  queue->UpdateCounters();
  // 1,000,000 bytes in 2 s: 4,000 bits a millisecond; a quarter done after 2 s leaves 6 s.
  EXPECT_EQ(queue->Label("Lab_SendDataRate")->text(),
            GF_BitsPerSecondToText(4000000) + " [" + GF_SecondsToDurationText(6) + " ~ " +
                GF_BytesToSizeText(3000000) + "]");
  // Receiving is measured apart from sending: 250,000 bytes in 2 s are 1,000,000 bits a second. A
  // quarter is done here too, which leaves the same 6 s for the other 750,000 bytes.
  EXPECT_EQ(queue->Label("Lab_RecDataRate")->text(),
            GF_BitsPerSecondToText(1000000) + " [" + GF_SecondsToDurationText(6) + " ~ " +
                GF_BytesToSizeText(750000) + "]");
  // Completed files over all files, then bytes sent over bytes to send; only the sending file
  // counts here.
  EXPECT_EQ(queue->Label("Lab_FileToSend")->text(),
            "0 / 1 [" + GF_BytesToSizeText(1000000) + " / " + FormatSizeText(4000000) + " ]");
  EXPECT_EQ(status(), "Status: Transfering " + GF_SecondsToDurationText(2));
  // The clock function holds a reference to a local, so it must be removed before the test
  // returns. The checks above are EXPECTs, which carry on after a failure and so still reach this
  // line; an ASSERT would skip it.
  MorvaneClock::resetForTesting();
}

// The engine's events may come from several threads at once: every file still counts once
// and the totals close.
TEST_F(TransferQueue, EventsFromManyThreadsCloseTheTotals) {
  // The size divides by four, so four reports of 250 bytes add up to exactly 1000.
  constexpr int kThreads = 4, kFiles = 25, kSize = 1000;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        // Thread and file number together keep ids unique, for example "t2-17", so no two threads
        // share a row.
        const QString id = QStringLiteral("t%1-%2").arg(t).arg(i);
        const bool sending = (i % 2) == 0;
        queue->FTOnAddFileToList(id, "987654321", kSize, id, "C:\\x", sending ? TTSend : TTReceive);
        for (int k = 1; k <= 4; ++k) {
          if (sending) queue->FTOnSendBytes(id, kSize / 4, kSize, k * kSize / 4);
          else queue->FTOnReceiveByes(id, kSize / 4, kSize, k * kSize / 4);
        }
        // Files 0, 5, 10, 15 and 20 of each thread fail, the other 20 complete.
        queue->FTOnFileComplete(id, "987654321", kSize, id, 0, i % 5 == 0 ? FTS_FileError : FTS_Completed, 1);
      }
      // Raised only after the thread's last event, so the wait below cannot end while events are
      // still to come.
      ++done;
    });
  // This thread keeps running passes and the event loop while the workers raise events. The three
  // conditions belong together: all events raised, all 100 rows created and no file left open in
  // the queue model.
  ASSERT_TRUE(pumpUntil([&] {
    pass->Pass();
    return done.load() == kThreads && list()->topLevelItemCount() == kThreads * kFiles &&
           queue->GetlistFilesinQueue().isEmpty();
  }, 30000));
  // By now each worker has counted itself done, so joining does not hold up the event loop.
  for (auto& th : threads) th.join();
  walk();
  EXPECT_EQ(status(), "Status: Transfer Completed");
  int completed = 0;
  for (int i = 0; i < list()->topLevelItemCount(); ++i) completed += list()->topLevelItem(i)->text(Q::ColStatus) == "C";
  // 4 x (25 - 5) = 80 completed rows. A lost or doubled end would change the number or leave the
  // totals open.
  EXPECT_EQ(completed, kThreads * (kFiles - 5));
}

// The event decides as much as the status does. An add reads WAITING with progress 0 although the
// status says transferring, and a complete reads 100 with no bytes done. In between, progress is
// rounded: 101 of 200 bytes is 50.5, shown as 51. An unknown direction gives an empty operation.
TEST(TransferStepLine, ReportsEachStepAsAFiletransLine) {
  const struct {
    TTRansferType type;
    TMRTCFileTrasnferStatus status;
    TFT_Event event;
    int64_t done;
    // Compared byte for byte, so the order of the keys and the quoted numbers are part of what is
    // checked. The strings are raw, so the double backslash is the JSON escape of a single one.
    const char* json;
  } cases[] = {
      {TTSend, FTS_Transferring, TFT_Add, 0,
       R"({"command":"FILETRANS","idfile":"f1","FileName":"a.txt","destination":"C:\\in",)"
       R"("progress":"0","control":"987","operation":"SEND","status":"WAITING",)"
       R"("filesize":"200","OnClipboard":"1","DragDropFile":"0"})"},
      {TTReceive, FTS_Transferring, TFT_Progress, 101,
       R"({"command":"FILETRANS","idfile":"f1","FileName":"a.txt","destination":"C:\\in",)"
       R"("progress":"51","control":"987","operation":"RECEIVE","status":"TRANSFERING",)"
       R"("filesize":"200","OnClipboard":"1","DragDropFile":"0"})"},
      {TTUnknow, FTS_FileInUse, TFT_Complete, 0,
       R"({"command":"FILETRANS","idfile":"f1","FileName":"a.txt","destination":"C:\\in",)"
       R"("progress":"100","control":"987","operation":"","status":"FILEINUSE",)"
       R"("filesize":"200","OnClipboard":"1","DragDropFile":"0"})"},
  };
  // The two last arguments are the clipboard and drag-and-drop flags; true and false become "1"
  // and "0".
  for (const auto& c : cases)
    EXPECT_EQ(GF_TransferStepLine("f1", "987", 200, "a.txt", "C:\\in", c.type, c.status, c.done, c.event, true, false),
              QByteArray(c.json));
}

// Builds whole viewer windows against a temporary home folder, so the settings and files of the
// user who runs the tests stay out of it.
class TransferFilesButton : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::guiApp();
    ASSERT_TRUE(home.isValid());
    viewertest::setUpWindowGlobals(home.path());
    GV_Viewer().GV_DesktopFolder = home.path();
  }
  // The environment variable and the hello flag belong to the whole process; left as they are,
  // they would reach tests that run later.
  void TearDown() override {
    qunsetenv("MORVANE_HOME");
    GV_HelloReceived = false;
  }
  QTemporaryDir home;
};

TEST_F(TransferFilesButton, OpensOneWindowOnlyWhereTheHostAllowsFileTransfer) {
  // The first case allows file sharing and is still refused, since a view-only session rules
  // transfer out by itself. The iOS and Android cases are refused for the device alone, with both
  // permissions in order.
  const struct {
    const char* device;
    bool onlyViewing;
    bool fileSharing;
    const char* notice;  // empty: the window opens
  } cases[] = {
      {"PC", true, true, "explicitly disabled the mouse and keyboard control"},
      {"PC", false, false, "explicitly disabled file transfer"},
      {"IOS", false, true, "between Windows and iOS"},
      {"ADR", false, true, "between Windows and Android"},
      {"MAC", false, true, ""},
      {"PC", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    // Set before the view is built, as each case gets a new view for its device.
    GV_Viewer().GV_Device = c.device;
    TDesktopView view([](int) {});
    QStringList notices;
    // Collects the text instead, so the number of notices and their wording can be checked.
    view.NotifyUser = [&](const QString&, const QString& text) { notices << text; };
    view.Viewer()->SetOnlyViewing(c.onlyViewing);
    view.Viewer()->SetFileSharing(c.fileSharing);
    auto* button = qobject_cast<QToolButton*>(view.Toolbar()->Control("butFVFileTrasfer"));
    ASSERT_NE(button, nullptr);
    button->click();
    // True when the first character is not the terminator, that is, when the case expects a
    // refusal. Then there must be exactly one notice and no window created, not even a hidden one.
    if (*c.notice) {
      ASSERT_EQ(notices.size(), 1);
      EXPECT_TRUE(notices.first().contains(c.notice)) << notices.first().toStdString();
      EXPECT_EQ(view.FileTrasferForm(), nullptr);
      continue;
    }
    EXPECT_TRUE(notices.isEmpty());
    TFileTrasferForm* form = view.FileTrasferForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    // Closing hides; the next click shows the same window with its queue.
    form->Queue()->FTOnAddFileToList("f1", "987654321", 10, "a.txt", "C:\\in", TTSend);
    form->close();
    EXPECT_FALSE(form->isVisible());
    button->click();
    // The same pointer alone shows that no second window was made; the row that is still there
    // shows that the queue kept its contents too.
    EXPECT_EQ(view.FileTrasferForm(), form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Queue()->GetListFile()->topLevelItemCount(), 1);
  }
}

// Every button of the window shows an image: the title bar's and the panes' buttons once
// showed "_", "[]", "X", "..", "<", "R", "H", "<<" and ">>". Only the queue's two buttons keep
// their words beside the image.
TEST_F(TransferFilesButton, EveryButtonOfTheWindowShowsAnImage) {
  GV_Viewer().GV_Device = "PC";
  TDesktopView view([](int) {});
  view.Viewer()->SetOnlyViewing(false);
  view.Viewer()->SetFileSharing(true);
  auto* open = qobject_cast<QToolButton*>(view.Toolbar()->Control("butFVFileTrasfer"));
  ASSERT_NE(open, nullptr);
  open->click();
  TFileTrasferForm* form = view.FileTrasferForm();
  ASSERT_NE(form, nullptr);
  form->resize(900, 600);
  // Buttons with one of these captions are excused from the rule below that a button has no text.
  const QStringList captioned{"Stop transfer", "Clear list"};
  int buttons = 0;
  for (QAbstractButton* b : form->findChildren<QAbstractButton*>()) {
    // Buttons without an object name and check boxes are left out of the rule.
    if (b->objectName().isEmpty() || qobject_cast<QAbstractButton*>(b)->inherits("QCheckBox")) continue;
    SCOPED_TRACE(b->objectName().toStdString());
    ++buttons;
    // A button without an icon gives an empty image, so the loops below never run and drawn stays
    // false. An icon that is fully transparent fails in the same way.
    const QImage face = b->icon().pixmap(b->iconSize()).toImage();
    bool drawn = false;
    for (int y = 0; y < face.height() && !drawn; ++y)
      for (int x = 0; x < face.width() && !drawn; ++x) drawn = qAlpha(face.pixel(x, y)) > 0;
    EXPECT_TRUE(drawn);
    // With no words on it, a button has only its tool tip to say what it does, so that must not be
    // empty.
    if (!captioned.contains(b->text())) {
      EXPECT_TRUE(b->text().isEmpty()) << b->text().toStdString();
      EXPECT_FALSE(b->toolTip().isEmpty());
    }
  }
  // Guards the loop itself: if the buttons were not found or lost their names, nothing would be
  // checked and the test would still pass.
  EXPECT_GE(buttons, 13);
  const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  QDir().mkpath(folder);
  form->grab().save(folder + "/viewer_file_transfer_window.png");
}

TEST_F(TransferFilesButton, HostSideStepsGoToTheMainProgramOnlyWhileItIsConnected) {
  TDesktopView view([](int) {});
  // Nobody on the pipe: nothing to send, nothing fails.
  view.ViewerTrasnferFileHostEvent("f0", "987", 10, "a.txt", "C:\\in", TTSend, FTS_Transferring, 0, TFT_Add, true,
                                   false);
  viewertest::ScriptedMainProgram main;
  ASSERT_TRUE(main.connectTo(view.PipeServer()->PipeName()));
  // The connection is noticed on the server side only while events are pumped. A step reported
  // before that would be treated like "f0" above and not sent.
  ASSERT_TRUE(pumpUntil([&] { return view.PipeServer()->FatherPipeID() >= 0; }));
  view.ViewerTrasnferFileHostEvent("f1", "987", 200, "a.txt", "C:\\in", TTReceive, FTS_Transferring, 50,
                                   TFT_Progress, false, true);
  ASSERT_TRUE(main.waitForLines(1));
  // The first line is about "f1", so the step reported with nobody connected was dropped, not
  // stored and delivered late. 50 of 200 bytes gives progress 25.
  EXPECT_EQ(main.lines.first(),
            QByteArray(R"({"command":"FILETRANS","idfile":"f1","FileName":"a.txt","destination":"C:\\in",)"
                       R"("progress":"25","control":"987","operation":"RECEIVE","status":"TRANSFERING",)"
                       R"("filesize":"200","OnClipboard":"0","DragDropFile":"1"})"));
}

// The last argument is the time the box waits. Were it ignored, the call would not return and the
// test would hang rather than fail.
TEST(QuestionBox, ClosesItselfUnansweredAfterItsTime) {
  viewertest::guiApp();
  // Nobody answers: the box must come back by itself, with No.
  EXPECT_FALSE(GF_AskYesNo(nullptr, "User action required", "Are you sure you want to delete selected files?", 50));
}

}  // namespace
