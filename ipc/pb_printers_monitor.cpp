/*
 * Turns each printer's spooler notifications into events for new, changed and completed jobs. A
 * worker folds every change into the one job record of its printer and passes it to JobChanged,
 * which queues a clone that DeliverPendingNotifications later raises as an event on the
 * user-interface thread. Workers start suspended and follow SetActive; those for printers found
 * later are built on the list thread and join FNotifiers only through AdoptWorkers, so that list
 * needs no lock. Shutdown order matters: first the list thread, then the workers, then the pending
 * copies.
 */
#include "ipc/pb_printers_monitor.h"

#include <QStringList>
#include <chrono>

#include "foundation/gui_thread.h"
#include "foundation/txt_file_log.h"

// Case and underscores do not count: "Custom_Remote_Printer" becomes "CUSTOM REMOTE PRINTER" and
// matches. The whole name is compared, so a name with anything added does not.
bool GF_IsRemotePrinterName(const QString& printerName) {
  QString name = printerName.toUpper();
  name.replace(u'_', u' ');
  return name == QLatin1String(kRemotePrinterName);
}

// ---- TPBJobInformation ----

TPBJobInformation::TPBJobInformation(int aPrinterIndex, const QString& aPrinterName, const QString& aPrinterPort,
                                     const QString& aPrinterServer, const QString& aPrinterShare)
    : FPrinterIndex(aPrinterIndex),
      FPrinterName(aPrinterName),
      FPrinterPort(aPrinterPort),
      FPrinterServer(aPrinterServer),
      FPrinterShare(aPrinterShare) {}

std::unique_ptr<TPBJobInformation> TPBJobInformation::Clone() const {
  return std::make_unique<TPBJobInformation>(*this);
}

// Status and job id are overwritten each time. A piece of data the change does not carry keeps its
// earlier value, so a later change with only a page count still reports the document name.
void TPBJobInformation::Apply(const TSpoolerJobChange& change) {
  FStatus = change.status;
  FJobID = change.jobId;
  if (change.computer) FComputer = *change.computer;
  if (change.user) FUser = *change.user;
  if (change.document) FDocument = *change.document;
  if (change.copies) FCopies = *change.copies;
  if (change.orientation) FOrientiation = *change.orientation;
  if (change.totalPages) FTotalPages = *change.totalPages;
  if (change.pages) FPages = *change.pages;
  if (change.totalBytes) FTotalbytes = *change.totalBytes;
  if (change.bytesPrinted) FBytesPrinted = *change.bytesPrinted;
}

// ---- TPBPrintMonitor ----

std::unique_ptr<TPBPrintMonitor> TPBPrintMonitor::CreateMonitor(IPrintSpooler& spooler, int index,
                                                                 TJobChangeCallback onChangeJob) {
  // A spooler that cannot list its printers counts as having none, so every index throws. With two
  // printers, index 2 is refused with the range 0..1; past this check the list surely has a value.
  const std::optional<QList<TSpoolerPrinter>> printers = spooler.printers();
  const int count = printers ? int(printers->size()) : 0;
  if (index < 0 || index >= count)
    throw EPBPrinterMonitorError(
        QStringLiteral("TPBPrintMonitor.CreateMonitor: index %1 is out of range. Valid indices are %2..%3.")
            .arg(index)
            .arg(0)
            .arg(count - 1)
            .toStdString());
  const TSpoolerPrinter& printer = printers->at(index);
  if (printer.name.isEmpty()) return nullptr;
  return std::unique_ptr<TPBPrintMonitor>(new TPBPrintMonitor(spooler, index, printer, std::move(onChangeJob)));
}

TPBPrintMonitor::TPBPrintMonitor(IPrintSpooler& spooler, int index, const TSpoolerPrinter& printer,
                                 TJobChangeCallback onChangeJob)
    : spooler_(spooler),
      printer_(printer),
      FJobInformation(index, printer.name, printer.port, printer.server, printer.share),
      FOnChangeJob(std::move(onChangeJob)) {}

TPBPrintMonitor::~TPBPrintMonitor() {
  // Set before the join below, because the worker may be inside a spooler request that only this
  // flag asks to give up.
  cancelled_ = true;
  {
    // The flags change under the lock so that a worker between testing its condition and falling
    // asleep cannot miss the notification.
    std::lock_guard<std::mutex> lock(stateLock_);
    terminated_ = true;
    suspended_ = false;
  }
  stateChanged_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The thread is started at most once: it stays joinable after Execute has returned, so resuming an
// ended worker does not restart it.
void TPBPrintMonitor::Resume() {
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (terminated_) return;
    suspended_ = false;
    // A worker made suspended starts with its first resume.
    if (!thread_.joinable()) thread_ = std::thread([this]() { Execute(); });
  }
  stateChanged_.notify_all();
}

