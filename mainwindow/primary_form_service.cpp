// The background service and the multi-user mode: installing, starting, stopping and removing
// the service from the window, the two switches, the service pipe's requests, the restart of
// the program, and the two Windows-only requests (safe-mode restart, TLS advice).

#include <QAbstractButton>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include "foundation/account_helpers.h"
#include "foundation/db_user.h"
#include "foundation/elevation.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/identity.h"
#include "foundation/notification_helpers.h"
#include "foundation/process_helpers.h"
#include "foundation/rebranding.h"
#include "foundation/service_control.h"
#include "foundation/startup_helpers.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/service_pipe_client.h"
#include "mainwindow/toggle_switch.h"

namespace {

// A question about the service closes by itself after this long.
constexpr int kServiceQuestionTimeoutMs = 10000;
// How long the window keeps pumping events after the service was stopped or uninstalled.
constexpr int kServiceSettleMs = 1000;

QString serviceName() { return QString::fromLatin1(kMorvaneServiceName); }
bool serviceInstalled() { return PF_ServiceIsInstalled(QString(), serviceName()); }
bool serviceRunning() { return PF_ServiceIsRunning(QString(), serviceName()); }

// One line written whole (a reader never sees half of it).
bool writeOneLine(const QString& path, const QString& line) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(line.toUtf8());
  // QSaveFile writes to a temporary file and replaces the target on commit. commit also fails if
  // an earlier write failed, which is why the result of write is not tested. No line break is
  // added to the text.
  return file.commit();
}

}  // namespace

// Moves the switch without starting its handler's work, since the handler returns while the guard
// is set. The previous guard value is restored rather than false, so a call made inside an already
// guarded section does not open it early.
void TPrimaryForm::setServiceToggleQuietly(bool on) {
  const bool guard = serviceToggleGuard_;
  serviceToggleGuard_ = true;
  scGPToggleSwitch_StartService->setChecked(on);
  serviceToggleGuard_ = guard;
}

void TPrimaryForm::setMultiUserToggleQuietly(bool on) {
  const bool guard = serviceToggleGuard_;
  serviceToggleGuard_ = true;
  scGPToggleSwitch_MultiUser->setChecked(on);
  serviceToggleGuard_ = guard;
}

// Returns 0 when the service is not installed, 1 when it is installed but stopped and 2 when it is
// running, and aligns the switch with that under the guard. The switch shows installation, not
// activity: a stopped service still reads as on.
int TPrimaryForm::ReadServiceState() {
  const bool guard = serviceToggleGuard_;
  serviceToggleGuard_ = true;
  int state = 0;
  if (serviceInstalled()) {
    scGPToggleSwitch_StartService->setChecked(true);
    state = serviceRunning() ? 2 : 1;
  } else {
    scGPToggleSwitch_StartService->setChecked(false);
  }
  serviceToggleGuard_ = guard;
  return state;
}

// ------------------------------------------------------------------------- switches ---

void TPrimaryForm::scGPToggleSwitch_StartServiceChangeState() {
  // Changes made by code, while the page is loading or under the guard, must not install or remove
  // anything.
  if (settingsPage_.Loading() || serviceToggleGuard_) return;
  TModalFlow flow(*this, "StartServiceSwitch");
  if (!flow) {
    // The switch has already moved when this handler runs, so refusing means inverting it again: a
    // switch just turned on reads true here and is set to false.
    setServiceToggleQuietly(!scGPToggleSwitch_StartService->isChecked());
    return;
  }
  // Multi-user mode depends on the service, so the switch goes back to on until that mode has been
  // turned off.
  if (GF_State()->GV_MultiUser) {
    prompt().ShowWarning(QStringLiteral("Warning"),
                         QStringLiteral("To uninstall the service you must deactivate multi-user mode."));
    setServiceToggleQuietly(true);
    return;
  }
  if (scGPToggleSwitch_StartService->isChecked()) {
    // A service that is installed but stopped also takes the full install path, which removes it
    // and installs it again. One that is already running is left alone.
    if (!serviceInstalled() || !serviceRunning()) InstallaAvviaServizio(true, QString());
  } else if (serviceInstalled()) {
    StoppaDisinstallaServizio(true);
  }
}

