#include "engine/session/peer_policy.h"

#include "engine/session/text_command.h"

#include <QHash>

namespace {

using R = TPeerRight;

constexpr TPolicyRule kNo{false, R::None, false};
constexpr TPolicyRule kAny{true, R::None, false};
constexpr TPolicyRule kAnswer{true, R::None, true};
constexpr TPolicyRule need(R right) { return TPolicyRule{true, right, false}; }
constexpr TPolicyRule needAnswer(R right) { return TPolicyRule{true, right, true}; }

// A word a controller sends to its host.
constexpr TPolicyEntry toHost(TPolicyRule fromController) { return TPolicyEntry{fromController, kNo, true}; }
// A word a host sends to its controller.
constexpr TPolicyEntry toController(TPolicyRule fromHost = kAny) { return TPolicyEntry{kNo, fromHost, true}; }
// A word both sides send.
constexpr TPolicyEntry both(TPolicyRule fromController, TPolicyRule fromHost) {
  return TPolicyEntry{fromController, fromHost, true};
}

struct TWordRule {
  const char* word;
  TPolicyEntry entry;
};

// The text words, in the order the dispatcher tests them, then the device words.
// Per-file transfer words answer a transfer one side already holds: the transfer
// component checks the file id against its own lists.
const TWordRule kTextRules[] = {
    {MRTCWords::kChangeActiveMonitor, toHost(kAny)},
    {MRTCWords::kPowerOFFMon, toHost(need(R::Maintenance))},
    {MRTCWords::kPowerONMon, toHost(need(R::Maintenance))},
    {MRTCWords::kCHMon, toController()},
    {MRTCWords::kReq, toHost(kAny)},
    {MRTCWords::kInfo, toController()},
    {MRTCWords::kRMonRes, toHost(kAny)},
    {MRTCWords::kMonRes, toController()},
    {MRTCWords::kMonCHA, toController()},
    {MRTCWords::kCHSRes, toHost(need(R::Maintenance))},
    {MRTCWords::kICHMonRes, toController()},
    {MRTCWords::kHeartBeat, toController()},
    {MRTCWords::kImAlive, toHost(kAny)},
    {MRTCWords::kRERIGHTS, toHost(kAny)},
    {MRTCWords::kCORIGHTS, toController()},
    {MRTCWords::kNoGUI, toController()},
    {MRTCWords::kGUI, toController()},
    {MRTCWords::kQGUIS, toHost(kAny)},
    {MRTCWords::kUAreFreezed, toHost(kAny)},
    {MRTCWords::kCClose, toController()},
    {MRTCWords::kCCloseTU, toController()},
    {MRTCWords::kCCloseTR, toController()},
    {MRTCWords::kCCloseIS, toController()},
    {MRTCWords::kCCloseDS, toController()},
    {MRTCWords::kCCloseRS, toController()},
    {MRTCWords::kCCloseCI, toController()},
    {MRTCWords::kRHostInfo, toHost(kAny)},
    {MRTCWords::kIHostInfo, toController()},
    {MRTCWords::kExec, toHost(kAny)},  // refined by the sub-word below
    {MRTCWords::kMouse, toController()},
    {MRTCWords::kGListFile, toHost(need(R::FileSharing))},
    {MRTCWords::kGListFileOO, toHost(need(R::FileSharing))},
    {MRTCWords::kRFile, toHost(need(R::FileSharing))},
    {MRTCWords::kFDeleted, toController()},
    {MRTCWords::kFsDeleted, toController()},
    {MRTCWords::kDFile, toHost(need(R::FileSharing))},
    {MRTCWords::kMkDir, toHost(need(R::FileSharing))},
    {MRTCWords::kDCreated, both(kAny, kAny)},
    {MRTCWords::kCRMFTP, toController()},
    {MRTCWords::kCSMFTP, toHost(kAnswer)},
    {MRTCWords::kAFTP, toController()},
    {MRTCWords::kERFTP, toHost(kAnswer)},
    {MRTCWords::kSendMeFile, both(need(R::FileSharing), kAnswer)},
    {MRTCWords::kSendMeDir, toHost(need(R::FileSharing))},
    // A host never pushes a file onto its controller's disk.
    {MRTCWords::kReceiveFile, toHost(need(R::FileSharing))},
    {MRTCWords::kFileLocked, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kInfoFile, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kSendMeChunk, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kCheckusum10OK, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kFileComplete, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kCheckingFile, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kVerFFailed, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kStopTransferFile, both(kAnswer, kAnswer)},
    {MRTCWords::kIsVerifyEnded, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kFileError, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kSendFile, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kProgFile, both(needAnswer(R::FileSharing), kAnswer)},
    {MRTCWords::kRCPFILE, both(need(R::FileSharing), kAnswer)},
    {MRTCWords::kDropPath, toController()},
    {MRTCWords::kSTDDFI, both(kAnswer, kAnswer)},
    {MRTCWords::kSTRECLI, both(kAnswer, kAnswer)},
    {MRTCWords::kSTCLFI, both(kAnswer, kAnswer)},
    {MRTCWords::kGetClip, toHost(need(R::Clipboard))},
    {MRTCWords::kGetClipHDROP, toHost(need(R::Clipboard))},
    {MRTCWords::kRECBR, toHost(need(R::Clipboard))},
    {MRTCWords::kACSPEPASTE, toHost(need(R::ClipboardControl))},
    {MRTCWords::kDOSPEPASTE, toHost(need(R::ClipboardControl))},
    {MRTCWords::kCVQuality, toHost(kAny)},
    {MRTCWords::kCREMAB, toController()},
    // Device commands go from a controller to a device host program; this system only
    // sends them, its own host has no handling for them.
    {MRTCWords::kHomeDC, toHost(kAny)},
    {MRTCWords::kLockDC, toHost(kAny)},
    {MRTCWords::kPowerDC, toHost(kAny)},
    {MRTCWords::kRecentsDC, toHost(kAny)},
    {MRTCWords::kRotate, toHost(kAny)},
    {MRTCWords::kSettingsDC, toHost(kAny)},
    {MRTCWords::kVolumeDownDC, toHost(kAny)},
    {MRTCWords::kVolumeUpDC, toHost(kAny)},
    {MRTCWords::kBackDC, toHost(kAny)},
};

// "Exec" requests by sub-word: closing one's own call and the invitation (only logged by
// the host) need nothing more; restarting the program, rebooting the computer and
// running an update are maintenance.
const TWordRule kExecRules[] = {
    {MRTCWords::kExecCCall, toHost(kAny)},
    {MRTCWords::kExecCAutoUpdate, toHost(need(R::Maintenance))},
    {MRTCWords::kExecCReboot, toHost(need(R::Maintenance))},
    {MRTCWords::kExecCRebPC, toHost(need(R::Maintenance))},
    {MRTCWords::kExecCInvCon, toHost(kAny)},
};

// Input words: driving the host needs Control; the drag probe also ends in a drop of
// the host's files, so it needs file sharing.
const TWordRule kInputRules[] = {
    {MRTCInputWords::kMouseTrap, toHost(need(R::FileSharing))},
    {MRTCInputWords::kMouse, toHost(need(R::Control))},
    {MRTCInputWords::kKeySTD, toHost(need(R::Control))},
    {MRTCInputWords::kKeySPE, toHost(need(R::Control))},
    {MRTCInputWords::kKeySYS, toHost(need(R::Control))},
    {MRTCInputWords::kPipeUp, toHost(need(R::Control))},
    {MRTCInputWords::kPipeDown, toHost(need(R::Control))},
    {MRTCInputWords::kKey, toHost(need(R::Control))},
    {MRTCInputWords::kSpecialKey, toHost(need(R::Control))},
    {MRTCInputWords::kResetKey, toHost(need(R::Control))},
};

template <size_t N>
QHash<QString, TPolicyEntry> index(const TWordRule (&rules)[N]) {
  QHash<QString, TPolicyEntry> map;
  for (const TWordRule& r : rules) map.insert(QString::fromLatin1(r.word), r.entry);
  return map;
}

const QHash<QString, TPolicyEntry>& textIndex() {
  static const QHash<QString, TPolicyEntry> map = index(kTextRules);
  return map;
}
const QHash<QString, TPolicyEntry>& execIndex() {
  static const QHash<QString, TPolicyEntry> map = index(kExecRules);
  return map;
}
const QHash<QString, TPolicyEntry>& inputIndex() {
  static const QHash<QString, TPolicyEntry> map = index(kInputRules);
  return map;
}

// File lists ('2' line form, '7' hash form) by list type.
TPolicyEntry listEntry(char listType) {
  switch (listType) {
    case 'L': return toController();                  // a folder listing for the viewer
    case 'R': return toHost(need(R::FileSharing));    // entries to delete on the host
    case 'D': return toController();                  // what the host deleted
    case 'S': return toController(kAnswer);           // files to fetch: the answer to SendMeDir
    default: return toController();                   // shown (or ignored) by the viewer only
  }
}

TPolicyEntry packetEntry(char type, char listType) {
  switch (type) {
    case '1': return both(needAnswer(R::FileSharing), kAnswer);  // chunks of a file this side asked for
    case '2':
    case '7': return listEntry(listType);
    case '3': return toHost(need(R::Control));  // input commands
    case '4':
    case 'C':
    case '9': return both(need(R::ClipboardControl), kAny);  // clipboard text, pieces, file lists
    case '5': return both(kAny, kAny);                        // chat
    case '6': return toController();                          // the host's custom cursor
    case '8': return toController(kAnswer);                   // print chunks this side requested
    default: return TPolicyEntry{};
  }
}

}  // namespace

