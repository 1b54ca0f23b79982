#pragma once
// Records what a printer job monitor reports, event by event, for the monitor's tests.

#include <QCoreApplication>
#include <QThread>
#include <vector>

#include "ipc/pb_printers_monitor.h"

struct SeenJobEvent {
  QString event;  // "new", "change" or "complete"
  QString printer;
  int job = 0;
  TPBJobStatus status = jsNone;
  QString document;
  QString user;
  int pages = 0;
  int copies = 0;
  int orientation = 0;
  int totalBytes = 0;
  bool onMainThread = false;
};

// Every event of the monitor lands in `seen` in the order it was raised.
inline void recordJobEvents(TPBPrintersMonitor& monitor, std::vector<SeenJobEvent>& seen) {
  auto record = [&seen](const char* event) {
    return [&seen, event](QObject*, const TPBJobInformation& job) {
      seen.push_back(SeenJobEvent{event, job.PrinterName(), job.JobID(), job.Status(), job.Document(), job.User(),
                                  job.Pages(), job.Copies(), job.Orientation(), job.TotalBytes(),
                                  QThread::currentThread() == QCoreApplication::instance()->thread()});
    };
  };
  monitor.OnNewJob = record("new");
  monitor.OnJobChange = record("change");
  monitor.OnJobComplete = record("complete");
}
