// The gate as one table: message x sender x the sender's flags -> allowed. The rows are
// the ones that matter for safety (a host driving its controller, a view-only or
// file-less controller reaching what it must not) and for the session to work at all
// (the ordinary requests of a full controller and the host's answers).

#include "engine/session/peer_policy.h"
#include "engine/session/text_command.h"

#include <gtest/gtest.h>

#include <set>

namespace {

enum Who { FullController, ViewOnly, NoFiles, NoClipboard, Unregistered, Host };

TPeerFacts facts(Who who) {
  TPeerFacts f;
  f.sender = who == Host ? TPolicySender::Host : TPolicySender::Controller;
  f.connectedController = who != Unregistered && who != Host;
  f.onlyViewing = who == ViewOnly;
  f.shareFiles = who != NoFiles;
  f.shareClipboard = who != NoClipboard;
  if (who == Unregistered) f.onlyViewing = false;
  return f;
}

const char* name(Who who) {
  static const char* const names[] = {"full controller", "view-only", "no file sharing", "no clipboard",
                                      "unregistered controller", "host"};
  return names[who];
}

TPolicyMessage text(const char* word, const char* sub = "") { return TPolicyMessage::Text(word, sub); }
TPolicyMessage input(const char* word) { return TPolicyMessage::Input(word); }
TPolicyMessage packet(char type, char list = 0) { return TPolicyMessage::Packet(type, list); }

struct Row {
  TPolicyMessage message;
  Who who;
  bool allowed;
  bool answerOnly = false;
};

TEST(PeerPolicy, DecidesEveryRowOfTheTable) {
  const Row rows[] = {
      // Input reaches the host only from a controller that may control it.
      {packet('3'), FullController, true},
      {packet('3'), ViewOnly, false},
      {packet('3'), Host, false},
      {packet('3'), Unregistered, false},
      {input("Mouse"), FullController, true},
      {input("Key"), ViewOnly, false},
      {input("MouseTrap"), FullController, true},
      {input("MouseTrap"), NoFiles, false},
      {input("Nothing"), Host, false},
      // Clipboard: reading the host's needs its sharing, never the other way round.
      {text("GetClip"), FullController, true},
      {text("GetClip"), ViewOnly, true},
      {text("GetClip"), NoClipboard, false},
      {text("GetClip"), Host, false},
      {text("RECBR"), NoClipboard, false},
      {text("DOSPEPASTE"), ViewOnly, false},
      {text("DOSPEPASTE"), FullController, true},
      {packet('4'), FullController, true},
      {packet('4'), ViewOnly, false},
      {packet('4'), NoClipboard, false},
      {packet('4'), Host, true},
      {packet('C'), ViewOnly, false},
      {packet('9'), Host, true},
      // Maintenance and display settings of the host.
      {text("Exec", "CRebPC"), FullController, true},
      {text("Exec", "CRebPC"), ViewOnly, false},
      {text("Exec", "CReboot"), ViewOnly, false},
      {text("Exec", "CAutoUpdate"), ViewOnly, false},
      {text("Exec", "CAutoUpdate"), Host, false},
      {text("Exec", "CCall"), ViewOnly, true},
      {text("Exec", "CCall"), Host, false},
      {text("Exec", "CInvCon"), ViewOnly, true},
      {text("Exec", "Other"), Host, false},
      {text("CHSRes"), ViewOnly, false},
      {text("CHSRes"), FullController, true},
      {text("CHSRes"), Host, false},
      {text("PowerOFFMon"), ViewOnly, false},
      {text("PowerOFFMon"), Host, false},
      {text("UAreFreezed"), Host, false},
      {text("ChangeActiveMonitor"), ViewOnly, true},
      {text("CVQuality"), ViewOnly, true},
      // Remote files on the host need file sharing and full control.
      {text("GListFile"), FullController, true},
      {text("GListFile"), NoFiles, false},
      {text("DFile"), ViewOnly, false},
      {text("MkDir"), Host, false},
      {packet('2', 'R'), FullController, true},
      {packet('2', 'R'), ViewOnly, false},
      {packet('2', 'R'), Host, false},
      {packet('7', 'R'), Host, false},
      {packet('2', 'L'), Host, true},
      {packet('2', 'L'), FullController, false},
      {packet('2', 'S'), Host, true, true},
      {packet('2', 'S'), FullController, false},
      // File transfer: a controller needs file sharing; a host only answers.
      {text("SendMeFile"), FullController, true},
      {text("SendMeFile"), NoFiles, false},
      {text("SendMeFile"), Host, true, true},
      {text("SendMeDir"), Host, false},
      {text("ReceiveFile"), ViewOnly, false},
      {text("ReceiveFile"), FullController, true},
      {text("ReceiveFile"), Host, false},
      {text("RCPFILE"), Host, true, true},
      {text("InfoFile"), FullController, true, true},
      {text("StopTransferFile"), ViewOnly, true, true},
      {packet('1'), FullController, true, true},
      {packet('1'), NoFiles, false},
      {packet('1'), Host, true, true},
      // Printing: the host offers, the controller asks for what it was offered.
      {text("CRMFTP"), Host, true},
      {text("CRMFTP"), FullController, false},
      {text("CSMFTP"), ViewOnly, true, true},
      {text("CSMFTP"), Host, false},
      {packet('8'), Host, true, true},
      {packet('8'), FullController, false},
      // Session control and the host's answers.
      {text("ImAlive"), FullController, true},
      {text("ImAlive"), Unregistered, false},
      {text("RERIGHTS"), ViewOnly, true},
      {text("CORIGHTS"), Host, true},
      {text("CORIGHTS"), FullController, false},
      {text("CClose"), Host, true},
      {text("CClose"), FullController, false},
      {text("Mouse"), Host, true},
      {text("Mouse"), FullController, false},
      {text("CREMAB"), FullController, false},
      {packet('6'), Host, true},
      {packet('6'), FullController, false},
      {packet('5'), Host, true},
      {packet('5'), ViewOnly, true},
      {packet('5'), Unregistered, false},
      // Words nobody knows are let through for the activity event, and do nothing.
      {text("NoSuchWord"), Host, true},
      {text("NoSuchWord"), Unregistered, true},
  };
  for (const Row& row : rows) {
    const TPolicyDecision d = PeerPolicyCheck(row.message, facts(row.who));
    const std::string what = (row.message.word.isEmpty() ? std::string(1, row.message.packetType) + row.message.listType
                                                         : (row.message.word + " " + row.message.subWord).toStdString()) +
                             " from " + name(row.who);
    EXPECT_EQ(d.allowed, row.allowed) << what << " (" << d.reason.toStdString() << ")";
    if (row.allowed) {
      EXPECT_EQ(d.answerOnly, row.answerOnly) << what;
    } else {
      EXPECT_FALSE(d.reason.isEmpty()) << what;
    }
  }
}

// Every word the dispatcher handles has a rule of its own, and every one of them is
// refused from at least one side: none of them is a free-for-all by omission.
TEST(PeerPolicy, CoversEveryDispatchedWordAndEveryPacketType) {
  const auto& dispatched = DispatcherWordList();
  EXPECT_EQ(dispatched.size(), 69u);
  std::set<QString> policyWords(PeerPolicyTextWords().begin(), PeerPolicyTextWords().end());
  for (const TDispatchWord& w : dispatched) {
    const QString word = QString::fromLatin1(w.word);
    EXPECT_TRUE(policyWords.count(word)) << w.word;
    const TPolicyEntry e = PeerPolicyEntry(TPolicyMessage::Text(word));
    EXPECT_TRUE(e.known) << w.word;
    EXPECT_FALSE(e.fromController.allowed && e.fromHost.allowed && e.fromController.right == TPeerRight::None &&
                 !e.fromController.answerOnly && !e.fromHost.answerOnly &&
                 word != MRTCWords::kDCreated)
        << w.word << " is open to both sides without a condition";
  }
  for (char type : {'1', '2', '3', '4', '5', '6', '7', '8', '9', 'C'})
    EXPECT_TRUE(PeerPolicyEntry(TPolicyMessage::Packet(type, 'L')).known) << type;
  for (const QString& word : PeerPolicyInputWords())
    EXPECT_FALSE(PeerPolicyEntry(TPolicyMessage::Input(word)).fromHost.allowed) << word.toStdString();
}

}  // namespace
