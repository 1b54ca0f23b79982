/*
 * Relaunches the program with administrator rights through a helper executable, installs the
 * service from the command line and hands over to another instance. Work that belongs to other
 * layers (storing the host password, the hand-over itself) is reached through a replaceable set of
 * hooks, which has to be set before the functions that depend on it run. An installation passes
 * all its checks and stores the password before it touches a service that is already there.
 * Failures are reported by a false result, with the details in the log.
 */
#include "foundation/elevation.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <QThread>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/account_helpers.h"
#include "foundation/builtin_secrets.h"
#include "foundation/command_line.h"
#include "foundation/crypto_helpers.h"
#include "foundation/globals.h"
#include "foundation/notification_helpers.h"
#include "foundation/own_ini_file.h"
#include "foundation/process_helpers.h"
#include "foundation/service_control.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

namespace {

std::mutex hooksLock;  // guards elevationHooks
// Any member may be empty. The wait and the standard input then fall back to the real ones, while
// a missing password store or hand-over makes the operation that needs it fail.
TElevationHooks elevationHooks;

// Returns a copy, so the lock is already released when a hook runs. A hook may therefore replace
// the set without a deadlock, and a function that holds its copy keeps the same hooks to its end.
TElevationHooks hooks() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return elevationHooks;
}

// A hook replaces the real wait entirely, so the settle pauses of the installation then last only
// as long as the hook takes.
void sleepMs(int ms) {
  const TElevationHooks h = hooks();
  if (h.sleepMs)
    h.sleepMs(ms);
  else
    QThread::msleep(ulong(ms));
}

// How long the service manager is given to settle after a stop, an uninstall or an install.
constexpr int kServiceSettleMs = 2000;

// Writes one line into a file of the program-data folder, whole or not at all.
bool writeOneLineFile(const QString& path, const QString& line) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // The result of the write needs no test here: QSaveFile remembers a failed write, and commit
  // then returns false and leaves an existing file as it was.
  file.write(line.toUtf8() + "\r\n");
  return file.commit();
}

// An argument without spaces or quotes passes unchanged. Otherwise it is wrapped in quotes and
// each inner quote is tripled: my file becomes "my file", and a"b becomes "a"""b".
QString quoteIfNeeded(const QString& argument) {
  if (!argument.contains(u' ') && !argument.contains(u'"')) return argument;
  QString escaped = argument;
  escaped.replace(QStringLiteral("\""), QStringLiteral("\"\"\""));
  return u'"' + escaped + u'"';
}

// The two parts are joined as they stand, so GV_ProgramPath must already end with a separator.
QString systemHelperPath() {
  return GF_State()->GV_ProgramPath + QString::fromLatin1(kSystemHelperExeName);
}

}  // namespace

// Replaces the whole set rather than merging it: a member left empty in newHooks is empty
// afterwards.
void GF_SetElevationHooks(const TElevationHooks& newHooks) {
  std::lock_guard<std::mutex> lock(hooksLock);
  elevationHooks = newHooks;
}

// Both UAC and an administrator account are required, and any single one of the remaining flags
// vetoes the elevation. Only the state passed in is read.
bool GF_MustElevateFor(const TGlobalState& s) {
  return s.GV_UACEnabled && s.GV_IsAdmin && !s.GV_NoAutoElev && !s.GV_NetNoAutoElev && !s.GV_SysNoAutoElev &&
         !s.GV_DebugDLL && !s.GV_RunningUnderDebugger;
}

bool GF_MustElevate() { return GF_MustElevateFor(*GF_State()); }

// For session 2, program /opt/a/app and the arguments app, -x, my file, with no process to kill
// and no debug mode, the result is: +Caller=RPA +ProgramName="/opt/a/app" +Session=2
// +Parameters:'-SYSNAE -x "my file"'
QString GF_BuildSystemHelperArguments(const TGlobalState& s, bool debugMode, const QStringList& arguments) {
  QString list = QStringLiteral("+Caller=RPA ");
  list += QStringLiteral("+ProgramName=\"") + s.GV_AppFileName + u'"';
  list += QStringLiteral(" +Session=") + QString::number(s.GV_SessionId);
  if (!s.GV_PidToKill.isEmpty()) list += QStringLiteral(" +PidToKill=") + s.GV_PidToKill;
  if (debugMode) list += QStringLiteral(" +DebugMode=1");
  QString parameters = QStringLiteral("-SYSNAE");
  if (debugMode) parameters += QStringLiteral(" -DEBUGMODE");
  // Starts at 1 because element 0 is by convention the program itself, which +ProgramName already
  // carries.
  for (int i = 1; i < arguments.size(); ++i) parameters += u' ' + quoteIfNeeded(arguments.at(i));
  list += QStringLiteral(" +Parameters:'") + parameters + u'\'';
  return list;
}

