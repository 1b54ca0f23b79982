/*
 * Checks and adds the remote printer's CUPS queue, and shows a small window while it does so. The
 * queue class sends IPP requests, each over a connection of its own, and the window reaches it
 * through the queue interface. Showing the window starts Run once, after a short delay; Run checks
 * the queue, installs it if needed, reports a failure and closes the window. The steps share
 * _abort and _errorString: a failed check with an empty _errorString means "go on and install".
 * The requests run on the GUI thread and block it until they are answered.
 */
#include "mainwindow/printer_driver_download.h"

#include <cups/cups.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <iterator>

#include "foundation/language.h"
#include "foundation/txt_file_log.h"
#include "ipc/pb_printers_monitor.h"
#include "ipc/print_spooler.h"
#include "ipc/print_spooler_cups.h"
#include "mainwindow/dialogs/user_prompt.h"

namespace {

// Limits only the making of the connection, not the wait for a reply.
constexpr int kConnectTimeoutMs = 5000;
constexpr const char* kQueueInfo = "CUSTOM REMOTE PRINTER";
// Install writes this value and State expects it back. If the two differed, a freshly installed
// queue would be reported as ShouldBeUpdated.
constexpr const char* kHoldUntilMainProgram = "indefinite";

class TCupsRemotePrinterQueue : public IRemotePrinterQueue {
 public:
  TCupsRemotePrinterQueue(const QString& server, const QString& deviceUri) : server_(server), deviceUri_(deviceUri) {}

  // A queue that is set up differently still counts as existing, so ShouldBeUpdated gives true
  // here.
  std::optional<bool> Exists(QString* error) override {
    const std::optional<TRemotePrinterState> state = State(error);
    if (!state) return std::nullopt;
    return *state != TRemotePrinterState::NotInstalled;
  }

  // Fetches the scheduler's whole list of queues and picks the remote printer out by name. No
  // match is a valid answer, NotInstalled; an empty optional is kept for a scheduler that could
  // not be asked.
  std::optional<TRemotePrinterState> State(QString* error) override {
    http_t* http = connect();
    if (!http) {
      if (error) *error = LF_TradStr(QStringLiteral("The print system cannot be reached"));
      return std::nullopt;
    }
    static const char* const kWanted[] = {"printer-name", "printer-is-accepting-jobs", "job-hold-until-default"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(kWanted)), nullptr,
                  kWanted);
    // cupsDoRequest frees the request even when it fails, so it must not be deleted here. The
    // status is read straight away, before another CUPS call can replace it.
    ipp_t* response = cupsDoRequest(http, request, "/");
    const ipp_status_t status = cupsLastError();
    httpClose(http);
    // A scheduler without any queue answers "not found".
    if (!response && status != IPP_STATUS_ERROR_NOT_FOUND) {
      if (error) *error = LF_TradStr(QStringLiteral("The print system cannot be reached"));
      return std::nullopt;
    }
    std::optional<TRemotePrinterState> found;
    // One group of attributes per queue; each group ends at a separator (no name).
    QString name;
    bool accepting = false;
    QString holdDefault;
    // Judges the queue whose attributes were just collected, then clears them so that nothing
    // carries over to the next one. An accepting queue with hold value "indefinite" is Installed;
    // with "no-hold" it is ShouldBeUpdated. Once Installed is found, a later match cannot lower
    // it. A group without a printer name is skipped.
    const auto finishQueue = [&] {
      if (!name.isEmpty() && GF_IsRemotePrinterName(name) && found != TRemotePrinterState::Installed)
        found = accepting && holdDefault == QLatin1String(kHoldUntilMainProgram) ? TRemotePrinterState::Installed
                                                                                 : TRemotePrinterState::ShouldBeUpdated;
      name.clear();
      accepting = false;
      holdDefault.clear();
    };
    // With no response, the "not found" case, the loop does not run and the result is
    // NotInstalled.
    for (ipp_attribute_t* a = response ? ippFirstAttribute(response) : nullptr; a; a = ippNextAttribute(response)) {
      const char* attribute = ippGetName(a);
      if (!attribute) {
        finishQueue();
        continue;
      }
      const QByteArray n(attribute);
      if (n == "printer-name")
        name = QString::fromUtf8(ippGetString(a, 0, nullptr));
      else if (n == "printer-is-accepting-jobs")
        accepting = ippGetBoolean(a, 0) != 0;
      else if (n == "job-hold-until-default")
        holdDefault = QString::fromUtf8(ippGetString(a, 0, nullptr));
    }
    // The last group may end without a separator, so it is closed here. If it was already closed,
    // the name is empty and the call changes nothing.
    finishQueue();
    ippDelete(response);
    return found.value_or(TRemotePrinterState::NotInstalled);
  }

