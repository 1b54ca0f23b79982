#include "foundation/account_helpers.h"

#include "foundation/process_user.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

constexpr int kErrorCancelled = 1223;
constexpr int kLogonAdministrator = 0;
constexpr int kLogonNotAdministrator = 1;
constexpr int kLogonFailed = 2;
constexpr int kErrorNoPrompt = 87;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorTimeout = 1460;
constexpr int kErrorElevatedProgramFailed = 1064;
// polkit's elevation program and its exit codes: the user dismissed the prompt, or was not
// authorised (or the authentication failed).
constexpr const char* kElevationProgram = "pkexec";
constexpr int kPkexecDismissed = 126;
// Always there on this system; pkexec wants the program it runs by its absolute path.
constexpr const char* kEnvProgram = "/usr/bin/env";
constexpr int kPkexecNotAuthorized = 127;
// The user may take a while to type an administrator's password.
constexpr int kElevationPromptWaitMs = 5 * 60 * 1000;

std::mutex logonPromptLock;  // guards logonPrompt
TLogonPrompt logonPrompt;

}  // namespace

QString WF_LogonErrorName(int code) {
  switch (code) {
    case 87: return QStringLiteral("ERROR_INVALID_PARAMETER");
    case 1004: return QStringLiteral("ERROR_INVALID_FLAGS");
    case 1223: return QStringLiteral("ERRROR_CANCELLED");
    case 1312: return QStringLiteral("ERROR_NO_SUCH_LOGON_SESSION");
    default: return QStringLiteral("ERRROR_UNKNOW");
  }
}

bool WF_IsCurrentUserInAdminGroup() {
  try {
    bool ok = false;
    const bool admin = PlatformOS().userIsAdmin(PlatformOS().currentUserName(), &ok);
    // An answer that could not be found is never "administrator".
    return ok && admin;
  } catch (...) {
    GF_LogCurrentException("[WF_IsCurrentUserInAdminGroup]");
    return false;
  }
}

bool WF_IsUACEnabled() {
  // polkit plays the part of user account control: an ordinary user with pkexec can be asked
  // for an administrator's consent; root needs none.
  IPlatformOS& os = PlatformOS();
  return !os.isRoot() && !os.findProgram(QString::fromLatin1(kElevationProgram)).isEmpty();
}

QStringList WF_ElevatedEnvironment() {
  // pkexec starts the program with an almost empty environment; without these the elevated
  // copy could not reach the user's display nor find the user's program folders.
  QStringList assignments;
  for (const char* name : {"DISPLAY", "XAUTHORITY", "MORVANE_HOME"}) {
    const QByteArray value = qgetenv(name);
    if (!value.isEmpty()) assignments << QString::fromLatin1(name) + u'=' + QString::fromLocal8Bit(value);
  }
  return assignments;
}

bool WF_IsProcessElevated() { return PlatformOS().isRoot(); }

bool WF_IsElevatedAsSystem() {
  if (!WF_IsProcessElevated()) return false;
  const QString name = PlatformOS().currentUserName();
  return name.compare("SYSTEM", Qt::CaseInsensitive) == 0 || name == QLatin1String("root") ||
         PU_GetProcessUserSid(int(PlatformOS().currentPid())) == QLatin1String("[S-1-5-18]");
}

void WF_EnableAllTokenPrivileges() {
  // Processes carry no privilege list to switch on here; reading /proc needs none.
}

bool WF_SettaPermessiPieniEveryone(const QString& Path) {
  // Full rights for every user would let any local account replace our programs and
  // data; the owner gets full rights and nobody else may write. What lies below the
  // per-user data folder is the user's alone.
  try {
    IPlatformOS& os = PlatformOS();
    const QString userData = os.userDataFolder();
    QString path = Path;
    if (!path.endsWith('/')) path += '/';
    if (!userData.isEmpty() && path.startsWith(userData)) return os.makePrivate(Path);
    return os.restrictToOwner(Path);
  } catch (...) {
    GF_LogCurrentException("[WF_SettaPermessiPieniEveryone]");
    return false;
  }
}

