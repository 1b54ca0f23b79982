// The main window's creation, its first and every show, bringing it to the front, the own ID
// and password, the state label, and the modal-flow guard.

#include "mainwindow/primary_form.h"
#include "mainwindow/service_pipe_client.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QStandardItemModel>
#include <QElapsedTimer>
#include <algorithm>
#include <limits>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <cstdlib>

#include "cloud/cloud_globals.h"
#include "connection/gateway_link.h"
#include "foundation/bitmap_helpers.h"
#include "foundation/clock.h"
#include "foundation/account_helpers.h"
#include "foundation/command_line.h"
#include "foundation/launchers.h"
#include "foundation/db_user.h"
#include "foundation/endpoints.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/rebranding.h"
#include "foundation/restart.h"
#include "foundation/startup_helpers.h"
#include "foundation/startup_init.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "ipc/companion_commands.h"
#include "ipc/hand_over.h"
#include "ipc/pipe_server.h"
#include "ipc/pipe_viewer.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/fade_message.h"
#include "mainwindow/shadow_form.h"
#include "mainwindow/toggle_switch.h"
#include "mainwindow/window_worker.h"
#include "mainwindow/working_thread_bar.h"
#include "platform/os/platform_os.h"

namespace {

std::mutex unlockLock;  // guards the two markers below
QString unlockedConfigPassword;
QString unlockedAddressBookPassword;

constexpr const char* kVideoRecorderLibrary = "libKOVRVideoRec.so";

}  // namespace

QString GV_UnlockedConfigPassword() {
  // The copy is made while the lock is held, so the caller owns its own string and another thread
  // may replace the marker right afterwards.
  std::lock_guard<std::mutex> lock(unlockLock);
  return unlockedConfigPassword;
}
void GV_SetUnlockedConfigPassword(const QString& stored) {
  std::lock_guard<std::mutex> lock(unlockLock);
  unlockedConfigPassword = stored;
}
QString GV_UnlockedAddressBookPassword() {
  std::lock_guard<std::mutex> lock(unlockLock);
  return unlockedAddressBookPassword;
}
void GV_SetUnlockedAddressBookPassword(const QString& stored) {
  std::lock_guard<std::mutex> lock(unlockLock);
  unlockedAddressBookPassword = stored;
}