// Only sets the flag, which the worker reads in its next waitTurn. A batch it is already taking is
// still reported.
void TPBPrintMonitor::Suspend() {
  std::lock_guard<std::mutex> lock(stateLock_);
  suspended_ = true;
}

// The first wait ends early only for termination, so a Resume does not shorten the poll interval.
// The second has no time limit and holds a suspended worker. Both give up stateLock_ while
// sleeping.
bool TPBPrintMonitor::waitTurn(int ms) {
  std::unique_lock<std::mutex> lock(stateLock_);
  stateChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this]() { return terminated_; });
  stateChanged_.wait(lock, [this]() { return terminated_ || !suspended_; });
  return !terminated_;
}

void TPBPrintMonitor::Execute() {
  running_ = true;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (terminated_) {
      ended_ = true;
      return;
    }
  }
  std::unique_ptr<IPrinterJobWatch> watch;
  try {
    QString error;
    watch = spooler_.watchJobs(printer_, &cancelled_, &error);
    if (!watch) {
      GF_Log(QStringLiteral("[TPBPrintMonitor.Execute] no job notifications for ") + printer_.name + QStringLiteral(": ") +
             error);
      ended_ = true;
      return;
    }
    const int intervalMs = watch->pollIntervalMs();
    for (;;) {
      std::vector<TSpoolerJobChange> changes;
      // Changes that arrive together with a false result are still reported below before the loop
      // ends.
      const bool alive = watch->take(changes);
      for (const TSpoolerJobChange& change : changes) {
        try {
          // Skipped before Apply, so a change without a status leaves the record's job id and
          // status as they were.
          if (change.status == jsNone) continue;
          FJobInformation.Apply(change);
          // The callback gets the worker's own record, which the next change overwrites; whoever
          // keeps it must copy it, as JobChanged does.
          if (FOnChangeJob) FOnChangeJob(FJobInformation);
        } catch (const std::exception& e) {
          // One notification is lost; the worker keeps watching.
          GF_Log(QStringLiteral("[TPBPrintMonitor.Execute] EX ") + QString::fromLocal8Bit(e.what()));
        }
      }
      if (!alive) {
        GF_Log(QStringLiteral("[TPBPrintMonitor.Execute] job notifications of ") + printer_.name +
               QStringLiteral(" ended"));
        break;
      }
      if (!waitTurn(intervalMs)) break;
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPBPrintMonitor.Execute] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
  // The notification is closed with the watch, on this thread.
  watch.reset();
  ended_ = true;
}

// ---- TPBPrintersMonitor ----

// Looks for newly installed printers every rescanMs until the monitor goes.
class TPBPrintersMonitor::PrinterListThread : public TLoopingThread {
 public:
  PrinterListThread(TPBPrintersMonitor& owner, int rescanMs) : owner_(owner), rescanMs_(rescanMs) {}
  // The thread is joined here because execute belongs to this class and uses its members, which
  // are gone by the time the base destructor runs.
  ~PrinterListThread() override {
    terminate();
    waitFor();
  }

 protected:
  void execute() override {
    while (sleepSlices(rescanMs_)) owner_.BuildNewWorkers();
  }

 private:
  TPBPrintersMonitor& owner_;
  int rescanMs_;
};

TPBPrintersMonitor::TPBPrintersMonitor(QObject* aOwner, std::shared_ptr<IPrintSpooler> spooler, int rescanMs)
    : QObject(aOwner), spooler_(spooler ? std::move(spooler) : GF_SystemPrintSpooler()), rescanMs_(rescanMs) {
  try {
    const std::optional<QList<TSpoolerPrinter>> printers = spooler_->printers();
    const int count = printers ? int(printers->size()) : 0;
    for (int index = 0; index < count; ++index) {
      std::unique_ptr<TPBPrintMonitor> worker =
          TPBPrintMonitor::CreateMonitor(*spooler_, index, [this](const TPBJobInformation& job) { JobChanged(job); });
      if (!worker) continue;
      {
        std::lock_guard<std::mutex> lock(watchedLock_);
        watchedNames_ << worker->PrinterName();
      }
      FNotifiers.push_back(std::move(worker));
    }
  } catch (const std::exception& e) {
    // The printers found so far are watched.
    GF_Log(QStringLiteral("[TPBPrintersMonitor.Create] EX ") + QString::fromLocal8Bit(e.what()));
  }
  // Started last, when watchedNames_ already holds the printers found above; otherwise the thread
  // could build second workers for them. Zero or less means no later search.
  if (rescanMs_ > 0) {
    listThread_ = std::make_unique<PrinterListThread>(*this, rescanMs_);
    listThread_->start();
  }
}

