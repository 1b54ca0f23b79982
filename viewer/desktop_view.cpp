#include "viewer/desktop_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QThread>
#include <QVBoxLayout>
#include <exception>
#include <unistd.h>

#include "engine/core/host_pc.h"
#include "engine/session/win_viewer.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/language.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "viewer/close_app_thread.h"
#include "viewer/common/common_routines.h"
#include "viewer/pipe_server.h"

namespace {

constexpr int kNoNoteCloseMs = 150;
constexpr int kAfterRevertMs = 100;

void logEx(const char* tag, const std::exception& e) {
  GF_Log(QStringLiteral("[%1] EX ").arg(QString::fromLatin1(tag)) + QString::fromLocal8Bit(e.what()), true);
}

}  // namespace

TDesktopView::TDesktopView(std::function<void(int)> endProcess, QWidget* parent)
    : QWidget(parent), endProcess_(std::move(endProcess)) {
  setObjectName(QStringLiteral("DesktopView"));
  const TViewerGlobals& g = GV_Viewer();
  GF_Log(QStringLiteral("[TFMain.FormCreate] HookLanguage ") + g.GV_Language);
  GF_ApplyLanguageToDialogs(g.GV_Language, g.GV_LangFolder);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("LAB_FormTitle"));
  layout->addWidget(title_);
  viewer_ = std::make_shared<TMRTCWinViewer>(this);
  viewer_->setObjectName(QStringLiteral("RTCViewer"));
  layout->addWidget(viewer_.get(), 1);
  LF_LoadFormLanguage(this, 0, false);
  QFont roboto = font();
  roboto.setFamily(QStringLiteral("Roboto"));
  setFont(roboto);

  pipe_ = std::make_unique<TPipeServer>(nullptr, this, g.GV_FatherPID, g.GV_OwnPID);
  if (pipe_->SetListening(true))
    GF_Log(QStringLiteral("[TFMain.FormCreate] Listening pipe ") + pipe_->PipeName());
  else
    GF_Log(QStringLiteral("[TFMain.FormCreate] cannot listen on pipe ") + pipe_->PipeName(), true);

  closeApp_ = std::make_unique<TTHControlCloseApp>([this] { this->endProcess(0); });
  closeApp_->start();
}

TDesktopView::~TDesktopView() {
  TerminateAllThreads();
  closeApp_.reset();  // joined before the window goes
  pipe_.reset();
  // The viewer control is shared with the engine: take it out of the widget tree so only its
  // last owner deletes it.
  if (viewer_) viewer_->setParent(nullptr);
}

void TDesktopView::endProcess(int code) {
  if (endProcess_) {
    endProcess_(code);
    return;
  }
  GF_ShutdownLogs();
  ::_exit(code);
}

quint64 TDesktopView::GetWindowHandle() { return quint64(winId()); }

void TDesktopView::DoOnPeerMessage(const QByteArray&) {}
void TDesktopView::KOVR_SetVideoStreamingParameter(const QString& VideoQuality) {
  int& quality = GV_ViewerSession().GV_VideoQuality;
  if (VideoQuality == QLatin1String("VQ_Lower")) quality = 1;
  else if (VideoQuality == QLatin1String("VQ_Medium")) quality = 2;
  else if (VideoQuality == QLatin1String("VQ_Highest")) quality = 3;
}
void TDesktopView::KOVR_SetIceServers(const QMap<QString, CT_IceServer>&) {}
bool TDesktopView::AdviceToUpdateHost(int) { return false; }
void TDesktopView::CreateAndStartAllThread() {}
void TDesktopView::InsertHistory(const THistoryValues&) {}
void TDesktopView::SetRTCViewer() { viewer_->SetDebugOn(GV_Viewer().GV_DebugMode); }
void TDesktopView::InitializeWindow() {}
bool TDesktopView::SecureSendPackToPeer(TPackType, const QString&, const QByteArray&, int) { return false; }
bool TDesktopView::SecureSendClipboardToPeer(const QByteArray&, int) { return false; }

void TDesktopView::ShowMainForm() {
  GF_Log(QStringLiteral("[TFMain.ShowMainForm]"));
  show();
  GF_Log(QStringLiteral("[TFMain.SendMakeMeForeground]"));
  SendMakeMeForeground();
}