// True means that the helper was launched without an error. On false, a non-zero ErrorCode is the
// launch error, while zero means that an exception ended the attempt.
bool GF_EelevateApplication(uint32_t& ErrorCode) {
  ErrorCode = 0;
  const QString helper = systemHelperPath();
  // Declared outside the try block so that the handler can still log the arguments, which are
  // empty if building them failed.
  QString list;
  try {
    // No leftover helper may act on an old argument list.
    try {
      PF_KillProcessesByExeName(0, QString::fromLatin1(kSystemHelperExeName), false);
    } catch (...) {
      // A failed clean-up is only logged; the launch goes ahead.
      GF_LogCurrentException("[GF_EelevateApplication]");
    }
    // The helper is the one installed beside this program, in a folder only its owner can
    // write; nothing is copied into a shared folder and no rights are widened before it runs.
    list = GF_BuildSystemHelperArguments(*GF_State(), GV_DebugMode, GF_CommandLineArguments());
    const int error = WF_RunAsAdmin(helper, list, nullptr);
    if (error != 0) {
      ErrorCode = uint32_t(error);
      GF_Log(QStringLiteral("[GF_EelevateApplication]: Cannot run program (") + helper + u' ' + list +
                 QStringLiteral(") as : ") + QString::number(error) + QStringLiteral(" - ") +
                 QString::fromLocal8Bit(strerror(error)),
             true);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    ErrorCode = 0;
    GF_Log(QStringLiteral("[GF_EelevateApplication]: EX (") + helper + u' ' + list + QStringLiteral(") as : ") +
               QString::fromLocal8Bit(e.what()),
           true);
    return false;
  }
}

// Ties the control value to the installation folder. Index 3 selects one suffix and every other
// index the second one.
QString GF_InstallerControlValue(const QString& installFolder, int argumentIndex) {
  const QString suffix = argumentIndex == 3
                             ? MorvaneSecrets::value(QStringLiteral("installercheck3"), QStringLiteral("Mv3#Inst-Ctl"))
                             : MorvaneSecrets::value(QStringLiteral("installercheck4"), QStringLiteral("Mv4#Inst-Ctl"));
  // Trailing slashes and letter case do not count, so /opt/App/ and /opt/app give the same value.
  QString folder = installFolder;
  while (folder.endsWith(u'/')) folder.chop(1);
  return SHA256Hex(folder.toLower() + u'|' + suffix);
}

// Every refusal gives an empty text, which the caller's length check then rejects. Only the first
// line is used, without spaces at either end.
QString GF_ReadInstallerPassword(const QString& secondArgument) {
  if (secondArgument.isEmpty()) return {};
  if (secondArgument == QLatin1String(kPasswordFromStdin)) {
    const TElevationHooks h = hooks();
    if (h.readStdinLine) return h.readStdinLine().trimmed();
    QTextStream in(stdin);
    return in.readLine().trimmed();
  }
  // A file: a regular file (no link), owned by this account, readable by nobody else.
  struct stat info {};
  const QByteArray path = QFile::encodeName(secondArgument);
  if (lstat(path.constData(), &info) != 0) return {};
  // Any permission bit for group or others is enough to refuse the file: mode 0600 passes, 0640
  // does not.
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    GF_Log(QStringLiteral("[GF_IstallMorvaneService] the password file is not private; ignored"), true);
    return {};
  }
  QFile file(secondArgument);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QString password = QString::fromUtf8(file.readLine()).trimmed();
  file.close();
  // Removed as soon as it has been read, so the file serves one attempt even if the installation
  // is refused later.
  file.remove();
  return password;
}

