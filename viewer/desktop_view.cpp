/*
 * Runs the window of one remote session: it builds the engine objects, the remote-screen control,
 * the toolbar and the helpers for clipboard, drops, printing and capture, and joins them with
 * callbacks. Signalling enters through DoOnPeerMessage, which queues lines until InitializeWindow
 * has activated the engine and then creates the peer and feeds it offers, answers and candidates.
 * What the engine produces goes to the main program through the pipe, while work on widgets and
 * the clipboard is queued to the user-interface thread. The keyboard grab follows the window's
 * visibility and activation. CloseConnectionAndApp ends a session in a fixed order, and the
 * closing_ flag keeps it from running twice.
 */
#include "viewer/desktop_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QDir>
#include <QUrl>
#include <QResizeEvent>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <unistd.h>

#include "engine/core/host_pc.h"
#include "engine/core/kovr_binding.h"
#include "engine/core/video_quality.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/file_transfer.h"
#include "engine/session/text_command.h"
#include "viewer/peer_signalling.h"
#include "viewer/session_note_dialog.h"
#include "engine/session/win_viewer.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/language.h"
#include "foundation/message_unit.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "viewer/address_book_offer.h"
#include "viewer/caps_lock_follower.h"
#include "viewer/connection_info.h"
#include "viewer/session_history.h"
#include "viewer/close_app_thread.h"
#include "viewer/viewer_capture.h"
#include "viewer/viewer_clipboard.h"
#include "viewer/viewer_drops.h"
#include "viewer/viewer_info_panel.h"
#include "viewer/viewer_printing.h"
#include "viewer/desktop_toolbar.h"
#include "viewer/file_transfer_window.h"
#include "viewer/common/common_routines.h"
#include "viewer/pipe_server.h"
#include "platform/x11/x11_keyboard_grab.h"

namespace {

// Pause before the window hides when no session note is asked for.
constexpr int kNoNoteCloseMs = 150;
constexpr int kWindowMarginLeft = 15;
constexpr int kWindowMarginTop = 10;
// Pause between asking for the reversed connection and closing, because closing stops the pipe
// from listening.
constexpr int kAfterRevertMs = 100;
// A refused keyboard grab is tried again for ten seconds.
constexpr int kGrabRetryMs = 100;
constexpr int kGrabRetries = 100;

// The tag names the method that caught the exception; what() is read in the local 8-bit encoding.
void logEx(const char* tag, const std::exception& e) {
  GF_Log(QStringLiteral("[%1] EX ").arg(QString::fromLatin1(tag)) + QString::fromLocal8Bit(e.what()), true);
}

}  // namespace

