#pragma once
// A print spooler in memory: the test sets the printers and queues job notifications per
// printer; each printer's worker takes them on its next turn (every 5 ms). Thread-safe.

#include <QMap>
#include <deque>
#include <mutex>

#include "ipc/print_spooler.h"

class FakePrintSpooler : public IPrintSpooler {
 public:
  void setPrinters(const QList<TSpoolerPrinter>& printers) {
    std::lock_guard<std::mutex> lock(lock_);
    printers_ = printers;
  }
  void addPrinter(const TSpoolerPrinter& printer) {
    std::lock_guard<std::mutex> lock(lock_);
    printers_.append(printer);
  }
  // The printer list cannot be read.
  void setUnreadable(bool unreadable) {
    std::lock_guard<std::mutex> lock(lock_);
    unreadable_ = unreadable;
  }
  // Job notifications of that printer cannot be set up.
  void refuseWatch(const QString& printer) {
    std::lock_guard<std::mutex> lock(lock_);
    refused_ << printer;
  }
  void notify(const QString& printer, const std::vector<TSpoolerJobChange>& changes) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const TSpoolerJobChange& c : changes) queues_[printer].push_back(c);
  }
  // The next take of that printer's watch reports the watch broken.
  void breakWatch(const QString& printer) {
    std::lock_guard<std::mutex> lock(lock_);
    broken_ << printer;
  }
  // Notifications queued and not yet taken.
  int pending(const QString& printer) {
    std::lock_guard<std::mutex> lock(lock_);
    return int(queues_[printer].size());
  }
  // Watches set up so far, and those closed again.
  int watchesOpened() {
    std::lock_guard<std::mutex> lock(lock_);
    return opened_;
  }
  int watchesClosed() {
    std::lock_guard<std::mutex> lock(lock_);
    return closed_;
  }

  // How often the printer list was asked for: once at the start, then once a rescan.
  int listings() {
    std::lock_guard<std::mutex> lock(lock_);
    return listings_;
  }

  std::optional<QList<TSpoolerPrinter>> printers() override {
    std::lock_guard<std::mutex> lock(lock_);
    ++listings_;
    if (unreadable_) return std::nullopt;
    return printers_;
  }

  std::unique_ptr<IPrinterJobWatch> watchJobs(const TSpoolerPrinter& printer, const std::atomic<bool>*,
                                              QString* error) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (refused_.contains(printer.name)) {
      if (error) *error = QStringLiteral("refused");
      return nullptr;
    }
    ++opened_;
    return std::make_unique<Watch>(*this, printer.name);
  }

 private:
  class Watch : public IPrinterJobWatch {
   public:
    Watch(FakePrintSpooler& owner, QString printer) : owner_(owner), printer_(std::move(printer)) {}
    ~Watch() override {
      std::lock_guard<std::mutex> lock(owner_.lock_);
      ++owner_.closed_;
    }
    bool take(std::vector<TSpoolerJobChange>& changes) override {
      std::lock_guard<std::mutex> lock(owner_.lock_);
      if (owner_.broken_.contains(printer_)) return false;
      std::deque<TSpoolerJobChange>& queue = owner_.queues_[printer_];
      while (!queue.empty()) {
        changes.push_back(queue.front());
        queue.pop_front();
      }
      return true;
    }
    int pollIntervalMs() const override { return 5; }

   private:
    FakePrintSpooler& owner_;
    QString printer_;
  };

  std::mutex lock_;  // guards everything below
  QList<TSpoolerPrinter> printers_;
  bool unreadable_ = false;
  QStringList refused_;
  QStringList broken_;
  QMap<QString, std::deque<TSpoolerJobChange>> queues_;
  int opened_ = 0;
  int closed_ = 0;
  int listings_ = 0;
};