int WF_RunAsAdmin(const QString& FileName, const QString& Parameters, QWidget* Wnd) {
  Q_UNUSED(Wnd);
  const QString verb = QStringLiteral("runas");
  GF_Log("[WF_RunAsAdmin]: " + verb + " - " + Parameters);
  QString program = FileName.trimmed();
  if (program.startsWith('"') && program.endsWith('"') && program.size() >= 2) program = program.mid(1, program.size() - 2);
  IPlatformOS& os = PlatformOS();
  PlatformSpawnRequest request;
  request.program = program;
  request.arguments = QProcess::splitCommand(Parameters);
  request.workingDirectory = QFileInfo(program).absolutePath();
  request.tieToCaller = false;  // it takes over from this program, which then ends
  const QString pkexec = os.isRoot() ? QString() : os.findProgram(QString::fromLatin1(kElevationProgram));
  if (pkexec.isEmpty()) {
    // Root needs no prompt; without polkit the program starts with this user's rights.
    if (!os.isRoot()) GF_Log(QStringLiteral("[WF_RunAsAdmin]: no pkexec, started without elevation"), true);
    const PlatformSpawnResult started = os.spawn(request);
    if (!started.ok()) {
      GF_Log("[WF_RunAsAdmin]: Error " + started.errorText, true);
      return started.errorCode ? started.errorCode : ENOENT;
    }
    return 0;
  }
  // polkit asks for an administrator's password; pkexec returns once the program it started
  // has ended (the helper starts the elevated copy detached and ends at once).
  // "pkexec env NAME=value ... program arguments": env passes the user's session on.
  request.arguments = QStringList{program} + request.arguments;
  request.arguments = WF_ElevatedEnvironment() + request.arguments;
  request.arguments.prepend(QString::fromLatin1(kEnvProgram));
  request.program = pkexec;
  const PlatformRunResult run = os.runAndWait(request, kElevationPromptWaitMs);
  if (!run.started) {
    GF_Log("[WF_RunAsAdmin]: Error " + run.errorText, true);
    return run.errorCode ? run.errorCode : ENOENT;
  }
  if (!run.finished) {
    GF_Log(QStringLiteral("[WF_RunAsAdmin]: the elevation prompt was not answered in time"), true);
    return kErrorTimeout;
  }
  switch (run.exitCode) {
    case 0:
      return 0;
    case kPkexecDismissed:
      GF_Log(QStringLiteral("[WF_RunAsAdmin]: the user refused the elevation"), true);
      return kErrorCancelled;
    case kPkexecNotAuthorized:
      GF_Log(QStringLiteral("[WF_RunAsAdmin]: not authorised to run as administrator"), true);
      return kErrorAccessDenied;
    default:
      GF_Log("[WF_RunAsAdmin]: the elevated program failed with exit code " + QString::number(run.exitCode), true);
      return kErrorElevatedProgramFailed;
  }
}

void WF_SetLogonPrompt(TLogonPrompt prompt) {
  std::lock_guard<std::mutex> lock(logonPromptLock);
  logonPrompt = std::move(prompt);
}

bool WF_LogonUser(const QString& Caption, const QString& Message, QString& User, QString& Password,
                  QString& Domain) {
  try {
    TLogonPrompt prompt;
    {
      std::lock_guard<std::mutex> lock(logonPromptLock);
      prompt = logonPrompt;
    }
    QString name;
    const int code = prompt ? prompt(Caption, Message, name, Password) : kErrorNoPrompt;
    if (code != 0) {
      Password.fill(u'\0');
      Password.clear();
      GF_Log("[WF_LogonUser] ErrorCode " + QString::number(code) + " " + WF_LogonErrorName(code), true);
      return false;
    }
    name = name.left(513);
    Domain.clear();
    const qsizetype slash = name.indexOf('\\');
    if (slash >= 0) {
      Domain = name.left(slash);
      name = name.mid(slash + 1);
    }
    User = name;
    GF_Log("[WF_LogonUser] U: " + User + " D: " + Domain);
    return true;
  } catch (const std::exception& e) {
    GF_Log("[WF_LogonUser] EX " + QString::fromLocal8Bit(e.what()));
    return false;
  }
}

int WF_IsUserIsAdmin(const QString& User, const QString& Password) {
  try {
    IPlatformOS& os = PlatformOS();
    // Only root may check another account's password (PAM under our own service); anyone
    // else reports a failed logon, so nobody is taken for an administrator unchecked.
    const PlatformLogonResult logon = os.checkAccountPassword(User, Password);
    if (logon != PlatformLogonResult::Valid) {
      GF_Log("[WF_IsUserIsAdmin] logon failed for " + User +
                 (logon == PlatformLogonResult::NotPossible ? QStringLiteral(" (cannot be checked by this process)")
                                                            : QString()),
             true);
      return kLogonFailed;
    }
    bool ok = false;
    const bool admin = os.userIsAdmin(User, &ok);
    return ok && admin ? kLogonAdministrator : kLogonNotAdministrator;
  } catch (...) {
    GF_LogCurrentException("[WF_IsUserIsAdmin]");
    return kLogonFailed;
  }
}
