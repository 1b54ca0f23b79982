// The printer job monitor over CUPS, against a scheduler of the test's own: cupsd with its
// configuration, spool, logs and socket in a temporary folder (no network port, the system's
// scheduler untouched), holding the remote printer's queue (raw, output to /dev/null). Jobs
// are printed to it over IPP; the monitor must report them as the main window needs them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QDir>
#include <cups/cups.h>
#include <algorithm>
#include <functional>
#include <thread>
#include <sys/stat.h>

#include "ipc/pb_printers_monitor.h"
#include "ipc/print_spooler_cups.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/ipc/job_events.h"
#include "tests/support/private_cups_scheduler.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using ipctest::pumpUntil;

// The bound of every wait on the scheduler.
constexpr int kSchedulerWaitMs = 30000;

bool writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// IPP requests of a printing program, on a connection of their own.
class IppClient {
 public:
  explicit IppClient(const QString& socket)
      : http_(httpConnect2(socket.toUtf8().constData(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                           5000, nullptr)) {}
  ~IppClient() {
    if (http_) httpClose(http_);
  }
  bool ok() const { return http_ != nullptr; }

  // Prints a small PDF; the job id, 0 on failure.
  int print(const QString& queue, const QString& title, int copies, bool landscape, bool hold, const QString& pdfPath) {
    ipp_t* request = newRequest(IPP_OP_PRINT_JOB, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.toUtf8().constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", copies);
    if (landscape) ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", IPP_ORIENT_LANDSCAPE);
    if (hold) ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
    ipp_t* response = cupsDoFileRequest(http_, request, ("/printers/" + queue).toUtf8().constData(),
                                        pdfPath.toUtf8().constData());
    ipp_attribute_t* id = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    const int job = id ? ippGetInteger(id, 0) : 0;
    ippDelete(response);
    return job;
  }
  bool cancel(const QString& queue, int job) {
    ipp_t* request = newRequest(IPP_OP_CANCEL_JOB, queue);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    ippDelete(cupsDoRequest(http_, request, "/jobs/"));
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
  }
  // A raw queue that writes to /dev/null, as the remote printer's installer makes one.
  bool addQueue(const QString& queue) {
    ipp_t* request = newRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, "file:///dev/null");
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    ippDelete(cupsDoRequest(http_, request, "/admin/"));
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
  }
  // A held job made with Create-Job whose document has not been sent yet; 0 on failure.
  int createHeldJob(const QString& queue) {
    cups_option_t* options = nullptr;
    const int n = cupsAddOption("job-hold-until", "indefinite", 0, &options);
    const int job = cupsCreateJob(http_, queue.toUtf8().constData(), "later.pdf", n, options);
    cupsFreeOptions(n, options);
    return job;
  }
  bool sendDocument(const QString& queue, int job, const QByteArray& data) {
    if (cupsStartDocument(http_, queue.toUtf8().constData(), job, "later.pdf", CUPS_FORMAT_PDF, 1) !=
        HTTP_STATUS_CONTINUE)
      return false;
    if (cupsWriteRequestData(http_, data.constData(), size_t(data.size())) != HTTP_STATUS_CONTINUE) return false;
    return cupsFinishDocument(http_, queue.toUtf8().constData()) == IPP_STATUS_OK;
  }
  // The job's state; 0 when the scheduler does not know it.
  int jobState(int job) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* response = cupsDoRequest(http_, request, "/");
    ipp_attribute_t* state = response ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM) : nullptr;
    const int value = state ? ippGetInteger(state, 0) : 0;
    ippDelete(response);
    return value;
  }
  // Subscriptions the scheduler holds (the monitor's workers hold one each).
  int subscriptions() {
    ipp_t* request = newRequest(IPP_OP_GET_SUBSCRIPTIONS, QString());
    ipp_t* response = cupsDoRequest(http_, request, "/");
    int count = 0;
    for (ipp_attribute_t* a = response ? ippFirstAttribute(response) : nullptr; a; a = ippNextAttribute(response))
      if (ippGetName(a) && QByteArray(ippGetName(a)) == "notify-subscription-id") ++count;
    ippDelete(response);
    return count;
  }

 private:
  static ipp_t* newRequest(ipp_op_t operation, const QString& queue) {
    ipp_t* request = ippNewRequest(operation);
    char uri[HTTP_MAX_URI];
    if (queue.isEmpty())
      qstrncpy(uri, "ipp://localhost/", sizeof uri);
    else
      httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                       queue.toUtf8().constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
  }
  http_t* http_ = nullptr;
};


class CupsMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::coreApp();
    ASSERT_TRUE(QFile::exists(PrivateCupsScheduler::kCupsd)) << "cupsd is missing (scripts/install-deps installs cups-daemon)";
    QString error;
    ASSERT_TRUE(scheduler.start(kRemotePrinterQueueName, "CUSTOM REMOTE PRINTER", false, &error)) << error.toStdString();
    pdf = scheduler.folder() + "/doc.pdf";
    ASSERT_TRUE(writeFile(pdf, "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"));
  }
  std::unique_ptr<TPBPrintersMonitor> makeMonitor(int rescanMs = 0) {
    auto monitor =
        std::make_unique<TPBPrintersMonitor>(nullptr, std::make_shared<TCupsPrintSpooler>(scheduler.socket(), 0, 50), rescanMs);
    recordJobEvents(*monitor, seen);
    return monitor;
  }
  const SeenJobEvent* find(const char* event, int job) const {
    for (const SeenJobEvent& s : seen)
      if (s.event == event && s.job == job) return &s;
    return nullptr;
  }
  PrivateCupsScheduler scheduler;
  QString pdf;
  std::vector<SeenJobEvent> seen;
};

TEST_F(CupsMonitor, ListsTheRemotePrintersQueue) {
  TCupsPrintSpooler spooler(scheduler.socket());
  const auto printers = spooler.printers();
  ASSERT_TRUE(printers);
  ASSERT_EQ(printers->size(), 1);
  EXPECT_EQ(printers->at(0).name, kRemotePrinterQueueName);
  EXPECT_EQ(printers->at(0).port, "file:///dev/null");
  EXPECT_EQ(printers->at(0).server, "");
  EXPECT_EQ(printers->at(0).share, "");
  EXPECT_TRUE(GF_IsRemotePrinterName(printers->at(0).name));
}

TEST_F(CupsMonitor, JobOnTheRemotePrinterIsReportedNewThenComplete) {
  auto monitor = makeMonitor();
  monitor->SetActive(true);
  IppClient client(scheduler.socket());
  ASSERT_TRUE(client.ok());
  // The watch is set up by the worker once it runs; a job before that would go unseen.
  ASSERT_TRUE(pumpUntil([&] { return client.subscriptions() == 1; }, kSchedulerWaitMs));
  const int job = client.print(kRemotePrinterQueueName, "offer.pdf", 2, true, false, pdf);
  ASSERT_GT(job, 0) << cupsLastErrorString();
  ASSERT_TRUE(pumpUntil([&] { return find("complete", job) != nullptr; }, kSchedulerWaitMs))
      << scheduler.errorLog().toStdString();
  const SeenJobEvent* created = find("new", job);
  ASSERT_NE(created, nullptr);
  EXPECT_LT(created - seen.data(), find("complete", job) - seen.data());
  EXPECT_EQ(created->printer, kRemotePrinterQueueName);
  EXPECT_EQ(created->status, jsNew);
  EXPECT_EQ(created->document, "offer.pdf");
  EXPECT_EQ(created->user, QString::fromUtf8(cupsUser()));
  EXPECT_EQ(created->copies, 2);
  EXPECT_EQ(created->orientation, 1);
  EXPECT_EQ(created->totalBytes, 1024);  // the scheduler counts whole kilobytes
  EXPECT_EQ(find("complete", job)->status, jsCompleted);
  // The subscription goes with the monitor.
  monitor.reset();
  EXPECT_EQ(client.subscriptions(), 0);
}

TEST_F(CupsMonitor, CancelledJobIsNotReportedAsCompleted) {
  auto monitor = makeMonitor();
  monitor->SetActive(true);
  IppClient client(scheduler.socket());
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(pumpUntil([&] { return client.subscriptions() == 1; }, kSchedulerWaitMs));
  const int job = client.print(kRemotePrinterQueueName, "held.pdf", 1, false, true, pdf);
  ASSERT_GT(job, 0) << cupsLastErrorString();
  ASSERT_TRUE(pumpUntil([&] { return find("new", job) != nullptr; }, kSchedulerWaitMs));
  EXPECT_EQ(find("new", job)->orientation, 0);
  ASSERT_TRUE(client.cancel(kRemotePrinterQueueName, job));
  ASSERT_TRUE(pumpUntil([&] {
    for (const SeenJobEvent& s : seen)
      if (s.job == job && s.status == jsAborted) return true;
    return false;
  }, kSchedulerWaitMs)) << scheduler.errorLog().toStdString();
  EXPECT_EQ(find("complete", job), nullptr);
}

