/*
 * Shows file transfers as rows in a small borderless window, fed by JSON lines from the main
 * program's pipe. CPipeRemoteDataIn merges each file report into GV_FilesInQueue; the progress
 * thread takes the changed entries in rounds and, through synchronize, has addUpdateTransferFrame
 * create or refresh their rows. A row's stop button goes the other way, through the window and
 * back over the same pipe. The progress thread watches flags_.close, which the window's destructor
 * raises before it waits for that thread.
 */
#include "companions/transferviewer/transfer_window.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "companions/common/companion_frame.h"
#include "companions/common/master_pipe_client.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/language.h"
#include "foundation/pipe_protocol.h"
#include "foundation/themed_icon.h"
#include "foundation/txt_file_log.h"
#include "viewer/common/common_routines.h"

using MorvaneJson::Json;
namespace P = PipeProtocol;

namespace TransferViewer {

namespace {

const QColor kGreen(0, 210, 53);
const QColor kRed(255, 15, 15);

}  // namespace

// ---------------------------------------------------------------- row ---

std::function<void(const QString&)>& TFrameSingleTransfer::FolderOpener() {
  static std::function<void(const QString&)> opener = [](const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  };
  return opener;
}

TFrameSingleTransfer::TFrameSingleTransfer(QWidget* parent, IMainForm* pf, const QString& fileId,
                                           const QString& Statuscode, const QString& StatusDescr,
                                           const QString& completeFilePath, const QString& from, int progress,
                                           qint64 FileSize, bool clip, bool DragDropFile)
    : QFrame(parent),
      _fmain(pf),
      _fileId(fileId),
      _idControl(from),
      _completeFilePath(completeFilePath),
      _statusCode(Statuscode),
      _caption(Statuscode),
      _progress(progress),
      _fileSize(FileSize),
      _clip(clip),
      _dragDropFile(DragDropFile) {
  setObjectName(QStringLiteral("FR_FileItem_") + fileId);
  setFixedHeight(60);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scGPPanel_MainBackround = new QFrame(this);
  scGPPanel_MainBackround->setObjectName(QStringLiteral("scGPPanel_MainBackround"));
  scGPPanel_MainBackround->setAutoFillBackground(true);
  outer->addWidget(scGPPanel_MainBackround);
  auto* layout = new QVBoxLayout(scGPPanel_MainBackround);
  layout->setContentsMargins(6, 3, 6, 3);
  layout->setSpacing(2);
  auto* first = new QHBoxLayout();
  scGPLabel_FileName = new QLabel(scGPPanel_MainBackround);
  scGPLabel_FileName->setObjectName(QStringLiteral("scGPLabel_FileName"));
  scGPLabel_FileName->setFixedHeight(20);
  QFont f = scGPLabel_FileName->font();
  f.setFamily(QStringLiteral("Roboto"));
  scGPLabel_FileName->setFont(f);
  scGPCharGlyphButton_ShowExplorer = new QToolButton(scGPPanel_MainBackround);
  scGPCharGlyphButton_ShowExplorer->setObjectName(QStringLiteral("scGPCharGlyphButton_ShowExplorer"));
  scGPCharGlyphButton_ShowExplorer->setFixedSize(20, 20);
  scGPCharGlyphButton_ShowExplorer->setAutoRaise(true);
  scGPCharGlyphButton_ShowExplorer->hide();
  first->addWidget(scGPLabel_FileName, 1);
  first->addWidget(scGPCharGlyphButton_ShowExplorer);
  layout->addLayout(first);
  scProgressBarTransfer = new QProgressBar(scGPPanel_MainBackround);
  scProgressBarTransfer->setObjectName(QStringLiteral("scProgressBarTransfer"));
  scProgressBarTransfer->setFixedHeight(6);
  scProgressBarTransfer->setRange(0, 100);
  scProgressBarTransfer->setTextVisible(false);
  layout->addWidget(scProgressBarTransfer);
  scGPLabel_Kb = new QLabel(scGPPanel_MainBackround);
  scGPLabel_Kb->setObjectName(QStringLiteral("scGPLabel_Kb"));
  layout->addWidget(scGPLabel_Kb);
  QObject::connect(scGPCharGlyphButton_ShowExplorer, &QToolButton::clicked, this,
                   [this]() { scGPCharGlyphButton_ShowExplorerClick(); });

  // The code alone decides the first state: "0" is running, "4" is waiting and leaves the size
  // label empty, and anything else counts as complete. UpdateRow calls SetFileStatus right after
  // construction, which sets the bar's colour and the text for the cases left open here.
  _TransferComplete = false;
  scGPLabel_FileName->setText(GF_ShortenPath(completeFilePath, 32, QStringLiteral("\\")));
  scGPLabel_FileName->setToolTip(completeFilePath);
  if (Statuscode == QLatin1String("0")) {
    showProgress(progress, kGreen, true);
    // The product is taken before the division, so small percentages are not lost: 25 percent of
    // 2000 bytes is 50000 / 100, that is 500.
    scGPLabel_Kb->setText(GF_BytesToSizeText(qint64(progress) * FileSize / 100) + QStringLiteral(" / ") +
                          GF_BytesToSizeText(FileSize) + QStringLiteral(" (") + QString::number(progress) +
                          QStringLiteral("%)"));
  } else if (Statuscode != QLatin1String("4")) {
    _TransferComplete = true;
    scProgressBarTransfer->setValue(0);
    scGPLabel_Kb->setText(StatusDescr);
  }
}

void TFrameSingleTransfer::showProgress(int progress, const QColor& color, bool visible) {
  // Only the bar is limited to 0..100. The label texts use the progress as reported, so a report
  // of 120 fills the bar while the label reads 120%.
  scProgressBarTransfer->setValue(qBound(0, progress, 100));
  QPalette p = scProgressBarTransfer->palette();
  p.setColor(QPalette::Highlight, color);
  scProgressBarTransfer->setPalette(p);
  scProgressBarTransfer->setVisible(visible);
}

// Moves the row to a new status and keeps _TransferComplete in step with it. That flag is what
// ChangeButtonFunctionsStatus and ClearEndedTransfer go by, so this call has to come before either
// of them looks at the row.
void TFrameSingleTransfer::SetFileStatus(const QString& StatusCode, const QString& StatusDescr, int Progress) {
  _statusCode = StatusCode;
  _progress = Progress;
  if (StatusCode == QLatin1String("0")) {
    _TransferComplete = false;
    showProgress(Progress, kGreen, true);
    scGPLabel_Kb->setText(GF_BytesToSizeText(qint64(Progress) * _fileSize / 100) + QStringLiteral(" / ") +
                          GF_BytesToSizeText(_fileSize) + QStringLiteral(" (") + QString::number(Progress) +
                          QStringLiteral("%)"));
    return;
  }
  // An empty code, which a status word outside the table gives, also counts as complete. None of
  // the branches below matches it, so the bar keeps its last look.
  _TransferComplete = StatusCode != QLatin1String("4");
  scGPLabel_Kb->setText(StatusDescr);
  if (StatusCode == QLatin1String("4")) {
    showProgress(0, kGreen, true);
  } else if (StatusCode == QLatin1String("1") || StatusCode == QLatin1String("2") ||
             StatusCode == QLatin1String("3")) {
    // A failed or cancelled transfer shows a full red bar whatever progress it had reached; a
    // completed one hides the bar.
    showProgress(100, kRed, true);
  } else if (StatusCode == QLatin1String("5")) {
    showProgress(0, kGreen, false);
  }
}

// Chooses what the row's button does and records it in buttonTag_: 0 for hidden, 1 for opening the
// folder, 2 for stopping the transfer. The click handler acts on the tag alone, so icon,
// visibility and tag must change together. The tooltip is set again on each call, so it follows a
// language change, while the icon is replaced only when the tag changes.
void TFrameSingleTransfer::ChangeButtonFunctionsStatus() {
  QToolButton* button = scGPCharGlyphButton_ShowExplorer;
  if (_TransferComplete) {
    // The test is on the file, not on the status: a cancelled transfer whose file exists at that
    // path gets the folder button, and a completed one whose file is absent gets none.
    if (!_completeFilePath.isEmpty() && QFileInfo(_completeFilePath).isFile()) {
      if (buttonTag_ != 1) {
        button->setIcon(themedIcon(QStringLiteral("folder-open")));
        buttonTag_ = 1;
      }
      button->setToolTip(LF_TradStr(QStringLiteral("Show in Explorer")));
      button->show();
    } else {
      buttonTag_ = 0;
      button->hide();
    }
    return;
  }
  if (_dragDropFile) {
    if (buttonTag_ != 2) {
      button->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
      buttonTag_ = 2;
    }
    button->setToolTip(LF_TradStr(QStringLiteral("Stop transfer file")));
    button->show();
    return;
  }
  buttonTag_ = 0;
  button->hide();
}

void TFrameSingleTransfer::scGPCharGlyphButton_ShowExplorerClick() {
  if (buttonTag_ == 1) {
    const QFileInfo file(_completeFilePath);
    // The file is looked up again because it may have been moved or deleted since the button was
    // shown.
    if (file.isFile() && FolderOpener()) FolderOpener()(file.absolutePath());
  } else if (buttonTag_ == 2) {
    if (_fmain) _fmain->StopDragAndDropFile(_fileId);
  }
}

void TFrameSingleTransfer::SetBackground(const QColor& color) {
  QPalette p = scGPPanel_MainBackround->palette();
  p.setColor(QPalette::Window, color);
  scGPPanel_MainBackround->setPalette(p);
}

QColor TFrameSingleTransfer::Background() const { return scGPPanel_MainBackround->palette().color(QPalette::Window); }

// ---------------------------------------------------------------- progress thread ---

TTHUpdateFileProgress::TTHUpdateFileProgress(TFmain* window, TTransferQueue& queue, TCompanionFlags& flags)
    : TCompanionThread(window), window_(window), queue_(queue), flags_(flags) {}

TTHUpdateFileProgress::~TTHUpdateFileProgress() {
  // The thread has to end here, in the derived destructor, because execute() uses window_, queue_
  // and flags_, which are gone by the time the base destructor runs.
  terminate();
  waitFor();
}

void TTHUpdateFileProgress::execute() {
  while (!terminated() && !flags_.close.load()) {
    // The pause between rounds is cut into ten turns, 0 to 45 in steps of 5, so a close request is
    // noticed between turns and not only after the whole pause.
    for (int waited = 0; waited < 50; waited += 5) {
      if (flags_.close.load()) return;
      if (!sleepSlices(5, 5)) return;
    }
    // TakeReports has released the queue's lock by the time it returns. This matters because the
    // window code run below may call back into the queue, and its mutex cannot be locked twice by
    // one thread.
    const QList<TFileInQueue> reports = queue_.TakeReports();
    if (reports.isEmpty()) continue;
    TFmain* window = window_;
    // The list is captured by value and holds copies of the entries, so reports merged meanwhile
    // do not alter what this round shows. Entries are passed on in queue order.
    synchronize([window, reports]() {
      for (const TFileInQueue& entry : reports) window->addUpdateTransferFrame(entry);
    });
  }
}

// ---------------------------------------------------------------- window ---

TFmain::TFmain(const TCompanionSettings& settings, QWidget* parent)
    : TCompanionWindow(settings, QSize(300, 320), parent) {
  QFont font = this->font();
  font.setPixelSize(12);
  setFont(font);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  titleBar_ = new TTitleBar(this);
  // Images instead of the frame's text glyphs, which fonts without those signs draw as boxes;
  // white, as the title text on the accent colour.
  for (auto [button, image] : {std::pair{titleBar_->MinButton(), "window-minimize"},
                               std::pair{titleBar_->CloseButton(), "window-close"}}) {
    setButtonImage(button, QString::fromLatin1(image));
    // The tint is made from the icon the button holds at this point, so the image has to be set
    // first.
    button->setIcon(tintedIcon(button->icon(), Qt::white, button->iconSize()));
  }
  layout->addWidget(titleBar_);
  scScrollBox_FileTransfer = new TRowList(QStringLiteral("scScrollBox_FileTransfer"), this);
  layout->addWidget(scScrollBox_FileTransfer, 1);
  auto* bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("scGPPanel_Function"));
  bottom->setToolTip(QStringLiteral("Stop trasferring clipboard"));
  bottom->setFixedHeight(30);
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setContentsMargins(4, 2, 4, 2);
  scGPButton_StopClipboard = new QPushButton(QStringLiteral("Stop clipboard"), bottom);
  scGPButton_StopClipboard->setObjectName(QStringLiteral("scGPButton_StopClipboard"));
  scGPButton_StopClipboard->setToolTip(QStringLiteral("Cancel transferring of the clipboard"));
  scGPButton_ClearList = new QPushButton(QStringLiteral("Clear list"), bottom);
  scGPButton_ClearList->setObjectName(QStringLiteral("scGPButton_ClearList"));
  scGPButton_ClearList->setToolTip(QStringLiteral("Clear list"));
  bottomLayout->addWidget(scGPButton_StopClipboard);
  bottomLayout->addStretch(1);
  bottomLayout->addWidget(scGPButton_ClearList);
  layout->addWidget(bottom);
  connect(scGPButton_StopClipboard, &QPushButton::clicked, this, [this]() { b_ClipboardStopClick(); });
  connect(scGPButton_ClearList, &QPushButton::clicked, this, [this]() { ClearEndedTransfer(); });
  connect(titleBar_->CloseButton(), &QToolButton::clicked, this, [this]() { CloseButtonClick(); });
  connect(titleBar_->MinButton(), &QToolButton::clicked, this, [this]() { MinButtonClick(); });