// Checks the supplied parts, moves them into the window, fills the optional hooks with defaults,
// builds the pages and then runs FormCreate. FormCreate comes last because it uses the widgets,
// the session parts and the hooks without testing them first.
TPrimaryForm::TPrimaryForm(TPrimaryFormEnvironment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)) {
  // Without these a host would take sessions it cannot serve: refused before anything starts.
  QStringList missing;
  if (!env_.session) missing << QStringLiteral("session component");
  if (!env_.fileTransfer) missing << QStringLiteral("file transfer");
  if (!env_.sessionEvents) missing << QStringLiteral("logon-session events");
  if (!env_.sendClipboardTextToPeers || !env_.sendClipboardFilesToPeers)
    missing << QStringLiteral("clipboard send to the peers");
  if (!env_.sendFileToControlPrinter) missing << QStringLiteral("printer send to the controller");
  if (!env_.closeControllerConnection) missing << QStringLiteral("controller close");
  if (!env_.rtcClient) missing << QStringLiteral("WebRTC client");
  if (!env_.gateway && !env_.makeGateway) missing << QStringLiteral("gateway link");
  if (!env_.printerMonitor) missing << QStringLiteral("printer-job monitor");
  if (!missing.isEmpty())
    throw EMissingWindowPort("the main window has no " + missing.join(QStringLiteral(", ")).toStdString());
  // From here on the moved members of env_ are empty, so later code must use the window's own
  // members. The gateway factory gets this window while its pages are not built yet, so it must
  // not touch any widget.
  session_ = std::move(env_.session);
  fileTransfer_ = std::move(env_.fileTransfer);
  rtcClient_ = std::move(env_.rtcClient);
  if (env_.gateway)
    gateway_ = std::move(env_.gateway);
  else
    gateway_ = env_.makeGateway(*this);
  // The check above only proves that a link or a factory was given; the factory itself may still
  // return nothing.
  if (!gateway_) throw EMissingWindowPort("the main window has no gateway link");
  _PrinterMonitor = std::move(env_.printerMonitor);
  sessionEvents_ = std::move(env_.sessionEvents);
  // std::_Exit runs no destructors and no exit handlers, so the logs have to be shut down by hand
  // before it. quitProgram below differs: it only asks the event loop to end with the code.
  if (!env_.exitProcess)
    env_.exitProcess = [](int code) {
      GF_ShutdownLogs();
      std::_Exit(code);
    };
  if (!env_.quitProgram) env_.quitProgram = [](int code) { QCoreApplication::exit(code); };
  if (!env_.restartProgram) env_.restartProgram = []() { GF_RestartProgram(); };
  if (!env_.restartToAdministrativeUser)
    env_.restartToAdministrativeUser = [](int& lastError) { return GF_RestartProgramToAdministrativeUser(lastError); };
  if (!env_.sendCloseToApp) env_.sendCloseToApp = [](qint64 pid) { return GF_SendCloseToApp(pid); };
  if (!env_.openUrlInShell) env_.openUrlInShell = [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); };
  if (!env_.webBrowserAvailable) env_.webBrowserAvailable = [] { return MW_WebBrowserAvailable(); };
  if (!env_.openFolder)
    env_.openFolder = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  if (!env_.chooseFolder)
    env_.chooseFolder = [this](const QString& title, const QString& start) {
      return QFileDialog::getExistingDirectory(this, title, start, QFileDialog::ShowDirsOnly);
    };
  // A negative time is raised to 0 first, because converted to an unsigned value it would become
  // an enormous wait.
  if (!env_.sleepMs) env_.sleepMs = [](int ms) { QThread::msleep(ulong(qMax(0, ms))); };

  BuildUi();
  buildBookPages();
  buildAccountParts();
  connectHandlers();
  CreateSpeedMenu();
  scGPComboBox_ConnectionServer->addItems(ServerEntryCaptions());
  // The China, Asia - Oceania and South America gateways are not offered.
  if (auto* model = qobject_cast<QStandardItemModel*>(scGPComboBox_ConnectionServer->model())) {
    // Disabling the items keeps the keyboard and the wheel from selecting them, while hiding the
    // rows below only affects the opened list. The entries stay in the box, so the indexes of the
    // first three do not move.
    for (int i = 3; i < model->rowCount(); ++i) model->item(i)->setEnabled(false);
  }
  if (auto* view = qobject_cast<QListView*>(scGPComboBox_ConnectionServer->view())) {
    for (int i = 3; i < scGPComboBox_ConnectionServer->count(); ++i) view->setRowHidden(i, true);
  }
  // Has to run before FormCreate, which applies the chosen language to the window.
  rememberDesignTexts();
  MU_SetOwnerWindow(this);
  FormCreate();
}

// The threads are stopped and waited for first, while the members they work with still exist. Only
// then are the event sources switched off. The two global references are cleared only when they
// point to this window, so that another window that has registered itself meanwhile keeps its
// place.
TPrimaryForm::~TPrimaryForm() {
  TerminateAllThread();
  workers_.clear();
  sessionEvents_->Unregister();
  if (_PrinterMonitor) _PrinterMonitor->SetActive(false);
  if (GV_PipeServer && GV_PipeServer->PrimaryForm() == this) GV_PipeServer->SetPrimaryForm(nullptr);
  if (MU_OwnerWindow() == this) MU_SetOwnerWindow(nullptr);
}

IUserPrompt& TPrimaryForm::prompt() { return env_.prompt ? *env_.prompt : MU_DialogPrompt(); }

void TPrimaryForm::sleepMs(int ms) { env_.sleepMs(ms); }

// Waits for a condition without freezing the window and returns the elapsed milliseconds, not
// whether the condition was met; the caller has to test that itself. Other handlers run during the
// wait, so the window's state may differ afterwards. The limit is tested once a round: with maxMs
// 1000 and stepMs 50, a round begun at 990 still runs to its end, so the result can exceed 1000.
qint64 TPrimaryForm::waitPumping(int maxMs, const std::function<bool()>& done, int stepMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < maxMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, stepMs);
    // The condition is tested again because the events just handled may have met it; the sleep is
    // then skipped.
    if (!done()) QThread::msleep(ulong(stepMs));
  }
  return clock.elapsed();
}

// Lets one modal flow run at a time, since a nested event loop could otherwise start a second one
// on top of it. Call endModalFlow only after an answer of true, or the mark of the flow still
// running would be removed. The name is kept as a pointer, not copied, so it must outlive the
// flow; a string literal does.
bool TPrimaryForm::startModalFlow(const char* name) {
  if (modalFlow_) {
    GF_Log(QStringLiteral("[TPrimaryForm] ") + QString::fromLatin1(name) + QStringLiteral(" refused while ") +
           QString::fromLatin1(modalFlow_) + QStringLiteral(" runs"));
    return false;
  }
  modalFlow_ = name;
  return true;
}

