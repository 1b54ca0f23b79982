/*
 * Turns a companion's command line into a settings record, opens its log, decides whether it may
 * run at all, and then drives its window and message loop. GF_RunCompanionProgram keeps the order:
 * the settings are read first, the start-up uses them to set the process-wide identity, debug
 * flag, language and log, and the window is made last. What differs between the programs comes
 * from one constant table indexed by the kind. GF_EndCompanionProcess is the short way out, past
 * the message loop, and its handler can be replaced under a mutex.
 */
#include "companions/common/companion_program.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>
#include <mutex>
#include <unistd.h>

#include "foundation/command_line.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/own_ini_file.h"
#include "foundation/program_version.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"
#include "viewer/common/common_routines.h"
#include "platform/os/folder_path.h"

namespace {

// The rows stand in the order of TCompanionKind, whose number is used as the index: TransferViewer
// = 0 takes the first row, Chat = 2 the third. The fourth value is looked up on the command line
// exactly as spelt in its row.
constexpr TCompanionTraits kTraits[] = {
    {"Remote Event Viewer", "CLIREW", "qxviewer", "rebbranded", "CPipeRemote", true, true, true},
    {"Remote Inbox", "INBOX", "QxInbox", "rebbranded", "PipeClientInbox", false, true, true},
    {"Remote Chat", "CLICHAT", "Morvane_chat", "rebranded", "cmdPipeClient", false, false, false},
};

std::mutex endLock;  // guards endProcess
// Empty means the real end of the process; see GF_EndCompanionProcess.
std::function<void(int)> endProcess;

using MorvanePath::withSlash;

}  // namespace

const TCompanionTraits& GF_CompanionTraits(TCompanionKind kind) { return kTraits[int(kind)]; }

TCompanionSettings GF_ReadCompanionSettings(TCompanionKind kind, const QStringList& arguments) {
  TCompanionSettings s;
  s.kind = kind;
  const TCompanionTraits& traits = GF_CompanionTraits(kind);
  // The file-transfer viewer reads "pid" as text; every program takes a value that is no
  // number as no father.
  bool ok = false;
  const qint64 father = GF_ArgumentValue(arguments, "pid").toLongLong(&ok);
  // Zero stands for "no father", so numbers below 1 are folded into it as well: "4120" gives 4120,
  // while "abc" and "-5" both give 0.
  s.fatherPid = ok && father > 0 ? father : 0;
  s.language = GF_ArgumentValue(arguments, "language");
  if (s.language.isEmpty()) s.language = QStringLiteral("English");
  s.debug = GF_ArgumentFlagOn(arguments, "debug");
  s.rebranded = GF_ArgumentFlagOn(arguments, traits.rebrandingKey);
  s.customIcon = GF_ArgumentFlagOn(arguments, "CustomIcon");
  s.multiUser = GF_ArgumentFlagOn(arguments, "multiuser");
  s.name = GF_ArgumentValue(arguments, "name");
  if (kind == TCompanionKind::TransferViewer) s.shareClipboard = GF_ArgumentFlagOn(arguments, "shareclipboard");
  if (kind == TCompanionKind::Chat) {
    s.ownId = GF_ArgumentValue(arguments, "id");
    s.version = GF_ArgumentValue(arguments, "version");
    s.service = GF_ArgumentFlagOn(arguments, "service");
  }

  IPlatformOS& os = PlatformOS();
  s.ownPid = os.currentPid();
  // A negative session number becomes 0, because GF_StartCompanion casts it to unsigned, where -1
  // would turn into 4294967295.
  s.sessionId = qMax(0, os.currentSessionId());
  s.userName = os.currentUserName();
  const CT_FileVersion version = GF_ProgramFileVersion();
  s.versionText = QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.release);
  s.dataFolder = withSlash(os.programDataFolder());
  s.logsFolder = s.dataFolder + QStringLiteral("Logs/");
  // The session is padded to three digits: session 7 logs to "Logs/007/", while 1234 keeps its
  // four digits.
  if (s.multiUser) s.logsFolder += QStringLiteral("%1/").arg(s.sessionId, 3, 10, QLatin1Char('0'));
  s.langFolder = s.dataFolder + QStringLiteral("Lang/");
  s.underDebugger = GF_IsRunningUnderDebugger();
  return s;
}

