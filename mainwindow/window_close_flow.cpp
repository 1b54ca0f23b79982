// The main window's close flow: the close query, the other instances replaced at start, and
// the ends of the program from the tray and the service.

#include "mainwindow/window_close_flow.h"

#include <QThread>

#include "connection/console_agent.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/language.h"
#include "foundation/notification_helpers.h"
#include "foundation/own_ini_file.h"
#include "foundation/process_helpers.h"
#include "foundation/rebranding.h"
#include "foundation/service_control.h"
#include "foundation/startup_helpers.h"
#include "foundation/startup_init.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "ipc/pipe_viewer.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/service_pipe_client.h"
#include "platform/os/platform_os.h"

namespace {
// How long the close waits for the console agent's answer.
constexpr int kConsoleAgentCloseWaitMs = 3000;
// The original file name the main program's version record carries.
constexpr const char* kMainProgramOriginalFileName = "MorvaneRemoteIV.exe";
}  // namespace

void TWindowCloseFlow::endProcess(int exitCode) {
  closingExitCode_ = exitCode;
  form_.env_.exitProcess(exitCode);
}

void TWindowCloseFlow::quitProgram(int exitCode) {
  closingExitCode_ = exitCode;
  form_.env_.quitProgram(exitCode);
}

void TWindowCloseFlow::Reset() {
  _waitForCloseApp = false;
  _Simpleclose = false;
  _CloseAllTask = false;
}

bool TWindowCloseFlow::takeCloseRequestedDuringFlow() {
  const bool requested = closeRequestedDuringFlow_;
  closeRequestedDuringFlow_ = false;
  return requested;
}

bool TWindowCloseFlow::FormCloseQuery() {
  // A close asked for while a flow waits for the user or the network would cut that flow
  // off in the middle: it runs when the flow has ended.
  if (form_.modalFlow_) {
    GF_Log("[TPrimaryForm.FormCloseQuery] waits for " + QString::fromLatin1(form_.modalFlow_));
    closeRequestedDuringFlow_ = true;
    return false;
  }
  if (_waitForCloseApp) {
    GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] waiting other tasks "));
    form_.waitPumping(form_.env_.closeWaitForTasksMs, [this]() { return !_waitForCloseApp.load(); });
    if (_waitForCloseApp) {
      endProcess(0);
      return false;
    }
    GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] end other tasks "));
  } else {
    GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] no wait"));
  }

  if (GF_State()->GV_StartedByService && !GV_Closing) {
    form_.hide();
    const auto state = GF_State();
    GF_ShowTrayIconBalloon(GF_GetProductName() + u' ' + state->GV_ProgramVersionText,
                           LF_TradStrParams(QStringLiteral("@1 running as service and minimized"), {GF_GetProductName()}),
                           0, QStringLiteral("bi_none"));
    return false;
  }
  if (_Simpleclose) {
    quitProgram(0);
    return true;
  }

  const bool activeConnections = form_.rtcClient_->CountPeer() > 0 || GF_PipeViewerCount() > 0;
  if (activeConnections) {
    if (form_.prompt().AskYesNo(QStringLiteral("Warning"),
                          QStringLiteral("There are active connections. Close the program anyway?")) != mrOk)
      return false;
    try {
      const auto viewers = GF_PipeViewers();
      if (!viewers.isEmpty()) {
        form_.setCursor(Qt::WaitCursor);
        for (const auto& viewer : viewers) viewer->SendDiscconectAndClose();
        form_.waitPumping(form_.env_.closeWaitForViewersMs, []() { return GF_PipeViewerCount() == 0; });
        form_.unsetCursor();
      }
    } catch (...) {
      // Closing goes on without the viewers' goodbye.
      GF_LogCurrentException("[TPrimaryForm.FormCloseQuery]");
      form_.unsetCursor();
    }
  }

  GV_Closing = true;
  closing_ = true;
  GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] hide all window"));
  GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] hide"));
  form_.hide();
  form_.TerminateAllThread();
  form_.gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toDisconnect);
  form_.ShowWallpaper();

  try {
    if (GF_ConsoleAgentRunning()) {
      if (!WriteIniValue(GF_State()->GV_MrchIniFile, QStringLiteral("CH"), QStringLiteral("CHCO"), QStringLiteral("0"),
                         false))
        GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] - error call to console: mrch.ini not written"), true);
      if (GV_UserDB && GV_UserDB->IsConnected()) GV_UserDB->SetConfigValue(QStringLiteral("CHCO"), QStringLiteral("0"), 0);
      GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] - call to console START"));
      // The call runs on its own thread; the close waits for it only briefly, so that the
      // process does not end under a call still on the wire.
      GF_CallConsoleAgentBeforeExit(kConsoleAgentCloseWaitMs);
      GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] - call to console END"));
    }
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.FormCloseQuery] - error call to console " + QString::fromLocal8Bit(e.what()), true);
  }

  GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] TIF_RemoveTrayIcon"));
  _CloseAllTask = true;
  // The controller dictionary stays until the process ends: engine threads may still read it.
  GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] GF_ClosePipe "));
  GF_ClosePipe();
  form_.sleepMs(100);
  quitProgram(0);
  return true;
}