TPolicyMessage TPolicyMessage::Text(const QString& word, const QString& subWord) {
  TPolicyMessage m;
  m.kind = TPolicyMessageKind::TextCommand;
  m.word = word;
  m.subWord = subWord;
  return m;
}

TPolicyMessage TPolicyMessage::Input(const QString& word) {
  TPolicyMessage m;
  m.kind = TPolicyMessageKind::InputCommand;
  m.word = word;
  return m;
}

TPolicyMessage TPolicyMessage::Packet(char type, char listType) {
  TPolicyMessage m;
  m.kind = TPolicyMessageKind::Packet;
  m.packetType = type;
  m.listType = listType;
  return m;
}

TPolicyEntry PeerPolicyEntry(const TPolicyMessage& message) {
  switch (message.kind) {
    case TPolicyMessageKind::TextCommand: {
      if (message.word == QLatin1String(MRTCWords::kExec)) {
        // An "Exec" request this system does not know is harmless (nothing happens)
        // but still only a controller's word.
        const TPolicyEntry e = execIndex().value(message.subWord, toHost(kAny));
        return e;
      }
      return textIndex().value(message.word, TPolicyEntry{});
    }
    case TPolicyMessageKind::InputCommand:
      // Unknown input words do nothing; they are still only a controller's.
      return inputIndex().value(message.word, toHost(need(R::Control)));
    case TPolicyMessageKind::Packet:
      return packetEntry(message.packetType, message.listType);
  }
  return TPolicyEntry{};
}