// The order matters. The engine objects come first, then the hooks that the toolbar takes over,
// then the helpers that look up toolbar controls, and the pipe near the end. The callbacks wired
// on the way use pipe_ through this, so nothing may fire them before the pipe exists; the engine
// itself is not activated until InitializeWindow.
TDesktopView::TDesktopView(std::function<void(int)> endProcess, QWidget* parent)
    : QWidget(parent), endProcess_(std::move(endProcess)) {
  setObjectName(QStringLiteral("DesktopView"));
  // The remote screen needs room: the window opens over the whole work area (the screen less
  // its panels) but for a small margin; the user resizes it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    setGeometry(InitialGeometry(screen->availableGeometry()));
  const TViewerGlobals& g = GV_Viewer();
  GF_Log(QStringLiteral("[TFMain.FormCreate] HookLanguage ") + g.GV_Language);
  GF_ApplyLanguageToDialogs(g.GV_Language, g.GV_LangFolder);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("LAB_FormTitle"));
  layout->addWidget(title_);
  infoBar_ = new TConnectionInfoBar(this);
  layout->addWidget(infoBar_);
  addressBook_ = std::make_unique<TAddressBookOffer>(this);
  // Held by a shared pointer and at the same time parented to this window. The destructor takes
  // the parent away again, otherwise the widget tree and the last shared owner would both delete
  // it.
  viewer_ = std::make_shared<TMRTCWinViewer>(this);
  viewer_->setObjectName(QStringLiteral("RTCViewer"));
  layout->addWidget(viewer_.get(), 1);
  QFont roboto = font();
  roboto.setFamily(QStringLiteral("Roboto"));
  setFont(roboto);

  // Has to come before the engine objects are built, since they need the library from this folder.
  SetEngineLibraryFolder(g.GV_UserDataFolder);
  // Without the engine library (the main program extracts it into the user data folder) the
  // window still serves its pipe and closes in order; it only cannot show a session.
  try {
  kovrClient_ = std::make_unique<TWebRtcClientVcl>();
  KovrFileTransfer = std::make_unique<TMRTCFileTransfer>();
  deskControl_ = std::make_unique<TMRTCDesktopControl>();
  deskControl_->SetClientWebRTC(kovrClient_.get());
  KovrFileTransfer->SetTempPath(g.GV_TempFolder);
  // Transfer failures go to the program's log folder; the steps too in debug mode.
  KovrFileTransfer->SetLogPath(g.GV_LogsFolder);
  KovrFileTransfer->SetDebugOn(g.GV_DebugMode);
  // With no log folder configured the transfer log stays off.
  KovrFileTransfer->SetLogActive(!g.GV_LogsFolder.isEmpty());
  deskControl_->SetFileTransfer(KovrFileTransfer.get());
  // The engine reports from its own threads; the pipe server carries the lines over.
  kovrClient_->OnSdpCreateSuccess = [this](const TPeerRef&, const QString& type, const QString& sdp) {
    pipe_->TryToSendToClient(TPipeServer::CreateSuccessLine(type, sdp));
  };
  kovrClient_->OnIceCandidate = [this](const TPeerRef&, int label, const QString& id, const QString& candidate) {
    pipe_->TryToSendToClient(TPipeServer::CandidateLine(label, id, candidate));
  };
  kovrClient_->OnError = [](void*, const QString& error) {
    GF_Log(QStringLiteral("[TFMain.KovrClientError] : ") + error, true);
  };
  // The host's answer to the viewer's RHostInfo is what shows the link whole; the session
  // component still takes every text first.
  {
    // The handler already in place is kept and called first. Assigning a new one without chaining
    // it would cut the session component off from the peer's texts.
    auto toSession = kovrClient_->OnReceiveData;
    kovrClient_->OnReceiveData = [this, toSession](const TPeerRef& peer, const QString& text) {
      if (toSession) toSession(peer, text);
      if (TTextCommand::Parse(text).word() != QLatin1String(MRTCWords::kIHostInfo)) return;
      // Just the id goes over to the other thread. A null peer gives an empty id, which
      // RTCViewerHostInfoReceived compares with the session's host like any other.
      const QString from = peer ? peer->Id() : QString();
      // Queued because this runs on an engine thread and the receiver changes a widget. The link
      // may have changed by the time it runs, which is why the receiver checks the status again.
      runOnGuiThreadQueued(this, [this, from] { RTCViewerHostInfoReceived(from); });
    };
  }
  kovrClient_->OnGetStats = [this](const TPeerRef&, const QString& id, int64_t ts, const QString& type,
                                   const QString& key, const QString& value) {
    KovrClientGetStats(id, ts, type, key, value);
  };
  } catch (const std::exception& e) {
    logEx("TFMain.FormCreate", e);
    // All three go together, so later code can recognise a missing engine by any one of these
    // pointers being null. The control goes first because it was given the other two.
    deskControl_.reset();
    KovrFileTransfer.reset();
    kovrClient_.reset();
  }

  // From here on deskControl_ may be null, when the engine could not be loaded.
  if (deskControl_)
    deskControl_->OnReceiveChatMessage = [this](const QString&, const QString& msg) {
      // An empty line means there is nothing to pass on.
      const QByteArray line = TPipeServer::ReceiveChatMessageLine(msg);
      if (!line.isEmpty()) pipe_->TryToSendToClient(line);
    };
  if (deskControl_)
    deskControl_->OnReceiveRigths = [this](const TPeerRef& peer, bool allowControl, bool allowFileSharing) {
      // A report without a peer counts as the clipboard not being shared.
      const bool shareClipboard = peer && peer->ShareClipboard();
      pipe_->TryToSendToClient(
          TPipeServer::RightsLine(GV_Viewer().GV_IdHost, allowControl, allowFileSharing, shareClipboard));
    };
  // Tells a first connection from a later one. On the first Connected the chat, the control
  // rights, the monitor resolutions and the connect notice go out and connected_ is set. When the
  // link drops and comes back, connected_ is still true, so of these requests just RequestHostInfo
  // is repeated.
  viewer_->OnStatusChanging = [this](TMRTCWinViewer*, ViewerStatus PreviousStatus, ViewerStatus NewStatus,
                                     bool& CanChange) {
    CanChange = true;
    // The picture is updated for every status, before the early return for those other than
    // Connected.
    ShowLinkState(NewStatus);
    if (NewStatus != ViewerStatus::Connected) return;
    if (!connected_) {
      GF_Log(QStringLiteral("[TFMain.RTCViewerStatusChanging] Connected"));
      pipe_->TryToSendToClient(TPipeServer::CreateChatLine(GV_Viewer().GV_IdHost));
      // Set before the requests below, so that a status change they might cause does not start the
      // first-connection steps again.
      connected_ = true;
      viewer_->RequestControlRights();
      viewer_->RequestMonitorResolutions();
      GF_Log(QStringLiteral("[RTCViewerStatusChanging]  NotifyControlConnectToHost"));
      pipe_->TryToSendToClient(TPipeServer::ConnectToHostLine(GV_Viewer().GV_IdHost));
    }
    // Every time the link is made (again) the host is asked to answer over it.
    if (PreviousStatus != ViewerStatus::Connected) viewer_->RequestHostInfo();
  };
  // The viewer's status texts, drawn over the remote screen, in the user's language.
  viewer_->SetOnShowMessage([](QString& Msg) { Msg = LF_TradStr(Msg); });
  infoBar_->StatusImage()->OnDoubleClick = [this] {
    GF_Log(QStringLiteral("[TFMain.scGPCharImage_ConnectionStatusDblClick]  GetStats ") + GV_Viewer().GV_IdHost);
    GetConnectionStats();
  };
  // After a reconnection the host's description is asked again, from a worker thread.
  viewer_->OnReconnectedToHost = [this](TMRTCWinViewer*) {
    GF_Log(QStringLiteral("[TFMain.RTCViewerReconnectedToHost] "));
    pipe_->TryToSendToClient(TPipeServer::ConnectToHostLine(GV_Viewer().GV_IdHost));
  };

  // The boxes are the main program's: same look, same answers.
  MU_SetOwnerWindow(this);
  // Yes comes back as mrOk; any other result counts as No.
  AskUser = [](const QString& title, const QString& text) { return MU_AskYesNo(title, text) == mrOk; };
  NotifyUser = [](const QString& title, const QString& text) { MU_ShowInformation(title, text); };
  // The hooks reach members through this when they are called, not now. That is why they may name
  // pipe_, which is created further down.
  TDesktopToolbar::TWindowHooks hooks;
  hooks.viewer = [this] { return viewer_.get(); };
  hooks.toMainProgram = [this](const QByteArray& line) { pipe_->TryToSendToClient(line); };
  // With no AskUser set the answer is No, so a question that cannot be shown cancels the action.
  hooks.ask = [this](const QString& title, const QString& text) { return AskUser && AskUser(title, text); };
  hooks.notice = [this](const QString& title, const QString& text) {
    if (NotifyUser) NotifyUser(title, text);
  };
  // Asks nothing, requests the reversed connection, and sets ForceNotes so that the session note
  // is still offered although notify is false.
  hooks.closeAndRevert = [this] { CloseConnectionAndApp(false, true, true); };
  hooks.deviceType = [] { return GV_Viewer().GV_Device; };
  OpenFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  capture_ = std::make_unique<TViewerCapture>(
      [this] { return viewer_.get(); },
      [this](const QString& folder) {
        if (OpenFolder) OpenFolder(folder);
      },
      [this](bool recording) {
        // The capture object is built before the toolbar, so the toolbar may not exist yet.
        if (toolbar_) toolbar_->SetRecordingLook(recording);
      });
  hooks.snapshot = [this] {
    QString why;
    // An empty file name means the snapshot failed, and why then holds the reason, which is
    // translated before it is put into the notice.
    const QString file = capture_->getDesktopSnapshot(GV_ViewerSession().localSnapshotsPath, &why);
    ShowPassingNotice(file.isEmpty()
                          ? LF_TradStrParams(LF_TradStr(QStringLiteral("No screenshot was saved: @1")), {LF_TradStr(why)})
                          : LF_TradStrParams(LF_TradStr(QStringLiteral("Screenshot saved to @1")),
                                             {QDir::toNativeSeparators(file)}));
  };
  hooks.startStopRecording = [this] { return capture_->StartStopRecording(); };
  viewer_->OnAutoStartRecording = [this](TMRTCWinViewer* sender, bool& allow) {
    capture_->RTCViewerAutoStartRecording(sender, allow);
  };
  // The hooks are moved away here, so each one has to be filled in above this line.
  toolbar_ = new TDesktopToolbar(this, std::move(hooks));
  if (auto* transferFiles = qobject_cast<QToolButton*>(toolbar_->Control(QStringLiteral("butFVFileTrasfer"))))
    connect(transferFiles, &QToolButton::clicked, this, [this] { butFVFileTrasferClick(); });
  wireClipboardDropsAndPrinting();
  wireInfoPanel();
  // The same button exists under one name per toolbar. A name that is not found gives null, which
  // the cast passes through, and that button is skipped.
  for (const char* name : {"butFVAddAddressBook", "butFVAddAddressBook_c", "butFVAddAddressBook_iOS"})
    if (auto* b = qobject_cast<QAbstractButton*>(toolbar_->Control(QString::fromLatin1(name))))
      connect(b, &QAbstractButton::clicked, this, [this] { butFVAddAddressBookClick(); });
  if (viewer_->Panel()) viewer_->Panel()->installEventFilter(this);
  viewer_->installEventFilter(new TCapsToggleKeyFilter(this));
  keyboardGrab_ = std::make_unique<TX11KeyboardGrab>();
  grabRetry_ = new QTimer(this);
  grabRetry_->setSingleShot(true);
  grabRetry_->setInterval(kGrabRetryMs);
  // The retry goes through followKeyboardGrab and not straight to the grab, so a window that has
  // meanwhile lost the focus or been hidden does not seize the keyboard.
  connect(grabRetry_, &QTimer::timeout, this, [this] { followKeyboardGrab(); });
  // A popup of this program (a toolbar menu) takes the program's keyboard grab over and
  // drops it when it closes; the view takes it back once the popup is gone.
  qApp->installEventFilter(this);
  // Translation goes by control name, so it has to follow the creation of the controls.
  LF_LoadFormLanguage(this, 0, false);

  pipe_ = std::make_unique<TPipeServer>(nullptr, this, g.GV_FatherPID, g.GV_OwnPID);
  // A pipe that cannot listen is logged and the window carries on.
  if (pipe_->SetListening(true))
    GF_Log(QStringLiteral("[TFMain.FormCreate] Listening pipe ") + pipe_->PipeName());
  else
    GF_Log(QStringLiteral("[TFMain.FormCreate] cannot listen on pipe ") + pipe_->PipeName(), true);

  // Its callback captures this, so the thread starts when the window is complete and is ended in
  // the destructor.
  closeApp_ = std::make_unique<TTHControlCloseApp>([this] { this->endProcess(0); });
  closeApp_->start();
}