void TPrimaryForm::endModalFlow() {
  modalFlow_ = nullptr;
  // A close asked for during the flow was held back. It is posted instead of called here, so the
  // code that ends the flow can return before the window closes. With this window as the timer's
  // context, nothing runs if the window is gone by then.
  if (closeFlow_.takeCloseRequestedDuringFlow()) QTimer::singleShot(0, this, [this]() { close(); });
}

// ------------------------------------------------------------------------- creation ---

QSize TPrimaryForm::HistoryCardSize() {
  // The size of one history card's picture (the viewers' thumbnails are made at this size).
  return QSize(200, 113);
}

// Brings the host up in a fixed order: flags and language, other instances, session and
// file-transfer settings, identity, screen facts, custom settings, proxy, threads, and finally the
// gateway. The link comes this late because a peer could call as soon as it is up, and by then the
// session must be configured and the identity loaded.
void TPrimaryForm::FormCreate() {
  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - start "));
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) OnApplicationActivate();
      else OnApplicationDeActivate();
    });
  }

  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - initialize varibles "));
  // The first-show mark and the close state are set before anything below can show the window or
  // ask it to close.
  _firstShow = true;
  closeFlow_.Reset();
  _ImLocked = _disconnecting = _pcRegistered = false;
  _updateStatus = false;
  _initializeDate = true;
  _tempCurrentMA.clear();
  _idControlSelectedinList.clear();
  {
    std::lock_guard<std::mutex> lock(_CS);
    _ControlConnected.clear();
  }

  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - ClearOldLog "));
  ClearOldLog();

  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - LF_ImpostaLingua "));
  LF_ImpostaLingua(this);

  const auto state = GF_State();
  if (state->GV_MultiUser) {
    // In multi-user mode several instances run side by side, so each gives its session number to
    // the WebRTC client and none closes the others.
    rtcClient_->SessionNumber(int(state->GV_SessionId));
  } else {
    GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - closeOtherIstancesBeforeStart "));
    closeOtherIstancesBeforeStart();
    // An exit code of 0 or more means that closing the other instances ended with this program
    // having to leave. Creation stops here, before any thread, printer monitor or gateway link is
    // started, and formCreated_ is not set.
    if (closeFlow_.ClosingExitCode() >= 0) return;
  }

  THostSessionSettings sessionSettings;
  sessionSettings.WinUserName = state->GV_SessionUserName;
  sessionSettings.LogPath = state->GV_ProgramLogPath;
  sessionSettings.LogActive = true;
  sessionSettings.debugOn = GV_DebugMode.load();
  sessionSettings.TempPath = state->GV_RemoteTempPath;
  sessionSettings.TempClipPath = state->GV_RemoteClipPath;
  sessionSettings.DesktopPath = state->GV_DesktopPath;
  // The recorder library is loaded only from the program's own folder.
  const QString recorder = state->GV_ProgramPath + QString::fromLatin1(kVideoRecorderLibrary);
  if (!state->GV_ProgramPath.isEmpty() && QFileInfo::exists(recorder))
    sessionSettings.VideoRecorderDLLPath = state->GV_ProgramPath;
  else
    GF_Log("[TPrimaryForm.FormCreate] SetVideoRecorderDLLPath " + recorder + "  not found ");
  session_->Configure(sessionSettings);

  GF_Log("[TPrimaryForm.FormCreate] - GV_ProgramLogPath " + state->GV_ProgramLogPath);
  fileTransfer_->Configure(state->GV_ProgramLogPath, true, GV_DebugMode.load(), state->GV_RemoteTempPath);

  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - DeleteOldHistoryRercord "));
  GF_SetThumbnailSize(HistoryCardSize().width(), HistoryCardSize().height());

  // Identity: old settings, ID, GUID, address-book flag, access password, "IDMIG", the
  // temporary password and "Device_GUID".
  GF_LoadIdentityAtStartup();
  // The cloud knows its callers by the ID their requests name. A join renames it only when
  // the gateway hands out another ID, so the stored one is named from the start; without it
  // the cloud's grants after a where-is-host would go to nobody and every connection request
  // of a restarted program would be dropped.
  {
    // The identity is read, changed in one field and written back whole, so its other fields keep
    // their values.
    TCloudClientIdentity identity = GF_GetCloudClientIdentity();
    identity.IdRemote = GV_IDRemote();
    GF_SetCloudClientIdentity(identity);
  }
  GF_Log("[TPrimaryForm.FormCreate] - GF_GetIDRemote " + GV_IDRemote());
  GF_Log("[TPrimaryForm.FormCreate] - GF_GetGuidRemote " + GV_GuidRemote());
  // The device GUID proves this computer's ID to the cloud: the log says only whether there is one.
  const bool hasDeviceGuid =
      GV_SystemDB && !GV_SystemDB->GetConfigValueS(QString::fromLatin1(kCfgDeviceGuid)).isEmpty();
  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - GV_Device_GUID ") +
         (hasDeviceGuid ? QStringLiteral("set") : QStringLiteral("none")));

  // Screen facts.
  try {
    // Qt's figures come first so that there are values even when the session component reports no
    // monitors. Its own list then takes precedence: with 1920 x 1080 from Qt and a first display
    // mode of 2560 x 1440 on the primary monitor, screenWidth_ ends as 2560 and screenHeight_ as
    // 1440. A primary monitor without modes keeps Qt's size but still becomes the active and
    // selected one.
    const QScreen* primary = QGuiApplication::primaryScreen();
    screenWidth_ = primary ? primary->geometry().width() : 0;
    screenHeight_ = primary ? primary->geometry().height() : 0;
    monitorCount_ = int(QGuiApplication::screens().size());
    GF_Log("[TPrimaryForm.FormCreate] - SystemMetrics info " + QString::number(screenWidth_) + "x " +
           QString::number(screenHeight_) + " Monitor count:" + QString::number(monitorCount_));
    const QList<CT_Monitor> monitors = session_->MonitorInfo();
    if (!monitors.isEmpty()) monitorCount_ = int(monitors.size());
    for (const CT_Monitor& m : monitors) {
      if (!m.Primary) continue;
      if (!m.DisplayModes.isEmpty()) {
        screenWidth_ = m.DisplayModes.first().Width;
        screenHeight_ = m.DisplayModes.first().Heigth;
      }
      activeMonitor_ = selectedMonitor_ = m.id;
      GF_Log("[TPrimaryForm.FormCreate] - Monitor Info " + QString::number(screenWidth_) + "x " +
             QString::number(screenHeight_) + " Monitor count:" + QString::number(monitorCount_));
    }
  } catch (const std::exception& e) {
    // A failure here is only logged; the values gathered so far stay and the start goes on.
    GF_Log("[TPrimaryForm.FormCreate] GV_num_monitor : " + QString::fromLocal8Bit(e.what()), true);
  }

  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - BEFORE LoadCustomProgramSettings "));
  LoadCustomProgramSettings();
  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - AFTER LoadCustomProgramSettings "));
  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - SetVarPreventSystemSleepDuringConnection "));

  QList<QIcon> trayIcons;
  GF_ConfigureCaptionBarIcon(imgCaptionIcon, trayIcons);
  // When no caption picture was set, the window's own icon fills the gap, so the caption bar does
  // not stay blank.
  if (imgCaptionIcon->pixmap().isNull()) imgCaptionIcon->setPixmap(windowIcon().pixmap(20, 20));
  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - GF_ConfigureCaptionBarIcon "));

  // Before any thread or the link reaches the cloud: none of it may bypass the proxy.
  ApplyStoredProxy();

  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - create and start alla threads"));
  if (env_.createAndStartAllThreads) env_.createAndStartAllThreads();
  // In multi-user mode the service's pipe is connected once at start; the senders connect it
  // themselves otherwise.
  if (state->GV_MultiUser && !CPipeToService_->Connected()) CPipeToService_->Connect();

  session_->SetPassword(GV_HostPassword());

  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - lanch thread ConnectToGateway  "));
  // The handler is set before the monitor is switched on, so a job reported at once already finds
  // it.
  _PrinterMonitor->OnJob = [this](const TPrinterJobEvent& job) { JobPrinterNotification(job); };
  _PrinterMonitor->SetActive(true);

  ApplyRebrandedLayout();

  // Clipboard contents the program writes carry its own MIME type (kWindowClipboardFormat);
  // nothing needs registering for it here.

  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate]  PrimaryForm.ConnectToGateway"));
  // Description and organization from the command line are stored before the link is started, so
  // that they are already in the database when the gateway is contacted. An empty argument leaves
  // the stored value alone.
  if (GV_UserDB) {
    if (!state->GV_CmdLineDescription.isEmpty()) {
      GF_Log("[TPrimaryForm.FormCreate]  Set Description by cmdl " + state->GV_CmdLineDescription);
      GV_UserDB->SetConfigValue(QStringLiteral("ComputerDescr"), state->GV_CmdLineDescription, 0);
    }
    if (!state->GV_CmdLineOrganization.isEmpty()) {
      GF_Log("[TPrimaryForm.FormCreate]  Set Oragnization by cmdl " + state->GV_CmdLineOrganization);
      GV_UserDB->SetConfigValue(QStringLiteral("CompanyNameOrganization"), state->GV_CmdLineOrganization, 0);
    }
  }

  ConnectToGateway();
  if (env_.registerUrlProtocol) env_.registerUrlProtocol();

  // Logon-session events and display changes.
  QString sessionError;
  // A failed registration does not stop the start: the window then runs without logon-session
  // events and the log gives the reason.
  if (sessionEvents_->Register([this](int event) { SessionChanged(event); }, &sessionError))
    GF_Log(QStringLiteral("[CreateWnd] WTSRegisterSessionNotification ok  "));
  else
    GF_Log("[CreateWnd] WTSRegisterSessionNotification err : " + sessionError);
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    QObject::connect(primary, &QScreen::geometryChanged, this,
                     [this](const QRect& g) { DisplayChanged(g.width(), g.height()); });
  }
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // Adding or removing a screen can change which one is primary, so it is asked for anew each
    // time. While the last screen is gone there may be none, and nothing is reported then.
    auto recount = [this]() {
      const QScreen* primary = QGuiApplication::primaryScreen();
      if (primary) DisplayChanged(primary->geometry().width(), primary->geometry().height());
    };
    QObject::connect(app, &QGuiApplication::screenAdded, this, recount);
    QObject::connect(app, &QGuiApplication::screenRemoved, this, recount);
  }

  // Reached only when creation ran to its end; the size noted is the one after the layout and the
  // settings were applied.
  createdWidth_ = width();
  createdHeight_ = height();
  formCreated_ = true;
  GF_Log(QStringLiteral("[TPrimaryForm.FormCreate] - END "));
}