QStringList TWindowCloseFlow::OtherInstancesOfThisInstallation() {
  const auto state = GF_State();
  // Several installations may share one machine (each with its own data folder); only the
  // instances registered in this installation's pid file are ours to replace. Looking at
  // those few processes alone also spares the start a read of every program that runs on
  // the machine, which takes seconds on a busy one.
  const QStringList registered =
      TOwnIniFile(state->GV_ProgramDataPath + QString::fromLatin1(kPidIniFileName))
          .ReadSectionValues(QString::fromLatin1(kPidIniSection));
  QStringList ours;
  for (const QString& line : registered) {
    const QString pid = line.section(u'=', 1).trimmed();
    bool ok = false;
    const qint64 processId = pid.toLongLong(&ok);
    if (!ok || processId <= 0 || processId == int64_t(state->GV_ProcessId) || ours.contains(pid)) continue;
    PlatformProcessInfo info;
    if (!PlatformOS().processInfo(processId, &info) || info.zombie) continue;
    if (PF_GetEXEOriginalFileName(int(processId)).compare(QLatin1String(kMainProgramOriginalFileName),
                                                          Qt::CaseInsensitive) != 0)
      continue;
    ours << pid;
  }
  return ours;
}

void TWindowCloseFlow::closeOtherIstancesBeforeStart() {
  try {
    const QStringList pids = OtherInstancesOfThisInstallation();
    if (pids.isEmpty()) return;
    const auto state = GF_State();
    // Nobody could answer the question: a start by the service (the service replaces its
    // instances itself) or a start with no user logged on goes on without asking.
    if (state->GV_StartedByService || !state->GV_HasUserSession) {
      GF_Log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] other instances run; nobody to ask"));
      return;
    }
    const int answer = form_.prompt().AskYesNo(
        QStringLiteral("Confirm"),
        QStringLiteral("There are other instances of @1 running. Starting the program the other instances will be "
                       "terminated. Proceed?"),
        {GF_GetProductName()}, 20000);
    if (answer != mrOk) {
      GF_ClosePipe();
      endProcess(0);
      return;
    }
    if (PF_ServiceIsInstalled(QString(), QString::fromLatin1(kMorvaneServiceName))) {
      form_.CPipeToService_->SendStartInSession(pids.first().toLongLong(), GF_State()->GV_SessionId);
      endProcess(0);
      return;
    }
    for (const QString& pid : pids) {
      if (form_.env_.sendCloseToApp(pid.toLongLong()))
        GF_Log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] - Terminate Command Send to Pipe "));
      else
        GF_Log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] - Terminate Command Error Send to Pipe "));
    }
    form_.sleepMs(3000);
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.closeOtherIstancesBeforeStart] -  Error: " + QString::fromLocal8Bit(e.what()) + " - ");
  }
}

void TWindowCloseFlow::CloseFromTaskBar() {
  runOnGuiThreadQueued(&form_, [this]() {
    try {
      if (form_.rtcClient_->CountPeer() == 0) {
        form_.close();
        return;
      }
      form_.BringAppToFront();
      form_.sleepMs(2000);
      endProcess(0);
    } catch (...) {
      // The user asked to quit, so the program still ends, but as the failure it is.
      GF_LogCurrentException("[TPrimaryForm.CloseFromTaskBar]");
      endProcess(1);
    }
  });
}

void TWindowCloseFlow::AppTerminate() {
  try {
    GV_Closing = true;
    closing_ = true;
    form_.hide();
    form_.TerminateAllThread();
    GF_Log(QStringLiteral("[AppTerminate] Disconnect host from gateway"));
    form_.gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toDisconnect);
    GF_Log(QStringLiteral("[AppTerminate] Host disconnected"));
    GF_ClosePipe();
    form_.sleepMs(100);
    endProcess(0);
  } catch (const std::exception& e) {
    GF_Log("[TFRM_MAINFORM.AppTerminate] ( exception ) error raised, with message : " + QString::fromLocal8Bit(e.what()),
           true);
  }
}
