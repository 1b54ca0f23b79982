/*
 * Starts, finds and ends processes and reads the version records of executables, all through the
 * PlatformOS() layer. The starters turn a program name and a parameter text into one spawn request
 * and report failure as a zero id, an error code or false. The searches walk the process list and
 * match by executable name, by version record or by both, and some of them also insist on the same
 * session and installation. No state is kept between calls, so a returned process id describes
 * only the moment of the search.
 */
#include "foundation/process_helpers.h"

#include "foundation/program_version.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace {

QString errnoText(int code) { return QString::fromLocal8Bit(strerror(code)); }

// Windows command lines quote the program; the quotes are not part of its name.
QString unquoted(const QString& fileName) {
  QString name = fileName.trimmed();
  // A complete pair of quotes is removed; a leading quote without its partner is dropped alone.
  // The size test keeps a text that is a single quote from counting as a pair.
  if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.mid(1, name.size() - 2);
  else if (name.startsWith('"')) name = name.mid(1);
  return name;
}

QString ownExe() { return PlatformOS().currentExePath(); }

// The record of a file, or of this program (falling back to the version compiled in).
PlatformExeVersion versionOf(const QString& fileName) {
  // A named file gets no fallback: its record is returned even when invalid, and callers must test
  // valid.
  if (!fileName.isEmpty()) return PlatformOS().exeVersion(fileName);
  PlatformExeVersion version = PlatformOS().exeVersion(ownExe());
  if (!version.valid) {
    const CT_FileVersion own = GF_ProgramFileVersion();
    version.valid = true;
    // The product numbers are filled as well, because PF_GetExeVersionInt takes its minor part
    // from productMinor.
    version.major = version.productMajor = own.major;
    version.minor = version.productMinor = own.minor;
    version.release = version.productRelease = own.release;
    version.build = version.productBuild = own.build;
  }
  return version;
}

void pumpEvents() {
  QCoreApplication* app = QCoreApplication::instance();
  // Events are handled only on the application's own thread. A caller on a worker thread, or in a
  // program without an application object, passes through with no effect.
  if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
}

// A process the searches for our own programs may pick: it runs (no zombie), it runs a program
// of its own (a forked copy of one of our programs, on its way to start another program, looks
// exactly like ours for that moment), and it belongs to this installation: one with another
// data root has its own pipes, so nothing there can take over from this process.
bool isRunningProgramOfThisInstallation(const PlatformProcessInfo& p, const IPlatformOS& os) {
  return !p.zombie && !p.forkedCopy && p.homeRoot == os.homeRoot();
}

// The program starts in its own folder unless the caller replaces workingDirectory. A bare name
// without a folder resolves against the current directory.
PlatformSpawnRequest requestFor(const QString& program, const QStringList& arguments, bool tie) {
  PlatformSpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  request.workingDirectory = QFileInfo(program).absolutePath();
  request.tieToCaller = tie;
  return request;
}

}  // namespace

// Spaces separate arguments except inside double quotes: a "b c" d gives three parts, the second
// being b c without its quotes.
QStringList PF_SplitCommandLine(const QString& CommandLine) { return QProcess::splitCommand(CommandLine); }

// Compares without regard to case, against both the file name and the whole path. A wanted
// "App.exe" also matches "/opt/x/app", since the ending is dropped for a second try. The reverse
// does not hold: a wanted "App" does not match "app.exe". An empty text on either side matches
// nothing.
bool PF_ExeNameMatches(const QString& processExe, const QString& ExeName) {
  if (processExe.isEmpty() || ExeName.isEmpty()) return false;
  QString wanted = ExeName;
  const QString namePart = QFileInfo(processExe).fileName();
  auto same = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
  if (same(namePart, wanted) || same(processExe, wanted)) return true;
  if (wanted.endsWith(".exe", Qt::CaseInsensitive)) {
    wanted.chop(4);
    return same(namePart, wanted) || same(processExe, wanted);
  }
  return false;
}