// --------------------------------------------------------------------------- showing ---

void TPrimaryForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimized window is
  // restored. Only a show asked for by the program itself runs FormShow.
  if (!event->spontaneous()) FormShow();
}

// The block under _firstShow sets the start pages, fills the settings fields and starts the wait
// for the pipe bridge, once per window. The strips and the state label are refreshed on every
// later show as well, because they may have gone stale while the window was hidden.
void TPrimaryForm::FormShow() {
  if (_firstShow) {
    GF_ExtractMRDesktopViewer();
    setWindowTitle(QCoreApplication::applicationName().isEmpty() ? GF_GetProductName()
                                                                   : QCoreApplication::applicationName());
    // Elevation is offered only to a user who is not already in the administrators' group.
    scGPButton_Elevate->setVisible(!WF_IsCurrentUserInAdminGroup());
    GF_Log(QStringLiteral("[TPrimaryForm.FormShow] first show"));
    _firstShow = false;

    PGV_Main->setCurrentWidget(Page_Home);
    prevPage_ = Page_Home;
    scGPPageViewer_Login->setCurrentWidget(scGPPageViewerPage_Anonymous);
    scGPPageViewer_Connection->setCurrentWidget(scGPPageViewerPage_ConnectTo);
    scGPCharGlyphButton_ControlloRemoto->setChecked(true);
    scGPPageViewer_BodyOpzioni->setCurrentIndex(0);

    ShowAppTitle();
    ShowOwnIdAndPassword();
    CreateLangMenu();
    SetAllSettingsFields(QStringLiteral("FormShow"));
    ReadServiceState();

    if (GF_State()->GV_bIsRebranded) {
      scGPToggleSwitch_StartService->setEnabled(GF_RebrandingOptionSS());
      GF_Log("[TPrimaryForm.FormShow] dopo path GV_bIsRebranded: " +
                 (GV_UserDB ? GV_UserDB->PathDB() : QString()),
             true);
    }
    if (GV_UserDB) {
      const QDateTime last = GV_UserDB->getLastInOutConnectTime();
      // A date in 1900 or earlier counts as no connection: 30/12/1899 is valid for Qt but is not
      // logged.
      if (last.isValid() && last.date().year() > 1900)
        GF_Log("[TPrimaryForm.FormShow] - LastInOutcominignConnection :" + last.toString(QStringLiteral("dd/MM/yyyy hh:mm")));
    }
    backgroundProcedureA();
  }
  backgroundProcedureB();
  UpdateStateLabel(true);
  GF_Log(QStringLiteral("[TPrimaryForm.FormShow] END "));
}

