#pragma once
// What the three companion programs (the file-transfer viewer qxviewer, the invitation inbox
// qxinbox and the chat mrchat) share at start: their command line, their folders, their log,
// the development start under a debugger and the rule that ends a companion without a main
// program to serve.
//
// The main program starts each companion with -name=value switches (foundation/launchers.h);
// "pid" names the main program, whose master pipe "clientremotepipeipworks" + pid the companion
// then joins. Start-up runs on the user-interface thread before any other thread exists.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

enum class TCompanionKind { TransferViewer = 0, Inbox, Chat };

// The values that differ between the three programs.
struct TCompanionTraits {
  const char* caption;        // the window's designed caption
  const char* clientType;     // WHOIAM "clienttype"
  const char* logBaseName;    // log file name before "_yyyymmdd.log"
  const char* rebrandingKey;  // the switch that marks a rebranded build
  const char* pipeClientName; // object name of the pipe client (log tags)
  bool prefixIsVersion;       // the log prefix is the version text (else "PROGRAM")
  bool logsDebugModeOn;       // "DEBUG MODE ON" in debug mode
  bool debuggerStartsWithoutFather;
};
const TCompanionTraits& GF_CompanionTraits(TCompanionKind kind);

// The start-up state of one companion.
struct TCompanionSettings {
  TCompanionKind kind = TCompanionKind::Inbox;
  qint64 fatherPid = 0;       // the main program's pid; 0 = none
  qint64 ownPid = 0;
  int sessionId = 0;
  QString userName;
  QString versionText;        // major.minor.release
  QString dataFolder;         // program data folder, with a trailing "/"
  QString logsFolder;         // dataFolder + "Logs/" (+ session as "000/" in multi-user mode)
  QString langFolder;         // dataFolder + "Lang/"
  QString language = QStringLiteral("English");
  bool debug = false;
  bool rebranded = false;
  bool customIcon = false;
  bool multiUser = false;
  bool shareClipboard = false;  // file-transfer viewer
  bool service = false;         // chat (read, not used)
  QString ownId;                // chat: this computer's remote ID
  QString version;              // chat (read, not used)
  QString name;                 // program name (read, not used)
  bool underDebugger = false;
};

// Reads the switches (steps 1 and 2 of the start-up): the values, the process facts and the
// folders. No file is touched.
TCompanionSettings GF_ReadCompanionSettings(TCompanionKind kind, const QStringList& arguments);

// The rest of the start-up before the window: creates the log (GV_Log) with the program's
// prefix, writes the development pid file under a debugger and decides whether the program
// may go on. False: the program has no main program to serve and must end now (the reason is
// logged as the program does).
bool GF_StartCompanion(TCompanionSettings& settings);

class QWidget;

// The whole life of a companion program, for its main(): the start-up above, then the window
// made by makeWindow (hidden unless under a debugger; started() runs once it exists), the
// message loop, and the log written out at the end. The exit code.
int GF_RunCompanionProgram(TCompanionKind kind, int argc, char** argv,
                           const std::function<std::unique_ptr<QWidget>(const TCompanionSettings&)>& makeWindow,
                           const std::function<void(QWidget*)>& started = {});

// Ends the process at once with exitCode after writing what the log holds. Tests replace it.
void GF_EndCompanionProcess(int exitCode);
void GF_SetEndCompanionProcessForTesting(std::function<void(int)> end);

// The development pid files in the data folder.
inline constexpr const char* kPidViewerIni = "pid_viewer.ini";
inline constexpr const char* kPidInboxIni = "pid_inbox.ini";
inline constexpr const char* kPidsIni = "ini_pid.ini";

// The main program's pid as a development run names it in a pid file; 0 when none. Such a
// file lies in the shared program-data folder, where another account could plant one, so a
// release build never reads it.
qint64 GF_DevelopmentFatherPid(const QString& file, const QString& section, const QString& key);
// True in builds made for development (the pid files are honoured there only).
bool GF_IsDevelopmentBuild();

// How long the file-transfer viewer tries to reach the main program's pipe before it ends:
// 10,000 ms, or MORVANE_COMPANION_CONNECT_MS when set (tests, very slow machines).
int GF_MasterPipeConnectBoundMs();