// ------------------------------------------------------------ starting ---

int PF_RunInteractive(const QString& FileName, const QString& Parameters) {
  IPlatformOS& os = PlatformOS();
  // For this process's own id the session comes straight from the platform layer and may be
  // negative, which is what the test below catches. For another process an unknown session would
  // come back as 0.
  const int session = PF_GetProcessSessionId(PF_GetAppProcessId());
  GF_Log("[PF_RunInteractive] - SessionId: " + QString::number(session));
  if (session < 0) {
    GF_Log("[PF_RunInteractive] : Session null ");
    return 0;
  }
  // Only the user logged on to the session may own what we start there.
  const QString sessionUser = os.sessionUser(session);
  // An account that differs from the session's user gets past this only when the process is root;
  // the request below then names the session's user to run as.
  if (sessionUser.isEmpty() || (sessionUser != os.currentUserName() && !os.isRoot())) {
    GF_Log("[PF_RunInteractive] not WTSQueryUserToken(SessionID, hToken) ");
    return 0;
  }
  // Stays 0 when the spawn fails or throws, so the caller reads 0 as "not started".
  int pid = 0;
  try {
    PlatformSpawnRequest request = requestFor(unquoted(FileName), PF_SplitCommandLine(Parameters), true);
    request.sessionId = session;
    // Started by root (the service's copy): the program runs as the session's user,
    // never with our rights.
    if (sessionUser != os.currentUserName()) request.runAsUser = sessionUser;
    const PlatformSpawnResult started = os.spawn(request);
    GF_Log(QStringLiteral("[PF_RunInteractive] AFTER CreateProcessAsUser ") + (started.ok() ? "-1" : "0"));
    if (started.ok()) {
      pid = int(started.pid);
      GF_Log("[PF_RunInteractive] : CreateProcessAsUser <" + QString::number(pid) + "> on session " +
             QString::number(session));
    } else {
      GF_Log("[PF_RunInteractive] : CreateProcessAsUser fails ");
    }
  } catch (const std::exception& e) {
    GF_Log("[PF_RunInteractive] : EX " + QString::fromLocal8Bit(e.what()));
  }
  return pid;
}

// Returns 0 on success and an error number otherwise. Pid is written only on success, so after a
// failure it still holds whatever the caller put there. A failed spawn that carries no code of its
// own is reported as ENOENT, so a failure can't be mistaken for 0.
int EseguiProcessoEx(const QString& FileName, int& Pid, int ShowCommand, const QString& Parameters) {
  Q_UNUSED(ShowCommand);
  try {
    const PlatformSpawnResult started =
        PlatformOS().spawn(requestFor(unquoted(FileName), PF_SplitCommandLine(Parameters), true));
    if (started.ok()) {
      Pid = int(started.pid);
      return 0;
    }
    return started.errorCode ? started.errorCode : ENOENT;
  } catch (const std::exception& e) {
    GF_Log("[EseguiProcessoEx] EX " + QString::fromLocal8Bit(e.what()), true);
    return EINVAL;
  }
}

