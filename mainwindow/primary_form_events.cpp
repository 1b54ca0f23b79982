// The events of the main window: its close (handed to the close flow), the "@" alias
// shortcut, and the session and display events the window reacts to.

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/gui_thread.h"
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
#include "platform/os/platform_os.h"

// Turns window events into calls on the parts that handle them. A close request is accepted or
// ignored by the answer of the close flow, and the other close operations go to that same flow. A
// typed "@" resolves an alias through the user database, fills the host field and starts a
// connection. Session changes are moved to the GUI thread and then refresh the session
// information, end the process or are just logged. Display changes first update the remembered
// size and monitor count, then tell connected controllers what differs.
void TPrimaryForm::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
    event->accept();
  } else {
    event->ignore();
  }
}

// The close operations are the close flow's; the window forwards them.
bool TPrimaryForm::FormCloseQuery() { return closeFlow_.FormCloseQuery(); }
void TPrimaryForm::closeOtherIstancesBeforeStart() { closeFlow_.closeOtherIstancesBeforeStart(); }
QStringList TPrimaryForm::OtherInstancesOfThisInstallation() {
  return TWindowCloseFlow::OtherInstancesOfThisInstallation();
}
void TPrimaryForm::CloseFromTaskBar() { closeFlow_.CloseFromTaskBar(); }
void TPrimaryForm::AppTerminate() { closeFlow_.AppTerminate(); }
void TPrimaryForm::endProcess(int exitCode) { closeFlow_.endProcess(exitCode); }
void TPrimaryForm::quitProgram(int exitCode) { closeFlow_.quitProgram(exitCode); }

void TPrimaryForm::keyPressEvent(QKeyEvent* event) {
  // The text of the key is compared, not its code, so the shortcut works whichever keys of a
  // layout yield "@".
  if (event->text() == QLatin1String("@")) {
    event->accept();
    AliasShortcut();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TPrimaryForm::AliasShortcut() {
  // flow stays in scope to the end of the method, so it spans both the question and the connect;
  // when it tests false nothing is asked.
  TModalFlow flow(*this, "AliasShortcut");
  if (!flow) return;
  // An alias is no secret: asked in plain text, with the question shown.
  const std::optional<QString> alias =
      prompt().AskValue(QStringLiteral("Notice"), QStringLiteral("Insert alias to connect"), QString(), 1);
  // A prompt without an answer, an empty alias and a missing user database all end here, with the
  // fields untouched.
  if (!alias || alias->isEmpty() || !GV_UserDB) return;
  const QString id = GV_UserDB->GetIdFromAlias(*alias);
  if (id.isEmpty()) return;
  ed_IDTargetHost->setText(FormatRemoteIdInThrees(id));
  scGPPasswordEdit_HomeConnect->setFocus();
  // A callback that is set takes the place of the window's own handler; the two do not both run.
  // ClickConnettiButton makes the same choice.
  if (onConnectButton) onConnectButton();
  else BT_connettiClick();
}

void TPrimaryForm::SessionChanged(int event) {
  // From another thread the call is queued and returns before the event has been handled.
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
        // The argument true makes HideWallpaper look for a connected controller first, so a logon
        // with nobody connected leaves the wallpaper alone.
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
    // Both differences are taken before the stored values are overwritten; taken later they would
    // be false and no controller would hear of the change. Example: a second monitor at an
    // unchanged 1920x1080 gives countChanged true and resolutionChanged false, so the monitors are
    // sent and the resolution is not.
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
        // Index 0 stands when no monitor is marked as primary.
        int primary = 0;
        for (int i = 0; i < monitors.size(); ++i) {
          if (monitors.at(i).Primary) {
            primary = i;
            break;
          }
        }
        // After a change of count an old index may point past the list or at another screen, so
        // both start again at the primary one.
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
