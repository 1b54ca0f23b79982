#pragma once
// The one gate between what a peer sends and what this side does with it. Every text
// command word, every input command and every kind of data-channel packet is looked up
// here before anything is handled: which side may send it (a controller to its host, a
// host to its controller, both, or nobody) and which right the sending controller must
// hold. The handlers of the session component, the file transfer, the remote file
// operations and remote printing all ask the same function, so a new word gets its rule
// in one table and nowhere else.
//
// Who sent a message is judged by the receiving side: a peer for which this side holds
// a viewer is its host; any other peer of type TPType_Control is a controller of this
// host. Rights are the flags this side keeps for a controller's peer (ShareFiles,
// ShareClipboard, OnlyWieving); a host's flags are never a reason to act. A rule marked
// "answer only" is allowed by the gate, and its handler must additionally match it to a
// request this side made itself (a listed folder it asked for, a chunk of a file it
// requested, a print file it was offered) and drop it otherwise.

#include <QString>
#include <cstdint>
#include <vector>

// Which side sent a message, as the receiver sees it.
enum class TPolicySender : uint8_t { Controller = 0, Host = 1 };

// The right a controller must hold for a message.
enum class TPeerRight : uint8_t {
  None = 0,          // any connected controller
  Control,           // not view-only: it may drive the host's input
  Clipboard,         // the host shares its clipboard with it (ShareClipboard)
  ClipboardControl,  // shares the clipboard and is not view-only: it may change the host's clipboard
  FileSharing,       // shares files and is not view-only (ShareFiles, not OnlyWieving)
  Maintenance,       // not view-only: restarts, updates, resolution and monitor power of the host
};

// What a message is.
enum class TPolicyMessageKind : uint8_t {
  TextCommand = 0,  // '0' text: word (+ sub-word for "Exec")
  InputCommand,     // a command inside a '3' packet: word
  Packet,           // any other data-channel type: type character (+ list type for '2'/'7')
};

struct TPolicyMessage {
  TPolicyMessageKind kind = TPolicyMessageKind::TextCommand;
  QString word;         // text and input commands
  QString subWord;      // "Exec" only
  char packetType = 0;  // '1'..'9' or 'C' (a "CC"/"CE" clipboard piece)
  char listType = 0;    // '2' and '7': 'L', 'R', 'D', 'S'

  static TPolicyMessage Text(const QString& word, const QString& subWord = QString());
  static TPolicyMessage Input(const QString& word);
  static TPolicyMessage Packet(char type, char listType = 0);
};

// One side's rule for a message.
struct TPolicyRule {
  bool allowed = false;
  TPeerRight right = TPeerRight::None;
  bool answerOnly = false;
};

// The rules of a message for both senders.
struct TPolicyEntry {
  TPolicyRule fromController;
  TPolicyRule fromHost;
  bool known = false;  // false: a word this system does not speak (both senders allowed, no handling)
};

// What the receiver knows about the sending peer.
struct TPeerFacts {
  TPolicySender sender = TPolicySender::Controller;
  // Controllers only: still registered on this host (not closed).
  bool connectedController = false;
  bool onlyViewing = false;
  bool shareFiles = false;
  bool shareClipboard = false;
};

struct TPolicyDecision {
  bool allowed = false;
  bool answerOnly = false;
  TPeerRight right = TPeerRight::None;
  // Why a message was refused, for the log ("from host", "view-only" ...); empty when allowed.
  QString reason;
};

// The table entry of a message (unknown words and types give an entry with known false).
TPolicyEntry PeerPolicyEntry(const TPolicyMessage& message);
// The decision for one received message from one peer.
TPolicyDecision PeerPolicyCheck(const TPolicyMessage& message, const TPeerFacts& facts);
// Whether a controller with these flags holds a right.
bool PeerHoldsRight(TPeerRight right, const TPeerFacts& facts);

// Every text word the table knows, in the order the dispatcher tests them (the device
// words last). For tests and the fuzz seeds.
const std::vector<QString>& PeerPolicyTextWords();
// Every input word of the '3' packets.
const std::vector<QString>& PeerPolicyInputWords();
QString PeerRightName(TPeerRight right);
