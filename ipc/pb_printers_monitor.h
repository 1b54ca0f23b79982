#pragma once
// The printer job monitor: one worker thread per installed printer takes that printer's job
// notifications from the spooler and reports new, changed and completed print jobs on the
// user-interface thread through three events. The main window keeps one monitor for its whole
// life and watches the remote printer ("CUSTOM REMOTE PRINTER") with it: a new job there is a
// document to print on the remote computer.
//
// Threads:
// - TPBPrintMonitor (one per printer): started by the first resume; loops "take the
//   printer's notifications, apply each to the printer's job information, hand a copy over,
//   sleep one poll interval" until it is ended; a suspended worker sleeps without asking the
//   spooler. Its wake-up condition ends any sleep at once. Only the worker writes its
//   printer's job information.
// - The printer-list thread of TPBPrintersMonitor: every rescanMs looks for printers installed
//   since the monitor was made and builds their workers (the remote printer is often installed
//   while the program runs), handing them to the user-interface thread.
// The hand-over to the user-interface thread: a worker puts a copy of the job information on
// the pending list (under pendingLock_) and queues one delivery; a delivery takes the whole
// list and raises the events outside the lock, in the order of the notifications.

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/looping_thread.h"
#include "ipc/print_spooler.h"

// The printer through which a document is printed on the remote computer. A CUPS queue name
// cannot hold blanks, so its queue is kRemotePrinterQueueName; GF_IsRemotePrinterName knows both.
inline constexpr const char* kRemotePrinterName = "CUSTOM REMOTE PRINTER";
inline constexpr const char* kRemotePrinterQueueName = "CUSTOM_REMOTE_PRINTER";

// The monitor's own failures.
class EPBPrinterMonitorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPBJobInformation {
 public:
  TPBJobInformation(int aPrinterIndex, const QString& aPrinterName, const QString& aPrinterPort,
                    const QString& aPrinterServer, const QString& aPrinterShare);
  // A new object with every field copied; the caller owns it.
  std::unique_ptr<TPBJobInformation> Clone() const;

  int PrinterIndex() const { return FPrinterIndex; }
  QString PrinterName() const { return FPrinterName; }
  QString PrinterPort() const { return FPrinterPort; }
  QString PrinterServer() const { return FPrinterServer; }
  QString PrinterShare() const { return FPrinterShare; }
  QString Computer() const { return FComputer; }
  QString User() const { return FUser; }
  QString Document() const { return FDocument; }
  int Pages() const { return FPages; }
  int TotalPages() const { return FTotalPages; }
  int BytesPrinted() const { return FBytesPrinted; }
  int TotalBytes() const { return FTotalbytes; }
  int JobID() const { return FJobID; }
  TPBJobStatus Status() const { return FStatus; }
  int Copies() const { return FCopies; }
  int Orientation() const { return FOrientiation; }

  // Takes one notification: its status and job id, and each piece of job data it carried.
  void Apply(const TSpoolerJobChange& change);

 private:
  int FPrinterIndex = 0;
  QString FPrinterName;
  QString FPrinterPort;
  QString FPrinterServer;
  QString FPrinterShare;
  QString FComputer;
  QString FUser;
  QString FDocument;
  int FPages = 0;
  int FTotalPages = 0;
  int FBytesPrinted = 0;
  int FTotalbytes = 0;
  int FJobID = 0;
  TPBJobStatus FStatus = jsNone;
  int FCopies = 0;
  int FOrientiation = 0;
};

// The worker of one printer.
class TPBPrintMonitor {
 public:
  // Runs on the worker's thread with the printer's job information after each reported change.
  using TJobChangeCallback = std::function<void(const TPBJobInformation& job)>;

  // The worker of printer `index` of the spooler's list, created suspended. Throws
  // EPBPrinterMonitorError for an index outside the list; null when the printer cannot be
  // read (that printer is not watched).
  static std::unique_ptr<TPBPrintMonitor> CreateMonitor(IPrintSpooler& spooler, int index,
                                                         TJobChangeCallback onChangeJob);
  // Ends the worker: terminated, woken, resumed, joined.
  ~TPBPrintMonitor();
  TPBPrintMonitor(const TPBPrintMonitor&) = delete;
  TPBPrintMonitor& operator=(const TPBPrintMonitor&) = delete;

  void Resume();
  void Suspend();
  QString PrinterName() const { return printer_.name; }
  // The thread has ended (the notification could not be set up or broke).
  bool Ended() const { return ended_.load(); }

 private:
  TPBPrintMonitor(IPrintSpooler& spooler, int index, const TSpoolerPrinter& printer, TJobChangeCallback onChangeJob);
  void Execute();
  // Sleeps ms unless ended meanwhile, then waits while suspended. False once ended.
  bool waitTurn(int ms);

  IPrintSpooler& spooler_;
  TSpoolerPrinter printer_;
  TPBJobInformation FJobInformation;  // the worker thread's only
  TJobChangeCallback FOnChangeJob;

  std::mutex stateLock_;  // guards the two below
  std::condition_variable stateChanged_;  // the wake-up event
  bool terminated_ = false;
  bool suspended_ = true;
  std::atomic<bool> running_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> cancelled_{false};  // tells the spooler's request under way to give up
  std::thread thread_;
};

class TPBPrintersMonitor : public QObject {
 public:
  using TPBJobEvent = std::function<void(QObject* Sender, const TPBJobInformation& aJobinformation)>;

  // Builds one suspended worker per installed printer. spooler: the system's when empty.
  explicit TPBPrintersMonitor(QObject* aOwner = nullptr, std::shared_ptr<IPrintSpooler> spooler = nullptr,
                              int rescanMs = 10000);
  ~TPBPrintersMonitor() override;

  bool Active() const { return FActive; }
  // Resumes (true) or suspends (false) every worker when the value changes.
  void SetActive(bool value);

  TPBJobEvent OnNewJob;
  TPBJobEvent OnJobChange;
  TPBJobEvent OnJobComplete;

  // The printers watched (one worker each).
  QStringList WatchedPrinters() const;

 protected:
  // The three notifications, in slot order; each raises its event.
  virtual void NotifyNewJob(const TPBJobInformation& job);
  virtual void NotifyJobChange(const TPBJobInformation& job);
  virtual void NotifyJobComplete(const TPBJobInformation& job);

 private:
  class PrinterListThread;

  // Worker thread: a copy onto the pending list and one queued delivery.
  void JobChanged(const TPBJobInformation& job);
  // User-interface thread: every pending copy, in order.
  void DeliverPendingNotifications();
  // Printer-list thread: the workers of printers not watched yet.
  void BuildNewWorkers();
  // User-interface thread: takes over workers built elsewhere.
  void AdoptWorkers(std::vector<std::unique_ptr<TPBPrintMonitor>> workers);

  std::shared_ptr<IPrintSpooler> spooler_;
  std::mutex pendingLock_;  // guards FPendingNotifications
  std::vector<std::unique_ptr<TPBJobInformation>> FPendingNotifications;
  std::vector<std::unique_ptr<TPBPrintMonitor>> FNotifiers;  // user-interface thread only
  mutable std::mutex watchedLock_;  // guards watchedNames_
  QStringList watchedNames_;        // every printer with a worker, built or being handed over
  bool FActive = false;
  int rescanMs_ = 10000;
  std::unique_ptr<PrinterListThread> listThread_;
};