// Takes things down against their dependencies: first the sources of events and the threads, then
// the control before the file transfer and the client it was given, and the pipe after the engine
// objects, because their callbacks send through it.
TDesktopView::~TDesktopView() {
  // The filter hangs on the application and would otherwise be called while members are already
  // gone. The application object itself may have been destroyed earlier, hence the test.
  if (qApp) qApp->removeEventFilter(this);
  RemoveKeyboardHook();
  TerminateAllThreads();
  closeApp_.reset();  // joined before the window goes
  fileTrasferForm_.reset();
  deskControl_.reset();
  KovrFileTransfer.reset();
  kovrClient_.reset();
  pipe_.reset();
  // The viewer control is shared with the engine: take it out of the widget tree so only its
  // last owner deletes it.
  if (viewer_) viewer_->setParent(nullptr);
}

// Leaves through the function given to the constructor. Without one the logs are shut down first,
// because _exit runs no destructors or exit handlers that could do it afterwards.
void TDesktopView::endProcess(int code) {
  if (endProcess_) {
    endProcess_(code);
    return;
  }
  GF_ShutdownLogs();
  ::_exit(code);
}

// winId() creates the native window if there is none yet, so the handle can be asked for before
// the window is first shown.
quint64 TDesktopView::GetWindowHandle() { return quint64(winId()); }

// Handles one relayed signalling message. The first message from a sender creates its peer and
// fills in the host's description; later ones refresh versions and addresses. Both then go on to
// the payload, so an offer that arrives first creates the peer and is answered in the same call.
void TDesktopView::DoOnPeerMessage(const QByteArray& JsonTXT) {
  if (!engineReady_) {
    // Kept in order of arrival; InitializeWindow plays the lines back through this method once the
    // engine is active.
    earlyPeerMessages_.append(JsonTXT);
    return;
  }
  if (!kovrClient_) return;
  try {
    const TRelayedPeerMessage m = GF_ReadRelayedPeerMessage(JsonTXT);
    if (!m.valid) return;
    if (m.type == QLatin1String("conerr")) {
      // A close made by the program is not spontaneous, so closeEvent lets it through without a
      // question.
      close();
      QCoreApplication::quit();
      return;
    }
    if (!kovrClient_->Peers().contains(m.from)) {
      GF_Log(QStringLiteral("[TFMain.DoOnPeerMessage]: InitializeClientRTCConnection"));
      // Nobody answers INITCON: it is sent, not awaited, so signalling never re-enters here.
      pipe_->TryToSendToClient(TPipeServer::InitConnectionLine(true));
      const int32_t endpoint = kovrClient_->FindEndPoint();
      GF_Log(QStringLiteral("[TFMain.DoOnPeerMessage]: AddPeer ") + m.from + u'|' + m.device);
      // The control makes the peer, and the viewer needs it before Connect below. The flag is true
      // just when the message that creates the peer is an "init".
      const TPeerRef peer = deskControl_->AddPeer(m.from, endpoint, m.type == QLatin1String("init"), 0, m.values);
      viewer_->SetPeer(peer);
      THostPC& host = viewer_->HostPC();
      host.setDevice(m.values.Device);
      host.setPCName(m.values.Computer_name);
      host.setPCDescription(m.values.Computer_descr);
      host.setOrganizzationName(m.values.Organization_name);
      host.setIpAddressLan(m.values.Ipaddress_lan);
      host.setIpAddressPublic(m.values.Ipaddress_public);
      host.setVersionRemote(m.values.VersionRemote);
      host.setOnlyVieving(m.values.AllowOnlyWieving);
      host.setNumMonitor(0);
      host.setShareFiles(m.values.ShareFiles);
      viewer_->Connect(m.from, ViewerStatus::Connecting);
      // Registered with the control after the viewer has its peer, its host data and the
      // Connecting status.
      deskControl_->AddDViewer(m.from, viewer_);
    } else if (const TPeerRef peer = deskControl_->GetPeer(m.from)) {
      // A later message of the host carries what it is now: an updated program, new addresses.
      peer->SetFullversionRemote(m.values.FullRemoteVersion);
      peer->SetVersionRemote(m.values.VersionRemote);
      peer->SetIpaddress_public(m.values.Ipaddress_public);
      peer->SetIpaddress_lan(m.values.Ipaddress_lan);
    }
    // An "init", for example, may carry no payload and has done its work by now. With a payload, a
    // type other than offer, answer or candidate has no effect.
    if (!m.hasPayload) return;
    if (m.type == QLatin1String("offer"))
      kovrClient_->CreateAnswer(m.from, m.sdpType, m.sdp);
    else if (m.type == QLatin1String("answer"))
      kovrClient_->SetRemoteSDP(m.from, m.sdpType, m.sdp);
    else if (m.type == QLatin1String("candidate"))
      kovrClient_->AddIceCandidate(m.from, m.candidateId, m.candidateLabel, m.candidate);
  } catch (const std::exception& e) {
    // A message that fails is logged and dropped; the next one is handled as usual.
    logEx("TFMain.DoOnPeerMessage", e);
  }
}
// The picture depends on the status and on whether the host has answered over this link. Connected
// first shows with hostAnswered_ false, the host's answer sets it and shows Connected again, and
// any other status clears it, so a remade link has to be confirmed afresh.
void TDesktopView::ShowLinkState(ViewerStatus status) {
  if (status != ViewerStatus::Connected) hostAnswered_ = false;
  if (infoBar_) infoBar_->StatusImage()->SetState(GF_LinkStateFor(status, hostAnswered_));
}