  // The operation creates the queue or modifies the one of that name, so it serves both a missing
  // queue and one to be updated.
  bool Install(QString* error) override {
    http_t* http = connect();
    if (!http) {
      if (error) *error = LF_TradStr(QStringLiteral("The print system cannot be reached"));
      return false;
    }
    char uri[HTTP_MAX_URI];
    // The URI only names the queue to the scheduler that is connected; which server that is was
    // settled in connect().
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     kRemotePrinterQueueName);
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceUri_.toUtf8().constData());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, kQueueInfo);
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    // Jobs wait on the queue until the main program takes their document to the controller
    // (or cancels them); the queue's own output goes nowhere.
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-hold-until-default", nullptr, kHoldUntilMainProgram);
    // Nothing in the reply is needed beyond the status, so it is freed at once. The error text is
    // copied into a QString before the connection is closed.
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    const ipp_status_t status = cupsLastError();
    const QString why = QString::fromUtf8(cupsLastErrorString());
    httpClose(http);
    // The IPP success codes run up to this one, so a success with ignored or conflicting
    // attributes still passes.
    if (status > IPP_STATUS_OK_CONFLICTING) {
      if (error) *error = why.isEmpty() ? LF_TradStr(QStringLiteral("The print system refused the queue")) : why;
      return false;
    }
    return true;
  }

 private:
  // Returns null when no connection is made in time. Otherwise the caller owns the connection and
  // has to close it.
  http_t* connect() const {
    const QByteArray server = server_.isEmpty() ? QByteArray(cupsServer()) : server_.toUtf8();
    return httpConnect2(server.constData(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs,
                        nullptr);
  }

  QString server_;
  QString deviceUri_;
};

}  // namespace

std::unique_ptr<IRemotePrinterQueue> MW_CupsRemotePrinterQueue(const QString& server, const QString& deviceUri) {
  return std::make_unique<TCupsRemotePrinterQueue>(server, deviceUri);
}

TFDownloadPrinterDriver::TFDownloadPrinterDriver(IUserPrompt& prompt, std::unique_ptr<IRemotePrinterQueue> queue)
    : TStyledDialog(nullptr, QStringLiteral("scGPPanel_Title"), QStringLiteral("scGPCharGlyphButton_Close")),
      prompt_(prompt),
      queue_(std::move(queue)) {
  setObjectName(QStringLiteral("TFDownloadPrinterDriver"));
  // The window deletes itself once closed, so it has to be created with new and must not be used
  // after closing.
  setAttribute(Qt::WA_DeleteOnClose, true);
  SetTitleText(LF_TradStr(QStringLiteral("Morvane Remote Printer Driver")));
  setFixedSize(620, 137);
  auto* l = new QHBoxLayout(Body());
  cPb = new QProgressBar(Body());
  cPb->setObjectName(QStringLiteral("cPb"));
  cPb->setRange(0, 0);  // the print system reports no percentage: a busy bar
  cPb->setFixedWidth(120);
  MessageLabel = new QLabel(Body());
  MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
  MessageLabel->setTextFormat(Qt::PlainText);
  MessageLabel->setWordWrap(true);
  btnAnnulla = new QPushButton(LF_TradStr(QStringLiteral("Abort")), Body());
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  MU_StyleButton(btnAnnulla, false);
  l->addWidget(cPb);
  l->addWidget(MessageLabel, 1);
  l->addWidget(btnAnnulla);
  CloseGlyph()->setVisible(false);
  SetMessage(LF_TradStr(QStringLiteral("Initializing download procedures")));
  QObject::connect(btnAnnulla, &QPushButton::clicked, this, [this]() {
    // Set before closing, so that a Run still to come skips its steps and shows no error.
    _abort = true;
    close();
  });
}