// The log is opened before the father check so that a refusal can be written to it. A caller that
// gets false therefore still has to shut the logs down.
bool GF_StartCompanion(TCompanionSettings& s) {
  const TCompanionTraits& traits = GF_CompanionTraits(s.kind);
  IPlatformOS& os = PlatformOS();
  // The log file created below lies in this folder, so the folder has to come first.
  os.ensureFolder(s.logsFolder, 0755);

  TProcessIdentity identity;
  identity.processId = s.ownPid;
  identity.sessionId = uint32_t(s.sessionId);
  identity.processUser = s.userName;
  identity.sessionUser = s.userName;
  GF_SetProcessIdentity(identity);
  GV_DebugMode = s.debug;
  GV_SetCurrentLanguageName(s.language);

  GV_Log = std::make_unique<TTxtFileLog>(s.logsFolder + QString::fromLatin1(traits.logBaseName), QStringLiteral(".log"),
                                         true);
  GV_Log->setPrefix(traits.prefixIsVersion ? s.versionText : QStringLiteral("PROGRAM"));
  if (s.debug && traits.logsDebugModeOn) GF_Log(QStringLiteral("DEBUG MODE ON"), true);
  if (s.kind == TCompanionKind::TransferViewer) GF_Log(QStringLiteral("Avvio"));

  // This goes to section "inbox"; the inbox window reads the father's pid from section "remote" of
  // the same file, so the two values do not overwrite each other.
  if (s.kind == TCompanionKind::Inbox && s.underDebugger)
    WriteIniValue(s.dataFolder + kPidInboxIni, QStringLiteral("inbox"), QStringLiteral("pid"),
                  QString::number(s.ownPid), false);

  // By the traits table the chat needs a father even under a debugger. The inbox may pass with 0
  // here because its window can still take a pid from the development file.
  const bool mayGoOnWithoutFather = s.underDebugger && traits.debuggerStartsWithoutFather;
  if (s.fatherPid == 0 && !mayGoOnWithoutFather) {
    switch (s.kind) {
      case TCompanionKind::TransferViewer:
        GF_Log(QStringLiteral("Avvio GV_FatherPID=0"));
        break;
      case TCompanionKind::Chat:
        GF_Log(QStringLiteral("[MRCHAT] Exited because no Father pid"), true);
        break;
      case TCompanionKind::Inbox:
        break;
    }
    return false;
  }

  if (s.kind == TCompanionKind::TransferViewer && s.underDebugger)
    WriteIniValue(s.dataFolder + kPidViewerIni, QStringLiteral("viewer"), QStringLiteral("pid"),
                  QString::number(s.ownPid), false);
  return true;
}

void GF_EndCompanionProcess(int exitCode) {
  std::function<void(int)> end;
  {
    // The handler is copied under the lock and called outside it, so a handler may itself set a
    // new one without blocking on this mutex.
    std::lock_guard<std::mutex> lock(endLock);
    end = endProcess;
  }
  if (end) {
    end(exitCode);
    return;
  }
  // _exit runs no destructors and no exit handlers, so the log has to be written out before it.
  GF_ShutdownLogs();
  ::_exit(exitCode);
}

// An empty function brings back the normal end of the process.
void GF_SetEndCompanionProcessForTesting(std::function<void(int)> end) {
  std::lock_guard<std::mutex> lock(endLock);
  endProcess = std::move(end);
}

bool GF_IsDevelopmentBuild() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

qint64 GF_DevelopmentFatherPid(const QString& file, const QString& section, const QString& key) {
  // The build check stands first, so with NDEBUG defined the file is not even looked up.
  if (!GF_IsDevelopmentBuild() || !QFileInfo::exists(file)) return 0;
  bool ok = false;
  const qint64 pid = ReadIniValue(file, section, key, QStringLiteral("0"), false).trimmed().toLongLong(&ok);
  // Text around the number is trimmed of blanks: " 812 " gives 812, while "0", a negative number
  // or other text gives 0.
  return ok && pid > 0 ? pid : 0;
}

int GF_MasterPipeConnectBoundMs() {
  bool ok = false;
  const int configured = qEnvironmentVariable("MORVANE_COMPANION_CONNECT_MS").toInt(&ok);
  // Only a positive whole number replaces the default: "2500" gives 2500, while an unset variable,
  // "0" or "2s" gives 10000.
  return ok && configured > 0 ? configured : 10000;
}

int GF_RunCompanionProgram(TCompanionKind kind, int argc, char** argv,
                           const std::function<std::unique_ptr<QWidget>(const TCompanionSettings&)>& makeWindow,
                           const std::function<void(QWidget*)>& started) {
  OS_IgnoreClosedOutput();
  QApplication app(argc, argv);
  // Closing the window only hides it: the program ends through its own decisions (no main
  // program, its close flag) or when it is ended from outside.
  app.setQuitOnLastWindowClosed(false);
  TCompanionSettings settings = GF_ReadCompanionSettings(kind, QApplication::arguments());
  if (!GF_StartCompanion(settings)) {
    GF_ShutdownLogs();
    return 0;
  }
  int result = 0;
  {
    // The inner block destroys the window before the logs are shut down, so whatever its
    // destructor and its threads still log can be written.
    std::unique_ptr<QWidget> window = makeWindow(settings);
    if (settings.underDebugger) window->show();
    if (started) started(window.get());
    result = app.exec();
  }
  GF_ShutdownLogs();
  return result;
}