// Runs on the user-interface thread, queued from the engine's text handler.
void TDesktopView::RTCViewerHostInfoReceived(const QString& idPeer) {
  // Only the host of this session, over a link that is up now: a late answer from a link that
  // has since broken shows nothing.
  if (idPeer != GV_Viewer().GV_IdHost || viewer_->Status() != ViewerStatus::Connected) {
    GF_Log(QStringLiteral("[TFMain.RTCViewerHostInfoReceived] ignored from ") + idPeer);
    return;
  }
  GF_Log(QStringLiteral("[TFMain.RTCViewerHostInfoReceived] ") + idPeer);
  // Set before ShowLinkState, which reads it.
  hostAnswered_ = true;
  ShowLinkState(ViewerStatus::Connected);
}

// Stores the quality for the session and applies it to the engine. "VQ_Lower" gives 1, "VQ_Medium"
// 2 and "VQ_Highest" 3; any other word keeps the quality in force and still applies it again.
void TDesktopView::KOVR_SetVideoStreamingParameter(const QString& VideoQuality) {
  // A reference, so the assignments below change the session's own setting, and they do so even
  // when there is no engine.
  int& quality = GV_ViewerSession().GV_VideoQuality;
  if (VideoQuality == QLatin1String("VQ_Lower")) quality = 1;
  else if (VideoQuality == QLatin1String("VQ_Medium")) quality = 2;
  else if (VideoQuality == QLatin1String("VQ_Highest")) quality = 3;
  if (!kovrClient_) return;
  const TMRTCVideoQualityParameter preset =
      TMRTCVideoQualitySettings().getVideoParameters(TMRTCVideoQualty(quality));
  kovrClient_->CameraId = 999;
  kovrClient_->SetAudioSource(-1);
  kovrClient_->VideoCallEnabled = true;
  kovrClient_->AudioCallEnabled = false;
  // This is a local copy: it takes effect when it is set back. The video constraints below work
  // the same way.
  TPeerConnectionConstraints pcc = kovrClient_->PeerConnectionConstraints();
  pcc.ReceiveAudio = false;
  kovrClient_->SetPeerConnectionConstraints(pcc);
  kovrClient_->Vp8HardwareAcceleration = false;
  TVideoConstraints video = kovrClient_->VideoConstraints();
  ApplyVideoQualityParameter(preset, video, kovrClient_->VideoCodec);
  // Limits the picture to this computer's primary screen after the preset has been applied. On a
  // 1920 by 1080 screen the limits become 1920 and 1080, whichever quality was chosen.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    video.MaxHeight = screen->geometry().height();
    video.MaxWidth = screen->geometry().width();
  }
  kovrClient_->SetVideoConstraints(video);
}
// Servers are added in the order of the map's keys. The log gets the addresses but not the user
// names or passwords.
void TDesktopView::KOVR_SetIceServers(const QMap<QString, CT_IceServer>& IceServers) {
  TIceServers servers;
  for (const CT_IceServer& s : IceServers) {
    const QString url = GF_IceServerUrl(s);
    GF_Log(QStringLiteral("[TFMain.SetIceServers] url : ") + url);
    servers.Add(url, s.username, s.password);
  }
  if (!kovrClient_) return;
  kovrClient_->SetIceServers(servers);
  GF_Log(QStringLiteral("[TFMain.SetIceServers] Count ") + QString::number(kovrClient_->IceServers().Count()));
}
bool TDesktopView::AdviceToUpdateHost(int fullVersion) {
  return TViewerInfoPanel::AdviceToUpdateHost(GV_Viewer().GV_Device, fullVersion);
}
void TDesktopView::ActivateMultimonitorButtons(int NumMonitors, int ActiveMonitor) {
  infoPanel_->ActivateMultimonitorButtons(NumMonitors, ActiveMonitor);
}
void TDesktopView::CreateAndStartAllThread() {
  startHistoryThread();
  // A second call does not make a second keyboard-state thread.
  if (capsThread_) return;
  // The thread reads the foreground flag from outside the user-interface thread, hence the atomic
  // load. changeEvent keeps the flag current.
  capsThread_ = std::make_unique<TTHSendKeyboardCapsState>(viewer_, [this] { return inForeground_.load(); });
  capsThread_->start();
}
// Takes the margin off both sides. A work area of 1920 by 1040 at 0,0 gives a window at 15,10 of
// 1890 by 1020. An area smaller than the margins gives size 0 and not a negative one.
QRect TDesktopView::InitialGeometry(const QRect& workArea) {
  return QRect(workArea.left() + kWindowMarginLeft, workArea.top() + kWindowMarginTop,
               std::max(0, workArea.width() - 2 * kWindowMarginLeft),
               std::max(0, workArea.height() - 2 * kWindowMarginTop));
}

// "PC" with fit-to-window off gives true, "PC" with it on gives false, and "MAC" or "IOS" give
// false whatever was asked.
bool TDesktopView::OpensAtOriginalSize(const QString& device, bool fitToWindowAtConnection) {
  // A computer or an Android device opens as the main program asks; the others always fit.
  const bool follows = device == QLatin1String("PC") || device == QLatin1String("ADR");
  return follows && !fitToWindowAtConnection;
}

