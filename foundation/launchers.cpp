/*
 * Writes companion programs, carried as resources, into their folders under the user data path and
 * starts them with switches that describe this process. A typical launcher calls writeProgram,
 * collects the values with GF_CurrentLaunchValues, has a parameter function turn them into
 * switches and passes those to startProgram, which returns the process id or 0. For the desktop
 * viewer, writing and starting are separate calls, and the writing has to come first. The
 * launchers share lastFailure, which keeps repeated failures out of the log. The last two
 * functions decide whether this process counts as a system service.
 */
#include "foundation/launchers.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <cerrno>
#include <mutex>

#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/process_user.h"
#include "foundation/rebranding.h"
#include "foundation/resource_extraction.h"
#include "foundation/resource_writer.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

// Read when a program is started and passed on as a switch, so a later change does not alter the
// switch of a program that is already running.
std::atomic<bool> GV_ShareClipboardOption{false};

namespace {

// The watchdog starts a missing program again every second; a program that cannot be written
// or started would put the same failures into the log each time. Each step of a launcher
// (writing, starting) writes a failure only when it differs from that step's previous one, and
// a start that works forgets them, so each change of state is logged once.
enum class TLaunchStep { Write, Start };
std::mutex lastFailureLock;  // guards lastFailure
// Launcher name plus "/write" or "/start" -> the failure text logged last. No entry means that the
// step is not known to be failing.
QHash<QString, QString> lastFailure;

QString stepKey(const QString& launcher, TLaunchStep step) {
  return launcher + (step == TLaunchStep::Write ? QStringLiteral("/write") : QStringLiteral("/start"));
}

void logFailure(const QString& launcher, TLaunchStep step, const QString& text) {
  const QString key = stepKey(launcher, step);
  {
    // The lock covers just the comparison and the insert; it is released before GF_Log, so writing
    // the log does not hold up other launchers.
    std::lock_guard<std::mutex> lock(lastFailureLock);
    auto it = lastFailure.find(key);
    if (it != lastFailure.end() && it.value() == text) return;
    lastFailure.insert(key, text);
  }
  GF_Log(text, true);
}

// Lets startProgram leave out its "about to start" line while the start keeps failing; otherwise
// that line would return with each attempt although the failure itself is held back.
bool startIsFailing(const QString& launcher) {
  std::lock_guard<std::mutex> lock(lastFailureLock);
  return lastFailure.contains(stepKey(launcher, TLaunchStep::Start));
}

void forgetFailures(const QString& launcher) {
  std::lock_guard<std::mutex> lock(lastFailureLock);
  lastFailure.remove(stepKey(launcher, TLaunchStep::Write));
  lastFailure.remove(stepKey(launcher, TLaunchStep::Start));
}

struct TSwitch {
  const char* name;
  QString value;
  // Affects only the readable text of the parameters, not the argument that is passed.
  bool quoted = false;
};

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

// Produces the switches in two forms: one line of text, which startProgram logs, and the argument
// list it spawns with. A quoted "name" with the value My App reads -name="My App" in the text and
// is the single argument -name=My App in the list. Each argument is handed over whole, so quotes
// there would become part of the value. An empty value still yields its switch, as in "-id=".
TLaunchParameters build(const QList<TSwitch>& switches) {
  TLaunchParameters p;
  QStringList parts;
  for (const TSwitch& s : switches) {
    const QString head = u'-' + QString::fromLatin1(s.name) + u'=';
    parts.append(head + (s.quoted ? u'"' + s.value + u'"' : s.value));
    // The started program receives the value itself as part of one argument.
    p.arguments.append(head + s.value);
  }
  p.text = parts.join(u' ');
  return p;
}

// Relies on GV_UserDataPath ending in '/', since the folder name is appended directly: "/data/"
// and "chat" give "/data/chat/". The result ends in '/' too, which the callers count on. Empty
// when the user data path is not set.
QString folderOf(const QString& folderName) {
  const QString userData = GF_State()->GV_UserDataPath;
  if (userData.isEmpty()) return {};
  return userData + folderName + u'/';
}

// Step W: writes the program's resource into its folder. The writer puts a complete new copy
// in place by renaming it over the old name, so a running old copy keeps running from its
// own file and the new one is never seen half written. False when nothing is there to start.
bool writeProgram(const QString& launcher, const char* resource, const char* folderName, QString& target) {
  const QString folder = folderOf(QString::fromLatin1(folderName));
  // Set before any check, so the caller has the path even when writing fails and can still try a
  // copy that was written earlier.
  target = GF_CarriedProgramPath(QString::fromLatin1(folderName));
  if (folder.isEmpty()) return false;
  IPlatformOS& os = PlatformOS();
  // The link test below needs the name without its slash, because a path ending in one refers to
  // the folder behind the link.
  const QString folderNoSlash = folder.left(folder.size() - 1);
  // A folder the user replaced by a link would send our write elsewhere.
  if (QFileInfo(folderNoSlash).isSymLink() || QFileInfo(GF_State()->GV_UserDataPath.chopped(1)).isSymLink()) {
    logFailure(launcher, TLaunchStep::Write, "[" + launcher + "] WARRING folder is a link, not written " + folder);
    // Nothing is written in this case, but a regular file already in place still counts as
    // something to start.
    return QFileInfo(target).isFile() && !QFileInfo(target).isSymLink();
  }
  os.ensureFolder(folder, 0755);
  if (GF_CarriedResourcePath(QString::fromLatin1(resource)).isEmpty()) {
    logFailure(launcher, TLaunchStep::Write,
               "[" + launcher + "] resource not carried by this build " + QString::fromLatin1(resource));
    // Without the resource, a copy from an earlier run is enough.
    return QFileInfo::exists(target);
  }
  // The companions take this program's own file name, so it is the folder that tells them apart.
  const bool present = GF_ExtractResource(QString::fromLatin1(resource), GF_State()->GV_ExeName, folder);
  // Waits before returning, because the caller usually starts the file straight away.
  GF_WaitWhileFileLocked(target, 3);
  return present;
}

// A program file that another thread of ours has just finished writing can still be open for
// writing in a process forked at that moment, and the system then refuses to run it for that
// instant (ETXTBSY); a few short retries get past it.
PlatformSpawnResult spawnRetrying(IPlatformOS& os, const PlatformSpawnRequest& request) {
  // One try and up to ten more, 50 ms apart, so at most half a second is spent sleeping. Any other
  // error is returned at once.
  PlatformSpawnResult started = os.spawn(request);
  for (int attempt = 0; attempt < 10 && !started.ok() && started.errorCode == ETXTBSY; ++attempt) {
    QThread::msleep(50);
    started = os.spawn(request);
  }
  return started;
}

// Step S: starts the written program by its absolute path with one argument per switch.
int startProgram(const QString& launcher, const QString& target, const TLaunchParameters& p, bool asSystem) {
  // GF_CarriedProgramPath returns an empty path when the folder or the file name is unknown; that
  // case ends here with 0, the value that stands for "not started".
  if (target.isEmpty() || !QDir::isAbsolutePath(target)) {
    logFailure(launcher, TLaunchStep::Start, "[" + launcher + "] EX: no program file");
    return 0;
  }
  IPlatformOS& os = PlatformOS();
  PlatformSpawnRequest request;
  request.program = target;
  request.arguments = p.arguments;
  request.workingDirectory = QFileInfo(target).absolutePath();
  request.tieToCaller = true;
  // In this branch the program goes to the current session and its user. The plain start further
  // down leaves session and user unset in the request.
  if (asSystem) {
    if (!startIsFailing(launcher))
      GF_Log("[" + launcher + "] UserSystem - " + QFileInfo(target).fileName() +
             " try to start in current active logon session");
    try {
      const int session = os.currentSessionId();
      // A negative session number means there is none to ask about; the user stays empty and the
      // start fails below, rather than going ahead without a known user.
      const QString user = session >= 0 ? os.sessionUser(session) : QString();
      if (user.isEmpty()) {
        logFailure(launcher, TLaunchStep::Start,
                   "[" + launcher + "] UserSystem EX: no user logged on to session " + QString::number(session));
        return 0;
      }
      // The user is set in the request only when it differs from the account this process already
      // runs under.
      request.sessionId = session;
      // Never with our rights: the program runs as the user of the session.
      if (user != os.currentUserName()) request.runAsUser = user;
      const PlatformSpawnResult started = spawnRetrying(os, request);
      if (!started.ok()) {
        logFailure(launcher, TLaunchStep::Start, "[" + launcher + "] UserSystem EX: " + started.errorText);
        return 0;
      }
      // Clears the write failure as well as the start failure, so whichever comes next is logged
      // even if its text is the same as before.
      forgetFailures(launcher);
      return int(started.pid);
    } catch (const std::exception& e) {
      logFailure(launcher, TLaunchStep::Start, "[" + launcher + "] UserSystem EX: " + QString::fromLocal8Bit(e.what()));
      return 0;
    }
  }
  if (!startIsFailing(launcher)) GF_Log("[" + launcher + "] start " + target + " " + p.text);
  try {
    const PlatformSpawnResult started = spawnRetrying(os, request);
    if (!started.ok()) {
      logFailure(launcher, TLaunchStep::Start, "[" + launcher + "] EX: " + started.errorText);
      return 0;
    }
    forgetFailures(launcher);
    return int(started.pid);
  } catch (const std::exception& e) {
    logFailure(launcher, TLaunchStep::Start, "[" + launcher + "] EX: " + QString::fromLocal8Bit(e.what()));
    return 0;
  }
}

}  // namespace