// LastError is written only on the paths that return false; after true it keeps its earlier value.
// Unlike the other starters here, this one does not tie the new process to the caller.
bool PF_RunProcessAsUser(const QString& ApplicationName, const QString& Parameters,
                         const QString& CurrentDirectory, const QString& UserName, const QString& Domain,
                         const QString& Password, int& LastError) {
  Q_UNUSED(Domain);
  Q_UNUSED(Password);  // never logged, never kept
  try {
    IPlatformOS& os = PlatformOS();
    // Starting under another account needs its credentials checked by the system's
    // login service, which this program does not do; only our own account is accepted.
    if (UserName.compare(os.currentUserName(), Qt::CaseSensitive) != 0 && !os.isRoot()) {
      LastError = EPERM;
      GF_Log("[PF_RunProcessAsUser] CreateProcessWithLogonW EX: " + errnoText(EPERM));
      return false;
    }
    PlatformSpawnRequest request = requestFor(unquoted(ApplicationName), PF_SplitCommandLine(Parameters), false);
    // Replaces the default, which is the program's own folder.
    if (!CurrentDirectory.isEmpty()) request.workingDirectory = CurrentDirectory;
    const PlatformSpawnResult started = os.spawn(request);
    if (!started.ok()) {
      LastError = started.errorCode;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    GF_Log("[PF_RunProcessAsUser] EX: " + QString::fromLocal8Bit(e.what()));
    LastError = EINVAL;
    return false;
  }
}

// Starts the command and returns its exit code, or kStillActiveExitCode when it has not ended in
// time. A command that cannot be started returns the error number instead. The child is not ended
// when the time runs out.
int PF_RunAndWait(const QString& CommandLine, int ShowCommand, int WaitSeconds) {
  Q_UNUSED(ShowCommand);
  IPlatformOS& os = PlatformOS();
  const QStringList parts = PF_SplitCommandLine(CommandLine);
  if (parts.isEmpty()) return ENOENT;
  const PlatformSpawnResult started = os.spawn(requestFor(parts.first(), parts.mid(1), true));
  if (!started.ok()) return started.errorCode ? started.errorCode : ENOENT;
  int exitCode = kStillActiveExitCode;
  bool ended = false;
  // A negative limit makes a single wait with a timeout of -1; no events are handled until that
  // call returns.
  if (WaitSeconds < 0) {
    ended = os.waitForChild(started.pid, -1, &exitCode);
  } else {
    // The wait is cut into slices of 1000 ms so that events are handled in between and the window
    // of a waiting program keeps responding. With WaitSeconds 5 there are at most five slices, and
    // the loop stops early once the child has ended.
    for (int check = 0; check < WaitSeconds && !ended; ++check) {
      ended = os.waitForChild(started.pid, 1000, &exitCode);
      pumpEvents();
    }
    // With WaitSeconds 0 the loop never runs and this is the only check. After a full loop it
    // catches a child that ended while the last events were being handled.
    if (!ended) ended = os.waitForChild(started.pid, 0, &exitCode);
  }
  pumpEvents();
  return ended ? exitCode : kStillActiveExitCode;
}

// ------------------------------------------------------------ versions ---

QString PF_GetFileVersionText(const QString& FileName) {
  const PlatformExeVersion v = versionOf(FileName);
  if (!v.valid) return {};
  return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.release);
}

QString PF_GetFileBuildText(const QString& FileName) {
  const PlatformExeVersion v = versionOf(FileName);
  if (!v.valid) return {};
  return QString::number(v.build);
}

CT_ProgramVersionInfo PF_GetProgramVersionInfo(const QString& FileName) {
  CT_ProgramVersionInfo info;
  const PlatformExeVersion v = versionOf(FileName);
  if (!v.valid) return info;
  info.Major = v.major;
  info.Minor = v.minor;
  info.Release = v.release;
  info.Build = v.build;
  return info;
}

// Packs the four parts into one number for comparing: 4.6.2 build 15 becomes "4" "06" "02" "015",
// so 40602015. The order of versions holds while minor and release stay below 100 and build below
// 1000. Text too large for an int gives 0, the same as a missing version record.
int PF_GetExeVersionNumber(const QString& FileName) {
  const PlatformExeVersion v = versionOf(FileName);
  if (!v.valid) return 0;
  const QString text = QString::number(v.major) + QStringLiteral("%1").arg(v.minor, 2, 10, QChar('0')) +
                       QStringLiteral("%1").arg(v.release, 2, 10, QChar('0')) +
                       QStringLiteral("%1").arg(v.build, 3, 10, QChar('0'));
  bool ok = false;
  const int number = text.toInt(&ok);
  return ok ? number : 0;
}