bool PeerHoldsRight(TPeerRight right, const TPeerFacts& f) {
  switch (right) {
    case R::None: return true;
    case R::Control: return !f.onlyViewing;
    case R::Clipboard: return f.shareClipboard;
    case R::ClipboardControl: return f.shareClipboard && !f.onlyViewing;
    case R::FileSharing: return f.shareFiles && !f.onlyViewing;
    case R::Maintenance: return !f.onlyViewing;
  }
  return false;
}

TPolicyDecision PeerPolicyCheck(const TPolicyMessage& message, const TPeerFacts& facts) {
  TPolicyDecision d;
  const TPolicyEntry entry = PeerPolicyEntry(message);
  if (!entry.known) {
    // A word or type this system does not speak has no handling: let it through so the
    // dispatcher can count it as activity, nothing more.
    d.allowed = true;
    return d;
  }
  const bool fromController = facts.sender == TPolicySender::Controller;
  const TPolicyRule& rule = fromController ? entry.fromController : entry.fromHost;
  d.right = rule.right;
  d.answerOnly = rule.answerOnly;
  if (!rule.allowed) {
    d.reason = fromController ? QStringLiteral("not accepted from a controller")
                              : QStringLiteral("not accepted from a host");
    return d;
  }
  if (fromController) {
    if (!facts.connectedController) {
      d.reason = QStringLiteral("controller not connected");
      return d;
    }
    if (!PeerHoldsRight(rule.right, facts)) {
      d.reason = QStringLiteral("needs right ") + PeerRightName(rule.right);
      return d;
    }
  }
  d.allowed = true;
  return d;
}

const std::vector<QString>& PeerPolicyTextWords() {
  static const std::vector<QString> words = [] {
    std::vector<QString> v;
    for (const TWordRule& r : kTextRules) v.push_back(QString::fromLatin1(r.word));
    return v;
  }();
  return words;
}

const std::vector<QString>& PeerPolicyInputWords() {
  static const std::vector<QString> words = [] {
    std::vector<QString> v;
    for (const TWordRule& r : kInputRules) v.push_back(QString::fromLatin1(r.word));
    return v;
  }();
  return words;
}

QString PeerRightName(TPeerRight right) {
  switch (right) {
    case R::None: return QStringLiteral("none");
    case R::Control: return QStringLiteral("control");
    case R::Clipboard: return QStringLiteral("clipboard");
    case R::ClipboardControl: return QStringLiteral("clipboard and control");
    case R::FileSharing: return QStringLiteral("file sharing");
    case R::Maintenance: return QStringLiteral("maintenance");
  }
  return QString();
}
