/*
 * Starts a new copy of the program, either as it is now or with administrator rights. The plain
 * restart closes the pipe, pauses, starts the copy and ends this process. The administrative one
 * only returns a result code and leaves this process running; the new copy receives its process id
 * on the command line. It goes through polkit when that is available, and otherwise lets root
 * start the copy with typed credentials. Hooks can replace single steps, and each restart works
 * with the set it copied at its beginning.
 */
#include "foundation/restart.h"

#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/account_helpers.h"
#include "foundation/elevation.h"
#include "foundation/globals.h"
#include "foundation/process_helpers.h"
#include "foundation/startup_helpers.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

namespace {

std::mutex hooksLock;  // guards restartHooks
TRestartHooks restartHooks;

// Returns a copy, so the hooks run without the lock held. A hook may therefore call
// GF_SetRestartHooks without a deadlock, and a change made meanwhile does not affect a restart
// already under way.
TRestartHooks hooks() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return restartHooks;
}

bool defaultStartDetached(const QString& program, const QStringList& arguments, const QString& folder) {
  PlatformSpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  request.workingDirectory = folder;
  // This process exits right after the spawn, so the new instance must not be bound to its
  // lifetime.
  request.tieToCaller = false;
  return PlatformOS().spawn(request).ok();
}

void defaultExit(int code) {
  // Queued log lines are written first; nothing else is cleaned up.
  GF_ShutdownLogs();
  // _Exit runs no static destructors and no atexit handlers, so whatever must survive has to be
  // written out before this line.
  std::_Exit(code);
}

// For process id 4321 this gives "-TOELEVATE -TOKILL=4321", with " -DEBUGMODE" added in debug
// mode. The leading space there separates the switches, since both ways of starting take them as
// one text.
QString elevatedParameters() {
  QString parameters = QStringLiteral("-TOELEVATE -TOKILL=") + QString::number(GF_State()->GV_ProcessId);
  if (GV_DebugMode) parameters += QStringLiteral(" -DEBUGMODE");
  return parameters;
}

// The user dismissing polkit's prompt is a cancel like the credential prompt's; a refused
// authorisation, a missing polkit agent or a copy that failed cannot be retried by typing
// again, so they end the attempt with a message.
int restartThroughPolkit(int& LastError) {
  const auto state = GF_State();
  const QString program = state->GV_AppFileName;
  const QString parameters = elevatedParameters();
  GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] pkexec ") + program);
  GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] Params ") + parameters);
  const int error = WF_RunAsAdmin(program, parameters, nullptr);
  if (error == 0) {
    GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] RUR_OK "));
    return kAdminRestartStarted;
  }
  // Set before the cancel test, so the caller finds the error code after a cancelled prompt too.
  LastError = error;
  if (error == int(kElevationCancelledError)) return kAdminRestartCancelled;
  GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] RUR_Not_Execute Error Code ") + QString::number(error),
         true);
  return kAdminRestartCannotStart;
}

}  // namespace

void GF_SetRestartHooks(const TRestartHooks& newHooks) {
  std::lock_guard<std::mutex> lock(hooksLock);
  restartHooks = newHooks;
}

void GF_RestartProgram() {
  const TRestartHooks h = hooks();
  GF_Log(QStringLiteral("[GF_RestartProgram]  "));
  // The pipe is closed and the pause has passed before the new instance is started; keep this
  // order, or both instances run while this one still has its pipe open.
  GF_ClosePipe();
  if (h.sleepMs)
    h.sleepMs(100);
  else
    QThread::msleep(100);
  const auto state = GF_State();
  const QString program = state->GV_AppFileName;
  const QString folder = QFileInfo(program).absolutePath();
  const QStringList arguments{QString::fromLatin1(kRestartSwitch)};
  const bool started = h.startDetached ? h.startDetached(program, arguments, folder)
                                       : defaultStartDetached(program, arguments, folder);
  if (!started) GF_Log(QStringLiteral("[GF_RestartProgram] the new instance did not start: ") + program, true);
  // Reached whether or not the start succeeded. The default exit does not come back, but a hook
  // may, and then this function returns to its caller.
  if (h.exitProcess)
    h.exitProcess(0);
  else
    defaultExit(0);
}

int GF_RestartProgramToAdministrativeUser(int& LastError) {
  // Cleared first, so a dismissed credential prompt or a rejected account leaves 0 here instead of
  // a value from an earlier attempt.
  LastError = 0;
  try {
    const TRestartHooks h = hooks();
    // Only root may check another account's password, so an ordinary user's typed credentials
    // could never pass; polkit asks for the administrator's consent with its own agent instead.
    if (WF_IsUACEnabled()) return restartThroughPolkit(LastError);
    // Without polkit only root gets as far as the credential prompt. Others receive ENOENT, the
    // usual code for something not found, here the missing pkexec.
    if (!PlatformOS().isRoot()) {
      LastError = ENOENT;
      GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] no pkexec: cannot start as an administrator"), true);
      return kAdminRestartCannotStart;
    }
    QString user;
    QString password;
    QString domain;
    const bool gotCredentials =
        h.logonUser ? h.logonUser(user, password, domain)
                    : WF_LogonUser(QStringLiteral("Morvane Remote"),
                                   QStringLiteral("Enter the credentials of an administrator user"), user, password,
                                   domain);
    if (!gotCredentials) return kAdminRestartCancelled;
    const int admin = h.isUserAdmin ? h.isUserAdmin(user, password) : WF_IsUserIsAdmin(user, password);
    // The check answers with the same result codes this function returns, so both refusals can be
    // passed on unchanged and the caller can tell a wrong logon from an account without
    // administrator rights.
    if (admin == kAdminRestartNotAdministrator || admin == kAdminRestartLogonFailed) return admin;

    const auto state = GF_State();
    const QString parameters = elevatedParameters();
    const QString program = state->GV_AppFileName;
    const QString folder = state->GV_ProgramPath;
    // These lines record the program, parameters, folder, user and domain, but not the password;
    // keep it out of the log when adding to them.
    GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] PF_RunProcessAsUser ") + program);
    GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] Params ") + parameters);
    GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] Folder ") + folder);
    GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] UserName ") + user);
    GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] DomainName ") + domain);
    const bool started = h.runAsUser ? h.runAsUser(program, parameters, folder, user, domain, password, LastError)
                                     : PF_RunProcessAsUser(program, parameters, folder, user, domain, password, LastError);
    password.fill(u'\0');
    if (started) {
      GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] RUR_OK "));
      return kAdminRestartStarted;
    }
    GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] RUR_Not_Execute Error Code ") +
               QString::number(LastError) + QStringLiteral(" - Last Error: ") + QString::number(errno),
           true);
    return kAdminRestartCannotStart;
  } catch (const std::exception& e) {
    // Turns a standard exception from the prompt, the check or the start into a result code.
    // LastError keeps whatever it held when the exception was thrown, possibly still 0, so callers
    // must go by the returned code.
    GF_Log(QStringLiteral("[GF_RestartProgramToAdministrativeUser] PF_RunProcessAsUser EX ") +
           QString::fromLocal8Bit(e.what()));
    return kAdminRestartException;
  }
}