void TDesktopView::SetRTCViewer() {
  viewer_->SetLogPath(GV_Viewer().GV_LogsFolder);
  viewer_->SetLogActive(true);
  viewer_->SetDebugOn(GV_Viewer().GV_DebugMode);
  // Attempts 1 to 3 each send an answer line to the main program. From attempt 4 on the call's
  // reconnection is reset and the status goes to AutoConnectionFailed.
  viewer_->OnReconnection = [this](TMRTCWinViewer* Sender, int Attempt) {
    if (!Sender) return;
    if (Attempt <= 3) {
      pipe_->TryToSendToClient(TPipeServer::AnswerLine(GV_Viewer().GV_IdHost));
      return;
    }
    GF_Log(QStringLiteral("[TFMain.OnViewerReconnection] Impossibile riconnettersi con ") + Sender->GetID());
    if (deskControl_) deskControl_->ResetCalltoReconnect(Sender->GetID(), false);
    Sender->SetStatus(ViewerStatus::AutoConnectionFailed);
  };
}
// Second stage of the start, after the constructor. The toolbar and the info panel are set up even
// without an engine. With one, the client is activated, the handlers and log settings are put in
// place before the control connects, and the queued signalling is played back last.
void TDesktopView::InitializeWindow() {
  followKeyboardGrab();
  try {
    // The scale is set before the scale buttons show which one is in force.
    viewer_->SetLock1To1MAX(OpensAtOriginalSize(GV_Viewer().GV_Device, GV_ViewerSession().fitToWindowAtConnection));
    toolbar_->InitializeUpdateForm();
    infoPanel_->SetupQualityChoice();
    viewer_->SetRecordingPath(GV_ViewerSession().recordingPath);
    if (!kovrClient_) return;
    GF_Log(QStringLiteral("[TFMain.InitializeWindow] KovrClient.active "));
    kovrClient_->AudioCallEnabled = false;
    kovrClient_->VideoCallEnabled = true;
    kovrClient_->SetActive(true);
    // The engine's event carries one more byte count than the window uses; it is left unnamed and
    // not passed on.
    KovrFileTransfer->OnTrasnferFileHostEvent =
        [this](const QString& idFile, const QString& idHost, int64_t fileSize, const QString& FileName,
               const QString& DestPath, TTRansferType TransferType, TMRTCFileTrasnferStatus FileStatus, int64_t,
               int64_t TotalBytesSendedOfFile, TFT_Event Event, bool OnClipboard, bool DragAndDropFile) {
          ViewerTrasnferFileHostEvent(idFile, idHost, fileSize, FileName, DestPath, TransferType, FileStatus,
                                      TotalBytesSendedOfFile, Event, OnClipboard, DragAndDropFile);
        };
    deskControl_->SetID(GV_Viewer().GV_MyID);
    deskControl_->SetLogPath(GV_Viewer().GV_LogsFolder);
    deskControl_->SetLogActive(true);
    deskControl_->SetDebugOn(GV_Viewer().GV_DebugMode);
    deskControl_->Connect();
    // Recording needs the recorder library the main program puts beside its data; without it
    // the session runs and only the recording buttons fail (logged).
    const QString recorderLibrary = GV_Viewer().GV_VideoRecorderLibrary;
    // Tests for the library file itself, while the control is given the folder of the program
    // data.
    if (QFileInfo::exists(recorderLibrary)) {
      GF_Log(QStringLiteral("[TFMain.InitializeWindow] SetVideoRecorderDLLPath "));
      deskControl_->SetVideoRecorderDLLPath(GV_Viewer().GV_ProgramDataFolder);
    } else {
      GF_Log(QStringLiteral("[TFMain.InitializeWindow] ") + recorderLibrary + QStringLiteral(" not found "));
    }
    viewer_->SetAutoStartRecording(GV_ViewerSession().autoRecordingSession);
    // Has to be set before the loop below, or DoOnPeerMessage would put each line back into the
    // queue.
    engineReady_ = true;
    // The queue is emptied into a local list first, so the loop does not walk a list that the
    // calls inside it could change.
    const QList<QByteArray> early = std::exchange(earlyPeerMessages_, {});
    for (const QByteArray& line : early) DoOnPeerMessage(line);
  } catch (const std::exception& e) {
    logEx("TFMain.InitializeWindow", e);
  }
}
bool TDesktopView::SecureSendPackToPeer(TPackType SendType, const QString& msg_txt, const QByteArray& msg_data,
                                        int MSTimeOut) {
  // Without an engine nothing is sent and the caller gets false.
  if (!deskControl_) return false;
  kovr_handle noChannel = 0;
  return deskControl_->SecureSendPackToPeer(GV_Viewer().GV_IdHost, SendType, msg_txt, noChannel, false, msg_data,
                                            MSTimeOut);
}

bool TDesktopView::SecureSendClipboardToPeer(const QByteArray& data, int MSTimeOut) {
  return deskControl_ && deskControl_->SecureSendClipboardToPeer(GV_Viewer().GV_IdHost, data, MSTimeOut);
}

void TDesktopView::StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                          const QString& DestPath, const QString& DeviceType,
                                                          bool OnFileTransfer, bool Clipboard) {
  if (KovrFileTransfer)
    KovrFileTransfer->StartThreadPrepareToRequestRemoteFiles(FilesList, idHost, DestPath, DeviceType, OnFileTransfer,
                                                          Clipboard);
}

// Monitors, resolutions, video quality and what the viewer knows of the host, in a row under
// the title.
void TDesktopView::wireInfoPanel() {
  // The hooks read the globals at each call, so a device type or host id that is set later is
  // still seen. The control hook needs toolbar_, so this runs after the toolbar is made.
  TViewerInfoPanel::THooks h;
  h.viewer = [this] { return viewer_.get(); };
  h.deviceType = [] { return GV_Viewer().GV_Device; };
  h.sessionQuality = [] { return GV_ViewerSession().GV_VideoQuality; };
  h.remoteId = [] { return GV_Viewer().GV_IdHost; };
  h.control = [this](const QString& name) { return toolbar_->Control(name); };
  h.ask = [this](const QString& title, const QString& text) { return AskUser && AskUser(title, text); };
  infoPanel_ = new TViewerInfoPanel(this, std::move(h));
  // Place 0 is the title, so inserting at 1 puts the panel directly under it and moves the
  // connection bar to 2 and the remote screen to 3.
  if (auto* column = qobject_cast<QVBoxLayout*>(layout())) column->insertWidget(1, infoPanel_->Container());
  viewer_->OnReceiveMonitorsInfo = [this](TMRTCWinViewer*, int count, int active) {
    infoPanel_->RTCViewerReceiveMonitorsInfo(count, active);
  };
  viewer_->OnReceiveMonitorResolution = [this](TMRTCWinViewer*, const TMRTCScreenResolutions& list) {
    infoPanel_->RTCViewerReceiveMonitorResolution(list);
  };
  viewer_->OnChangeMonitorResolution = [this](TMRTCWinViewer*, int width, int height) {
    infoPanel_->RTCViewerChangeMonitorResolution(width, height);
  };
}

// The shared clipboard, files dropped on the remote screen and documents the host prints here.
void TDesktopView::wireClipboardDropsAndPrinting() {
  // The helpers are made even without an engine; the handlers for what the host sends are attached
  // further down, when there is one.
  TViewerClipboard::THooks clip;
  clip.viewer = [this] { return viewer_.get(); };
  clip.toMainProgram = [this](const QByteArray& line) { pipe_->TryToSendToClient(line); };
  clip.inForeground = [this] { return inForeground_.load(); };
  clipboard_ = std::make_unique<TViewerClipboard>(std::move(clip));
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // Hidden and suspended states are not passed on; the clipboard hears of gaining and losing
    // activation.
    if (state == Qt::ApplicationActive || state == Qt::ApplicationInactive)
      clipboard_->ApplicationActivated(state == Qt::ApplicationActive);
  });

  TViewerDrops::THooks drop;
  drop.viewer = [this] { return viewer_.get(); };
  // Looked up at each call and null without an engine, so the receiver has to test it.
  drop.fileTransfer = [this]() -> IFileTransfer* { return KovrFileTransfer.get(); };
  drop.remoteId = [] { return GV_Viewer().GV_IdHost; };
  drop.deviceType = [] { return GV_Viewer().GV_Device; };
  drop.warning = [this](const QString& title, const QString& text) {
    if (NotifyUser) NotifyUser(title, text);
  };
  drops_ = new TViewerDrops(std::move(drop), this);
  drops_->WatchDropsOn(viewer_->Panel());
  viewer_->OnMouseTrap = [this](const QString& path) { drops_->OnMouseTrapReceived(path); };

  TViewerPrinting::THooks print;
  print.toMainProgram = [this](const QByteArray& line) { pipe_->TryToSendToClient(line); };
  print.tempFolder = [] { return GV_Viewer().GV_TempFolder; };
  print.remoteId = [] { return GV_Viewer().GV_IdHost; };
  printing_ = std::make_unique<TViewerPrinting>(std::move(print));

  if (!deskControl_) return;
  // The engine reports from its own threads; the clipboard belongs to this one.
  deskControl_->OnReceiveClipboard = [this](const TPeerRef& sender, const QString& format, const QString& values) {
    // The values are captured by copy, because the engine's own may be gone by the time the queued
    // call runs.
    runOnGuiThreadQueued(this, [this, sender, format, values] {
      clipboard_->KOVRDeskControlReceiveClipboard(sender, format, values);
    });
  };
  // Unlike the clipboard handler this is not queued: the printing code runs on whichever thread
  // the engine reports from and must not touch widgets directly.
  deskControl_->OnReceiveFileToPrint = [this](const QString&, const QString& idFile, const QString& title,
                                              TFileToPrintStatus status, const QByteArray& file) {
    printing_->KOVRDeskControlReceiveFileToPrint(idFile, title, status, file);
  };
  deskControl_->OnSendingfileToPrint = [this](const QString&, const QString& idFile, TFileToPrintStatus status,
                                              int progress, int toSend, int sending) {
    printing_->KOVRDeskControlSendingfileToPrint(idFile, status, progress, toSend, sending);
  };
  if (KovrFileTransfer)
    KovrFileTransfer->OnStopReceiveClipboardFiles = [this] {
      // Handed over to the user-interface thread like the clipboard data.
      runOnGuiThreadQueued(this, [this] { pipe_->SendStopToReceiveCliboard(); });
    };
}

