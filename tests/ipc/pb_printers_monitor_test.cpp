// The printer job monitor over a spooler in memory: notifications taken by each printer's
// worker reach the three events on the user-interface thread, in order, each with the job's
// data at its time; workers follow Active; printers that cannot be watched are skipped and
// printers installed later are picked up. The CUPS side is tested against a private
// scheduler in print_spooler_cups_test.cpp.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "ipc/pb_printers_monitor.h"
#include "ipc/print_spooler_cups.h"
#include "tests/ipc/fake_print_spooler.h"
#include "tests/ipc/job_events.h"
#include "tests/ipc/ipc_test_support.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using ipctest::pumpUntil;

// The threads of this process, as the kernel lists them.
int threadCount() { return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

TSpoolerPrinter printer(const QString& name) { return TSpoolerPrinter{name, "file:///dev/null", "", ""}; }

TSpoolerJobChange change(TPBJobStatus status, int job) {
  TSpoolerJobChange c;
  c.status = status;
  c.jobId = job;
  return c;
}


class PrintersMonitor : public ::testing::Test {
 protected:
  void SetUp() override { ipctest::coreApp(); }
  std::unique_ptr<TPBPrintersMonitor> makeMonitor(int rescanMs = 0) {
    auto monitor = std::make_unique<TPBPrintersMonitor>(nullptr, spooler, rescanMs);
    recordJobEvents(*monitor, seen);
    return monitor;
  }
  std::shared_ptr<FakePrintSpooler> spooler = std::make_shared<FakePrintSpooler>();
  std::vector<SeenJobEvent> seen;
};

TEST_F(PrintersMonitor, NoPrintersMeansNoWorkers) {
  auto monitor = makeMonitor();
  EXPECT_TRUE(monitor->WatchedPrinters().isEmpty());
  monitor->SetActive(true);
  EXPECT_TRUE(monitor->Active());
  monitor->SetActive(false);
  spooler->setUnreadable(true);
  EXPECT_TRUE(makeMonitor()->WatchedPrinters().isEmpty());
}

TEST_F(PrintersMonitor, JobEventsArriveOnTheMainThreadInOrderWithTheDataOfTheirTime) {
  spooler->setPrinters({printer("Office"), printer(kRemotePrinterQueueName)});
  auto monitor = makeMonitor();
  ASSERT_EQ(monitor->WatchedPrinters(), (QStringList{"Office", kRemotePrinterQueueName}));
  TSpoolerJobChange created = change(jsNew, 7);
  created.document = "report.pdf";
  created.copies = 2;
  created.pages = 0;
  TSpoolerJobChange printing = change(jsProcessing, 7);
  printing.pages = 1;
  TSpoolerJobChange queued = change(jsNone, 7);  // nothing worth reporting
  queued.pages = 99;
  TSpoolerJobChange done = change(jsCompleted, 7);
  done.pages = 3;
  // All of them wait before the workers run: one delivery may carry several.
  spooler->notify(kRemotePrinterQueueName, {created, printing, queued, done});
  monitor->SetActive(true);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
  const std::vector<std::tuple<QString, TPBJobStatus, int>> expected = {
      {"new", jsNew, 0}, {"change", jsProcessing, 1}, {"complete", jsCompleted, 3}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].event, std::get<0>(expected[i]));
    EXPECT_EQ(seen[i].status, std::get<1>(expected[i]));
    EXPECT_EQ(seen[i].pages, std::get<2>(expected[i]));
    EXPECT_EQ(seen[i].printer, kRemotePrinterQueueName);
    EXPECT_EQ(seen[i].job, 7);
    // Data a later notification did not carry stays as it was.
    EXPECT_EQ(seen[i].document, "report.pdf");
    EXPECT_EQ(seen[i].copies, 2);
    EXPECT_TRUE(seen[i].onMainThread);
  }
}

TEST_F(PrintersMonitor, WorkersTakeNothingBeforeActivationAndGoOnAfterASuspension) {
  spooler->setPrinters({printer("Office")});
  const int threadsBefore = threadCount();
  auto monitor = makeMonitor();
  spooler->notify("Office", {change(jsNew, 1)});
  // Created suspended: no thread was even started (with no rescans, the monitor has no other).
  EXPECT_EQ(threadCount(), threadsBefore);
  QCoreApplication::processEvents();
  EXPECT_EQ(spooler->pending("Office"), 1);
  EXPECT_EQ(spooler->watchesOpened(), 0);
  monitor->SetActive(true);
  EXPECT_EQ(threadCount(), threadsBefore + 1) << "the first resume starts the worker";
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1; }));
  monitor->SetActive(false);
  monitor->SetActive(true);
  spooler->notify("Office", {change(jsCompleted, 1)});
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1].event, "complete");
  EXPECT_EQ(spooler->watchesOpened(), 1);
}

TEST_F(PrintersMonitor, PrinterThatCannotBeWatchedIsSkippedAndABrokenWatchEndsItsWorker) {
  spooler->setPrinters({printer("Refused"), printer("Breaks"), printer("Office")});
  spooler->refuseWatch("Refused");
  auto monitor = makeMonitor();
  monitor->SetActive(true);
  spooler->breakWatch("Breaks");
  spooler->notify("Office", {change(jsNew, 3)});
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0].printer, "Office");
  // Both failed workers end; the broken watch was closed.
  EXPECT_TRUE(pumpUntil([&] { return spooler->watchesClosed() == 1; }));
  monitor.reset();
  EXPECT_EQ(spooler->watchesOpened(), 2);
  EXPECT_EQ(spooler->watchesClosed(), 2);
}