// Argument 2 gives the password source, 3 and 4 the control values. True is returned only once the
// new service has been started.
bool GF_IstallMorvaneService() {
  try {
    const auto state = GF_State();
    const QStringList args = GF_CommandLineArguments();
    const TElevationHooks h = hooks();
    PlatformOS().ensureFolder(state->GV_ProgramDataPath, 0755);
    PlatformOS().ensureFolder(state->GV_ProgramLogPath, 0755);
    GF_Log(QStringLiteral("[GF_IstallMorvaneService] - Application.ExeName: ") + state->GV_AppFileName);
    // Only the program's own installer may install from the command line.
    const QString third = args.value(3);
    const QString fourth = args.value(4);
    // One matching control value is enough, but the third argument also needs console access to be
    // allowed. A missing argument arrives as empty text and never matches.
    const bool thirdOk = !third.isEmpty() && GF_IsConsoleAccessAllowed() &&
                         third == GF_InstallerControlValue(state->GV_ProgramPath, 3);
    const bool fourthOk = !fourth.isEmpty() && fourth == GF_InstallerControlValue(state->GV_ProgramPath, 4);
    if (!thirdOk && !fourthOk) {
      // The argument itself is not logged: it may be a valid value refused for another reason.
      GF_Log(QStringLiteral(" [GF_IstallMorvaneService] Cannot install service from command line: permission "
                            "disallowed by user or verification failed"),
             true);
      return false;
    }
    // Every input is checked before an installed service is touched.
    const QString password = GF_ReadInstallerPassword(args.value(2));
    if (password.size() < 4) {
      GF_Log(QStringLiteral("[GF_IstallMorvaneService] - Cannot install service from command line: the password "
                            "hasn't been specified"));
      return false;
    }
    if (!h.saveHostPassword) {
      GF_Log(QStringLiteral("[GF_IstallMorvaneService] - the host password cannot be stored"), true);
      return false;
    }
    // Stored before an installed service is removed, so a failure leaves that service in place.
    if (!h.saveHostPassword(password)) {
      GF_Log(QStringLiteral("[GF_IstallMorvaneService] - the host password cannot be stored"), true);
      return false;
    }
    // The files for the service are written only for an installation that goes ahead.
    const QString killBill = state->GV_ProgramDataPath + QString::fromLatin1(kKillBillFileName);
    // Failing to write this file is logged but does not stop the installation.
    if (!writeOneLineFile(killBill, QString::number(state->GV_ProcessId)))
      GF_Log(QStringLiteral("[GF_IstallMorvaneService] Create ") + killBill + QStringLiteral(" EX cannot write"), true);
    if (state->GV_bIsRebranded) {
      const QString preset = h.rebrandingCustomPassword ? h.rebrandingCustomPassword() : QString();
      // A non-empty preset is stored after the password from the command line, so it is the last
      // one saved.
      if (!preset.isEmpty() && h.saveHostPassword) h.saveHostPassword(preset);
      const QString rebrName = state->GV_ProgramDataPath + QString::fromLatin1(kRebrandNameFileName);
      if (!writeOneLineFile(rebrName, state->GV_ExeName))
        GF_Log(QStringLiteral("[GF_IstallMorvaneService] Create ") + rebrName + QStringLiteral(" EX cannot write"), true);
    }
    const QString serviceName = QString::fromLatin1(kMorvaneServiceName);
    if (ServiceIsInstalled(QString(), serviceName)) {
      GF_Log(QStringLiteral("[GF_IstallMorvaneService] - Service is present"));
      if (ServiceIsRunning(QString(), serviceName)) {
        ServiceStop(QString(), serviceName);
        sleepMs(kServiceSettleMs);
      }
      ServiceUninstall(serviceName);
      sleepMs(kServiceSettleMs);
      GF_Log(QStringLiteral("[GF_IstallMorvaneService] - Service uninstalled"));
    }
    // The quotes keep a path with spaces together as one program name.
    const QString binary = u'"' + state->GV_ProgramPath + state->GV_ServiceExeName + u'"';
    if (ServiceInstall(binary, serviceName, QString::fromLatin1(kServiceDisplayName), QString(), QString(), false))
      GF_Log(QStringLiteral("[GF_IstallMorvaneService] - Service is installed"), true);
    else
      GF_Log(QStringLiteral("[GF_IstallMorvaneService] - Servizio is not installed"), true);
    sleepMs(kServiceSettleMs);
    // This query decides the outcome; the result of ServiceInstall above was only logged.
    if (ServiceIsInstalled(QString(), serviceName)) {
      GF_Log(QStringLiteral("[GF_IstallMorvaneService] - Check Service installed"));
      if (ServiceStart(QString(), serviceName)) {
        GF_Log(QStringLiteral("[GF_IstallMorvaneService] - Service is started"), true);
        // Set only after the service has started, so a failed installation does not ask the
        // program to close.
        GV_Closing = true;
        GF_Log(QStringLiteral("[GF_IstallMorvaneService] - AppTerminate... "), true);
        return true;
      }
      GF_Log(QStringLiteral("[GF_IstallMorvaneService] - Error starting the service: ") + ServiceLastErrorText(), true);
      return false;
    }
    GF_Log(QStringLiteral("[GF_IstallMorvaneService] - Error installing the service: ") + ServiceLastErrorText(), true);
    return false;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_IstallMorvaneService] - std::exception: ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  } catch (...) {
    GF_LogCurrentException("[GF_IstallMorvaneService]");
    return false;
  }
}

// True tells the caller to close this instance. An error reported by the hook counts as true as
// well, whereas a missing hook or an exception gives false.
bool GF_HandOverToInstance(bool throughSystemHelper) {
  try {
    const TElevationHooks h = hooks();
    if (!h.handOverToInstance) {
      GF_Log(QStringLiteral("[GF_HandOverToInstance] no hand-over available"), true);
      return false;
    }
    // Starts as false, so a hook that leaves it untouched reports no error.
    bool error = false;
    const bool tookOver = h.handOverToInstance(throughSystemHelper, error);
    if (error) {
      GF_Log(throughSystemHelper
                 ? QStringLiteral("[MorvaneRemote]: GF_WakeUpandStartRemoteSessionAsSystem in error close application ")
                 : QStringLiteral("[MorvaneRemote]: GF_WakeUpandStartRemoteSessionAsUser in error close application "),
             true);
    }
    if (tookOver || error) GF_Log(QStringLiteral("[MorvaneRemote]: Close Application "), true);
    return tookOver || error;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_HandOverToInstance] EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}
