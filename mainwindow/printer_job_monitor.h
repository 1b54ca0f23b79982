#pragma once
// The window's printer-job port over the print system's job monitor (ipc/pb_printers_monitor).

#include <QThreadPool>
#include <memory>

#include "mainwindow/main_window_ports.h"

class TPBPrintersMonitor;

class TPrinterJobMonitor : public IPrinterJobMonitor {
 public:
  TPrinterJobMonitor() : TPrinterJobMonitor(QString()) {}
  // server: the print system to ask (empty: the one the client configuration names).
  explicit TPrinterJobMonitor(const QString& server);
  ~TPrinterJobMonitor() override;
  void SetActive(bool active) override;
  bool Active() const override;
  void TakeJobDocument(const TPrinterJobEvent& job, const QString& path,
                       std::function<void(bool taken, const QString& error)> done) override;
  void CancelJob(const TPrinterJobEvent& job) override;

 private:
  QString server_;
  std::unique_ptr<TPBPrintersMonitor> monitor_;
  // The document takes and cancels; declared last so it waits for them before the rest goes.
  QThreadPool jobsPool_;
};