// Gives 0 when there is no valid record. The process searches compare the result with 400, so they
// accept major version 4 and above.
int PF_GetExeVersionInt(const QString& FileName) {
  try {
    const PlatformExeVersion v = versionOf(FileName);
    if (!v.valid) return 0;
    // Major version in the hundreds, the product's minor version below: 4.6 gives 406,
    // a companion 1.0 gives 100. A minor version above 99 cannot lift a companion to 400.
    return v.major * 100 + qBound(0, v.productMinor, 99);
  } catch (const std::exception& e) {
    GF_Log("[UN_ProcessFunctions.PF_GetExeVersionInt] -  Error: " + QString::fromLocal8Bit(e.what()) + " - ");
    return 0;
  }
}

void PF_GetExeDetails(CT_ExeDetails& Details, const QString& FileName) {
  // Asks the platform directly rather than through versionOf, because the compiled-in fallback has
  // numbers but no texts. With neither numbers nor texts, Details is left untouched.
  const PlatformExeVersion v = PlatformOS().exeVersion(FileName.isEmpty() ? ownExe() : FileName);
  if (!v.valid && v.strings.isEmpty()) return;
  const auto& s = v.strings;
  Details.CompanyName = s.value("CompanyName");
  Details.FileDescription = s.value("FileDescription");
  Details.FileVersion = s.value("FileVersion");
  Details.InternalName = s.value("InternalName");
  Details.LegalCopyright = s.value("LegalCopyright");
  Details.LegalTrademarks = s.value("LegalTrademarks");
  Details.OriginalFileName = s.value("OriginalFileName");
  Details.ProductName = s.value("ProductName");
  Details.ProductVersion = s.value("ProductVersion");
  Details.Comments = s.value("Comments");
  Details.PrivateBuild = s.value("PrivateBuild");
  Details.SpecialBuild = s.value("SpecialBuild");
  // The empty name is passed on as it came, so for this program the compiled-in version can still
  // supply the number when the record has only texts.
  Details.FileVersionInt = PF_GetExeVersionInt(FileName);
}

// An empty result covers several cases: the process is gone, its path can't be read, its file has
// no such text, or the lookup threw.
QString PF_GetEXEOriginalFileName(int Pid) {
  try {
    PlatformProcessInfo info;
    if (!PlatformOS().processInfo(Pid, &info) || info.exePath.isEmpty()) return {};
    return PlatformOS().exeVersion(info.exePath).strings.value("OriginalFileName");
  } catch (const std::exception& e) {
    GF_Log("[PF_GetEXEOriginalFileName] EX " + QString::fromLocal8Bit(e.what()));
    return {};
  }
}

// ----------------------------------------------------------- processes ---

int PF_GetAppProcessId() { return int(PlatformOS().currentPid()); }

int PF_GetProcessSessionId(int Pid) {
  IPlatformOS& os = PlatformOS();
  if (Pid == os.currentPid()) return os.currentSessionId();
  PlatformProcessInfo info;
  // A process that can't be found and one without a known session both give 0, so 0 alone does not
  // prove that the process exists.
  if (!os.processInfo(Pid, &info) || info.sessionId < 0) return 0;
  return info.sessionId;
}

QString PF_GetProcessImagePath(int Pid) {
  PlatformProcessInfo info;
  // The two codes matter to callers: PF_ProcessIsIncurrentSessionUser skips a process that fails
  // with ESRCH, but ends its search when the path is merely unreadable (EACCES).
  if (!PlatformOS().processInfo(Pid, &info)) throw std::system_error(ESRCH, std::generic_category());
  if (info.exePath.isEmpty()) throw std::system_error(EACCES, std::generic_category());
  return info.exePath.left(260);
}

// UserName and Domain are written only when both lookups succeed. The machine's host name serves
// as the domain.
bool PF_GetProcessUserAndDomain(int Pid, QString& UserName, QString& Domain) {
  PlatformProcessInfo info;
  if (!PlatformOS().processInfo(Pid, &info)) return false;
  const QString name = PlatformOS().userNameOfUid(info.uid);
  if (name.isEmpty()) return false;
  UserName = name;
  Domain = PlatformOS().hostName();
  return true;
}