void TFDownloadPrinterDriver::SetMessage(const QString& text) {
  MessageLabel->setText(text);
  // Paints at once, because the print-system call that follows keeps the event loop from doing it.
  MessageLabel->repaint();
}

void TFDownloadPrinterDriver::showEvent(QShowEvent* event) {
  TStyledDialog::showEvent(event);
  // Show events can come again, for instance after the window was hidden; the flag keeps the
  // installation to one run.
  if (started_) return;
  started_ = true;
  _errorString.clear();
  QPointer<TFDownloadPrinterDriver> guard(this);
  // The delay lets the window appear before the blocking requests begin.
  QTimer::singleShot(200, this, [guard]() {
    if (guard) guard->Run();
  });
}

// False has two meanings that Run tells apart by _errorString: with a text, the print system could
// not be asked; without one, the queue is missing or needs updating.
bool TFDownloadPrinterDriver::runDownload() {
  GF_Log(QStringLiteral("[TFDownloadPrinterDriver.runDownload] check the queue ") +
         QString::fromLatin1(kRemotePrinterQueueName));
  SetMessage(LF_TradStr(QStringLiteral("Checking the remote printer queue")));
  QString error;
  const std::optional<TRemotePrinterState> state = queue_ ? queue_->State(&error) : std::nullopt;
  if (!state) {
    _errorString = error;
    GF_Log(QStringLiteral("[TFDownloadPrinterDriver.runDownload] ex: ") + error, true);
    return false;
  }
  return *state == TRemotePrinterState::Installed;
}

bool TFDownloadPrinterDriver::runInstall() {
  if (_abort) return false;
  GF_Log(QStringLiteral("[TFDownloadPrinterDriver.runInstall] add the queue ") +
         QString::fromLatin1(kRemotePrinterQueueName));
  SetMessage(LF_TradStr(QStringLiteral("Installing the remote printer")));
  QString error;
  if (!queue_ || !queue_->Install(&error)) {
    _errorString = error;
    GF_Log(QStringLiteral("[TFDownloadPrinterDriver.runInstall] eX : ") + error, true);
    return false;
  }
  return true;
}

void TFDownloadPrinterDriver::Run() {
  try {
    bool ok = false;
    if (!_abort) {
      _errorString.clear();
      ok = runDownload();
      // Installs only when the check got an answer. After an error the install is skipped, so its
      // message cannot replace the first one.
      if (!ok && _errorString.isEmpty() && !_abort) ok = runInstall();
    }
    if (ok) {
      // Leaves the busy range of 0 to 0, in which the bar could not show itself as full.
      cPb->setRange(0, 100);
      cPb->setValue(100);
      SetMessage(LF_TradStr(QStringLiteral("The Remote printer is installed")));
    } else if (!_abort) {
      // A failure is always told: the user asked for the printer and does not have it.
      prompt_.ShowError(QStringLiteral("Warning"), QStringLiteral("An error occurred during driver download: @1"),
                        {_errorString}, 50000);
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFDownloadPrinterDriver.runInstall] eX : ") + QString::fromLocal8Bit(e.what()), true);
  }
  // Kept as the last step, since closing sets off the window's deletion.
  close();
}