void TDesktopView::ShowMainForm() {
  GF_Log(QStringLiteral("[TFMain.ShowMainForm]"));
  show();
  GF_Log(QStringLiteral("[TFMain.SendMakeMeForeground]"));
  SendMakeMeForeground();
}

// The window does not raise itself; it sends its handle to the main program. True means that no
// exception was thrown, not that the window has come forward.
bool TDesktopView::SendMakeMeForeground() {
  try {
    pipe_->TryToSendToClient(TPipeServer::WakeUpMeLine(GetWindowHandle()));
    return true;
  } catch (const std::exception& e) {
    logEx("TFMain.SendMakeMeForeground", e);
    return false;
  }
}

// May be called from any thread. Another thread waits here until the user-interface thread has
// done the work, so the caller must not hold anything that thread is waiting for.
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
    // Back to the state it was minimised from: a full-screen view comes back full screen.
    setWindowState(windowState() & ~Qt::WindowMinimized);
  }
  GF_Log(QStringLiteral("[TFMain.BringAppToFront] MakeMeForegroundWindow"));
  // Comes last, once the window is neither hidden nor minimised.
  pipe_->MakeMeForegroundWindow(GetWindowHandle());
}

void TDesktopView::SetMainAppInForegroud() { pipe_->SendGoInForeground(); }

// With a computer name the title is the name followed by the grouped id in brackets; without one
// the id stands alone. To be called again when the name or the id changes.
void TDesktopView::SetApplicationTitle() {
  const QString id = FormatRemoteIdInThrees(GV_Viewer().GV_IdHost);
  const QString name = viewer_->HostPC().getPCName();
  const QString title = name.isEmpty() ? id : name + QStringLiteral(" (") + id + u')';
  title_->setText(title);
  QApplication::setApplicationDisplayName(title);
  setWindowTitle(title);
  infoPanel_->UpdateHostInterface();
}

// Waits for the reply, up to kReplyMs, and pipe messages are handled meanwhile. Callers must be
// ready for other calls into the window during the wait.
void TDesktopView::NotifyControlDisconnectToHost(const QString& session_id, qint64 effective_time) {
  pipe_->SendAwaited(TPipeServer::DisconnectToHostLine(GV_Viewer().GV_IdHost, effective_time, session_id),
                     TPipeServer::kReplyMs, false);
}

bool TDesktopView::AddNoteToSession(const QString& id_Session, const QString& note) {
  // A negative id means the main program has no pipe to answer on, so it fails at once without
  // waiting out the timeout.
  if (pipe_->FatherPipeID() < 0) return false;
  pipe_->SendAwaited(TPipeServer::AddNoteLine(GV_Viewer().GV_IdHost, id_Session, note), TPipeServer::kNoteReplyMs,
                     true);
  GF_Log(QStringLiteral("[TFmain.AddNoteToSession] get responce "));
  // The reply itself sets this; it is read after the wait is over.
  return pipe_->NoteAdded();
}

void TDesktopView::DisablePromptFotNoteAtTheEndOfsession() { pipe_->TryToSendToClient(TPipeServer::DisableNoteLine()); }

// Called by the closing of a session and again by the destructor, so it has to bear a second call.
// The threads are stopped here but the objects are kept.
void TDesktopView::TerminateAllThreads() {
  // Just told to stop here; the wait for it happens when the destructor resets the pointer.
  if (closeApp_) closeApp_->Kill();
  if (capsThread_) {
    capsThread_->KillThread();
    // Waited for, because the thread's callback reads a member of this window.
    capsThread_->waitFor();
  }
  stopHistoryThread();
  if (addressBook_) addressBook_->Stop();
}

// Ends the session and the program. notify asks the user first, toRevertConnection requests a
// connection the other way round, and ForceNotes offers the note without the question. The
// window's close button passes true, false, false; the toolbar's switch passes false, true, true.
void TDesktopView::CloseConnectionAndApp(bool notify, bool toRevertConnection, bool ForceNotes) {
  // The awaited requests below pump the pipe, so a DISEXT or a second click can come in while
  // this close waits: the session ends once.
  if (closing_) {
    GF_Log(QStringLiteral("[TFMain.CloseButton_DWClick] already closing"));
    return;
  }
  // Set before the question, since further events can arrive while the box is open. A No clears it
  // so that a later close can work.
  closing_ = true;
  if (notify && MU_AskYesNo(QStringLiteral("Close connection"), QStringLiteral("Close the remote connection ?")) != mrOk) {
    closing_ = false;
    return;
  }
  try {
    // Id, status and time are read now, before the steps below can change them.
    const QString sessionId = viewer_->SessionId();
    const ViewerStatus status = viewer_->Status();
    // Without a session id there was no session, and its time is reported as 0.
    const qint64 effectiveTime = sessionId.isEmpty() ? 0 : viewer_->EffetciveConnectionTime();
    // The main program hears of the end before the note dialog, so time spent writing a note is
    // not counted.
    NotifyControlDisconnectToHost(sessionId, effectiveTime);
    TerminateAllThreads();
    // The note is offered when the user has it switched on, a session really existed, and the
    // close was asked for or the note is forced. Otherwise there is a short pause in its place.
    if (GV_ViewerSession().GV_PromptForNote && !sessionId.isEmpty() && (notify || ForceNotes)) {
      try {
        // Override cursors stack, so each set needs its restore. With a note the order is set,
        // restore for the result box, set, restore; without one it is a single pair.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QString hostFmt = viewer_->HostPC().getPCName() + QStringLiteral(" (") +
                                FormatRemoteIdInThrees(GV_Viewer().GV_IdHost) + u')';
        QString note;
        bool disable = false;
        {
          // The dialog lives in its own block: its results are copied out and it is gone before
          // the wait for the main program's reply begins.
          TForm_SessionNote dialog(this, this, sessionId, hostFmt);
          dialog.exec();
          note = dialog.note;
          disable = dialog.disbaleNote;
        }
        if (disable) DisablePromptFotNoteAtTheEndOfsession();
        if (!note.isEmpty()) {
          GF_Log(QStringLiteral("[TFMain.CloseButton_DWClick] AddNoteToSession "));
          QApplication::restoreOverrideCursor();
          if (AddNoteToSession(sessionId, note))
            MU_ShowInformation(QStringLiteral("Success"), QStringLiteral("The note has been added successfully!"));
          else
            MU_ShowWarning(QStringLiteral("Alert"), QStringLiteral("An error occurred while inserting a note"));
          QApplication::setOverrideCursor(Qt::WaitCursor);
        }
      } catch (const std::exception& e) {
        // A failure around the note is logged and the session still ends.
        GF_Log(QStringLiteral("[TFMain.CloseButton_DWClick] GV_PromptForNote EX ") + QString::fromLocal8Bit(e.what()),
               true);
      }
      QApplication::restoreOverrideCursor();
    } else {
      QThread::msleep(kNoNoteCloseMs);
    }
    hide();
    SetMainAppInForegroud();
    // The states in which there is a link to take down, judged by the status at the start of the
    // close. In any other state the viewer's status is left alone and the control is told that the
    // call was not live.
    const bool live = status == ViewerStatus::Connecting || status == ViewerStatus::Connected ||
                      status == ViewerStatus::Freezed || status == ViewerStatus::RDPMinimized ||
                      status == ViewerStatus::TryToReconnect || status == ViewerStatus::ChangingScreen;
    if (live) viewer_->SetStatus(ViewerStatus::Disconnecting);
    if (deskControl_ && !GV_Viewer().GV_IdHost.isEmpty()) deskControl_->CloseViewerCall(GV_Viewer().GV_IdHost, live);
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
    // Whatever fails while ending, the process still exits.
    GF_Log(QStringLiteral("[TFMain.CloseButton_DWClick] Force exit "), true);
    endProcess(0);
  }
}

