#include "mainwindow/printer_job_monitor.h"

#include "ipc/pb_printers_monitor.h"

TPrinterJobMonitor::TPrinterJobMonitor() : monitor_(std::make_unique<TPBPrintersMonitor>()) {
  // The monitor raises its events on the GUI thread; the window's handler is read at each event
  // so it may be set after construction.
  const auto forward = [this](QObject*, const TPBJobInformation& job) {
    if (OnJob) OnJob(TPrinterJobEvent{job.PrinterName(), job.JobID(), job.Status()});
  };
  monitor_->OnNewJob = forward;
  monitor_->OnJobChange = forward;
  monitor_->OnJobComplete = forward;
}

TPrinterJobMonitor::~TPrinterJobMonitor() = default;

void TPrinterJobMonitor::SetActive(bool active) { monitor_->SetActive(active); }
bool TPrinterJobMonitor::Active() const { return monitor_->Active(); }