  // Set as a default that can be replaced: StartConnectThread reads this member only when the
  // connecting is given up, so a function assigned later still takes effect.
  OnConnectGiveUp = []() { GF_EndCompanionProcess(0); };

  CPipeRemote_ = new TMasterPipeClient(this);
  CPipeRemote_->setObjectName(QStringLiteral("CPipeRemote"));
  CPipeRemote_->OnConnected = [this]() {
    // The flag goes up before the client type is sent. If that send fails, the exception only
    // carries the text to the log line below, and the flag stays up until OnDisconnected.
    flags_.masterConnected = true;
    try {
      Json whoIAm = MorvaneJson::command(QString::fromLatin1(P::kWhoIAm));
      whoIAm["clienttype"] = P::kClientFileViewer;
      if (!CPipeRemote_->Send(whoIAm)) throw std::runtime_error("the pipe took no line");
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[TFmain.CPipeRemoteConnected] EX ") + QString::fromLocal8Bit(e.what()), true);
    }
  };
  CPipeRemote_->OnDisconnected = [this]() { flags_.masterConnected = false; };
  CPipeRemote_->OnLine = [this](const QByteArray& line) { CPipeRemoteDataIn(line); };

  // FormCreate.
  ApplyLanguage();
  GF_ConfigureCaptionBarIcon(titleBar_->Icon(), settings_.rebranded, settings_.customIcon);
  const QList<QScreen*> screens = QGuiApplication::screens();
  // On a last screen 1920 wide, a window 300 wide starts at x = 1620; qMax keeps x from going
  // negative on a screen narrower than the window. showEvent places the window again each time it
  // is shown.
  if (!screens.isEmpty()) move(qMax(0, screens.last()->geometry().width() - width()), 0);
  _THUpdateLanguage = std::make_unique<TTHUpdateLanguage>(this, flags_, [this]() { OnLanguageChange(); });
  _THCloseAPP = std::make_unique<TTHCloseAPP>(this, flags_, [this]() { OnTerminateEvent(); });
  _THUpdateFileProgress = std::make_unique<TTHUpdateFileProgress>(this, GV_FilesInQueue, flags_);
  _THUpdateLanguage->start();
  _THCloseAPP->start();
  _THUpdateFileProgress->start();
  setUpClipboard();
  parentWatch_ = new TParentWatch(settings_.fatherPid, []() { GF_EndCompanionProcess(0); }, 500, this);
}