// Takes one snapshot of the settings, so the parameter functions below depend only on their
// arguments and can be called with made-up values.
TLaunchValues GF_CurrentLaunchValues() {
  const auto state = GF_State();
  TLaunchValues v;
  v.ownId = GV_IDRemote();
  v.language = GV_sCurrentLanguageName();
  // The process id kept in the state is preferred; 0 means that it was not set, and the system is
  // asked instead.
  v.pid = state->GV_ProcessId ? state->GV_ProcessId : PlatformOS().currentPid();
  v.productName = GF_GetProductName();
  v.version = state->GV_ProgramVersionText;
  v.rebranded = state->GV_bIsRebranded;
  v.customIcon = GF_GetRebrandingCustomIcon();
  v.debug = GV_DebugMode.load();
  v.service = state->GV_StartedByService;
  v.shareClipboard = GV_ShareClipboardOption.load();
  v.multiUser = state->GV_MultiUser;
  return v;
}

// IdHost and Device belong to the single connection and so come as arguments instead of from the
// snapshot. Switch names and their spelling are what the started program receives, so a change
// here needs the same change there.
TLaunchParameters GF_DesktopViewerParameters(const TLaunchValues& v, const QString& IdHost, const QString& Device) {
  return build({{"id", v.ownId},
                {"idhost", IdHost},
                {"language", v.language},
                {"pid", QString::number(v.pid)},
                {"name", v.productName, true},
                {"device", Device, true},
                {"rebranded", flag(v.rebranded)},
                {"CustomIcon", flag(v.customIcon)},
                {"debug", flag(v.debug)},
                {"shareclipboard", flag(v.shareClipboard)},
                {"multiuser", flag(v.multiUser)}});
}