// Turning the mode on either makes a running service change mode or installs the service; turning
// it off removes the service. Declined questions put the switch back to match the mode in force.
void TPrimaryForm::scGPToggleSwitch_MultiUserChangeState() {
  if (settingsPage_.Loading() || serviceToggleGuard_) return;
  TModalFlow flow(*this, "MultiUserSwitch");
  if (!flow) {
    setMultiUserToggleQuietly(!scGPToggleSwitch_MultiUser->isChecked());
    return;
  }
  // The handler returns early while the page is loading, so the setChecked calls below do not
  // start it again.
  settingsPage_.SetLoading(true);
  try {
    bool yes = false;
    const bool on = scGPToggleSwitch_MultiUser->isChecked();
    const bool serviceUp = serviceInstalled() && serviceRunning();
    if (on) {
      yes = prompt().AskYesNo(QStringLiteral("Confirm"),
                              serviceUp ? QStringLiteral("To activate multi-user mode it is necessary to restart "
                                                         "Morvane Remote. Are you sure you want to proceed?")
                                        : QStringLiteral("To activate multi-user mode you must activate unattended "
                                                         "access. Are you sure you want to proceed?")) == mrOk;
    }
    if (on && yes) {
      // Stored before the service is told. If the service does not accept the change, the value
      // goes back to 0 and the switch goes off.
      if (GV_SystemDB) GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), QStringLiteral("1"), 1);
      if (serviceUp) {
        if (SendChangeModeToService(true)) {
          // The service accepted the change, so this process leaves the gateway, closes the pipe
          // and ends.
          gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
          GF_ClosePipe();
          settingsPage_.SetLoading(false);
          endProcess(0);
          return;
        }
        if (GV_SystemDB) GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), QStringLiteral("0"), 0);
        scGPToggleSwitch_MultiUser->setChecked(false);
      } else {
        settingsPage_.SetLoading(false);
        // No restart question, as the user has just agreed. The non-empty reason also keeps a
        // refused password prompt from touching the service switch. Loading is lifted for the
        // duration of the call and set again afterwards.
        InstallaAvviaServizio(false, QStringLiteral("MULTIUSER"));
        settingsPage_.SetLoading(true);
      }
    } else if (GF_State()->GV_MultiUser) {
      // Reached with the mode active, whether the switch was turned off or turning it on was
      // declined. A remote session may not end the mode, so the switch returns to on.
      if (GF_IsRemoteSession()) {
        prompt().ShowWarning(QStringLiteral("Warning"),
                             QStringLiteral("To deactivate multi-user you should run in a console session"));
        scGPToggleSwitch_MultiUser->setChecked(true);
      } else if (prompt().AskYesNo(QStringLiteral("Confirm"),
                                   QStringLiteral("To deactivate multi-user mode it is necessary to deactivate "
                                                  "unattended access. Are you sure you want to proceed?")) == mrOk) {
        // Stored before the removal, because StoppaDisinstallaServizio ends by restarting the
        // program and the new start must find the mode off.
        if (GV_SystemDB) GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), QStringLiteral("0"), 0);
        scGPToggleSwitch_MultiUser->setChecked(false);
        settingsPage_.SetLoading(false);
        // With Ask false there is no second question, and service errors go only to the log.
        StoppaDisinstallaServizio(false);
        settingsPage_.SetLoading(true);
      } else {
        scGPToggleSwitch_MultiUser->setChecked(true);
      }
    } else {
      // The mode was not active: this covers a declined activation as well as turning the switch
      // off, and both end with 0 stored and the switch off.
      if (GV_SystemDB) GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), QStringLiteral("0"), 0);
      scGPToggleSwitch_MultiUser->setChecked(false);
    }
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.scGPToggleSwitch_MultiUserChangeState] EX " + QString::fromLocal8Bit(e.what()), true);
  }
  // Placed after the catch so that an exception cannot leave the page in its loading state, in
  // which both switches would ignore the user.
  settingsPage_.SetLoading(false);
}

// Acts as a toggle: an installed service is removed, otherwise it is installed. The work is queued
// on the GUI thread, so the caller does not learn the outcome.
void TPrimaryForm::ManageMorvaneService() {
  runOnGuiThreadQueued(this, [this]() {
    TModalFlow flow(*this, "ManageMorvaneService");
    if (!flow) return;
    BringAppToFront();
    if (serviceInstalled()) StoppaDisinstallaServizio(true);
    else InstallaAvviaServizio(true, QString());
  });
}

