#pragma once
// Writing the companion and helper programs the main program carries into folders of their
// own below the per-user data folder, and starting them with their -name=value switches.
//
// The switches are the contract with the started programs. The parameter text (what the log
// shows and what a program that reads one command line sees) quotes the product name, the
// device and the file to print; the program is always started with an argument vector, one
// element per switch, never through a shell, so a text from a peer (the device) stays inside
// its own switch whatever it contains. Programs are started by absolute path from their own
// folder. The launchers run on the user-interface thread.

#include <QString>
#include <QStringList>
#include <atomic>

// Resources and folders of the carried programs.
inline constexpr const char* kResDesktopViewer = "deskviewer";
inline constexpr const char* kResFileTransferViewer = "qxviewer";
inline constexpr const char* kResPrinterPreview = "MRPrinterPreview";
inline constexpr const char* kResInboxViewer = "inboxviewer";
inline constexpr const char* kResChat = "mrchat";
inline constexpr const char* kResPipeBridge = "mrfgpb";
inline constexpr const char* kDirDesktopViewer = "MorvaneRemoteControlViewer";
inline constexpr const char* kDirFileTransferViewer = "MorvaneRemoteViewer";
inline constexpr const char* kDirPrinterPreview = "MRPrinterPreview";
inline constexpr const char* kDirInboxViewer = "MorvaneInboxViewer";
inline constexpr const char* kDirChat = "MorvaneChat";
inline constexpr const char* kDirPipeBridge = "MorvaneRemoteBridge";

// The main window's clipboard-sharing option, passed to the viewers.
extern std::atomic<bool> GV_ShareClipboardOption;

// The values that go into the command lines.
struct TLaunchValues {
  QString ownId;
  QString language;
  qint64 pid = 0;
  QString productName;
  QString version;
  bool rebranded = false;
  bool customIcon = false;
  bool debug = false;
  bool service = false;
  bool shareClipboard = false;
  bool multiUser = false;
};
// The values of this run (globals, rebranding, language, identity).
TLaunchValues GF_CurrentLaunchValues();

// One command line: the parameter text and the same switches as an argument vector.
struct TLaunchParameters {
  QString text;
  QStringList arguments;
};
TLaunchParameters GF_DesktopViewerParameters(const TLaunchValues& v, const QString& IdHost, const QString& Device);
TLaunchParameters GF_FileTransferViewerParameters(const TLaunchValues& v);
TLaunchParameters GF_PrinterPreviewParameters(const TLaunchValues& v, const QString& FileToPrint);
TLaunchParameters GF_InboxViewerParameters(const TLaunchValues& v);
TLaunchParameters GF_ChatParameters(const TLaunchValues& v);
TLaunchParameters GF_PipeBridgeParameters(const TLaunchValues& v);

// The file a program is written to and started from: user data + folder + the main program's
// file name. Empty when the per-user data folder is not known.
QString GF_CarriedProgramPath(const QString& folderName);

void GF_ExtractMRDesktopViewer();
int GF_StartMRDesktopViewer(const QString& IdHost, const QString& Device, bool AsSystem);
int GF_StartFileTransferViewer(bool AsSystem);
int GF_StartInboxViewer(bool AsSystem);
int GF_StartMRChatExe(bool AsSystem);
int GF_StartPipeBridgeExe(bool AsSystem);
int GF_StartMRPrinterPreview(const QString& FileToPrint, bool AsSystem);
// True when this process is the system service: it runs as the system account (root) and
// either the background service started it or no desktop is there. Root started from a
// desktop (a person who works as root) is that desktop's program: its viewers and helpers
// start in that desktop as its children.
bool GF_IsRunningAsSystem();
// The rule above from its three facts.
bool GF_IsSystemService(bool runsAsSystemAccount, bool startedByService, bool hasDesktop);
