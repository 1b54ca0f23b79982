/*
 * Passes the print monitor's job events to the window's handler and carries out the window's
 * requests on single jobs. Events arrive on the GUI thread, while taking and cancelling a job run
 * on a thread pool, so that a slow print system does not freeze the window. The result of taking a
 * document is queued back to the monitor's thread.
 */
#include "mainwindow/printer_job_monitor.h"

#include <QPointer>

#include "foundation/txt_file_log.h"
#include "ipc/pb_printers_monitor.h"
#include "ipc/print_spooler_cups.h"

namespace {

// How long a job's document may take to arrive after the job was made.
constexpr int kDocumentWaitMs = 30000;

}  // namespace

TPrinterJobMonitor::TPrinterJobMonitor(const QString& server)
    : server_(server),
      monitor_(server.isEmpty() ? std::make_unique<TPBPrintersMonitor>()
                                : std::make_unique<TPBPrintersMonitor>(nullptr, std::make_shared<TCupsPrintSpooler>(server))) {
  // The monitor raises its events on the GUI thread; the window's handler is read at each event
  // so it may be set after construction.
  const auto forward = [this](QObject*, const TPBJobInformation& job) {
    if (OnJob) OnJob(TPrinterJobEvent{job.PrinterName(), job.JobID(), job.Status()});
  };
  // New, changed and completed jobs share one handler, so the window has to tell them apart by the
  // status in the event.
  monitor_->OnNewJob = forward;
  monitor_->OnJobChange = forward;
  monitor_->OnJobComplete = forward;
}

TPrinterJobMonitor::~TPrinterJobMonitor() = default;

void TPrinterJobMonitor::SetActive(bool active) { monitor_->SetActive(active); }
bool TPrinterJobMonitor::Active() const { return monitor_->Active(); }

void TPrinterJobMonitor::TakeJobDocument(const TPrinterJobEvent& job, const QString& path,
                                         std::function<void(bool taken, const QString& error)> done) {
  const QPointer<QObject> context(monitor_.get());
  const QString server = server_;
  const int jobId = job.JobId;
  // The task captures copies, not the object or the caller's job reference. `done` is dropped if
  // the monitor is destroyed before the queued call is delivered.
  jobsPool_.start([context, server, jobId, path, done = std::move(done)]() {
    QString error;
    const bool taken = TCupsPrintSpooler(server).takeDocument(jobId, path, kDocumentWaitMs, &error);
    if (QObject* target = context.data())
      QMetaObject::invokeMethod(target, [done, taken, error]() { done(taken, error); }, Qt::QueuedConnection);
  });
}

void TPrinterJobMonitor::CancelJob(const TPrinterJobEvent& job) {
  const QString server = server_;
  const int jobId = job.JobId;
  // The caller gets no result; a failed cancel shows only in the log.
  jobsPool_.start([server, jobId]() {
    QString error;
    if (!TCupsPrintSpooler(server).cancelJob(jobId, &error))
      GF_Log(QStringLiteral("[TPrinterJobMonitor.CancelJob] job ") + QString::number(jobId) + QStringLiteral(": ") +
                 error,
             true);
  });
}