// ------------------------------------------------------------------ install / remove ---

void TPrimaryForm::InstallaAvviaServizio(bool AskRestart, const QString& Reason) {
  // Only a call without a reason resets the service switch on refusal; the multi-user path passes
  // "MULTIUSER" and its switch is left as it is.
  auto refuse = [&]() {
    if (Reason.isEmpty()) setServiceToggleQuietly(false);
  };
  // The service needs a host password to start unattended. Declining the question or leaving the
  // password empty ends the installation before anything has been changed.
  if (!GF_HasHostPassword()) {
    if (prompt().AskYesNo(QStringLiteral("User action required"),
                          QStringLiteral("A password must be set to enable automatic startup as a service. Do you want "
                                         "to set password ?"),
                          {}, kServiceQuestionTimeoutMs) != mrOk) {
      refuse();
      return;
    }
    const QString password = prompt().AskClientCustomPassword();
    if (password.isEmpty()) {
      refuse();
      return;
    }
    GF_SaveHostPassword(password, true);
  }
  if (AskRestart &&
      prompt().AskYesNo(QStringLiteral("User action required"),
                        QStringLiteral("The program will close and open again automatically in a few seconds. Confirm?"),
                        {}, kServiceQuestionTimeoutMs) != mrOk) {
    refuse();
    return;
  }
  const auto state = GF_State();
  try {
    // Other running copies are closed before the service is touched. A failure here is only logged
    // and the installation goes on.
    PF_KillProcessesByExeName(int(state->GV_ProcessId), state->GV_ExeName, true);
  } catch (const std::exception& e) {
    GF_Log("[TPrimaryForm.InstallaAvviaServizio] " + QString::fromLocal8Bit(e.what()), true);
  }
  setCursor(Qt::WaitCursor);
  GF_Log(QStringLiteral("[ClientGUIAction]: istalling service ... "));
  if (GV_UserDB) GV_UserDB->SetConfigValue(QStringLiteral("HostReconnectInterval"), QString(), 0);

  // True means this process is already elevated and carries on. False means either that the user
  // refused or the launch failed, or that an elevated copy has taken over, so this process must
  // not install anything itself.
  if (!RelaunchElevatedToInstallService()) {
    unsetCursor();
    setServiceToggleQuietly(false);
    return;
  }
  // The service program stands beside the main program, in the installation's own folder
  // (not writable by other accounts); nothing is copied into the shared data folder.
  if (serviceInstalled()) {
    // With restartAfter false the removal returns before it disconnects and restarts, so the
    // installation can continue. Its confirmation is skipped as well, and the true only lets
    // service errors be shown.
    StoppaDisinstallaServizio(true, /*restartAfter=*/false);
    try {
      PF_KillProcessesByExeName(int(state->GV_ProcessId), state->GV_ExeName, true);
    } catch (const std::exception& e) {
      GF_Log("[TPrimaryForm.InstallaAvviaServizio] EX " + QString::fromLocal8Bit(e.what()), true);
    }
  }
  // Leaves this process's id in the data folder, so process 4321 writes just "4321". A failed
  // write is logged and does not stop the installation.
  const QString killBill = state->GV_ProgramDataPath + QString::fromLatin1(kKillBillFileName);
  if (!writeOneLine(killBill, QString::number(state->GV_ProcessId)))
    GF_Log("[TPrimaryForm.InstallaAvviaServizio]: cannot write " + killBill, true);
  // The executable's name is left only for a rebranded program without the compact window.
  // StoppaDisinstallaServizio deletes this file again when it removes the service and restarts.
  if (state->GV_bIsRebranded && !GF_RebrandingCompactWindow()) {
    const QString rebrName = state->GV_ProgramDataPath + QString::fromLatin1(kRebrandNameFileName);
    if (!writeOneLine(rebrName, state->GV_ExeName)) GF_Log("[TPrimaryForm.InstallaAvviaServizio]: cannot write " + rebrName, true);
  }
  // The quotes keep a path with spaces together as one program name. GV_ProgramPath must end with
  // a separator, because none is added.
  const QString binary = u'"' + state->GV_ProgramPath + state->GV_ServiceExeName + u'"';
  if (ServiceInstall(binary, serviceName(), QString::fromLatin1(kServiceDisplayName), QString(), QString(), false)) {
    // Set before the disconnect, so that the program already counts as closing while the events of
    // the next steps are handled.
    GV_Closing = true;
    GF_Log(QStringLiteral("[InstallaAvviaServizio]: DisconnectFromGateway... "));
    gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toIstallService);
    GF_Log(QStringLiteral("[InstallaAvviaServizio]: GF_WaitWithoutBlockinApp 200... "));
    // The condition never becomes true, so this waits the full 200 ms while the window goes on
    // handling events.
    waitPumping(200, []() { return false; });
    GF_Log(QStringLiteral("[InstallaAvviaServizio]: AvviaServizio... "));
    // The pipe is closed only if the service started. Either way the switch is then read from the
    // real state, so a service that was installed but did not start still shows as on.
    if (StartMorvaneService()) {
      GF_Log(QStringLiteral("[InstallaAvviaServizio]: GF_ClosePipe  "));
      GF_ClosePipe();
    }
    ReadServiceState();
  } else {
    prompt().ShowError(QStringLiteral("Warning"), ServiceLastErrorText());
    setServiceToggleQuietly(false);
  }
  unsetCursor();
}