// This program is handed "rebbranded" where the desktop viewer gets "rebranded"; the printer
// preview and the inbox viewer use the double b too. The names are not interchangeable between the
// parameter functions.
TLaunchParameters GF_FileTransferViewerParameters(const TLaunchValues& v) {
  return build({{"language", v.language},
                {"pid", QString::number(v.pid)},
                {"name", v.productName, true},
                {"rebbranded", flag(v.rebranded)},
                {"CustomIcon", flag(v.customIcon)},
                {"debug", flag(v.debug)},
                {"shareclipboard", flag(v.shareClipboard)},
                {"multiuser", flag(v.multiUser)}});
}

TLaunchParameters GF_PrinterPreviewParameters(const TLaunchValues& v, const QString& FileToPrint) {
  // A path with spaces still arrives as one argument; the quotes appear in the logged text only.
  return build({{"filetoprint", FileToPrint, true},
                {"language", v.language},
                {"pid", QString::number(v.pid)},
                {"name", v.productName, true},
                {"rebbranded", flag(v.rebranded)},
                {"CustomIcon", flag(v.customIcon)},
                {"debug", flag(v.debug)},
                {"multiuser", flag(v.multiUser)}});
}

TLaunchParameters GF_InboxViewerParameters(const TLaunchValues& v) {
  return build({{"language", v.language},
                {"pid", QString::number(v.pid)},
                {"name", v.productName, true},
                {"rebbranded", flag(v.rebranded)},
                {"CustomIcon", flag(v.customIcon)},
                {"debug", flag(v.debug)}});
}

TLaunchParameters GF_ChatParameters(const TLaunchValues& v) {
  return build({{"version", v.version},
                {"pid", QString::number(v.pid)},
                {"name", v.productName, true},
                {"id", v.ownId},
                {"service", flag(v.service)},
                {"rebranded", flag(v.rebranded)},
                {"CustomIcon", flag(v.customIcon)},
                {"debug", flag(v.debug)},
                {"language", v.language}});
}

// Leaves "rebranded" out when it does not apply, where the other functions pass "0". The list is
// therefore built in steps, which keeps the switch in its place before "debug".
TLaunchParameters GF_PipeBridgeParameters(const TLaunchValues& v) {
  QList<TSwitch> switches{{"version", v.version},
                          {"pid", QString::number(v.pid)},
                          {"name", v.productName, true},
                          {"service", flag(v.service)}};
  if (v.rebranded) switches.append({"rebranded", QStringLiteral("1")});
  switches.append({"debug", flag(v.debug)});
  return build(switches);
}

// Only puts the path together; whether a file exists there is not checked. Empty when the user
// data path or the program's file name is unknown.
QString GF_CarriedProgramPath(const QString& folderName) {
  const QString folder = folderOf(folderName);
  const QString exeName = GF_State()->GV_ExeName;
  if (folder.isEmpty() || exeName.isEmpty()) return {};
  return folder + exeName;
}