TPBPrintersMonitor::~TPBPrintersMonitor() {
  // Nothing may build or call back any more once the workers are gone.
  listThread_.reset();
  // Each worker's destructor joins its thread, so no JobChanged can add to the pending list after
  // this line.
  FNotifiers.clear();
  std::lock_guard<std::mutex> lock(pendingLock_);
  FPendingNotifications.clear();
}

void TPBPrintersMonitor::SetActive(bool value) {
  if (value == FActive) return;
  FActive = value;
  for (const std::unique_ptr<TPBPrintMonitor>& worker : FNotifiers) {
    if (value)
      worker->Resume();
    else
      worker->Suspend();
  }
}

QStringList TPBPrintersMonitor::WatchedPrinters() const {
  QStringList names;
  for (const std::unique_ptr<TPBPrintMonitor>& worker : FNotifiers) names << worker->PrinterName();
  return names;
}

// Every notification queues its own delivery. If three arrive before the user-interface thread
// gets to run, the first delivery raises all three events and the other two find an empty list.
void TPBPrintersMonitor::JobChanged(const TPBJobInformation& job) {
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    FPendingNotifications.push_back(job.Clone());
  }
  runOnGuiThreadQueued(this, [this]() { DeliverPendingNotifications(); });
}

void TPBPrintersMonitor::DeliverPendingNotifications() {
  std::vector<std::unique_ptr<TPBJobInformation>> pending;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    // The swap keeps the lock short: a slow event handler does not hold up workers that are adding
    // copies.
    pending.swap(FPendingNotifications);
  }
  for (const std::unique_ptr<TPBJobInformation>& job : pending) {
    try {
      switch (job->Status()) {
        case jsNew:
          NotifyNewJob(*job);
          break;
        case jsCompleted:
          NotifyJobComplete(*job);
          break;
        default:
          NotifyJobChange(*job);
          break;
      }
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[TPBPrintersMonitor.DeliverPendingNotifications] EX ") + QString::fromLocal8Bit(e.what()),
             true);
    }
  }
}

void TPBPrintersMonitor::NotifyNewJob(const TPBJobInformation& job) {
  if (OnNewJob) OnNewJob(this, job);
}

void TPBPrintersMonitor::NotifyJobChange(const TPBJobInformation& job) {
  if (OnJobChange) OnJobChange(this, job);
}

void TPBPrintersMonitor::NotifyJobComplete(const TPBJobInformation& job) {
  if (OnJobComplete) OnJobComplete(this, job);
}

void TPBPrintersMonitor::BuildNewWorkers() {
  try {
    const std::optional<QList<TSpoolerPrinter>> printers = spooler_->printers();
    if (!printers) return;
    // Shared so that the lambda below can be copied; a captured vector of unique_ptr would make it
    // move-only.
    auto built = std::make_shared<std::vector<std::unique_ptr<TPBPrintMonitor>>>();
    for (int index = 0; index < int(printers->size()); ++index) {
      const QString name = printers->at(index).name;
      {
        std::lock_guard<std::mutex> lock(watchedLock_);
        if (name.isEmpty() || watchedNames_.contains(name)) continue;
      }
      std::unique_ptr<TPBPrintMonitor> worker =
          TPBPrintMonitor::CreateMonitor(*spooler_, index, [this](const TPBJobInformation& job) { JobChanged(job); });
      // The list may have changed between the two questions; the next round sees it again.
      if (!worker || worker->PrinterName() != name) continue;
      GF_Log(QStringLiteral("[TPBPrintersMonitor] new printer watched: ") + name);
      {
        // Recorded before the hand-over, so a round that starts while the adoption is still queued
        // does not build a second worker for this printer.
        std::lock_guard<std::mutex> lock(watchedLock_);
        watchedNames_ << name;
      }
      built->push_back(std::move(worker));
    }
    if (built->empty()) return;
    runOnGuiThreadQueued(this, [this, built]() { AdoptWorkers(std::move(*built)); });
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPBPrintersMonitor.BuildNewWorkers] EX ") + QString::fromLocal8Bit(e.what()));
  }
}

// New workers arrive suspended. They start at once only when the monitor is active; otherwise the
// next SetActive(true) reaches them through FNotifiers.
void TPBPrintersMonitor::AdoptWorkers(std::vector<std::unique_ptr<TPBPrintMonitor>> workers) {
  for (std::unique_ptr<TPBPrintMonitor>& worker : workers) {
    if (FActive) worker->Resume();
    FNotifiers.push_back(std::move(worker));
  }
}