void TPrimaryForm::StoppaDisinstallaServizio(bool Ask) { StoppaDisinstallaServizio(Ask, true); }

// Stops the service, uninstalls it, then disconnects and restarts the program unless restartAfter
// is false. Ask controls both the confirmation and whether service errors are shown as dialogs;
// they are logged in either case.
void TPrimaryForm::StoppaDisinstallaServizio(bool Ask, bool restartAfter) {
  // The question is needed only when this process was started by the service and would be
  // restarted. A removal inside an installation passes restartAfter false and goes on without
  // asking.
  if (GF_State()->GV_StartedByService && Ask && restartAfter) {
    if (prompt().AskYesNo(QStringLiteral("User action required"),
                          QStringLiteral("If you disable automatic start as a service, the program will close and "
                                         "reopen. Confirm?"),
                          {}, kServiceQuestionTimeoutMs) != mrOk) {
      // The service remains, so the switch has to show on again after the user turned it off.
      setServiceToggleQuietly(true);
      return;
    }
  }
  GF_Log(QStringLiteral("[StoppaDisinstallaServizio] Start "));
  setCursor(Qt::WaitCursor);
  ShowThreadBar();
  if (serviceRunning()) {
    // In multi-user mode the service is told to close before it is stopped, while it can still
    // answer over the pipe.
    if (GF_State()->GV_MultiUser) {
      GF_Log(QStringLiteral("[StoppaDisinstallaServizio]  SendCloseMessaggeToService "));
      // Waits for the service's ACTDONE itself (at most 20 s).
      SendCloseMessaggeToService();
    }
    GF_Log(QStringLiteral("[StoppaDisinstallaServizio] Svc_Stop "));
    // A failed stop does not end the removal; the uninstall below is still tried.
    if (ServiceStop(QString(), serviceName())) {
      waitPumping(kServiceSettleMs, []() { return false; });
    } else {
      GF_Log("[StoppaDisinstallaServizio] Svc_Stop err :" + ServiceLastErrorText(), true);
      if (Ask) prompt().ShowError(QStringLiteral("Warning"), ServiceLastErrorText());
    }
  }
  GF_Log(QStringLiteral("[StoppaDisinstallaServizio] Svc_Uninstall "));
  if (ServiceUninstall(serviceName())) {
    waitPumping(kServiceSettleMs, []() { return false; });
    // Brings the switch in line with what is really installed after the removal.
    ReadServiceState();
  } else {
    GF_Log("[StoppaDisinstallaServizio] Svc_Uninstall err :" + ServiceLastErrorText(), true);
    if (Ask) prompt().ShowError(QStringLiteral("Warning"), ServiceLastErrorText());
  }
  GF_Log(QStringLiteral("[StoppaDisinstallaServizio] HideThreadBar "));
  HideThreadBar();
  if (!restartAfter) {
    // Part of an installation that goes on: the program is not restarted here.
    unsetCursor();
    return;
  }
  gateway_->DisconnectFromGateway(CT_TReasonsToDisconnect::toIstallService);
  // Removes the name file written during installation. QFile::remove merely returns false when the
  // file does not exist, so no check is needed.
  QFile::remove(GF_State()->GV_ProgramDataPath + QString::fromLatin1(kRebrandNameFileName));
  unsetCursor();
  env_.restartProgram();
}