void GF_ExtractMRDesktopViewer() {
  if (folderOf(QString::fromLatin1(kDirDesktopViewer)).isEmpty()) return;
  // Tested before writeProgram, which would create the folder first and find out about the missing
  // resource afterwards.
  if (GF_CarriedResourcePath(QString::fromLatin1(kResDesktopViewer)).isEmpty()) {
    GF_Log(QStringLiteral("[GF_ExtractMRDesktopViewer] resource not carried by this build deskviewer"), true);
    return;
  }
  QString target;
  writeProgram(QStringLiteral("GF_ExtractMRDesktopViewer"), kResDesktopViewer, kDirDesktopViewer, target);
}

// Writes nothing itself: the program must already be in its folder, put there by
// GF_ExtractMRDesktopViewer in this run or an earlier one.
int GF_StartMRDesktopViewer(const QString& IdHost, const QString& Device, bool AsSystem) {
  const QString target = GF_CarriedProgramPath(QString::fromLatin1(kDirDesktopViewer));
  return startProgram(QStringLiteral("GF_StartMRDesktopViewer"), target,
                      GF_DesktopViewerParameters(GF_CurrentLaunchValues(), IdHost, Device), AsSystem);
}

int GF_StartFileTransferViewer(bool AsSystem) {
  const QString launcher = QStringLiteral("GF_StartFileTransferViewer");
  // Comes before the viewer is written and started, so the extraction has been attempted by the
  // time the viewer runs.
  GF_ExtractPipeUtils();
  QString target;
  // The result is not needed: an older copy may still start, and if there is none, startProgram
  // logs the failure and returns 0.
  writeProgram(launcher, kResFileTransferViewer, kDirFileTransferViewer, target);
  return startProgram(launcher, target, GF_FileTransferViewerParameters(GF_CurrentLaunchValues()), AsSystem);
}

int GF_StartInboxViewer(bool AsSystem) {
  const QString launcher = QStringLiteral("GF_StartInboxViewer");
  QString target;
  writeProgram(launcher, kResInboxViewer, kDirInboxViewer, target);
  return startProgram(launcher, target, GF_InboxViewerParameters(GF_CurrentLaunchValues()), AsSystem);
}

int GF_StartMRChatExe(bool AsSystem) {
  const QString launcher = QStringLiteral("GF_StartMRChatExe");
  QString target;
  // Unlike the other launchers, this one gives up when no program file is in place, so the log
  // names the extraction as the cause and not a failed start.
  if (!writeProgram(launcher, kResChat, kDirChat, target)) {
    logFailure(launcher, TLaunchStep::Start, QStringLiteral("[GF_StartMRChatExe] resource not extracted "));
    return 0;
  }
  return startProgram(launcher, target, GF_ChatParameters(GF_CurrentLaunchValues()), AsSystem);
}

int GF_StartPipeBridgeExe(bool AsSystem) {
  const QString launcher = QStringLiteral("GF_StartPipeBridgeExe");
  QString target;
  writeProgram(launcher, kResPipeBridge, kDirPipeBridge, target);
  return startProgram(launcher, target, GF_PipeBridgeParameters(GF_CurrentLaunchValues()), AsSystem);
}

int GF_StartMRPrinterPreview(const QString& FileToPrint, bool AsSystem) {
  const QString launcher = QStringLiteral("GF_StartMRPrinterPreview");
  QString target;
  writeProgram(launcher, kResPrinterPreview, kDirPrinterPreview, target);
  return startProgram(launcher, target, GF_PrinterPreviewParameters(GF_CurrentLaunchValues(), FileToPrint), AsSystem);
}

// The system account alone does not make a service: root working in a desktop session, with the
// program started by hand, gives false. Started by the service, or without a desktop, the same
// account gives true.
bool GF_IsSystemService(bool runsAsSystemAccount, bool startedByService, bool hasDesktop) {
  return runsAsSystemAccount && (startedByService || !hasDesktop);
}

bool GF_IsRunningAsSystem() {
  IPlatformOS& os = PlatformOS();
  // Any one of the three signs is enough: S-1-5-18, the well-known SID of the Windows LocalSystem
  // account, the user name SYSTEM in any case, or root.
  const bool systemAccount = PU_GetProcessUserSid(int(os.currentPid())).contains(QLatin1String("S-1-5-18")) ||
                             os.currentUserName().toUpper() == QLatin1String("SYSTEM") || os.isRoot();
  if (!systemAccount) return false;
  const auto state = GF_State();
  // The account is already established here, hence the fixed true. A missing state counts as not
  // started by the service, which leaves the decision to the desktop test.
  return GF_IsSystemService(true, state && state->GV_StartedByService, os.hasGraphicalSession());
}
