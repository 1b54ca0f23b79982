/*
 * Holds one list of the program's arguments and answers whether a switch is present and what value
 * a named part carries. The list comes from /proc at first use unless a caller has set one, and
 * queries work on a copy taken under the lock. GF_ReadCommandLineSwitches evaluates the switches
 * first and then stores nearly all of them through a single GF_UpdateState call. Two process
 * helpers stand apart from this: one raises the priority, the other detects a tracer.
 */
#include "foundation/command_line.h"

#include <QFile>
#include <mutex>
#include <sys/resource.h>
#include <cerrno>
#include <cstring>

#include "foundation/globals.h"
#include "foundation/txt_file_log.h"

namespace {

std::mutex argumentsLock;  // guards arguments/argumentsSet
QStringList arguments;
// Kept apart from the list, so that an empty list also counts as set and is not read again.
bool argumentsSet = false;

QStringList readOwnCommandLine() {
  QFile file(QStringLiteral("/proc/self/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  // Each argument ends with a zero byte. Dropping just the last one avoids an extra empty argument
  // from split(), while a truly empty final argument survives.
  if (bytes.endsWith('\0')) bytes.chop(1);
  QStringList result;
  for (const QByteArray& piece : bytes.split('\0')) result << QString::fromLocal8Bit(piece);
  return result;
}

QString trimBlanksAndControls(const QString& text) {
  int start = 0;
  int end = int(text.size());
  while (start < end && (text.at(start).isSpace() || text.at(start).unicode() < 0x20)) ++start;
  while (end > start && (text.at(end - 1).isSpace() || text.at(end - 1).unicode() < 0x20)) --end;
  return text.mid(start, end - start);
}

// Decides where an unquoted '@' description stops, so a word starting with '-' or '@' cannot be
// part of one.
bool isSwitchArgument(const QString& argument) {
  return argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('@'));
}

}  // namespace

QStringList GF_CommandLineArguments() {
  std::lock_guard<std::mutex> lock(argumentsLock);
  if (!argumentsSet) {
    arguments = readOwnCommandLine();
    argumentsSet = true;
  }
  return arguments;
}

// The new list needs the program name at index 0, since the searches start at 1. Set it before
// GF_ReadCommandLineSwitches, which copies the results into the global state.
void GF_SetCommandLineArguments(const QStringList& newArguments) {
  std::lock_guard<std::mutex> lock(argumentsLock);
  arguments = newArguments;
  argumentsSet = true;
}

bool GF_CmdLineHasSwitch(const QString& Switch) { return GF_ArgumentsHaveSwitch(GF_CommandLineArguments(), Switch); }

// Switch must include its leading character, unlike the bare name GF_GetCmdLineValue takes. An
// argument matches when it equals the switch or continues with '=': "-abc" matches "-ABC=1" but
// not "-abcd".
bool GF_ArgumentsHaveSwitch(const QStringList& args, const QString& Switch) {
  // An empty switch would otherwise match an empty argument or one starting with '='.
  if (Switch.isEmpty()) return false;
  for (int i = 1; i < args.size(); ++i) {
    const QString& arg = args.at(i);
    if (arg.compare(Switch, Qt::CaseInsensitive) == 0) return true;
    if (arg.size() > Switch.size() && arg.at(Switch.size()) == QLatin1Char('=') &&
        arg.left(Switch.size()).compare(Switch, Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

bool GF_IsServiceSwitchPresent() { return GF_CmdLineHasSwitch(QString::fromLatin1(kSwitchService)); }

// The first argument whose name matches decides the result. Default is returned only when none
// matches; a name given without a value yields an empty string.
QString GF_GetCmdLineValue(const QString& Name, const QString& Default, bool IgnoreCase,
                           QChar PartSeparator, QChar ValueSeparator, QChar QuoteChar) {
  const QStringList args = GF_CommandLineArguments();
  for (int i = 1; i < args.size(); ++i) {
    if (!args.at(i).startsWith(PartSeparator)) continue;
    QString text = args.at(i).mid(1);
    // For '@' parts, the arguments "@DES=Front", "desk", "-x" are joined to "DES=Front desk". A
    // '-' part stays within its own argument.
    if (PartSeparator != QLatin1Char('-')) {
      // An unquoted description spreads over the following words, up to the next switch.
      for (int j = i + 1; j < args.size() && !isSwitchArgument(args.at(j)); ++j)
        text += QLatin1Char(' ') + args.at(j);
    }
    // A value ends at the next separator character, so "-TOKILL=12-5" yields "12".
    const int nextPart = int(text.indexOf(PartSeparator));
    if (nextPart >= 0) text.truncate(nextPart);
    const QStringList pieces = text.split(ValueSeparator);
    const Qt::CaseSensitivity cs = IgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (pieces.at(0).compare(Name, cs) != 0) continue;
    QString value = pieces.size() > 1 ? pieces.at(1) : QString();
    // Quote characters are removed everywhere in the value, not only at its ends; a null QuoteChar
    // keeps them.
    if (!QuoteChar.isNull()) value.remove(QuoteChar);
    return trimBlanksAndControls(value);
  }
  return Default;
}

void GF_ReadCommandLineSwitches() {
  const QStringList args = GF_CommandLineArguments();
  auto has = [](const char* name) { return GF_CmdLineHasSwitch(QString::fromLatin1(name)); };
  const QChar quote(QLatin1Char('"'));
  const QChar equals(QLatin1Char('='));
  const QString appFileName = args.isEmpty() ? QString() : args.at(0);
  const bool debugDll = has(kSwitchDebugDll);
  const bool service = has(kSwitchService);
  const bool webSocketLog = has(kSwitchWebSocketLog);
  const bool debugMode = has(kSwitchDebugMode);
  const bool autoUpdate = has(kSwitchAutoUpdate);
  const bool reboot = has(kSwitchReboot);
  const bool toElevate = has(kSwitchToElevate);
  // Stays empty unless both the elevation switch and the kill switch are present.
  QString pidToKill;
  if (toElevate && has(kSwitchToKill))
    pidToKill = GF_GetCmdLineValue(QStringLiteral("TOKILL"), QString(), true, QLatin1Char('-'), equals, quote);
  const bool installService = has(kSwitchInstallService);
  const bool runAutoUpdate = has(kSwitchRunAutoUpdate);
  const bool noAutoElev = has(kSwitchNoAutoElev);
  // A program started from a network share: "\\server\share\..." or "//server/share/...".
  const bool netNoAutoElev = has(kSwitchNetNoAutoElev) || appFileName.startsWith(QStringLiteral("\\\\")) ||
                             appFileName.startsWith(QStringLiteral("//"));
  const bool sysNoAutoElev = has(kSwitchSysNoAutoElev);
  const bool multiUser = has(kSwitchMultiUser);
  bool numberOk = false;
  // This name is matched with its exact case, unlike the other values read here. A missing or
  // non-numeric value ends up as 0.
  int debugViewerPid =
      GF_GetCmdLineValue(QStringLiteral("DEBUGVIEWER"), QString(), false, QLatin1Char('-'), equals, quote)
          .toInt(&numberOk);
  if (!numberOk) debugViewerPid = 0;
  const QString description =
      GF_GetCmdLineValue(QStringLiteral("DES"), QString(), true, QLatin1Char('@'), equals, quote);
  const QString organization =
      GF_GetCmdLineValue(QStringLiteral("ORG"), QString(), true, QLatin1Char('@'), equals, quote);

  // Only ever switched on here, so a debug mode enabled earlier survives a command line without
  // the switch.
  if (debugMode) GV_DebugMode = true;
  // The values are worked out beforehand, so the callback does nothing but assign them.
  GF_UpdateState([&](TGlobalState& s) {
    s.GV_AppFileName = appFileName;
    s.GV_DebugDLL = debugDll;
    s.GV_StartedByService = service;
    s.GV_WebSocketLog = webSocketLog;
    s.GV_AutoUpdate = autoUpdate;
    s.GV_Reboot = reboot;
    s.GV_ToElevate = toElevate;
    s.GV_PidToKill = pidToKill;
    s.GV_InstallService = installService;
    s.GV_RunAutoUpdate = runAutoUpdate;
    s.GV_NoAutoElev = noAutoElev;
    s.GV_NetNoAutoElev = netNoAutoElev;
    s.GV_SysNoAutoElev = sysNoAutoElev;
    s.GV_MultiUser = multiUser;
    s.GV_DebugViewerPid = debugViewerPid;
    s.GV_CmdLineDescription = description;
    s.GV_CmdLineOrganization = organization;
  });
}

// A lower nice value means a higher priority, and process id 0 stands for the caller. A refusal is
// only logged and the program carries on at its present priority.
void GF_SetPriorityHight() {
  try {
    // Raising the priority needs the right to do so; an ordinary user is refused.
    if (setpriority(PRIO_PROCESS, 0, -10) != 0)
      GF_Log(QStringLiteral("[GF_SetPriorityHight] SetPriorityClass failed"), true);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_SetPriorityHight] SetPriorityClass EX: ") + QString::fromLocal8Bit(e.what()), true);
  }
}

// The kernel reports the tracing process after "TracerPid:", which is 10 characters long, and 0
// when there is none. An unreadable status file or a missing line counts as not being debugged.
bool GF_IsRunningUnderDebugger() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("TracerPid:")) return line.mid(10).trimmed().toLongLong() != 0;
  }
  return false;
}