// Returns true only if the process already has elevated rights. Otherwise it starts an elevated
// copy with the install parameter and ends this one, so false tells the caller to stop in every
// other case.
bool TPrimaryForm::RelaunchElevatedToInstallService() {
  if (WF_IsProcessElevated()) return true;
  if (prompt().AskYesNo(QStringLiteral("Notice"),
                        QStringLiteral("The program does not have sufficient privileges to perform this operation. "
                                       "Install the service as an administrator?")) != mrOk)
    return false;
  const auto state = GF_State();
  // The access password goes through a file only this account can read, never on the command
  // line (other accounts can read command lines); the elevated copy deletes it once read.
  QTemporaryFile passwordFile(state->GV_RemoteTempPath + QStringLiteral("mrsvc_XXXXXX"));
  // The file has to outlive this object and this process, since the elevated copy reads it later.
  passwordFile.setAutoRemove(false);
  // Access is narrowed to the owner while the file is still empty; the password is written only
  // after that has succeeded.
  if (!passwordFile.open() || !passwordFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    prompt().ShowWarning(QStringLiteral("Warning"),
                         QStringLiteral("Errore nell`esecuzione del processo con privilegi di amministratore: @1"),
                         {GF_GetLastErrorText(true)});
    return false;
  }
  passwordFile.write(GV_HostPassword().toUtf8() + '\n');
  // Closing flushes the password to disk before the elevated copy is started with the file's name.
  passwordFile.close();
  const QString parameters = QStringLiteral("-INSTALLSERVICE \"") + passwordFile.fileName() + QStringLiteral("\" ") +
                             GF_InstallerControlValue(state->GV_ProgramPath, 3) + u' ' +
                             GF_InstallerControlValue(state->GV_ProgramPath, 4);
  if (WF_RunAsAdmin(state->GV_AppFileName, parameters, this) != 0) {
    // The launch failed, so no elevated copy will read and delete the file, and it has to be
    // removed here.
    QFile::remove(passwordFile.fileName());
    prompt().ShowWarning(QStringLiteral("Warning"),
                         QStringLiteral("Errore nell`esecuzione del processo con privilegi di amministratore: @1"),
                         {GF_GetLastErrorText(true)});
    return false;
  }
  sleepMs(100);
  GF_ClosePipe();
  AppTerminate();
  // Still false after a successful launch: should AppTerminate return, the caller must not install
  // a second time.
  return false;
}

// -------------------------------------------------------------------- service pipe ---

bool TPrimaryForm::SendChangeModeToService(bool MultiUser) { return CPipeToService_->SendChangeModeToService(MultiUser); }

// Passes this process's id along with the request. The removal path calls it before stopping a
// multi-user service.
void TPrimaryForm::SendCloseMessaggeToService() { CPipeToService_->SendCloseMessaggeToService(GF_State()->GV_ProcessId); }

// ------------------------------------------------------------ restarts and Windows-only ---

void TPrimaryForm::scGPButton_rebootClick() {
  TModalFlow flow(*this, "RebootClick");
  if (!flow) return;
  // This question has no time limit, unlike those about the service, and any answer other than
  // mrOk leaves the program running.
  if (prompt().AskYesNo(QStringLiteral("Warning"), QStringLiteral("Do you want to restart Morvane Remote?")) == mrOk)
    RebootMorvaneRemote();
}

void TPrimaryForm::RebootPCinSafeMode() {
  // The safe-mode restart undoes itself through a value the next start of Windows runs; this
  // system has neither that value nor a safe mode, so nothing is changed and nothing restarts.
  GF_Log(QStringLiteral("[TPrimaryForm.RebootPC] reg ex the restart in safe mode is not available on this system"),
         true);
}

void TPrimaryForm::ShowAdviceTLSforWin7() {
  // Only two old Windows systems lack the TLS versions the gateway needs.
  GF_Log(QStringLiteral("[ShowAdviceTLSforWin7] not needed on this system"));
}