TEST_F(PrintersMonitor, PrinterInstalledLaterIsWatchedToo) {
  spooler->setPrinters({printer("Office")});
  auto monitor = makeMonitor(20);
  monitor->SetActive(true);
  spooler->addPrinter(printer(kRemotePrinterQueueName));
  ASSERT_TRUE(pumpUntil([&] { return monitor->WatchedPrinters().size() == 2; }));
  spooler->notify(kRemotePrinterQueueName, {change(jsNew, 9)});
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0].printer, kRemotePrinterQueueName);
  // Seen once: later rounds do not build a second worker for it. A round asks for the list
  // first, so once the list was asked for twice more, a whole round has passed and handed
  // over what it built.
  const int listings = spooler->listings();
  ASSERT_TRUE(pumpUntil([&] { return spooler->listings() >= listings + 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(monitor->WatchedPrinters().size(), 2);
}

TEST_F(PrintersMonitor, GoingWhileNotificationsArePendingDeliversNothingMore) {
  spooler->setPrinters({printer("Office")});
  auto monitor = makeMonitor(5);
  monitor->SetActive(true);
  for (int i = 0; i < 50; ++i) spooler->notify("Office", {change(jsProcessing, i)});
  // Taken by the worker, with this thread's events not delivered meanwhile.
  ASSERT_TRUE(testsupport::waitUntil([&] { return spooler->pending("Office") == 0; }, {.runEvents = false}));
  monitor.reset();  // the deliveries queued for it are dropped with it
  QCoreApplication::processEvents();
  EXPECT_TRUE(seen.empty());
}

struct IndexCase {
  const char* name;
  int printers;
  int index;
  const char* message;
};

class CreateMonitorIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(CreateMonitorIndex, OutsideTheListIsTheMonitorsOwnError) {
  const IndexCase& c = GetParam();
  FakePrintSpooler spooler;
  QList<TSpoolerPrinter> list;
  for (int i = 0; i < c.printers; ++i) list << printer(QString("P%1").arg(i));
  spooler.setPrinters(list);
  try {
    TPBPrintMonitor::CreateMonitor(spooler, c.index, nullptr);
    FAIL() << "no error";
  } catch (const EPBPrinterMonitorError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreateMonitorIndex,
    ::testing::Values(
        IndexCase{"PastTheEnd", 2, 2, "TPBPrintMonitor.CreateMonitor: index 2 is out of range. Valid indices are 0..1."},
        IndexCase{"Negative", 2, -1, "TPBPrintMonitor.CreateMonitor: index -1 is out of range. Valid indices are 0..1."},
        IndexCase{"NoPrinters", 0, 0, "TPBPrintMonitor.CreateMonitor: index 0 is out of range. Valid indices are 0..-1."}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

TEST(RemotePrinterName, IsKnownUnderEitherSpellingInAnyCase) {
  for (const char* name : {"CUSTOM REMOTE PRINTER", "Custom Remote Printer", "CUSTOM_REMOTE_PRINTER", "custom_remote printer"})
    EXPECT_TRUE(GF_IsRemotePrinterName(name)) << name;
  for (const char* name : {"CUSTOM REMOTE PRINTER 2", "CUSTOM-REMOTE-PRINTER", "", "Office"})
    EXPECT_FALSE(GF_IsRemotePrinterName(name)) << name;
}

struct CupsEventCase {
  const char* event;
  int jobState;
  TPBJobStatus status;
};

class CupsEventStatus : public ::testing::TestWithParam<CupsEventCase> {};

TEST_P(CupsEventStatus, FollowsTheEventAndTheJobState) {
  EXPECT_EQ(PB_JobStatusOfCupsEvent(GetParam().event, GetParam().jobState), GetParam().status);
}

// job-state: 3 pending, 4 held, 5 processing, 6 stopped, 7 canceled, 8 aborted, 9 completed.
INSTANTIATE_TEST_SUITE_P(
    Table, CupsEventStatus,
    ::testing::Values(CupsEventCase{"job-created", 4, jsNew}, CupsEventCase{"job-created", 3, jsNew},
                      CupsEventCase{"job-completed", 9, jsCompleted}, CupsEventCase{"job-completed", 7, jsAborted},
                      CupsEventCase{"job-completed", 8, jsError}, CupsEventCase{"job-state-changed", 5, jsProcessing},
                      CupsEventCase{"job-progress", 5, jsProcessing}, CupsEventCase{"job-state-changed", 4, jsPaused},
                      CupsEventCase{"job-state-changed", 6, jsError}, CupsEventCase{"job-state-changed", 3, jsNone},
                      CupsEventCase{"job-state-changed", 9, jsNone}, CupsEventCase{"printer-added", 0, jsNone}));

TEST(CupsJobBytes, KilobytesSaturateAtTheLargest32BitValue) {
  EXPECT_EQ(PB_BytesOfKOctets(0), 0);
  EXPECT_EQ(PB_BytesOfKOctets(-5), 0);
  EXPECT_EQ(PB_BytesOfKOctets(3), 3072);
  EXPECT_EQ(PB_BytesOfKOctets(2097151), 2147482624);
  EXPECT_EQ(PB_BytesOfKOctets(2097152), INT32_MAX);
}

}  // namespace
