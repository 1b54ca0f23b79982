#pragma once
// The text commands two session components exchange on the main data channel:
// "|" + word + "|" + each argument followed by "|". Cut at every bar, no escaping:
// element 0 is the text before the first bar (empty in every command), element 1 the
// word, element n+1 argument n. An element the text does not hold reads as empty.
//
// Peer-facing: the words and the framing are what older and newer peers speak, so
// they live here as named constants and are pinned by tests from literal texts.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace MRTCWords {
// Display, cursor and quality.
inline constexpr const char* kChangeActiveMonitor = "ChangeActiveMonitor";
inline constexpr const char* kPowerOFFMon = "PowerOFFMon";
inline constexpr const char* kPowerONMon = "PowerONMon";
inline constexpr const char* kCHMon = "CHMon";
inline constexpr const char* kReq = "Req";
inline constexpr const char* kInfo = "Info";
inline constexpr const char* kRMonRes = "RMonRes";
inline constexpr const char* kMonRes = "MonRes";
inline constexpr const char* kMonCHA = "MonCHA";
inline constexpr const char* kCHSRes = "CHSRes";
inline constexpr const char* kICHMonRes = "ICHMonRes";
inline constexpr const char* kNoGUI = "NoGUI";
inline constexpr const char* kGUI = "GUI";
inline constexpr const char* kQGUIS = "QGUIS";
inline constexpr const char* kUAreFreezed = "UAreFreezed";
inline constexpr const char* kMouse = "Mouse";
inline constexpr const char* kCVQuality = "CVQuality";
// Session control.
inline constexpr const char* kHeartBeat = "HeartBeat";
inline constexpr const char* kImAlive = "ImAlive";
inline constexpr const char* kRERIGHTS = "RERIGHTS";
inline constexpr const char* kCORIGHTS = "CORIGHTS";
inline constexpr const char* kCClose = "CClose";
inline constexpr const char* kCCloseTU = "CCloseTU";
inline constexpr const char* kCCloseTR = "CCloseTR";
inline constexpr const char* kCCloseIS = "CCloseIS";
inline constexpr const char* kCCloseDS = "CCloseDS";
inline constexpr const char* kCCloseRS = "CCloseRS";
inline constexpr const char* kCCloseCI = "CCloseCI";
inline constexpr const char* kRHostInfo = "RHostInfo";
inline constexpr const char* kIHostInfo = "IHostInfo";
inline constexpr const char* kExec = "Exec";
inline constexpr const char* kGetClip = "GetClip";
inline constexpr const char* kGetClipHDROP = "GetClipHDROP";
inline constexpr const char* kRECBR = "RECBR";
inline constexpr const char* kACSPEPASTE = "ACSPEPASTE";
inline constexpr const char* kDOSPEPASTE = "DOSPEPASTE";
inline constexpr const char* kCREMAB = "CREMAB";
// Remote file operations.
inline constexpr const char* kGListFile = "GListFile";
inline constexpr const char* kGListFileOO = "GListFileOO";
inline constexpr const char* kRFile = "RFile";
inline constexpr const char* kFDeleted = "FDeleted";
inline constexpr const char* kFsDeleted = "FsDeleted";
inline constexpr const char* kDFile = "DFile";
inline constexpr const char* kMkDir = "MkDir";
inline constexpr const char* kDCreated = "DCreated";
// Remote printing.
inline constexpr const char* kCRMFTP = "CRMFTP";
inline constexpr const char* kCSMFTP = "CSMFTP";
inline constexpr const char* kAFTP = "AFTP";
inline constexpr const char* kERFTP = "ERFTP";
// File transfer.
inline constexpr const char* kSendMeFile = "SendMeFile";
inline constexpr const char* kSendMeDir = "SendMeDir";
inline constexpr const char* kReceiveFile = "ReceiveFile";
inline constexpr const char* kFileLocked = "FileLocked";
inline constexpr const char* kInfoFile = "InfoFile";
inline constexpr const char* kSendMeChunk = "SendMeChunk";
inline constexpr const char* kCheckusum10OK = "Checkusum10OK";
inline constexpr const char* kFileComplete = "FileComplete";
inline constexpr const char* kCheckingFile = "CheckingFile";
inline constexpr const char* kVerFFailed = "VerFFailed";
inline constexpr const char* kStopTransferFile = "StopTransferFile";
inline constexpr const char* kIsVerifyEnded = "IsVerifyEnded";
inline constexpr const char* kFileError = "FileError";
inline constexpr const char* kSendFile = "SendFile";
inline constexpr const char* kProgFile = "ProgFile";
inline constexpr const char* kRCPFILE = "RCPFILE";
inline constexpr const char* kDropPath = "DropPath";
inline constexpr const char* kSTDDFI = "STDDFI";
inline constexpr const char* kSTRECLI = "STRECLI";
inline constexpr const char* kSTCLFI = "STCLFI";
// Commands for a device host program (sent only; this system never receives them).
inline constexpr const char* kHomeDC = "homedc";
inline constexpr const char* kLockDC = "lockdc";
inline constexpr const char* kPowerDC = "powerdc";
inline constexpr const char* kRecentsDC = "recentsdc";
inline constexpr const char* kRotate = "rotate";
inline constexpr const char* kSettingsDC = "settingsdc";
inline constexpr const char* kVolumeDownDC = "volumedowndc";
inline constexpr const char* kVolumeUpDC = "volumeupdc";
inline constexpr const char* kBackDC = "backdc";