// Takes the keyboard or arranges another try. The first refusal is logged and sets the count to
// 100; each timeout that is refused again takes one off and restarts the timer. The hundredth
// brings it to 0 and the timer is not started again. A later call from outside then begins a new
// run.
void TDesktopView::InstallKeyboardHook() {
  if (!keyboardGrab_) return;
  // Remembered so that a repeated call with the keyboard already held logs nothing.
  const bool before = keyboardGrab_->held();
  QString error;
  if (!keyboardGrab_->grab(GetWindowHandle(), &error)) {
    // A running timer means a try is already due; calls in between do not use up the count.
    if (!grabRetry_->isActive()) {
      if (grabRetriesLeft_ == 0) {
        GF_Log(QStringLiteral("[TFMain.InstallKeyboardHook] ") + error);
        // Where grabbing is not available at all the count stays 0 and no timer starts.
        if (TX11KeyboardGrab::available()) grabRetriesLeft_ = kGrabRetries;
      } else {
        --grabRetriesLeft_;
      }
      if (grabRetriesLeft_ > 0) grabRetry_->start();
    }
    return;
  }
  grabRetry_->stop();
  grabRetriesLeft_ = 0;
  if (!before) GF_Log(QStringLiteral("[TFMain.InstallKeyboardHook] keyboard held"));
}

// Also cancels a waiting retry when nothing is held. Clearing the count makes the next refusal
// start a full run and be logged.
void TDesktopView::RemoveKeyboardHook() {
  if (grabRetry_) grabRetry_->stop();
  grabRetriesLeft_ = 0;
  if (!keyboardGrab_ || !keyboardGrab_->held()) return;
  keyboardGrab_->release();
  GF_Log(QStringLiteral("[TFMain.RemoveKeyboardHook] keyboard released"));
}

bool TDesktopView::KeyboardHeld() const { return keyboardGrab_ && keyboardGrab_->held(); }

// The one place that decides whether the keyboard should be held: the window must be visible,
// active and not minimised, with no popup open. Both outcomes may be repeated without harm, so any
// event that could change the answer just calls this.
void TDesktopView::followKeyboardGrab() {
  const bool wanted = isVisible() && isActiveWindow() && !windowState().testFlag(Qt::WindowMinimized) &&
                      !QApplication::activePopupWidget();
  if (wanted) InstallKeyboardHook();
  else RemoveKeyboardHook();
}

void TDesktopView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Released directly, without relying on an activation change to follow; a hidden window must not
  // keep the keyboard.
  RemoveKeyboardHook();
}

// A click on the remote screen folds the toolbar away; the click still goes to the host.
bool TDesktopView::eventFilter(QObject* watched, QEvent* event) {
  // The filter sits on the whole application and sees all its events, so the cheap type test comes
  // first. The check is queued so that it runs after the popup has finished hiding.
  if (event->type() == QEvent::Hide && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow() && widget->windowType() == Qt::Popup)
      QMetaObject::invokeMethod(this, [this] { followKeyboardGrab(); }, Qt::QueuedConnection);
  }
  // The filter is on the panel as well as on the application, so one press can come here twice;
  // RTCViewerClick has to bear that.
  if (toolbar_ && viewer_ && watched == viewer_->Panel() && event->type() == QEvent::MouseButtonPress)
    toolbar_->RTCViewerClick();
  return QWidget::eventFilter(watched, event);
}

void TDesktopView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The constructor sets the geometry before the toolbar exists, so a resize may find none.
  if (toolbar_) toolbar_->FormResize();
  if (notice_ && notice_->isVisible()) placeNotice();
}

// The label and its timer are made on first use and then reused. A new text replaces the one
// showing and restarts the timer, so the latest notice gets its full time.
void TDesktopView::ShowPassingNotice(const QString& text) {
  if (!notice_) {
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("PassingNotice"));
    // Plain text, so a path or reason containing markup characters is shown as it is.
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setMargin(8);
    notice_->setStyleSheet(QStringLiteral("background: rgba(40, 40, 40, 220); color: white; border-radius: 4px;"));
    // It lies over the remote screen: clicks go through to it.
    notice_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    connect(noticeTimer_, &QTimer::timeout, notice_, &QWidget::hide);
  }
  GF_Log(QStringLiteral("[TDesktopView.ShowPassingNotice] ") + text);
  notice_->setText(text);
  placeNotice();
  notice_->show();
  // Lifted above the remote screen, which is a sibling widget and could cover it.
  notice_->raise();
  noticeTimer_->start(kPassingNoticeMs);
}

// Centres the notice 40 pixels above the bottom edge. In a window of 1280 by 720 it is 600 wide at
// x 340, and a height of 50 puts it at y 630. In a window 120 wide the 80 left over are raised to
// the minimum of 100.
void TDesktopView::placeNotice() {
  const int w = qMin(width() - 40, 600);
  // The width is fixed first, so that adjustSize works out the height of the wrapped text.
  notice_->setFixedWidth(qMax(w, 100));
  notice_->adjustSize();
  notice_->move((width() - notice_->width()) / 2, height() - notice_->height() - 40);
}

