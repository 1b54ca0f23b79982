#pragma once
// The desktop viewer's process-wide state: the values of its command line, its folders and
// log (read once at start-up, before the window exists), and the values HELLO and the session
// fill in later. One process serves one remote computer, so one instance of each.
//
// Thread: the start-up values are written once on the user-interface thread before any other
// thread runs; the session values are written only on the user-interface thread (HELLO,
// CONTOHOST). Other threads only read them.

#include <QString>
#include <QStringList>
#include <atomic>

// One ICE server as HELLO gives it.
struct CT_IceServer {
  QString id;
  QString URL;
  QString username;
  QString password;
  int port = 0;
  QString TType;     // the scheme: turn, stun
  QString Trasport;  // empty = none
};

// One entry of the engine client's statistics report.
struct CT_StatRecord {
  QString id;
  QString ts;
  QString SType;
  QString Key;
  QString Value;
};

// What the command line and the process give the viewer.
struct TViewerGlobals {
  QString GV_IdHost;
  QString GV_MyID;
  QString GV_Language;
  QString GV_Device;
  bool GV_DebugMode = false;
  bool GV_MultiUser = false;
  qint64 GV_FatherPID = 0;  // the main program that started this viewer; 0 = none given
  QString name;             // read, not used further
  bool customIcon = false;  // read, not used further
  bool shareClipboard = false;  // read, not used further
  qint64 GV_OwnPID = 0;
  int GV_SessionID = 0;
  QString userName;
  QString versionText;  // major.minor.release.build of the own program
  QString GV_ProgramDataFolder;
  QString GV_LangFolder;
  QString GV_UserDataFolder;
  QString GV_TempFolder;
  QString GV_LogsFolder;
  QString GV_DesktopFolder;
  QString GV_VideoRecorderLibrary;
};

// What HELLO and the session set.
struct TViewerSessionValues {
  int GV_ThumbnailWidth = 0;
  int GV_ThumbnailHeight = 0;
  QString GV_HostPassword;
  bool GV_PromptForNote = false;
  QString GV_GuidHost;
  QString localComputerName;
  QString localComputerDescr;
  QString localOrganizzationName;
  QString localIpLan;
  QString localIp;
  QString lastPath;
  QString hostLastDirectory;
  QString recordingPath;
  QString localSnapshotsPath;
  QString operatorToken;
  QString domainBasedOnLanguageName;
  bool fitToWindowAtConnection = false;
  bool autoRecordingSession = false;
  int GV_VideoQuality = 0;  // 0 none, 1 lower, 2 medium, 3 highest
};

TViewerGlobals& GV_Viewer();
TViewerSessionValues& GV_ViewerSession();

// HELLO has arrived; read by the start-up watchdog on its own thread.
extern std::atomic<bool> GV_HelloReceived;

// Reads the -name=value switches (names exact, '"' removed, values trimmed; a value ends at
// the next '-' or '='), the process facts and the folders. Touches no file.
TViewerGlobals GF_ReadViewerCommandLine(const QStringList& arguments);

// GF_ReadViewerCommandLine on the process's arguments into GV_Viewer(), then opens the log
// "MRDViewer" + host ID + "_yyyymmdd.log" in the logs folder with the prefix "PROGRAM".
void GF_LoadCommandLineParams(const QStringList& arguments);