// Sub-words.
inline constexpr const char* kScreen = "Screen";      // "Req", "Info"
inline constexpr const char* kPosition = "Position";  // "Mouse"
inline constexpr const char* kExecCCall = "CCall";
inline constexpr const char* kExecCAutoUpdate = "CAutoUpdate";
inline constexpr const char* kExecCReboot = "CReboot";
inline constexpr const char* kExecCRebPC = "CRebPC";
inline constexpr const char* kExecCInvCon = "CInvCon";

// Values carried in arguments.
inline constexpr const char* kFlagOn = "1";
inline constexpr const char* kFlagOff = "0";
inline constexpr const char* kExp = "Exp";      // the desktop shell does not run
inline constexpr const char* kNoExp = "NoExp";  // the desktop shell runs
inline constexpr const char* kCustomCursor = "CUSTOM";
inline constexpr const char* kNormalCursor = "OCR_NORMAL";
}  // namespace MRTCWords

// Input commands of the '3' packets (executed by the input queue on the host).
namespace MRTCInputWords {
inline constexpr const char* kMouseTrap = "MouseTrap";
inline constexpr const char* kMouse = "Mouse";
inline constexpr const char* kKeySTD = "KeySTD";
inline constexpr const char* kKeySPE = "KeySPE";
inline constexpr const char* kKeySYS = "KeySYS";
inline constexpr const char* kPipeUp = "PipeUp";
inline constexpr const char* kPipeDown = "PipeDown";
inline constexpr const char* kKey = "Key";
inline constexpr const char* kSpecialKey = "SpecialKey";
inline constexpr const char* kResetKey = "ResetKey";
}  // namespace MRTCInputWords

// The words the dispatcher handles, in the order it tests them, and whether the
// handling ends by reporting the command as activity of the peer (TPE_Msg).
struct TDispatchWord {
  const char* word;
  bool raisesEvent;
};
const std::vector<TDispatchWord>& DispatcherWordList();

// One received (or built) text command.
class TTextCommand {
 public:
  TTextCommand() = default;
  static TTextCommand Parse(const QString& data);

  const QString& text() const { return text_; }
  // A command begins with "|"; any other text is not one.
  bool isCommand() const { return text_.startsWith(QLatin1Char('|')); }
  // Element n of the cut text (0 = before the first bar), empty when missing.
  QString element(int n) const;
  int elementCount() const { return int(elements_.size()); }
  QString word() const { return element(1); }
  // Argument n, counted from 1 (element n + 1).
  QString arg(int n) const { return element(n + 1); }

  // Argument n as a decimal number; `fallback` when missing or not a number (or out of range).
  int32_t intArg(int n, int32_t fallback) const;
  int64_t int64Arg(int n, int64_t fallback) const;
  // "1" is true, anything else false.
  bool flagArg(int n) const { return arg(n) == QLatin1String(MRTCWords::kFlagOn); }

  // "|" + word + "|" + each argument + "|"; without the closing bar after the last
  // argument when closingBar is false (the two commands that are sent that way).
  static QString Build(const QString& word, const QStringList& args = {}, bool closingBar = true);

 private:
  QString text_;
  QStringList elements_;
};

// Decimal text as the commands carry numbers: an optional sign and digits, nothing else.
bool ParseDecimal(const QString& text, int64_t& value);
int32_t DecimalOr(const QString& text, int32_t fallback);
int64_t Decimal64Or(const QString& text, int64_t fallback);