bool TDesktopView::SendMakeMeForeground() {
  try {
    pipe_->TryToSendToClient(TPipeServer::WakeUpMeLine(GetWindowHandle()));
    return true;
  } catch (const std::exception& e) {
    logEx("TFMain.SendMakeMeForeground", e);
    return false;
  }
}

void TDesktopView::BringAppToFront() {
  if (!isGuiThread()) {
    GF_Log(QStringLiteral("[TFMain.butFBack_CClick] Synchronize BringAppToFront "));
    runOnGuiThreadBlocking(this, [this] { BringAppToFront(); });
    return;
  }
  if (isHidden()) {
    GF_Log(QStringLiteral("[TFMain.BringAppToFront] Show"));
    show();
  }
  if (isMinimized()) {
    GF_Log(QStringLiteral("[TFMain.BringAppToFront] Application.restore "));
    showNormal();
  }
  GF_Log(QStringLiteral("[TFMain.BringAppToFront] MakeMeForegroundWindow"));
  pipe_->MakeMeForegroundWindow(GetWindowHandle());
}

void TDesktopView::SetMainAppInForegroud() { pipe_->SendGoInForeground(); }

void TDesktopView::SetApplicationTitle() {
  const QString id = FormatRemoteIdInThrees(GV_Viewer().GV_IdHost);
  const QString name = viewer_->HostPC().getPCName();
  const QString title = name.isEmpty() ? id : name + QStringLiteral(" (") + id + u')';
  title_->setText(title);
  QApplication::setApplicationDisplayName(title);
  setWindowTitle(title);
}

void TDesktopView::NotifyControlDisconnectToHost(const QString& session_id, qint64 effective_time) {
  pipe_->SendAwaited(TPipeServer::DisconnectToHostLine(GV_Viewer().GV_IdHost, effective_time, session_id),
                     TPipeServer::kReplyMs, false);
}

bool TDesktopView::AddNoteToSession(const QString& id_Session, const QString& note) {
  if (pipe_->FatherPipeID() < 0) return false;
  pipe_->SendAwaited(TPipeServer::AddNoteLine(GV_Viewer().GV_IdHost, id_Session, note), TPipeServer::kNoteReplyMs,
                     true);
  GF_Log(QStringLiteral("[TFmain.AddNoteToSession] get responce "));
  return pipe_->NoteAdded();
}

void TDesktopView::DisablePromptFotNoteAtTheEndOfsession() { pipe_->TryToSendToClient(TPipeServer::DisableNoteLine()); }

void TDesktopView::TerminateAllThreads() {
  if (closeApp_) closeApp_->Kill();
}

void TDesktopView::CloseConnectionAndApp(bool notify, bool toRevertConnection, bool ForceNotes) {
  // The awaited requests below pump the pipe, so a DISEXT or a second click can come in while
  // this close waits: the session ends once.
  if (closing_) {
    GF_Log(QStringLiteral("[TFMain.CloseButton_DWClick] already closing"));
    return;
  }
  closing_ = true;
  if (notify && QMessageBox::question(this, tr("Close connection"), tr("Close the remote connection ?")) !=
                    QMessageBox::Yes) {
    closing_ = false;
    return;
  }
  try {
    const QString sessionId = viewer_->SessionId();
    const qint64 effectiveTime = 0;
    NotifyControlDisconnectToHost(sessionId, effectiveTime);
    TerminateAllThreads();
    (void)ForceNotes;
    QThread::msleep(kNoNoteCloseMs);
    hide();
    SetMainAppInForegroud();
    GF_Log(QStringLiteral("[TFMain.CloseButton_DWClick] NotifyControlDisconnectToHost ") + sessionId + u' ' +
           QString::number(effectiveTime));
    if (toRevertConnection) {
      pipe_->SendRevertConnection();
      QThread::msleep(kAfterRevertMs);
    }
    close();
    QCoreApplication::quit();
  } catch (const std::exception& e) {
    logEx("TFMain.CloseButton_DWClick", e);
    GF_Log(QStringLiteral("[TFMain.CloseButton_DWClick] Force exit "), true);
    endProcess(0);
  }
}

void TDesktopView::closeEvent(QCloseEvent* event) {
  try {
    if (pipe_) pipe_->SetListening(false);
  } catch (const std::exception& e) {
    logEx("TFMain.FormClose", e);
  }
  event->accept();
}
