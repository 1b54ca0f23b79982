/*
 * Answers questions about processes, sessions, file locks and start-up switches. Process and lock
 * data are read afresh from PlatformOS on each call, and switches come from the Qt application or,
 * before it exists, from /proc. CheckGUIActive combines both sources: the switch decides whether
 * the platform is asked about the desktop, then the process list is searched for a shell. Routines
 * without a counterpart on this system return fixed answers.
 */
#include "engine/core/mrtc_process.h"

#include "foundation/command_line.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

// CheckGUIActive walks this list up to the nullptr, so new names must go before it.
const char* const kDesktopShellNames[] = {
    "gnome-shell", "plasmashell", "kwin_x11",  "kwin_wayland", "xfwm4",   "xfce4-session", "mutter",
    "muffin",      "marco",       "cinnamon",  "mate-session", "openbox", "fluxbox",       "icewm",
    "lxsession",   "lxqt-session", "i3",       "sway",         "metacity", "budgie-wm",    "enlightenment",
    nullptr,
};

namespace {

QStringList ownArguments() {
  if (QCoreApplication::instance()) return QCoreApplication::arguments();
  // Before the application object exists: the kernel's copy of the command line.
  QFile f(QStringLiteral("/proc/self/cmdline"));
  QStringList args;
  if (f.open(QIODevice::ReadOnly)) {
    // Each argument in cmdline ends with a NUL, so the split leaves an empty last part, which the
    // loop skips.
    const QList<QByteArray> parts = f.readAll().split('\0');
    for (const QByteArray& p : parts)
      if (!p.isEmpty()) args.append(QString::fromLocal8Bit(p));
  }
  return args;
}

// The value of a switch "-name=value", "-name:value" or "-name value" (also with "/" or "--").
bool switchValue(const QStringList& args, const QString& name, QString* value) {
  for (int i = 0; i < args.size(); ++i) {
    QString a = args.at(i);
    // The double dash is tested first; otherwise "--Session" would become "-Session" and match no
    // name.
    if (a.startsWith(QLatin1String("--"))) a = a.mid(2);
    else if (a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1Char('/'))) a = a.mid(1);
    else continue;
    // In the separate form the next argument is taken as it stands; a switch at the end of the
    // line gives an empty value.
    if (a.compare(name, Qt::CaseInsensitive) == 0) {
      if (value) *value = (i + 1 < args.size()) ? args.at(i + 1) : QString();
      return true;
    }
    // For "-Session=Remote" the name has 7 characters, position 7 holds "=" and the value starts
    // at 8. The size test keeps at(7) inside the text.
    if (a.size() > name.size() && a.left(name.size()).compare(name, Qt::CaseInsensitive) == 0 &&
        (a.at(name.size()) == QLatin1Char('=') || a.at(name.size()) == QLatin1Char(':'))) {
      if (value) *value = a.mid(name.size() + 1);
      return true;
    }
  }
  return false;
}

bool nameMatches(const PlatformProcessInfo& p, const QString& name) {
  return p.exeName.compare(name, Qt::CaseInsensitive) == 0 || p.exePath.compare(name, Qt::CaseInsensitive) == 0;
}

}  // namespace

bool IsProcessInSession(const QString& name, int32_t session) {
  try {
    bool result = false;
    for (const PlatformProcessInfo& p : PlatformOS().processes()) {
      // A zombie is still listed although it no longer runs, so it does not count.
      if (p.zombie || !nameMatches(p, name)) continue;
      if (p.sessionId == session) result = true;
    }
    return result;
  } catch (...) {
    GF_LogCurrentException("[IsProcessInSession]");
    return false;
  }
}

QString BuildNullSeparatedList(const QStringList& values) {
  QString out;
  for (const QString& v : values) {
    out += v;
    out += QChar(0);
  }
  out += QChar(0);
  return out;
}

bool IsFileLocked(const QString& fileName) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
  const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  ::close(fd);
  // A shared lock does not count as locked here, though it does in IsFileInUse. Missing covers a
  // file that vanished after the open.
  const PlatformFileLock state = PlatformOS().fileLock(fileName);
  return state == PlatformFileLock::Exclusive || state == PlatformFileLock::Missing ||
         state == PlatformFileLock::Error;
}

bool IsFileInUse(const QString& fileName) {
  const PlatformFileLock state = PlatformOS().fileLock(fileName);
  return state == PlatformFileLock::Exclusive || state == PlatformFileLock::Shared;
}

uint32_t GetAppWindowProcessId() { return uint32_t(::getpid()); }

void EnableAllTokenPrivileges() {}

bool IsServiceMode() { return IsServiceMode(ownArguments()); }

bool IsServiceMode(const QStringList& arguments) {
  // Only a switch of that name counts: "-SERVICE" inside another argument's text does not.
  return GF_ArgumentsHaveSwitch(arguments, QString::fromLatin1(kSwitchService));
}

uint32_t FindWinlogonPidInSession() { return 0; }

bool LoadWMsgAPI() { return false; }

void FreeWMsgAPI() {}

bool IsWow64() { return false; }

bool SetSoftwareSASGeneration(int32_t /*value*/) { return false; }

bool EnableTcbPrivilege() { return false; }

bool SendSecureAttentionSequence(bool UseConsoleSession) {
  GF_Log(QStringLiteral("[SendSecureAttentionSequence] no secure attention sequence on this system; request accepted (console=") +
             (UseConsoleSession ? QStringLiteral("1") : QStringLiteral("0")) + QLatin1Char(')'),
         true);
  return true;
}

bool IsRemoteSession() { return IsRemoteSession(ownArguments()); }

bool IsRemoteSession(const QStringList& arguments) {
  QString value;
  if (switchValue(arguments, QStringLiteral("Session"), &value)) {
    // An empty value or one that is neither word falls through to the environment test.
    if (value.compare(QLatin1String("Remote"), Qt::CaseInsensitive) == 0) return true;
    if (value.compare(QLatin1String("Local"), Qt::CaseInsensitive) == 0) return false;
  }
  return !qEnvironmentVariableIsEmpty("XRDP_SESSION");
}

bool CheckGUIActive(bool& ExplorerRunning) {
  bool result = true;
  try {
    // A local session counts as usable without asking the platform.
    if (IsRemoteSession()) result = PlatformOS().hasGraphicalSession();
  } catch (...) {
    GF_LogCurrentException("[CheckGUIActive]");
    result = false;
  }
  ExplorerRunning = false;
  // This has its own try block so that a failing process list leaves the desktop answer above
  // intact.
  try {
    const int session = PlatformOS().currentSessionId();
    for (const PlatformProcessInfo& p : PlatformOS().processes()) {
      if (p.zombie || p.sessionId != session) continue;
      // The loop must stop at a match, or the next name would overwrite true with false.
      for (int i = 0; kDesktopShellNames[i] && !ExplorerRunning; ++i)
        ExplorerRunning = nameMatches(p, QString::fromLatin1(kDesktopShellNames[i]));
      if (ExplorerRunning) break;
    }
  } catch (...) {
    GF_LogCurrentException("[CheckGUIActive]");
    ExplorerRunning = false;
  }
  return result;
}