TFmain::~TFmain() {
  // The flag is raised first so that the progress loop leaves at its next check. The threads are
  // then released one by one in the body, while the window's members and its child pipe client,
  // which their callbacks use, still exist.
  flags_.close = true;
  _THConnectToPipe.reset();
  _THUpdateFileProgress.reset();
  _THUpdateLanguage.reset();
  _THCloseAPP.reset();
}

void TFmain::StartConnectThread() {
  // The pointer is kept after the thread has finished, so connecting is started at most once per
  // window.
  if (_THConnectToPipe) return;
  _THConnectToPipe = std::make_unique<TTHConnectToPipe>(
      this, flags_, [this]() { return ConnectToMasterPipe(); },
      [this]() {
        if (OnConnectGiveUp) OnConnectGiveUp();
      },
      GF_MasterPipeConnectBoundMs());
  _THConnectToPipe->start();
}

QLabel* TFmain::TitleLabel() const { return titleBar_->Title(); }

void TFmain::translateTexts() { titleBar_->Title()->setText(LF_TradStr(QStringLiteral("File Transfer"))); }

bool TFmain::ConnectToMasterPipe() {
  if (settings_.fatherPid <= 0) return false;
  QString error;
  if (CPipeRemote_->Connect(settings_.fatherPid, &error)) {
    GF_Log(QStringLiteral("[TFMain.ConnectToMasterPipe] Connected "));
    return true;
  }
  GF_Log(QStringLiteral("[TFMain.ConnectToMasterPipe] Pipe ") + TMasterPipeClient::PipeName(settings_.fatherPid) +
         QStringLiteral(" connect EX: ") + error);
  return false;
}