// Waits on a worker for the pipe bridge to register with the pipe server, then raises the window
// on the user-interface thread. It looks every 200 ms: with a limit of 1000 it looks at 0, 200,
// 400, 600 and 800 and gives up at 1000. The window is raised even when no bridge was found; the
// id in the log is then -1.
void TPrimaryForm::backgroundProcedureA() {
  const int waitMs = env_.pipeBridgeWaitMs;
  QPointer<TPrimaryForm> self(this);
  auto worker = std::make_unique<TWindowWorker>([self, waitMs](TWindowWorker& thread) {
    int id = -1;
    for (int waited = 0; waited < waitMs; waited += 200) {
      if (GV_PID_PipeBridge.load() != 0 && GV_PipeServer) id = GV_PipeServer->GetIdClientType(TCT_CLIPIPE);
      if (id >= 0) break;
      // A false answer means the worker was told to end, so it leaves without queuing anything for
      // a window that is going away.
      if (!thread.Sleep(200)) return;
    }
    GF_Log("[THBringToFront] id " + QString::number(id));
    runOnGuiThreadQueued(self.data(), [self]() {
      if (!self) return;
      // The bridge raises the window a moment after it is asked: once a session is opening, that
      // would put the main window over the viewer.
      if (self->connectionStarted_ || GF_PipeViewerCount() > 0) {
        GF_Log(QStringLiteral("[THBringToFront] a connection has started: the window stays where it is"));
        return;
      }
      GF_Log(QStringLiteral("[THBringToFront] BringAppToFront"));
      self->BringAppToFront();
      // The TLS advice concerns two old Windows systems only.
    });
  });
  worker->start();
  // The window keeps the worker so that TerminateAllThread can reach and wait for it.
  workers_.push_back(std::move(worker));
}

