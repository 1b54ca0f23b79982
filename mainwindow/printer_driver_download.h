#pragma once
// The remote printer's installation window. On this system the "driver" of the remote printer
// is the print-system queue the printer job monitor watches (kRemotePrinterQueueName): the
// window checks that the queue exists and, when it does not, asks the print system (CUPS) to
// add it. Adding a queue needs the print system's administrator rights; without them the
// print system refuses and the window says why.

#include <QString>
#include <memory>
#include <optional>

#include "mainwindow/dialogs/styled_dialog.h"

class IUserPrompt;
class QLabel;
class QProgressBar;
class QPushButton;

// What the print system holds of the remote printer.
enum class TRemotePrinterState {
  NotInstalled,
  Installed,
  // A queue of that name that is not set up as the installation sets it up (it refuses jobs,
  // or prints them at once instead of holding them for the main program): installing again
  // brings it up to date.
  ShouldBeUpdated,
};

// The remote printer's queue in the print system.
class IRemotePrinterQueue {
 public:
  virtual ~IRemotePrinterQueue() = default;
  // Whether the queue exists; nothing (with *error) when the print system cannot be asked.
  virtual std::optional<bool> Exists(QString* error) = 0;
  // The queue's state; nothing (with *error) when the print system cannot be asked. A queue
  // that only knows whether it exists calls an existing queue up to date.
  virtual std::optional<TRemotePrinterState> State(QString* error) {
    const std::optional<bool> exists = Exists(error);
    if (!exists) return std::nullopt;
    return *exists ? TRemotePrinterState::Installed : TRemotePrinterState::NotInstalled;
  }
  // Adds the queue; false with *error when the print system refuses or cannot be reached.
  virtual bool Install(QString* error) = 0;
};

// The queue at a CUPS scheduler: server = host or local socket path; empty for the one the
// client configuration names. The queue is a raw one that accepts jobs; its output goes to
// `deviceUri`.
std::unique_ptr<IRemotePrinterQueue> MW_CupsRemotePrinterQueue(const QString& server = QString(),
                                                               const QString& deviceUri = QStringLiteral("file:///dev/null"));

class TFDownloadPrinterDriver : public TStyledDialog {
 public:
  TFDownloadPrinterDriver(IUserPrompt& prompt, std::unique_ptr<IRemotePrinterQueue> queue);

  // The step to run (kept for the window's starter: the queue's print-system address).
  void SetLink(const QString& link) { _link = link; }
  void SetMessage(const QString& text);
  // Checks the queue; true when it exists and is up to date.
  bool runDownload();
  // Adds the queue (or brings it up to date); true on success.
  bool runInstall();
  // The whole step (what showing the window starts): check, install when missing, report.
  void Run();

  QLabel* MessageLabel = nullptr;
  QProgressBar* cPb = nullptr;
  QPushButton* btnAnnulla = nullptr;
  QString ErrorString() const { return _errorString; }
  bool Aborted() const { return _abort; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  IUserPrompt& prompt_;
  std::unique_ptr<IRemotePrinterQueue> queue_;
  QString _link;
  bool _abort = false;
  bool started_ = false;
  QString _errorString;
};