// Makes sure a command can be sent, trying one connect if the flag says the pipe is down. Success
// needs both the flag, which OnConnected sets, and the client's own state, so a true result from
// Connect is not enough by itself.
bool TFmain::ensureMasterPipe(const QString& routine, bool logWhenDown) {
  if (!flags_.masterConnected.load()) ConnectToMasterPipe();
  if (flags_.masterConnected.load() && CPipeRemote_->IsConnected()) return true;
  if (logWhenDown) GF_Log(QStringLiteral("[TFmain.") + routine + QStringLiteral("] MasterPipe not connected "), true);
  return false;
}

// Outside the debugger the button only hides the window: the pipe and the threads go on, and
// handleFileTrans shows the window again when a new file arrives. Under the debugger it removes
// the pid file and begins the real close.
void TFmain::CloseButtonClick() {
  if (settings_.underDebugger) {
    const QString pidFile = settings_.dataFolder + QString::fromLatin1(kPidViewerIni);
    if (QFileInfo::exists(pidFile)) QFile::remove(pidFile);
    FormClose();
    return;
  }
  hide();
}

void TFmain::MinButtonClick() { showMinimized(); }

void TFmain::FormClose() {
  flags_.close = true;
  if (PipeServCU_) PipeServCU_->Close();
}

void TFmain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (const QScreen* s = screen()) {
    const QRect area = s->availableGeometry();
    // QRect::right() is left + width - 1, hence the + 1. For an area from 0 with width 1920,
    // right() is 1919, and a window 300 wide lands at 1620, flush with the edge. This runs on
    // every show, so a position the user chose is not kept after hiding.
    move(area.right() + 1 - width(), area.top());
  }
}

