#pragma once
// Restarting the main program: an ordinary restart with "-REBOOT", and a restart under an
// administrator's account with "-TOELEVATE -TOKILL=" + this process's id.

#include <QString>
#include <QStringList>
#include <functional>

inline constexpr const char* kRestartSwitch = "-REBOOT";

// Outcome codes of GF_RestartProgramToAdministrativeUser.
enum : int {
  kAdminRestartStarted = 0,
  kAdminRestartNotAdministrator = 1,
  kAdminRestartLogonFailed = 2,
  kAdminRestartException = 3,
  kAdminRestartCancelled = 4,
  kAdminRestartCannotStart = 5,
};

// Closes the pipe bridge, starts this program again with "-REBOOT" and ends this process.
// Returns only when a test replaced the process end.
void GF_RestartProgram();
// As an ordinary user with polkit, starts this program through pkexec (polkit's agent asks);
// the user dismissing that prompt is 4, any other failure 5 with LastError the elevation's
// error. As root, asks for an administrator's credentials. As an ordinary user without pkexec
// it is 5 at once: nobody but root may check another account's password.
int GF_RestartProgramToAdministrativeUser(int& LastError);

// What the restarts do outside this process; the real ones by default, fakes in tests.
struct TRestartHooks {
  // Starts a program on its own (it outlives this one); false when it did not start.
  std::function<bool(const QString& program, const QStringList& arguments, const QString& folder)> startDetached;
  // Ends this process at once.
  std::function<void(int exitCode)> exitProcess;
  std::function<void(int ms)> sleepMs;
  // The credential prompt: false when cancelled; "DOMAIN\user" is split into domain and user.
  std::function<bool(QString& user, QString& password, QString& domain)> logonUser;
  // 0 administrator, 1 not an administrator, 2 logon failed.
  std::function<int(const QString& user, const QString& password)> isUserAdmin;
  // Starts the program under that account; false with lastError set.
  std::function<bool(const QString& program, const QString& parameters, const QString& folder, const QString& user,
                     const QString& domain, const QString& password, int& lastError)>
      runAsUser;
};
void GF_SetRestartHooks(const TRestartHooks& hooks);