// Asks for a label update at once, and half a second later refreshes the home strips and writes
// the identity block to the log. The delay keeps this work out of the show itself, so the window
// can be drawn first.
void TPrimaryForm::backgroundProcedureB() {
  QPointer<TPrimaryForm> self(this);
  auto worker = std::make_unique<TWindowWorker>([self](TWindowWorker& thread) {
    runOnGuiThreadQueued(self.data(), [self]() {
      // The pointer is tested again inside the queued call, since the window may have gone between
      // queuing and running.
      if (self) self->_updateLabelStatus = true;
    });
    if (!thread.Sleep(500)) return;
    runOnGuiThreadQueued(self.data(), [self]() {
      if (!self) return;
      self->refreshHomeStrips();
      GF_Log(QStringLiteral("[================================]"));
      GF_Log("[Morvane Remote 4] - ID REMOTE : " + GV_IDRemote());
      GF_Log("[Morvane Remote 4] - GUID REMOTE : " + GV_GuidRemote());
      GF_Log(QStringLiteral("[Morvane Remote 4] - Service: ") +
             (GF_IsServiceSwitchPresent() ? QStringLiteral("True") : QStringLiteral("False")));
      GF_Log("[Morvane Remote 4] - Pipe: " + QString::fromLatin1(kResPipeBridge));
      GF_Log("[Morvane Remote 4] - Pipe PID: " + QString::number(GV_PID_PipeBridge.load()));
      GF_Log(QStringLiteral("[================================]"));
    });
  });
  // Workers that have ended are dropped before a new one starts.
  workers_.erase(std::remove_if(workers_.begin(), workers_.end(), [](const auto& w) { return !w->running(); }),
                 workers_.end());
  worker->start();
  workers_.push_back(std::move(worker));
}

// The two callbacks are optional, and a window without them just skips those strips. The visible
// list is rebuilt after them so that it can take in what they changed.
void TPrimaryForm::refreshHomeStrips() {
  if (onRefreshLastHosts) onRefreshLastHosts();
  if (onRefreshAddressBookRelations) onRefreshAddressBookRelations();
  AddControlsToVisibleList();
  populateRebrandedInfosInMainFormaControlPanel();
}

// Shows, restores and raises the window. From another thread the call blocks until that is done,
// so the caller must not hold a lock that the user-interface thread may need meanwhile, or both
// would wait for each other.
void TPrimaryForm::BringAppToFront() {
  if (!isGuiThread()) {
    runOnGuiThreadBlocking(this, [this]() { BringAppToFront(); });
    return;
  }
  // Without this a late request, such as the one queued by backgroundProcedureA, would show a
  // window again that is already closing.
  if (closeFlow_.Closing()) return;
  if (!isVisible()) {
    GF_Log(QStringLiteral("[TPrimaryForm.BringAppToFront] PrimaryForm.Show "));
    show();
  }
  // The window's own mark, kept by changeEvent, is asked along with Qt's state, so either one is
  // enough to restore it.
  if (windowMinimized_ || isMinimized()) {
    GF_Log(QStringLiteral("[TPrimaryForm.BringAppToFront] Application.restore "));
    showNormal();
  }
  GF_Log(QStringLiteral("[TPrimaryForm.BringAppToFront] GF_SendMakeMeForeground"), true);
  // The pipe bridge raises the window for a background process; on X11 asking the window
  // manager ourselves works as well.
  GF_SendMakeMeForeground(GF_MainWindowHandle());
  raise();
  activateWindow();
}

