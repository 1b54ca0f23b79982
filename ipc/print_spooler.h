#pragma once
// What the printer job monitor needs of this computer's print spooler: the installed printers
// and, per printer, the notifications of its print jobs. The CUPS implementation is
// print_spooler_cups.h; tests use a fake that fires notifications on demand.

#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// The status a job notification reports; the numbers are fixed.
enum TPBJobStatus : int {
  jsNone = 0,
  jsNew = 1,
  jsProcessing = 2,
  jsPaused = 3,
  jsResumed = 4,
  jsAborted = 5,
  jsCompleted = 6,
  jsError = 7,
};

// Whether a printer or queue is the remote printer ("CUSTOM REMOTE PRINTER"; a CUPS queue
// name holds underscores for its blanks). Compared in upper case.
bool GF_IsRemotePrinterName(const QString& printerName);

// One installed printer as the spooler describes it.
struct TSpoolerPrinter {
  QString name;
  QString port;    // where the printer's output goes (its device)
  QString server;  // empty for a printer of this computer
  QString share;   // the name it is shared under; empty when not shared
};

// One job notification with the job data that came with it; data the notification did not
// carry stays unset and leaves the monitor's copy unchanged.
struct TSpoolerJobChange {
  TPBJobStatus status = jsNone;
  int jobId = 0;
  std::optional<QString> computer;
  std::optional<QString> user;
  std::optional<QString> document;
  std::optional<int> totalPages;
  std::optional<int> pages;
  std::optional<int> totalBytes;
  std::optional<int> bytesPrinted;
  std::optional<int> copies;
  std::optional<int> orientation;  // 1 landscape, 0 portrait
};

// The job notifications of one printer. Made and used by that printer's worker thread only.
class IPrinterJobWatch {
 public:
  virtual ~IPrinterJobWatch() = default;
  // Appends the notifications that arrived since the last call, in the order they happened;
  // false when the watch broke for good (the printer went away), which ends the worker.
  virtual bool take(std::vector<TSpoolerJobChange>& changes) = 0;
  // The time between two takes: the spooler is asked, not waited on.
  virtual int pollIntervalMs() const = 0;
};

// The spooler. Thread-safe: the monitor lists printers on its own thread while each worker
// watches its printer on another.
class IPrintSpooler {
 public:
  virtual ~IPrintSpooler() = default;
  // The installed printers in the spooler's order; nullopt when the spooler cannot be asked.
  virtual std::optional<QList<TSpoolerPrinter>> printers() = 0;
  // Starts watching a printer's jobs; null with *error when that cannot be set up. Once
  // *cancelled is true (set from any thread; it outlives the watch) a request under way gives
  // up soon, so a worker that is being ended never waits out a stuck spooler.
  virtual std::unique_ptr<IPrinterJobWatch> watchJobs(const TSpoolerPrinter& printer,
                                                      const std::atomic<bool>* cancelled, QString* error) = 0;
};

// The spooler of this computer (CUPS, at the server its client configuration names).
std::shared_ptr<IPrintSpooler> GF_SystemPrintSpooler();