TEST_F(CupsMonitor, RemotePrinterInstalledWhileRunningIsWatched) {
  IppClient client(scheduler.socket());
  ASSERT_TRUE(client.ok());
  auto monitor = makeMonitor(100);
  monitor->SetActive(true);
  ASSERT_TRUE(client.addQueue("Late_Printer")) << cupsLastErrorString();
  ASSERT_TRUE(pumpUntil([&] { return monitor->WatchedPrinters().contains("Late_Printer"); }, kSchedulerWaitMs));
  ASSERT_TRUE(pumpUntil([&] { return client.subscriptions() == 2; }, kSchedulerWaitMs));
  const int job = client.print("Late_Printer", "late.pdf", 1, false, false, pdf);
  ASSERT_GT(job, 0) << cupsLastErrorString();
  ASSERT_TRUE(pumpUntil([&] { return find("complete", job) != nullptr; }, kSchedulerWaitMs))
      << scheduler.errorLog().toStdString();
  // Reported once, by the late printer's worker; the other worker passed the job over.
  for (const SeenJobEvent& s : seen) {
    if (s.job == job) {
      EXPECT_EQ(s.printer, "Late_Printer");
    }
  }
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const SeenJobEvent& s) { return s.job == job && s.event == "new"; }), 1);
}

// A held job's document leaves the queue whole, as its printing program sent it, and the job
// goes; a job without a document leaves nothing behind.
TEST_F(CupsMonitor, HeldJobsDocumentIsTakenWholeAndTheJobCancelled) {
  IppClient client(scheduler.socket());
  ASSERT_TRUE(client.ok());
  // Larger than one read of the answer, with every byte value.
  QByteArray big = "%PDF-1.4\n";
  for (int i = 0; big.size() < 200 * 1024; ++i) big.append(char(i * 7 + i / 256));
  const QString bigPdf = scheduler.folder() + "/big.pdf";
  ASSERT_TRUE(writeFile(bigPdf, big));
  TCupsPrintSpooler spooler(scheduler.socket());
  const QString out = scheduler.folder() + "/taken.pdf";

  const int job = client.print(kRemotePrinterQueueName, "big.pdf", 1, false, true, bigPdf);
  ASSERT_GT(job, 0) << cupsLastErrorString();
  EXPECT_EQ(client.jobState(job), IPP_JSTATE_HELD);
  QString error;
  ASSERT_TRUE(spooler.takeDocument(job, out, 5000, &error)) << error.toStdString() << scheduler.errorLog().toStdString();
  QFile taken(out);
  ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
  EXPECT_TRUE(taken.readAll() == big) << "the document changed on the way";
  EXPECT_EQ(client.jobState(job), IPP_JSTATE_CANCELED);

  // No such job: nothing is written, not even a partial file.
  ASSERT_TRUE(QFile::remove(out));
  EXPECT_FALSE(spooler.takeDocument(job + 100, out, 300, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(QFile::exists(out));
  EXPECT_TRUE(QDir(scheduler.folder()).entryList({"taken.pdf*"}, QDir::Files).isEmpty());
}

// Most programs make the job first and send its document after: the take waits for it.
TEST_F(CupsMonitor, DocumentSentAfterTheJobWasMadeIsWaitedFor) {
  IppClient client(scheduler.socket());
  ASSERT_TRUE(client.ok());
  const int job = client.createHeldJob(kRemotePrinterQueueName);
  ASSERT_GT(job, 0) << cupsLastErrorString();
  const QString out = scheduler.folder() + "/later.pdf";
  bool taken = false;
  QString error;
  std::thread take([&] { taken = TCupsPrintSpooler(scheduler.socket()).takeDocument(job, out, 20000, &error); });
  // The document goes out once the take has asked for it and heard there is none yet.
  const bool askedEarly = testsupport::waitUntil(
      [&] { return scheduler.accessLog().contains("CUPS-Get-Document client-error-not-found"); },
      {.limit = std::chrono::seconds(15), .poll = std::chrono::milliseconds(50)});
  const bool sent = client.sendDocument(kRemotePrinterQueueName, job, "%PDF-1.4\nlater\n%%EOF\n");
  take.join();
  ASSERT_TRUE(askedEarly) << scheduler.accessLog().toStdString();
  ASSERT_TRUE(sent) << cupsLastErrorString();
  ASSERT_TRUE(taken) << error.toStdString();
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("%PDF-1.4\nlater\n%%EOF\n"));
}

// A document nobody takes does not stay on the queue.
TEST_F(CupsMonitor, CancelledHeldJobLeavesTheQueue) {
  IppClient client(scheduler.socket());
  ASSERT_TRUE(client.ok());
  const int job = client.print(kRemotePrinterQueueName, "nobody.pdf", 1, false, true, pdf);
  ASSERT_GT(job, 0) << cupsLastErrorString();
  TCupsPrintSpooler spooler(scheduler.socket());
  QString error;
  ASSERT_TRUE(spooler.cancelJob(job, &error)) << error.toStdString();
  EXPECT_EQ(client.jobState(job), IPP_JSTATE_CANCELED);
  EXPECT_FALSE(spooler.cancelJob(job + 100, &error));
}

}  // namespace