// Looks at one session but at all installations, and this process counts too if its name matches.
// Where the path is unreadable, the bare executable name is compared instead.
bool PF_processExists(const QString& ExeName, int SessionId) {
  for (const PlatformProcessInfo& p : PlatformOS().processes()) {
    if (p.zombie) continue;
    if (p.sessionId == SessionId && PF_ExeNameMatches(p.exePath.isEmpty() ? p.exeName : p.exePath, ExeName))
      return true;
  }
  return false;
}

// The first match in list order wins, whatever its session, and it may be this very process. 0
// means none was found.
int PF_GetProcessIdByExeName(const QString& ExeName) {
  for (const PlatformProcessInfo& p : PlatformOS().processes()) {
    if (!p.zombie && PF_ExeNameMatches(p.exePath.isEmpty() ? p.exeName : p.exePath, ExeName)) return int(p.pid);
  }
  return 0;
}

// Finds another running copy of this program in the same session and returns its id; -1 means
// there is none and -2 that the search failed. A candidate must match by name, carry the same
// original file name as this program, and have a major version of at least 4.
int PF_ProcessIsIncurrentSessionUser(const QString& ExeName) {
  try {
    IPlatformOS& os = PlatformOS();
    const qint64 self = os.currentPid();
    const int session = os.currentSessionId();
    const QString ownOriginal = PF_GetEXEOriginalFileName(int(self));
    for (const PlatformProcessInfo& p : os.processes()) {
      try {
        // The tests that need only the listed entry come first, so version records are read just
        // for the few processes that pass them.
        if (p.pid == self || !isRunningProgramOfThisInstallation(p, os)) continue;
        if (!PF_ExeNameMatches(p.exePath.isEmpty() ? p.exeName : p.exePath, ExeName)) continue;
        if (p.sessionId != session) continue;
        if (PF_GetEXEOriginalFileName(int(p.pid)) != ownOriginal) continue;
        // Looks the process up again, so one that ended since the list was taken raises ESRCH here
        // and is skipped below.
        const QString image = PF_GetProcessImagePath(int(p.pid));
        if (PF_GetExeVersionInt(image) >= 400) return int(p.pid);
      } catch (const std::system_error& e) {
        // A process that ended while the list was walked is no instance; the search goes on.
        if (e.code() == std::errc::no_such_process) continue;
        GF_Log("[PF_ProcessIsIncurrentSessionUser] Loop EX " + QString::fromLocal8Bit(e.what()));
        // Giving up with -2 keeps "could not tell" apart from "no other instance", which a caller
        // may need to treat differently.
        return -2;
      } catch (const std::exception& e) {
        GF_Log("[PF_ProcessIsIncurrentSessionUser] Loop EX " + QString::fromLocal8Bit(e.what()));
        return -2;
      }
    }
    return -1;
  } catch (const std::exception& e) {
    GF_Log("[PF_ProcessIsIncurrentSessionUser] EX " + QString::fromLocal8Bit(e.what()));
    return -2;
  }
}

// Here the name of the executable plays no part: the original file name in its record must contain
// Text, in any case. The process must also share this one's session and account, and no minimum
// version is asked. Returns -1 when nothing fits; exceptions from the platform layer reach the
// caller.
int PF_ProcessIsIncurrentSessionUserByOriginalFileName(const QString& Text) {
  IPlatformOS& os = PlatformOS();
  const qint64 self = os.currentPid();
  const int session = os.currentSessionId();
  const QString ownUser = os.currentUserName();
  for (const PlatformProcessInfo& p : os.processes()) {
    if (p.pid == self || !isRunningProgramOfThisInstallation(p, os) || p.exePath.isEmpty()) continue;
    CT_ExeDetails details;
    PF_GetExeDetails(details, p.exePath);
    if (!details.OriginalFileName.contains(Text, Qt::CaseInsensitive)) continue;
    if (p.sessionId != session) continue;
    if (os.userNameOfUid(p.uid) != ownUser) continue;
    return int(p.pid);
  }
  return -1;
}

