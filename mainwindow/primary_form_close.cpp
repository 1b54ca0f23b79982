// Closing the main window, replacing other instances at start, the "@" alias shortcut, and
// the session and display events the window reacts to.

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QThread>

#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/gui_thread.h"
#include "foundation/own_ini_file.h"
#include "foundation/process_helpers.h"
#include "foundation/rebranding.h"
#include "foundation/service_control.h"
#include "foundation/startup_helpers.h"
#include "foundation/startup_init.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "foundation/notification_helpers.h"
#include "ipc/pipe_viewer.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/primary_form.h"
#include "connection/console_agent.h"
#include "mainwindow/service_pipe_client.h"
#include "platform/os/platform_os.h"

namespace {
// How long the close waits for the console agent's answer.
constexpr int kConsoleAgentCloseWaitMs = 3000;
// The original file name the main program's version record carries.
constexpr const char* kMainProgramOriginalFileName = "MorvaneRemoteIV.exe";
}

void TPrimaryForm::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
    event->accept();
  } else {
    event->ignore();
  }
}

bool TPrimaryForm::FormCloseQuery() {
  // A close asked for while a flow waits for the user or the network would cut that flow
  // off in the middle: it runs when the flow has ended.
  if (modalFlow_) {
    GF_Log("[TPrimaryForm.FormCloseQuery] waits for " + QString::fromLatin1(modalFlow_));
    closeRequestedDuringFlow_ = true;
    return false;
  }
  if (_waitForCloseApp) {
    GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] waiting other tasks "));
    waitPumping(env_.closeWaitForTasksMs, [this]() { return !_waitForCloseApp.load(); });
    if (_waitForCloseApp) {
      endProcess(0);
      return false;
    }
    GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] end other tasks "));
  } else {
    GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] no wait"));
  }

  if (GF_State()->GV_StartedByService && !GV_Closing) {
    hide();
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

  const bool activeConnections = rtcClient_->CountPeer() > 0 || GF_PipeViewerCount() > 0;
  if (activeConnections) {
    if (prompt().AskYesNo(QStringLiteral("Warning"),
                          QStringLiteral("There are active connections. Close the program anyway?")) != mrOk)
      return false;
    try {
      const auto viewers = GF_PipeViewers();
      if (!viewers.isEmpty()) {
        setCursor(Qt::WaitCursor);
        for (const auto& viewer : viewers) viewer->SendDiscconectAndClose();
        waitPumping(env_.closeWaitForViewersMs, []() { return GF_PipeViewerCount() == 0; });
        unsetCursor();
      }
    } catch (...) {
      // Closing goes on without the viewers' goodbye.
      GF_LogCurrentException("[TPrimaryForm.FormCloseQuery]");
      unsetCursor();
    }
  }

  GV_Closing = true;
  closing_ = true;
  GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] hide all window"));
  GF_Log(QStringLiteral("[TPrimaryForm.FormCloseQuery] hide"));
  hide();
  TerminateAllThread();
  gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toDisconnect);
  ShowWallpaper();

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
  sleepMs(100);
  quitProgram(0);
  return true;
}

QStringList TPrimaryForm::OtherInstancesOfThisInstallation() {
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

void TPrimaryForm::closeOtherIstancesBeforeStart() {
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
    const int answer = prompt().AskYesNo(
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
      CPipeToService_->SendStartInSession(pids.first().toLongLong(), GF_State()->GV_SessionId);
      endProcess(0);
      return;
    }
    for (const QString& pid : pids) {
      if (env_.sendCloseToApp(pid.toLongLong()))
        GF_Log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] - Terminate Command Send to Pipe "));
      else
        GF_Log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] - Terminate Command Error Send to Pipe "));
    }
    sleepMs(3000);
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.closeOtherIstancesBeforeStart] -  Error: " + QString::fromLocal8Bit(e.what()) + " - ");
  }
}

