/*
 * Decides at program start whether this instance goes on or ends because another one takes over.
 * The global state is first copied into plain facts, and the decision then reads only those facts
 * and acts through an interface, which TMainBlockActions connects to the real functions. Control
 * passes through the hand-over stage, the console update and then the checks for service
 * installation and elevation. Ending in the first two skips the rest.
 */
#include "mainwindow/program_entry.h"

#include "foundation/elevation.h"
#include "foundation/globals.h"
#include "foundation/txt_file_log.h"
#include "ipc/auto_update.h"
#include "ipc/hand_over.h"

namespace {
// The elevation error taken as the user's refusal: it ends the program, while other errors fall
// back to a start as the user.
constexpr uint32_t kRefusedElevation = 1223;
}

TMainBlockFacts MB_FactsFromState(const TGlobalState& s) {
  TMainBlockFacts f;
  f.installService = s.GV_InstallService;
  f.startedByService = s.GV_StartedByService;
  f.toElevate = s.GV_ToElevate;
  f.systemCopy = s.GV_SysNoAutoElev;
  f.autoUpdate = s.GV_AutoUpdate;
  f.reboot = s.GV_Reboot;
  f.consoleUpdate = s.GV_RunAutoUpdate;
  f.sessionUserPresent = s.GV_HasUserSession;
  f.runsAsSystem = s.GV_IsRunningAsSystem;
  f.elevatedAsSystem = s.GV_IsElevatedAsSystem;
  f.underDebugger = s.GV_RunningUnderDebugger;
  return f;
}

// Returns true when this instance should go on. The actions called on the way may already have
// started another instance or installed the service, so call it once per start.
bool MB_DecideGoOn(const TMainBlockFacts& f, IMainBlockActions& a) {
  bool closeApplication = false;
  // The hand-over stage.
  if (!f.installService && f.sessionUserPresent) {
    // The system helper starts its copy with the first copy's switches, "-TOELEVATE" among
    // them; that copy must not ask for elevation again, or copies would follow without end.
    if (f.toElevate && !f.systemCopy) {
      a.Log(QStringLiteral("[MorvaneRemote]: DIRECT elevate application "), true);
      uint32_t error = 0;
      a.ElevateApplication(error);
      closeApplication = true;
    } else if (!f.systemCopy) {
      // For an ordinary user these switches prevent the hand-over; under the system account or a
      // debugger they only leave out the log line.
      const bool updateOrRestart = f.autoUpdate || f.reboot || f.consoleUpdate;
      if (f.runsAsSystem || f.underDebugger) {
        if (!updateOrRestart) a.Log(QStringLiteral("[MorvaneRemote]: GF_WakeUpandStartRemoteSessionAsSystem "), false);
        bool error = false;
        // True means another instance took over, so this one ends. An error ends it as well,
        // whatever was returned.
        closeApplication = a.WakeUpAsSystem(error);
        if (error) {
          a.Log(QStringLiteral("[MorvaneRemote]: GF_WakeUpandStartRemoteSessionAsSystem in error close application "),
                true);
          closeApplication = true;
        }
      } else if (!updateOrRestart) {
        a.Log(QStringLiteral("[MorvaneRemote]: GF_WakeUpandStartRemoteSessionAsUser "), false);
        bool error = false;
        closeApplication = a.WakeUpAsUser(error);
        if (error) {
          a.Log(QStringLiteral("[MorvaneRemote]: GF_WakeUpandStartRemoteSessionAsUser in error close application "),
                true);
          closeApplication = true;
        }
      }
    }
  }
  // The console update decides for itself whether to end, but a start already handed over
  // to another instance ends in any case: two running instances would share one session.
  if (f.consoleUpdate) {
    // Called on its own line because inside the || it would be skipped whenever closeApplication
    // was already true.
    const bool updated = a.AutoUpdateFromConsole();
    closeApplication = closeApplication || updated;
  }
  if (closeApplication) {
    a.Log(QStringLiteral("[MorvaneRemote]: Close Application "), false);
    return false;
  }

  a.Log(QStringLiteral("[MorvaneRemote]: going to other checks "), false);
  bool goOn = true;
  if (f.installService) {
    a.Log(QStringLiteral("[MorvaneRemote]: GF_IstallMorvaneService "), false);
    // A true result means the installation run has done its work, so the program does not go on.
    goOn = !a.InstallService();
  } else if (f.startedByService) {
    goOn = true;
  } else {
    a.Log(QStringLiteral("[MorvaneRemote]: not started by service "), false);
    if (f.elevatedAsSystem) {
      a.Log(QStringLiteral("[MorvaneRemote]: GV_IsElevatedAsSystem "), false);
      goOn = true;
    } else if (!f.systemCopy && a.MustElevate()) {
      a.Log(QStringLiteral("[MorvaneRemote]: try to elevate application "), false);
      uint32_t error = 0;
      const bool elevated = a.ElevateApplication(error);
      // After a successful elevation the new copy takes over. With error 1223 the start ends; with
      // another error, say 5, WakeUpAsUser is tried, and this instance goes on only if that
      // neither took over nor reported an error.
      goOn = !elevated;
      if (!elevated) {
        if (error == kRefusedElevation) {
          goOn = false;
          a.Log(QStringLiteral("[MorvaneRemote]: operation aborted by user "), false);
        } else {
          a.Log(QStringLiteral("[MorvaneRemote]: ElevateApplication failed "), false);
          a.Log(QStringLiteral("[MorvaneRemote]: GF_WakeUpandStartRemoteSessionAsUser "), false);
          bool handOverError = false;
          goOn = !a.WakeUpAsUser(handOverError);
          if (handOverError) {
            a.Log(QStringLiteral("[MorvaneRemote]: GF_WakeUpandStartRemoteSessionAsUser in error close application "),
                  true);
            goOn = false;
          }
        }
      }
    } else {
      goOn = true;
    }
  }
  return goOn;
}

// From here on each action forwards to the program's real function without adding any logic, so
// all decisions stay in MB_DecideGoOn.
bool TMainBlockActions::ElevateApplication(uint32_t& errorCode) { return GF_EelevateApplication(errorCode); }
bool TMainBlockActions::WakeUpAsSystem(bool& error) { return GF_WakeUpandStartRemoteSessionAsSystem(error); }
bool TMainBlockActions::WakeUpAsUser(bool& error) { return GF_WakeUpandStartRemoteSessionAsUser(error); }
bool TMainBlockActions::AutoUpdateFromConsole() { return GF_AutoUpdateFromConsole(); }
bool TMainBlockActions::InstallService() { return GF_IstallMorvaneService(); }
bool TMainBlockActions::MustElevate() { return GF_MustElevate(); }
void TMainBlockActions::Log(const QString& text, bool force) { GF_Log(text, force); }