void TFmain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Every state other than minimized is logged as restored, a maximized window too.
  GF_Log(windowState() & Qt::WindowMinimized ? QStringLiteral("[TFmain.WMSize] SIZE_MINIMIZED")
                                             : QStringLiteral("[TFmain.WMSize] SIZE_RESTORED"));
}

void TFmain::GF_BringAppToFront() { GF_ShowAndRaise(this); }

// ---- commands ----

void TFmain::CPipeRemoteDataIn(const QByteArray& line) {
  QString word;
  try {
    const auto message = MorvaneJson::parseObject(line);
    if (!message) throw std::runtime_error("not a JSON object");
    word = MorvaneJson::commandWord(*message);
    if (word.isEmpty()) return;
    auto is = [&word](const char* w) { return word == QLatin1String(w); };
    auto value = [&message](const char* key) { return MorvaneJson::text(*message, key); };
    if (is(P::kShowApp)) GF_BringAppToFront();
    if (is(P::kDebugMode)) {
      GV_DebugMode = value("state") == QLatin1String("1");
      GF_Log(GV_DebugMode ? QStringLiteral("DEBUG MODE ON") : QStringLiteral("DEBUG MODE OFF"), true);
    }
    if (is(P::kControlDisconnect)) {
      const QString control = value("control");
      if (!control.isEmpty()) GF_ControlDisconnect(control);
    }
    if (is(P::kSetClip)) {
      // The member's presence is tested, not its text, so an empty "txt" still reaches SetClip
      // while a message without the member changes nothing.
      if (MorvaneJson::member(*message, "txt")) SetClip(value("txt"));
    }
    if (is(P::kPrepareClipFile)) PrepareClipFile(*message);
    if (is(P::kFileTrans)) handleFileTrans(*message);
    if (is(P::kChangeLang)) {
      const QString language = value("language");
      if (!language.isEmpty()) {
        // The name is stored before the flag is raised, so whoever reacts to the flag finds the
        // new language in place.
        GV_SetCurrentLanguageName(language);
        flags_.languageChanged = true;
      }
    }
    if (is(P::kSetShareClip)) {
      GF_Log(value("share") == QLatin1String("1") ? QStringLiteral("[TFmain.CPipeRemoteDataIn]  GC_SETSHCLIP TRUE ")
                                                 : QStringLiteral("[TFmain.CPipeRemoteDataIn]  GC_SETSHCLIP FALSE "));
    }
    if (is(P::kStopClip)) {
      GF_Log(QStringLiteral("[TFmain.CPipeRemoteDataIn] GC_STOCLIP "));
      SendStopPasteToClipboardUtils();
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.CPipeRemoteDataIn]") + word + QStringLiteral(" EX ") +
               QString::fromLocal8Bit(e.what()),
           true);
  }
}