// The viewer stops drawing while nobody can see it and picks up again when restored.
void TDesktopView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    // Read by the keyboard-state thread and by the clipboard helper.
    inForeground_ = isActiveWindow();
    followKeyboardGrab();
  }
  if (event->type() != QEvent::WindowStateChange) return;
  followKeyboardGrab();
  const bool minimized = windowState().testFlag(Qt::WindowMinimized);
  if (toolbar_ && !minimized) toolbar_->FollowWindowState();
  // Maximising and full screen arrive as state changes too; the viewer is switched just when the
  // minimised state really changes.
  if (minimized == windowMinimized_) return;
  windowMinimized_ = minimized;
  if (minimized) GF_Log(QStringLiteral("[TFMain.WMWindowPosChanging] window is minimized "));
  if (viewer_) viewer_->SetActive(!minimized);
}

void TDesktopView::closeEvent(QCloseEvent* event) {
  // The user's close (the window's close button) ends the session as the session's own end
  // does: asked first, the host told, the threads stopped. Without this the window went away
  // and left the host waiting for a controller that was gone. The end closes the window
  // again, and a close the program makes itself goes through as it is.
  if (event->spontaneous() && !closing_) {
    // Ignoring the event keeps the window open while the user is asked.
    event->ignore();
    // Queued so that the question and the awaited requests do not run inside the close event.
    QMetaObject::invokeMethod(this, [this] { CloseConnectionAndApp(true, false, false); }, Qt::QueuedConnection);
    return;
  }
  RemoveKeyboardHook();
  try {
    // The pipe may be missing if the window closes early.
    if (pipe_) pipe_->SetListening(false);
  } catch (const std::exception& e) {
    logEx("TFMain.FormClose", e);
  }
  event->accept();
}

// Refuses in a fixed order, each with its own notice: a host that allows viewing alone, then one
// that has file transfer switched off, then a device other than "PC" or "MAC". Past these the
// transfer window is shown.
void TDesktopView::butFVFileTrasferClick() {
  const TViewerGlobals& g = GV_Viewer();
  if (viewer_->OnlyViewing()) {
    if (NotifyUser)
      NotifyUser(LF_TradStr(QStringLiteral("Warning")),
                 LF_TradStr(QStringLiteral("The remote computer has explicitly disabled the mouse and keyboard "
                                           "control, therefore file transfer is disabled too")));
    return;
  }
  if (!viewer_->FileSharing()) {
    if (NotifyUser)
      NotifyUser(LF_TradStr(QStringLiteral("Warning")),
                 LF_TradStr(QStringLiteral("The remote computer has explicitly disabled file transfer")));
    return;
  }
  if (g.GV_Device != QLatin1String("PC") && g.GV_Device != QLatin1String("MAC")) {
    GF_Log(QStringLiteral("[TFMain.butFVFileTrasferClick] Device not allowed to open browser ") + g.GV_Device);
    // The notice says iOS for "IOS" and Android for any other word, not just "ADR".
    if (NotifyUser)
      NotifyUser(LF_TradStr(QStringLiteral("Notice")),
                 LF_TradStrParams(QStringLiteral("File transfer between Windows and @1 will be available in the next "
                                                 "version. For more information please send an email to @2 or "
                                                 "visit @3 "),
                                  {g.GV_Device == QLatin1String("IOS") ? QStringLiteral("iOS")
                                                                       : QStringLiteral("Android"),
                                   QString::fromLatin1(TDesktopToolbar::kSupportMail),
                                   QString::fromLatin1(TDesktopToolbar::kSupportSite)}));
    return;
  }
  // Made on the first click and reused afterwards. A failed creation is logged and leaves the
  // pointer null, so the next click tries again.
  if (!fileTrasferForm_) CreateFileViewer();
  if (!fileTrasferForm_) return;
  fileTrasferForm_->show();
  fileTrasferForm_->raise();
  toolbar_->FullViewMenuButtonClick();
}

void TDesktopView::CreateFileViewer() {
  try {
    TFileTrasferForm::THooks hooks;
    // The window's boxes stand over the window itself, which may cover the viewer.
    hooks.ask = [this](const QString& title, const QString& text, int autoCloseMs) {
      // The form is looked up when the box opens, because it does not exist yet while the hooks
      // are being filled in.
      return GF_AskYesNo(fileTrasferForm_.get(), title, text, autoCloseMs);
    };
    hooks.warn = [this](const QString& title, const QString& text) {
      MU_ScopedOwner over(fileTrasferForm_.get());
      MU_ShowWarning(title, text);
    };
    // The last folders of this host live with the session's history row.
    hooks.getRemoteLastDirectory = [this] { return GetRemoteBrowserLastDirectiory(); };
    hooks.updateLocalLastDirectory = [this](const QString& dir) { UpdateBrowserLastDirectiory(dir); };
    hooks.updateRemoteLastDirectory = [this](const QString& dir) { UpdateRemoteBrowserLastDirectiory(dir); };
    fileTrasferForm_ = std::make_unique<TFileTrasferForm>(this, deskControl_.get(), viewer_.get(), std::move(hooks));
    fileTrasferForm_->InitializeComponents();
  } catch (const std::exception& e) {
    logEx("TFMain.CreateFileViewer", e);
  }
}

// Logs a transfer step and passes it to the main program as one line.
void TDesktopView::ViewerTrasnferFileHostEvent(const QString& idFile, const QString& idHost, qint64 fileSize,
                                               const QString& FileName, const QString& DestPath,
                                               TTRansferType TransferType, TMRTCFileTrasnferStatus FileStatus,
                                               qint64 TotalBytesSendedOfFile, TFT_Event Event, bool OnClipboard,
                                               bool DragAndDropFile) {
  // Both tables are indexed by the enum's number, so they must keep the enums' order: status 1 is
  // logged as COMPLETED. A number outside the table gives an empty word in the log and no read
  // past its end.
  static const char* const kStatus[] = {"TRANSFERING", "COMPLETED", "VERIFING", "ERROR", "CANCELLED", "FILEINUSE"};
  static const char* const kEvent[] = {"TFT_Add", "TFT_Progress", "TFT_Complete"};
  const int s = int(FileStatus), e = int(Event);
  const QString statusWord = QString::fromLatin1(s >= 0 && s <= 5 ? kStatus[s] : "");
  GF_Log(QStringLiteral("[TFMain.ViewerTrasnferFileHostEvent] ") + statusWord + u' ' +
         QString::fromLatin1(e >= 0 && e <= 2 ? kEvent[e] : ""));
  // Without a connected main program there is nobody to tell, and the step is dropped after
  // logging.
  if (!pipe_ || pipe_->FatherPipeID() < 0) {
    GF_Log(QStringLiteral("[TFMain.ViewerTrasnferFileHostEvent]  GV_FatherPipeID 0 "));
    return;
  }
  if (Event != TFT_Add)
    GF_Log(QStringLiteral("[TFMain.ViewerTrasnferFileHostEvent] GF_SendInfoFileToViewer ") + statusWord + u' ' +
           idFile + (Event == TFT_Progress ? QStringLiteral(" 0") : QString()));
  const QByteArray line = GF_TransferStepLine(idFile, idHost, fileSize, FileName, DestPath, TransferType, FileStatus,
                                              TotalBytesSendedOfFile, Event, OnClipboard, DragAndDropFile);
  // An empty result means that this step has nothing to report.
  if (!line.isEmpty()) pipe_->TryToSendToClient(line);
}
