#pragma once
// The window's printer-job port over the print system's job monitor (ipc/pb_printers_monitor).

#include <memory>

#include "mainwindow/main_window_ports.h"

class TPBPrintersMonitor;

class TPrinterJobMonitor : public IPrinterJobMonitor {
 public:
  TPrinterJobMonitor();
  ~TPrinterJobMonitor() override;
  void SetActive(bool active) override;
  bool Active() const override;

 private:
  std::unique_ptr<TPBPrintersMonitor> monitor_;
};