void TFmain::handleFileTrans(const Json& message) {
  try {
    TFileTransReport r;
    auto text = [&message](const char* key) { return MorvaneJson::text(message, key); };
    r.idfile = text("idfile");
    r.filename = text("filename");
    r.destination = text("destination");
    // The number is read as 64-bit and limited to the int range before the cast, so a huge value
    // becomes the largest int and does not wrap to an unrelated one.
    r.progress = int(qBound<qint64>(qint64(INT32_MIN), MorvaneJson::number(message, "progress", 0), qint64(INT32_MAX)));
    r.control = text("control");
    r.operation = text("operation");
    r.status = text("status");
    // Sizes are 64-bit: files of 2 GiB and more keep their size.
    r.filesize = MorvaneJson::number(message, "filesize", 0);
    r.onClipboard = MorvaneJson::number(message, "OnClipboard", 0) == 1;
    r.dragDropFile = MorvaneJson::number(message, "DragDropFile", 0) == 1;
    if (r.idfile.isEmpty()) return;
    const bool added = GV_FilesInQueue.Merge(r);
    // Only a newly appended entry may raise the window, so progress reports for a known file do
    // not bring it back after the user has hidden it. A new file that arrives as TRANSFERING
    // leaves a visible window where it is. The row itself appears later, when the progress thread
    // hands the entry over.
    if (added && (r.status == QLatin1String("WAITING") || !isVisible())) GF_BringAppToFront();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.CPipeRemoteDataIn] GC_FILETRANS EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

// ---- list ----

QList<TFrameSingleTransfer*> TFmain::Rows() const { return scScrollBox_FileTransfer->Rows<TFrameSingleTransfer>(); }

TFrameSingleTransfer* TFmain::FindFileToSendInScrollBoxByID(const QString& id) const {
  try {
    const QList<TFrameSingleTransfer*> rows = Rows();
    // Searched from the end, so if two rows had the same id, the one with the higher index would
    // be found.
    for (int i = int(rows.size()) - 1; i >= 0; --i)
      if (rows.at(i)->FileId() == id) return rows.at(i);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.FindFileToSendInScrollBoxByID] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
  return nullptr;
}

// Runs for each changed entry of a round. For clipboard files it first tells the clipboard helper
// how the transfer ended, then refreshes the row as for any other file.
void TFmain::addUpdateTransferFrame(const TFileInQueue& e) {
  if (e._onclipboard) {
    const QString& status = e._status;
    const bool failed = status == QLatin1String("FILEINUSE") || status == QLatin1String("ERROR") ||
                        status == QLatin1String("CANCELLED");
    const bool completed = status == QLatin1String("COMPLETED");
    if (failed || completed) {
      // The helper hears of a finished file once, not on every report of it.
      if (helperToldEnd_.value(e._id) != status) {
        helperToldEnd_.insert(e._id, status);
        if (failed) {
          GF_Log(QStringLiteral("[addUpdateTransferFrame] SendStopPasteToClipboardUtils ") + e._control);
          SendStopPasteToClipboardUtils(e._control);
        } else {
          GF_Log(QStringLiteral("[addUpdateTransferFrame] SendReceivedClipboardFile ") + e._id);
          SendReceivedClipboardFile(e._control, e._id);
        }
      }
    } else {
      // A file that is under way again loses its mark, so the end of a repeated transfer with the
      // same id is told anew.
      helperToldEnd_.remove(e._id);
    }
  }
  UpdateRow(e);
}

void TFmain::SetTaskBarProgress(int progress, TTaskbarState state) {
  taskbarState_ = state;
  taskbarValue_ = progress;
  // The window is borderless, so its title is read only by the task bar and the window list:
  // the one place every desktop shows it.
  if (plainTitle_.isEmpty()) plainTitle_ = windowTitle();
  const bool shows = state == TTaskbarState::Normal;
  setWindowTitle(shows ? QString::number(std::clamp(progress, 0, 100)) + QStringLiteral("% - ") + plainTitle_
                       : plainTitle_);
  launcherEntry_.Update(progress, shows);
}

// Applies one entry to the taskbar and to its row, creating the row if the id has none. False
// means an exception was caught and logged.
bool TFmain::UpdateRow(const TFileInQueue& e) {
  try {
    const TTransferStatusInfo info = GF_TransferStatusInfo(e._status);
    const QString description = info.description.isEmpty() ? QString() : LF_TradStr(info.description);
    // The taskbar follows the entry handled last, not a total. With one file at 40 and another at
    // 70 handled after it, the title shows 70%; when the second completes, the percentage goes
    // until the first reports again.
    switch (info.taskbar) {
      case TTaskbarAction::Normal:
        SetTaskBarProgress(e._progress, TTaskbarState::Normal);
        break;
      case TTaskbarAction::None:
        SetTaskBarProgress(0, TTaskbarState::None);
        break;
      case TTaskbarAction::Unchanged:
        break;
    }
    if (!info.known) GF_Log(QStringLiteral("[addUpdateTransferFrame] ") + e._id + QStringLiteral(" change status to ") + e._status);
    if (TFrameSingleTransfer* row = FindFileToSendInScrollBoxByID(e._id)) {
      // _StartedNow comes from a WAITING report, so this is a finished file being sent again under
      // the same id. The row is only reset here; code, size and progress of this entry are not
      // applied in this branch.
      if (row->TransferComplete() && e._StartedNow) {
        row->SetRestartTransfer();
      } else {
        row->setCaption(info.code);
        row->setFileSize(e._size);
        row->SetFileStatus(info.code, description, e._progress);
        row->ChangeButtonFunctionsStatus();
      }
      return true;
    }
    auto* row = new TFrameSingleTransfer(scScrollBox_FileTransfer->Host(), this, e._id, info.code, description, e._filename, e._control,
                                         e._progress, e._size, e._onclipboard, e._DragDropFile);
    row->SetBackground(scScrollBox_FileTransfer->NextRowFill());
    // The constructor leaves a failed row's bar at 0 and a waiting row's label empty, so the
    // status is applied again to give the full look. The button call comes last because it reads
    // the completion flag set here.
    row->SetFileStatus(info.code, description, e._progress);
    row->ChangeButtonFunctionsStatus();
    scScrollBox_FileTransfer->InsertAtTop(row);
    return true;
  } catch (const std::exception& ex) {
    GF_Log(QStringLiteral("[TFmain.UpdateRow] EX : ") + QString::fromLocal8Bit(ex.what()));
    return false;
  }
}

void TFmain::RemoveFrame(int index) {
  try {
    const QList<TFrameSingleTransfer*> rows = Rows();
    if (index < 0 || index >= rows.size()) return;
    TFrameSingleTransfer* row = rows.at(index);
    // The row supplies the id, so the entry is marked before the row is removed. Marked entries
    // count as ended in TakeReports, so a file removed in mid-transfer does not keep the queue
    // from being emptied. No match is fine: the queue may have been emptied already.
    GV_FilesInQueue.MarkToDelete(row->FileId());
    scScrollBox_FileTransfer->RemoveRow(row);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.RemoveFrame] Ex ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TFmain::ClearEndedTransfer() {
  try {
    const QList<TFrameSingleTransfer*> rows = Rows();
    // RemoveFrame takes an index into the current rows, so the walk goes from the end: removing
    // row 3 leaves the indexes of rows 0 to 2 as they were. A forward walk would skip the row
    // after each removed one.
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
      TFrameSingleTransfer* row = rows.at(i);
      // Rows without a control id are cleared even if their transfer is still running.
      if (row->TransferComplete() || row->IdControl().isEmpty()) RemoveFrame(i);
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.ClearClipboard] - error: ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TFmain::GF_ControlDisconnect(const QString& id) {
  // Rows are widgets, so the work is run on the user-interface thread; the call blocks, so the
  // rows are gone when it returns. The id is captured by value.
  runOnGuiThreadBlocking(this, [this, id]() {
    const QList<TFrameSingleTransfer*> rows = Rows();
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
      const QString control = rows.at(i)->IdControl();
      if (control == id || control.isEmpty()) RemoveFrame(i);
    }
    if (GF_IsClipboardUtilsConnected()) SendStopPasteToClipboardUtils();
    if (Rows().isEmpty())
      hide();
    else
      scScrollBox_FileTransfer->ScrollToStart();
  });
}

// Called by a row's stop button. The row is not changed here; it shows the stop once a later
// report brings a new status.
void TFmain::StopDragAndDropFile(const QString& idFile) {
  if (!idFile.isEmpty()) SendToRemoteStopDragDropFile(idFile);
}

bool TFmain::SendToRemoteStopDragDropFile(const QString& idFile) {
  if (!ensureMasterPipe(QStringLiteral("SendToRemoteStopDragDropFile"), true)) return false;
  try {
    Json message = MorvaneJson::command(QString::fromLatin1(P::kAbortDragDropFile));
    message["idfile"] = MorvaneJson::toStd(idFile);
    // True means that the pipe client accepted the request, not that the transfer has stopped.
    return CPipeRemote_->Send(message);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.SendToRemoteStopDragDropFile] EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

}  // namespace TransferViewer