void TPrimaryForm::keyPressEvent(QKeyEvent* event) {
  if (event->text() == QLatin1String("@")) {
    event->accept();
    AliasShortcut();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TPrimaryForm::AliasShortcut() {
  TModalFlow flow(*this, "AliasShortcut");
  if (!flow) return;
  // An alias is no secret: asked in plain text, with the question shown.
  const std::optional<QString> alias =
      prompt().AskValue(QStringLiteral("Notice"), QStringLiteral("Insert alias to connect"), QString(), 1);
  if (!alias || alias->isEmpty() || !GV_UserDB) return;
  const QString id = GV_UserDB->GetIdFromAlias(*alias);
  if (id.isEmpty()) return;
  ed_IDTargetHost->setText(FormatRemoteIdInThrees(id));
  scGPPasswordEdit_HomeConnect->setFocus();
  if (onConnectButton) onConnectButton();
  else BT_connettiClick();
}

void TPrimaryForm::SessionChanged(int event) {
  if (!isGuiThread()) {
    runOnGuiThreadQueued(this, [this, event]() { SessionChanged(event); });
    return;
  }
  try {
    GF_Log("[WndProc] : WM_WTSSESSION_CHANGE -> " + QString::number(event));
    switch (event) {
      case WTS_SESSION_LOGON:
        GF_Log(QStringLiteral("[WndProc] WM_WTSSESSION_CHANGE :WTS_SESSION_LOGON"));
        if (!GF_State()->GV_HasUserSession) {
          GF_Log(QStringLiteral("[WndProc] WM_WTSSESSION_CHANGE :WTS_SESSION_LOGON GF_GetSessionInfo "));
          GF_GetSessionInfo();
        }
        HideWallpaper(true);
        break;
      case WTS_SESSION_UNLOCK:
        GF_Log(QStringLiteral("[WndProc] WM_WTSSESSION_CHANGE :WTS_SESSION_UNLOCK"));
        if (!GF_State()->GV_HasUserSession) {
          GF_Log(QStringLiteral("[WndProc] WM_WTSSESSION_CHANGE : WTS_SESSION_UNLOCK GF_GetSessionInfo "));
          GF_GetSessionInfo();
        }
        break;
      case WTS_SESSION_LOGOFF:
      case WTS_SESSION_TERMINATE:
        GF_Log(QStringLiteral("[WndProc] WM_WTSSESSION_CHANGE : session ends"));
        GF_ClosePipe();
        endProcess(0);
        break;
      case WTS_REMOTE_CONNECT:
      case WTS_REMOTE_DISCONNECT:
      case WTS_SESSION_LOCK:
      case WTS_SESSION_REMOTE_CONTROL:
      case WTS_SESSION_CREATE:
        GF_Log("[WndProc] WM_WTSSESSION_CHANGE : event " + QString::number(event));
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.WndProc]  - EX " + QString::fromLocal8Bit(e.what()), true);
  }
}

void TPrimaryForm::DisplayChanged(int width, int height) {
  try {
    const QList<CT_Monitor> monitors = session_->MonitorInfo();
    const int listCount = int(monitors.size());
    const bool countChanged = monitorCount_ != listCount;
    const bool resolutionChanged = width != screenWidth_ || height != screenHeight_;
    if (countChanged || resolutionChanged) {
      screenWidth_ = width;
      screenHeight_ = height;
      monitorCount_ = listCount;
      gateway_->UpdateDisplaySettings();
    }
    if (session_->ControllerCount() > 0) {
      if (countChanged) {
        int primary = 0;
        for (int i = 0; i < monitors.size(); ++i) {
          if (monitors.at(i).Primary) {
            primary = i;
            break;
          }
        }
        activeMonitor_ = selectedMonitor_ = primary;
        GF_Log("[WndProc] - monitorChange " + QString::number(width) + "x " + QString::number(height) +
               " Monitor count:" + QString::number(monitorCount_));
        GF_Log(QStringLiteral("[WndProc] WM_DISPLAYCHANGE : SendMonitorsUpdate "));
        session_->SendMonitorsUpdate(activeMonitor_);
      }
      if (resolutionChanged) {
        GF_Log(QStringLiteral("[WndProc] WM_DISPLAYCHANGE : SendChangeResolution "));
        session_->SendChangeResolution(width, height);
      }
    }
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.WndProc]  - EX " + QString::fromLocal8Bit(e.what()), true);
  }
}

void TPrimaryForm::CloseFromTaskBar() {
  runOnGuiThreadQueued(this, [this]() {
    try {
      if (rtcClient_->CountPeer() == 0) {
        close();
        return;
      }
      BringAppToFront();
      sleepMs(2000);
      endProcess(0);
    } catch (...) {
      // The user asked to quit, so the program still ends, but as the failure it is.
      GF_LogCurrentException("[TPrimaryForm.CloseFromTaskBar]");
      endProcess(1);
    }
  });
}

void TPrimaryForm::AppTerminate() {
  try {
    GV_Closing = true;
    closing_ = true;
    hide();
    TerminateAllThread();
    GF_Log(QStringLiteral("[AppTerminate] Disconnect host from gateway"));
    gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toDisconnect);
    GF_Log(QStringLiteral("[AppTerminate] Host disconnected"));
    GF_ClosePipe();
    sleepMs(100);
    endProcess(0);
  } catch (const std::exception& e) {
    GF_Log("[TFRM_MAINFORM.AppTerminate] ( exception ) error raised, with message : " + QString::fromLocal8Bit(e.what()),
           true);
  }
}