// Covers all sessions, not just the current one. The lists grow in step, so entry n of Sessions
// belongs to entry n of Pids when both arrive with equal length; they are not cleared first. After
// an exception the entries found so far remain and the result still reflects them.
bool PF_CheckAltreIstanzeExeByOriginalFileName(int ExceptPid, QStringList& Pids, QStringList& Sessions) {
  GF_Log("[PF_CheckAltreIstanzeExeByOriginalFileName] - inizio controllo processi ");
  bool result = false;
  try {
    for (const PlatformProcessInfo& p : PlatformOS().processes()) {
      if (p.zombie || p.exePath.isEmpty() || p.pid == ExceptPid) continue;
      const QString original = PlatformOS().exeVersion(p.exePath).strings.value("OriginalFileName");
      // Upper-casing makes the comparison ignore case, but the whole name must match, not just a
      // part of it.
      if (original.toUpper() != QLatin1String("MORVANEREMOTEIV.EXE")) continue;
      Pids << QString::number(p.pid);
      Sessions << QString::number(p.sessionId);
      result = true;
    }
  } catch (const std::exception& e) {
    GF_Log("[UN_ProcessFunctions.PF_CheckAltreIstanzeExeByOriginalFileName] -  Error: " +
           QString::fromLocal8Bit(e.what()) + " - ");
  }
  GF_Log("[PF_CheckAltreIstanzeExeByOriginalFileName] - fine controllo processi ");
  return result;
}

// May throw std::system_error when a matching process has ended or hides its path; processes
// handled before that point have already been dealt with. OnlyVersion4 limits the kill to major
// version 4 and above.
bool PF_KillProcessesByExeName(int ExceptPid, const QString& ExeName, bool OnlyVersion4) {
  IPlatformOS& os = PlatformOS();
  bool result = false;
  // Renamed backup copies are matched too. For "App.exe" the names accepted are "App.exe", "App",
  // "App_bk" and "App.exe_bk".
  QString backupName = ExeName;
  if (backupName.endsWith(".exe", Qt::CaseInsensitive)) backupName.chop(4);
  backupName += "_bk";
  for (const PlatformProcessInfo& p : os.processes()) {
    // The calling process is spared even when ExceptPid names a different one.
    if (p.pid == ExceptPid || p.pid == os.currentPid() || p.zombie) continue;
    const QString exe = p.exePath.isEmpty() ? p.exeName : p.exePath;
    const QString namePart = QFileInfo(exe).fileName();
    if (!PF_ExeNameMatches(exe, ExeName) && namePart.compare(backupName, Qt::CaseInsensitive) != 0 &&
        namePart.compare(ExeName + "_bk", Qt::CaseInsensitive) != 0)
      continue;
    const QString image = PF_GetProcessImagePath(int(p.pid));  // raises to the caller
    if (!OnlyVersion4 || PF_GetExeVersionInt(image) >= 400) result = os.killProcess(p.pid, nullptr);
  }
  return result;
}

// Decides by parentage: the process must be a direct child of this one, so a grandchild gives
// false. An exception is logged and also gives false.
bool PF_IsChildAppRunningInSameSession(int Pid) {
  try {
    PlatformProcessInfo info;
    return PlatformOS().processInfo(Pid, &info) && !info.zombie && info.parentPid == PlatformOS().currentPid();
  } catch (const std::exception& e) {
    GF_Log("[PF_IsChildAppRunningInSameSession] " + QString::number(Pid) + " EX " + QString::fromLocal8Bit(e.what()));
    return false;
  }
}

// Applies the same test but lets exceptions through. A child that has ended and not yet been
// reaped still has an entry in the process table, so the zombie test is needed to count it as
// finished.
bool PF_IsMyChildProcessRunning(int Pid) {
  PlatformProcessInfo info;
  return PlatformOS().processInfo(Pid, &info) && !info.zombie && info.parentPid == PlatformOS().currentPid();
}