void TPrimaryForm::SetAppInForeground(uint64_t ProcHandle) {
  // Queued, so any thread may call this; it returns before the window is raised.
  runOnGuiThreadQueued(this, [this, ProcHandle]() {
    // Only this program's own window can be raised from here; another program's window is
    // brought forward by the pipe bridge.
    if (ProcHandle == 0 || ProcHandle == GF_MainWindowHandle()) {
      raise();
      activateWindow();
    } else {
      GF_SendMakeMeForeground(ProcHandle);
    }
  });
}

void TPrimaryForm::OnApplicationActivate() {
  // Activating the program can put the main window above its shadow form, so a visible one is
  // lifted again.
  if (shadowForm_ && shadowForm_->isVisible()) shadowForm_->raise();
  applicationActive_ = true;
}

void TPrimaryForm::OnApplicationDeActivate() { applicationActive_ = false; }

void TPrimaryForm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    // Any state that is not minimized clears the mark, so a maximized window is logged as restored
    // too. BringAppToFront reads this mark.
    if (windowState() & Qt::WindowMinimized) {
      GF_Log(QStringLiteral("[TPrimaryForm.WMSize] SIZE_MINIMIZED"));
      windowMinimized_ = true;
    } else {
      GF_Log(QStringLiteral("[TPrimaryForm.WMSize] SIZE_RESTORED"));
      windowMinimized_ = false;
    }
  }
  QWidget::changeEvent(event);
}

// Removes the files directly in the folder that are older than maxAgeDays and returns how many
// were really deleted; a file that cannot be removed is left and not counted. An empty name or
// something that is not a folder gives 0. The empty name must be refused first, since QDir takes
// it for the current directory.
int TPrimaryForm::ClearOldLogIn(const QString& folder, const QDateTime& now, int maxAgeDays) {
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return 0;
  int removed = 0;
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    const QDateTime written = entry.lastModified();
    // A time that cannot be read counts as the zero date: the entry goes.
    const qint64 ageMs = written.isValid() ? written.msecsTo(now) : std::numeric_limits<qint64>::max();
    // The division drops the part of a day: with a limit of 7, a file aged 7 days and 23 hours
    // gives 7 and stays, and at 8 full days it goes. A file dated in the future has a negative age
    // and stays.
    if (ageMs / (24LL * 3600 * 1000) > maxAgeDays) {
      if (QFile::remove(entry.absoluteFilePath())) ++removed;
    }
  }
  return removed;
}

void TPrimaryForm::ClearOldLog() {
  try {
    // Only files: the per-session log folders of the multi-user mode are left to their owners.
    ClearOldLogIn(GF_State()->GV_ProgramLogPath, MorvaneClock::now(), 7);
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.ClearOldLog] EX " + QString::fromLocal8Bit(e.what()), true);
  }
}

void TPrimaryForm::ShowAppTitle() {
  const auto state = GF_State();
  scGPLabelLab_AppTitle->setText(GF_GetProductName() + u' ' + QString::number(state->GV_ProgramVersion[0]) + u'.' +
                                 QString::number(state->GV_ProgramVersion[1]) + u'.' +
                                 QString::number(state->GV_ProgramVersion[2]));
}

// In password mode "A" the password is shown in clear with its refresh button. In other modes a
// mask of fixed length stands in its place, so the label does not even give away how long the
// password is.
void TPrimaryForm::ShowOwnIdAndPassword() {
  if (!isGuiThread()) {
    runOnGuiThreadQueued(this, [this]() { ShowOwnIdAndPassword(); });
    return;
  }
  const QString id = GV_IDRemote();
  Lab_IDRemote->setText(id.isEmpty() ? QString() : FormatRemoteIdInThrees(id));
  if (GV_HostPasswordMode() == QLatin1String("A")) {
    Lab_PasswordRemote->setText(GV_HostPassword());
    scGPCharGlyphButton_RefreshPswd->setVisible(true);
  } else {
    Lab_PasswordRemote->setText(QStringLiteral("*******"));
    scGPCharGlyphButton_RefreshPswd->setVisible(false);
  }
}

