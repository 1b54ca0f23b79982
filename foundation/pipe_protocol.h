#pragma once
// The words of the local pipes, in one place: the master pipe of the main program, the pipe
// each desktop viewer serves, the pipe-bridge pipe, and the client kinds. The main program,
// the desktop viewer and the companion programs all take these names from here, so a word
// can never be spelled two ways by two programs.
//
// Every pipe carries one JSON object per line ended by CR LF, "command" first, values as
// texts (flags "1"/"0"); command words are compared exactly, member names without regard to
// case.

#include <QString>

namespace PipeProtocol {

// ---- pipe names (the process id in decimal follows with no separator) ----
inline constexpr const char* kMasterPipePrefix = "clientremotepipeipworks";
inline constexpr const char* kViewerPipePrefix = "desktopviewerpipe";
inline constexpr const char* kBridgePipePrefix = "MRFGPBpipeipworks";
// The pipe bridge's program name; also what its version record's "OriginalFileName" holds.
inline constexpr const char* kBridgeProgramName = "mrfgpb";

inline constexpr const char* kLineEnd = "\r\n";
inline constexpr const char* kCommandKey = "command";

// ---- client kinds announced with WHOIAM {"clienttype"} ----
inline constexpr const char* kClientChat = "CLICHAT";
inline constexpr const char* kClientInbox = "INBOX";
inline constexpr const char* kClientBridge = "CLIPIPE";
inline constexpr const char* kClientFileViewer = "CLIREW";
inline constexpr const char* kClientPrint = "MRPRINT";

// ---- master pipe, client to main program ----
inline constexpr const char* kGiveMeInvite = "GIVEMEINVITE";
inline constexpr const char* kTerminate = "TERMINATE";
inline constexpr const char* kOtpConn = "OTPCONN";
inline constexpr const char* kDeleteById = "DELETEBYID";
inline constexpr const char* kDeleteAll = "DELETEALL";
inline constexpr const char* kWakeUpMe = "WAKEUPME";
inline constexpr const char* kSendChatMsg = "SENDCHATMSG";
inline constexpr const char* kCommandLine = "COMMANDLINE";
inline constexpr const char* kWakeUp = "WAKEUP";
inline constexpr const char* kProxyInfo = "PROXYINFO";
inline constexpr const char* kReqMouseTrap = "REQMOTCB";
inline constexpr const char* kReqQuit = "REQQUIT";
inline constexpr const char* kReqDisService = "REQDISERVICE";
inline constexpr const char* kReqLogout = "REQLOGOUT";
inline constexpr const char* kWakeUpNeo = "WAKEUPNEO";
inline constexpr const char* kCreateTaskReboot = "CRTSKRE";
inline constexpr const char* kClipChangeTxt = "CLIPCHANGETXT";
inline constexpr const char* kClipChange = "CLIPCHANGE";
inline constexpr const char* kAbortClip = "ABORTCLIP";
inline constexpr const char* kAbortDragDropFile = "ABORTDDF";
inline constexpr const char* kRequestClipFile = "RECLFI";
inline constexpr const char* kPrint = "PRINT";
inline constexpr const char* kSpoolerStart = "SPOOLERSTART";
inline constexpr const char* kSpoolerEnd = "SPOOLEREND";
inline constexpr const char* kWhoIAm = "WHOIAM";
inline constexpr const char* kConnToHost = "CONNTOHOST";

// ---- master pipe, main program to client ----
inline constexpr const char* kReceived = "RECIVED";
inline constexpr const char* kOpenChatRoom = "OPENCHATROOM";
inline constexpr const char* kCloseChatRoom = "CLOSECHATROOM";
inline constexpr const char* kChangeLang = "CHANGELANG";
inline constexpr const char* kViewChatRoom = "VIEWCHATROOM";
inline constexpr const char* kReceiveChatMsg = "RECEIVECHATMSG";
inline constexpr const char* kInviteList = "INVITELIST";
inline constexpr const char* kHideWallpaper = "HIDEWALPAPER";
inline constexpr const char* kShowWallpaper = "SHOWWALPAPER";
inline constexpr const char* kOpenUrl = "OPENURL";
inline constexpr const char* kReqClosePipe = "REQCPIPE";
inline constexpr const char* kDebugMode = "DEBUGMODE";
inline constexpr const char* kReqTrayIconShow = "REQTISHOW";
inline constexpr const char* kTrayIconMenu = "RESTICHICON";
inline constexpr const char* kShowApp = "SHOWAPP";
inline constexpr const char* kStopClip = "STOCLIP";
inline constexpr const char* kSetShareClip = "SETSHCLIP";
inline constexpr const char* kControlDisconnect = "CTRDISCONNECT";
inline constexpr const char* kSetClip = "SETCLIP";
inline constexpr const char* kFileTrans = "FILETRANS";
inline constexpr const char* kPrepareClipFile = "PREPARECLIPFILE";
// Words the file-transfer viewer and the chat accept but the main program never writes.
inline constexpr const char* kQuit = "QUIT";
inline constexpr const char* kHideApp = "HIDEAPP";
inline constexpr const char* kReceiveClipFile = "RECIVECLIPFILE";

// ---- values ----
inline constexpr const char* kReopen = "REOPEN";            // WAKEUPNEO "op"
inline constexpr const char* kRoomHost = "H";               // chat room of a host reached through a viewer
inline constexpr const char* kRoomControllers = "C";        // chat room of this computer's controllers

// ---- viewer pipe, main program to viewer ----
inline constexpr const char* kHello = "HELLO";
inline constexpr const char* kConToHost = "CONTOHOST";
inline constexpr const char* kGroupsAddressBook = "GRPADB";
inline constexpr const char* kTabAdded = "TABADD";
inline constexpr const char* kActionDone = "ACTDONE";
inline constexpr const char* kGoForeground = "GOFOGRD";
inline constexpr const char* kDisconnectExit = "DISEXT";
inline constexpr const char* kSendClipText = "SECLTXT";
inline constexpr const char* kSendClipFiles = "SECLFIL";
// A relayed gateway line carries "msg": "message"; the viewer takes "msg" as its word.
inline constexpr const char* kMsgKey = "msg";
inline constexpr const char* kGatewayMessage = "message";

// ---- viewer pipe, viewer to main program ----
inline constexpr const char* kUpdateScreenshot = "UPDSST";
inline constexpr const char* kOpenChat = "OPENCHAT";
inline constexpr const char* kDisableNote = "DISNOTE";
inline constexpr const char* kAddNote = "ADDNOTE";
inline constexpr const char* kCreateChat = "CRECHAT";
inline constexpr const char* kRights = "RIGHTS";
inline constexpr const char* kAnswer = "Answer";
inline constexpr const char* kCreateSuccess = "createsuccess";
inline constexpr const char* kCandidate = "candidate";
inline constexpr const char* kDisToHost = "DISTOHOST";
inline constexpr const char* kAddToAddressBook = "ADDTAB";
inline constexpr const char* kInviteConnect = "INVCON";
inline constexpr const char* kSetMeForeground = "SEMEFO";
inline constexpr const char* kReceivedFileToPrint = "REFTOP";
inline constexpr const char* kRemotePrintProgress = "REPREV";
inline constexpr const char* kConnectionStats = "CONSTAT";
inline constexpr const char* kInitConnection = "INITCON";

// ACTDONE "OP" of a stored thumbnail, REPREV "op" values, PREPARECLIPFILE kinds.
inline constexpr const char* kOpUpdateScreenshot = "UPDSST";
inline constexpr const char* kOpShow = "OPSHOW";
inline constexpr const char* kOpShowProgress = "OPSHOWP";
inline constexpr const char* kOpClose = "OPCLOSE";
inline constexpr const char* kClipText = "CLIPTXT";
inline constexpr const char* kClipFile = "CLIPFILE";

// ---- the clipboard helper's pipe, served by the file-transfer viewer ----
// "eventviewercb" + the viewer's pid; the helper announces itself with IAMTHIS {"PeerID", "App"}.
inline constexpr const char* kHelperPipePrefix = "eventviewercb";
inline constexpr const char* kWhoAreYou = "WHOAREYOU";
inline constexpr const char* kIAmThis = "IAMTHIS";
inline constexpr const char* kInfoClipboard = "INFOCLPRD";
inline constexpr const char* kEndFile = "ENDFILE";
inline constexpr const char* kCloseHelper = "CLOSE";
inline constexpr const char* kClipboardUtilsApp = "ClipboardUtils";
// Prefix of the shared memory in which the main program publishes a received clipboard file.
inline constexpr const char* kSharedFilePrefix = "Shared";
// The clipboard format that marks content this system wrote, so no watcher sends it back.
inline constexpr const char* kClipboardMarkerFormat = "MorvaneRemote_DataObject";

// The shared-memory thumbnail a viewer announces with UPDSST: width x height x 3 bytes (RGB).
inline constexpr const char* kScreenshotMappingPrefix = "Local\\SharedScreenShot";
inline constexpr int kThumbnailBytesPerPixel = 3;
// The thumbnail size the history page shows.
inline constexpr int kThumbnailWidth = 164;
inline constexpr int kThumbnailHeight = 110;

// The POSIX shared-memory name of a named mapping ("Local\\SharedScreenShot123456789"): the
// characters other than letters, digits, '.', '_' and '-' become '_', behind one '/'. Writer and
// reader both use this, so the two processes meet under one name.
inline QString shmNameOfMapping(const QString& mappingName) {
  QString safe = QStringLiteral("/");
  for (const QChar c : mappingName) {
    const bool keep = (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'.' || c == u'_' || c == u'-';
    safe.append(keep ? c : QChar(u'_'));
  }
  return safe;
}

}  // namespace PipeProtocol