// Turns the link's state into text and colour. Other threads may call it; the work is then queued,
// and the state is read when it runs, not when it was asked for.
void TPrimaryForm::UpdateStateLabel(bool Force) {
  if (!isGuiThread()) {
    runOnGuiThreadQueued(this, [this, Force]() { UpdateStateLabel(Force); });
    return;
  }
  const auto state = GF_State();
  // The address is named only when it is neither empty nor the default host. For a host "gw.local"
  // on port 8443 the text becomes "Connected to gw.local: 8443", as @1 takes the host and @2 the
  // port.
  const bool customHost = !state->GV_WebSocketHost.isEmpty() && state->GV_WebSocketHost != NF_DefaultCloudHost();
  const QStringList where{state->GV_WebSocketHost, QString::number(state->GV_WebSocketPort)};
  // The label promises encryption only when the link dials wss: a loopback gateway may be
  // reached over plain ws, and the label must not claim otherwise.
  IGatewaySocket::Settings link;
  link.host = state->GV_WebSocketHost;
  link.port = state->GV_WebSocketPort;
  // The scheme comes from the same function that builds the link's address, so label and link
  // follow one rule.
  const bool secure = TGatewayLink::UrlFor(link).scheme() == QLatin1String("wss");
  QString text;
  QColor colour;
  const CT_TClientState status = gateway_->ClientStatus();
  switch (status) {
    case CT_TClientState::Connected:
      colour = QColor(0x00, 0xFF, 0x00);
      if (secure)
        text = customHost ? LF_TradStrParams(QStringLiteral("Connected to @1: @2 (secure connection)"), where)
                          : LF_TradStr(QStringLiteral("Connected (secure connection)"));
      else
        text = customHost ? LF_TradStrParams(QStringLiteral("Connected to @1: @2"), where)
                          : LF_TradStr(QStringLiteral("Connected"));
      break;
    case CT_TClientState::Disconnected:
      colour = QColor(0xFF, 0x00, 0x00);
      // A proxy that refuses or cannot be reached is said so, not shown as a link on its way.
      text = gateway_->ProxyFailureLabel();
      // The label is refreshed again and again, so a proxy failure is logged only when its text
      // differs from the last one. An empty text resets the memory, and the same failure is logged
      // again if it returns.
      if (!text.isEmpty() && text != shownProxyFailure_) GF_Log("[UpdateStateLabel]: " + text, true);
      shownProxyFailure_ = text;
      if (text.isEmpty())
        text = customHost ? LF_TradStrParams(QStringLiteral("Connection in progress to @1: @2"), where)
                          : LF_TradStr(QStringLiteral("Connection in progress"));
      break;
    case CT_TClientState::NoInternet:
      colour = QColor(0xFF, 0xFF, 0xFF);
      text = LF_TradStr(QStringLiteral("No internet connection"));
      break;
  }
  scGPLabel_ConnectionState->setText(text);
  scGPCharImage_ConnectionStatus->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
  // Joining the gateway can bring another ID, so the shown one is refreshed whenever the link is
  // up, and otherwise only on Force.
  if (Force || status == CT_TClientState::Connected) ShowOwnIdAndPassword();
  _updateLabelStatus = false;
  _updateStatus = false;
}

void TPrimaryForm::TerminateAllThread() {
  if (env_.terminateAllThreads) env_.terminateAllThreads();
  // All workers are told to end before the first is waited for. They wind down together, and the
  // wait lasts about as long as the slowest one, not the sum of them all.
  for (auto& worker : workers_) worker->terminate();
  for (auto& worker : workers_) worker->waitFor();
}

// Creates the window, hands it to run and returns run's result; the window is destroyed on the way
// out, after run has ended. Missing parts give 1 and a text in message, which may be null.
// Exceptions of other kinds pass through to the caller.
int MW_RunPrimaryForm(TPrimaryFormEnvironment environment, const std::function<int(TPrimaryForm& window)>& run,
                      QString* message) {
  if (message) message->clear();
  std::unique_ptr<TPrimaryForm> window;
  try {
    window = std::make_unique<TPrimaryForm>(std::move(environment));
  } catch (const EMissingWindowPort& e) {
    // A window that cannot serve as a host must not join the gateway as one.
    if (message) *message = QStringLiteral("cannot start: ") + QString::fromLocal8Bit(e.what());
    return 1;
  }
  return run(*window);
}
