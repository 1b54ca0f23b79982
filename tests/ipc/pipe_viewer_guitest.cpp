// The viewer pipe client against a scripted viewer: a real server on "desktopviewerpipe" +
// pid that records what the main program writes and sends the viewer's words back.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

#include "cloud/cloud_globals.h"
#include "foundation/bitmap_helpers.h"
#include "foundation/crypto_helpers.h"
#include "foundation/globals.h"
#include "foundation/line_framer.h"
#include "foundation/pipe_protocol.h"
#include "ipc/local_link.h"
#include "ipc/pipe_server.h"
#include "ipc/pipe_viewer.h"
#include "tests/ipc/recording_main_form.h"
#include "tests/ipc/ipc_test_support.h"

// Drives the main program's viewer pipe client against a viewer played by the test. The fixture
// registers a TPipeViewer for host 987654321 and gives it this process's id, so it looks for the
// very pipe that ScriptedViewer serves. On connecting, the client writes HELLO before anything
// else, which is why tests wait for one line before they send words back. Those words turn into
// calls on the recording form, replies on the pipe or changes in the viewer's state. Other tests
// follow the registry of viewers as entries are added, marked as leaving and removed, and the last
// one reads pictures from shared memory.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using ipctest::pumpUntil;

// The viewer's side: serves its pipe, keeps the one client, records every line.
class ScriptedViewer {
 public:
  // The prefix plus the process id must give the same name the client builds from Pid(), or the
  // two never meet. The handlers capture this, so the object must not move.
  explicit ScriptedViewer(uint32_t pid) {
    QString error;
    listening = ipcListen(&server, QString::fromLatin1(PipeProtocol::kViewerPipePrefix) + QString::number(pid), &error);
    QObject::connect(&server, &QLocalServer::newConnection, [this]() {
      // The socket stays owned by the server and is deleted with it, so it is not freed here.
      client = server.nextPendingConnection();
      QObject::connect(client, &QLocalSocket::readyRead, [this]() {
        for (const QByteArray& l : framer.append(client->readAll())) lines << l;
      });
    });
  }
  // Needs a connected client, as the pointer is null before that; tests wait for HELLO or for the
  // pointer first. The line end is added here.
  void send(const QByteArray& line) {
    client->write(line + "\r\n");
    client->flush();
  }
  QByteArray last() const { return lines.isEmpty() ? QByteArray() : lines.last(); }
  QLocalServer server;
  QLocalSocket* client = nullptr;
  TLineFramer framer;
  QList<QByteArray> lines;
  bool listening = false;
};

class ViewerPipe : public ::testing::Test {
 protected:
  // State, the server list file, the identity and the owner are in place before the viewer is
  // used, because HELLO and the forwarded messages are built from them.
  void SetUp() override {
    ipctest::coreApp();
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toUtf8());
    GF_ResetStateForTesting();
    // The ICE list comes from the program folder's file: no cloud call.
    GF_UpdateState([&](TGlobalState& s) {
      // The closing slash belongs to the value: the ICEServers.ini written below lies directly in
      // this folder.
      s.GV_ProgramPath = home.path() + "/";
      s.GV_ComputerName = "pc1";
      s.GV_ProgramVersionText = "4.6.0";
      s.GV_ProgramVersionNumber = 40600001;
    });
    QFile ini(home.path() + "/ICEServers.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The second server is incomplete on purpose: its port is not a number, and it has no
    // transport or credentials. HELLO must still list it, with port "0" and empty texts.
    ini.write("[Info]\nrow=2\n[1]\nurl=turn.test\ntype=turn\nport=3478\ntransport=udp\nusername=u\npassword=p\n"
              "[2]\nurl=stun.test\ntype=stun\nport=x\n");
    ini.close();
    TCloudClientIdentity identity;
    // This ID appears as the sender ("from") in the message built for the Candidate row.
    identity.IdRemote = "111222333";
    GF_SetCloudClientIdentity(identity);
    GF_SetPipeViewerOwner(&form, QString());
    viewer = GF_GetPipeViewer("987654321");
    ASSERT_TRUE(viewer);
    // The scripted viewer runs in this process, so its pipe carries this process's id.
    viewer->SetPid(uint32_t(QCoreApplication::applicationPid()));
    // Shortens the pause before a disconnected viewer is reported for removal, so the test that
    // waits for it stays quick.
    viewer->removalDelayMs = 10;
  }
  // The fixture lets go of its reference before the registry does, and the owner is detached while
  // the form still exists. Some tests have already removed the entry, so the result of the removal
  // is not checked.
  void TearDown() override {
    viewer.reset();
    GF_RemovePipeViewer("987654321");
    GF_SetPipeViewerOwner(nullptr, QString());
    qunsetenv("MORVANE_HOME");
    GF_ResetStateForTesting();
  }
  QTemporaryDir home;
  RecordingMainForm form;
  std::shared_ptr<TPipeViewer> viewer;
};

// GF_GetPipeViewer makes a new entry and returns null when the host already has a live one;
// looking up is the job of GF_FindPipeViewer. The fixture's viewer sits at index 0, so the second
// host gets 1, and a failed search sets the index to -1.
TEST_F(ViewerPipe, RegistryHoldsOneEntryPerHost) {
  EXPECT_FALSE(GF_GetPipeViewer("987654321"));
  auto second = GF_GetPipeViewer("555555555");
  ASSERT_TRUE(second);
  int index = -1;
  EXPECT_EQ(GF_FindPipeViewer("555555555", index), second);
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(GF_RemovePipeViewer("555555555"));
  EXPECT_FALSE(GF_RemovePipeViewer("555555555"));
  EXPECT_FALSE(GF_FindPipeViewer("555555555", index));
  EXPECT_EQ(index, -1);
}

TEST_F(ViewerPipe, ConnectingSendsHelloFirstWithScrambledIceCredentials) {
  ScriptedViewer script(viewer->Pid());
  ASSERT_TRUE(script.listening);
  ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 2000, 50));
  ASSERT_TRUE(pumpUntil([&] { return !script.lines.isEmpty(); }));
  const auto hello = MorvaneJson::parseObject(script.lines.first());
  ASSERT_TRUE(hello);
  // The command must be the first member of the line, not merely present.
  EXPECT_EQ(hello->begin().key(), "command");
  EXPECT_EQ(MorvaneJson::text(*hello, "command"), "HELLO");
  // 164 by 110 is what HELLO carries when no thumbnail size has been set.
  EXPECT_EQ(MorvaneJson::text(*hello, "THUMBNAIL_WIDTH"), "164");
  EXPECT_EQ(MorvaneJson::text(*hello, "THUMBNAIL_HEIGHT"), "110");
  EXPECT_EQ(MorvaneJson::text(*hello, "ComputerName"), "pc1");
  // No operator: no licence id, no token, both operator flags off.
  EXPECT_EQ(MorvaneJson::member(*hello, "licenseid"), nullptr);
  EXPECT_EQ(MorvaneJson::text(*hello, "OperatorToken"), "");
  EXPECT_EQ(MorvaneJson::text(*hello, "PromptForNote"), "0");
  const QByteArray servers = script.lines.first().mid(script.lines.first().indexOf("\"servers\""));
  // Compares the line from "servers" to its end, byte for byte. The credentials u and p appear
  // only in their encoded form, an empty credential stays empty, and the port x of the second
  // server has become "0".
  EXPECT_EQ(servers, QByteArray(R"("servers":[{"id":"","URL":"turn.test","username":")") +
                         XorHexEncode("u").toUtf8() + R"(","password":")" + XorHexEncode("p").toUtf8() +
                         R"(","port":"3478","Type":"turn","transport":"udp"},{"id":"","URL":"stun.test","username":"","password":"","port":"0","Type":"stun","transport":""}]})");
}

// The HELLO gathered while the viewer starts is the one its connection gets, and a later HELLO
// (a reconnected viewer) gathers afresh to the same values.
TEST_F(ViewerPipe, HelloGatheredWhileTheViewerStartsIsTheHelloOfItsConnection) {
  // Taken before anything is prepared, as the yardstick for the line that is sent. Byte equality
  // is a fair demand because the fixture fixes the values HELLO is built from.
  const QByteArray direct = viewer->BuildHello();
  viewer->PrepareHello();
  ScriptedViewer script(viewer->Pid());
  ASSERT_TRUE(script.listening);
  ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 2000, 50));
  ASSERT_TRUE(pumpUntil([&] { return !script.lines.isEmpty(); }));
  EXPECT_EQ(script.lines.first(), direct);
  EXPECT_EQ(viewer->BuildHello(), direct);
}

// The viewer is told the picture size of the history cards, which the main window measured.
TEST_F(ViewerPipe, HelloCarriesTheHistoryPageThumbnailSize) {
  // Has to be set before the connection is made, since HELLO is written on connecting.
  GF_SetThumbnailSize(200, 113);
  ScriptedViewer script(viewer->Pid());
  ASSERT_TRUE(script.listening);
  ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 2000, 50));
  ASSERT_TRUE(pumpUntil([&] { return !script.lines.isEmpty(); }));
  // Clears the size before the remaining checks, one of which can leave the test early, so that
  // later tests do not see 200 by 113.
  GF_SetThumbnailSize(0, 0);
  const auto hello = MorvaneJson::parseObject(script.lines.first());
  ASSERT_TRUE(hello);
  EXPECT_EQ(MorvaneJson::text(*hello, "THUMBNAIL_WIDTH"), "200");
  EXPECT_EQ(MorvaneJson::text(*hello, "THUMBNAIL_HEIGHT"), "113");
}

struct ViewerWordCase {
  const char* name;
  const char* line;
  QStringList calls;
  const char* reply;  // what the main program writes back, "" for nothing
};

class ViewerWords : public ViewerPipe, public ::testing::WithParamInterface<ViewerWordCase> {};

// Waits for HELLO, then clears the form so that calls made while connecting do not count. GOFOGRD
// is the marker: words are handled in order, so its BringAppToFront shows that the word under test
// is done, even when that word must cause nothing.
TEST_P(ViewerWords, WordBecomesTheseCallsAndThisReply) {
  const ViewerWordCase& c = GetParam();
  ScriptedViewer script(viewer->Pid());
  ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 2000, 50));
  ASSERT_TRUE(pumpUntil([&] { return script.lines.size() == 1; }));
  form.clear();
  script.send(c.line);
  script.send(R"({"command":"GOFOGRD"})");
  ASSERT_TRUE(pumpUntil([&] { return form.calls().contains("BringAppToFront()"); }));
  QStringList calls = form.calls();
  calls.removeAll("BringAppToFront()");
  EXPECT_EQ(calls, c.calls);
  if (QByteArray(c.reply).isEmpty()) {
    // One line means HELLO alone: neither the word nor the marker was answered.
    EXPECT_EQ(script.lines.size(), 1);
  } else {
    ASSERT_TRUE(pumpUntil([&] { return script.lines.size() == 2; }));
    EXPECT_EQ(script.last(), QByteArray(c.reply));
  }
}

// Missing numbers read as 0: DISTOHOST without effective_time gives S2|0, and REPREV without its
// counters gives 0|0|0. An empty note causes neither a call nor a reply, while a stored one is
// answered with note_success "1". Member names match in any letter case, but the word itself is
// exact, so Answer works and answer does not. A candidate is wrapped for the server as a payload
// text, from the own ID 111222333 to the viewer's host 987654321.
INSTANTIATE_TEST_SUITE_P(
    Table, ViewerWords,
    ::testing::Values(
        ViewerWordCase{"WakeUpMe", R"({"command":"WAKEUPME","handle":"12"})", {"SetAppInForeground(12)"}, ""},
        ViewerWordCase{"AddNote", R"({"command":"ADDNOTE","id_host":"9","id_session":"S1","note":"done"})",
                       {"AddNoteToSession(S1|done)"}, R"({"command":"ACTDONE","note_success":"1"})"},
        ViewerWordCase{"AddNoteEmpty", R"({"command":"ADDNOTE","id_session":"S1","note":""})", {}, ""},
        ViewerWordCase{"DisToHost", R"({"command":"DISTOHOST","target_host_id":"987654321","session_id":"S2"})",
                       {"SendDisconnectHostToServer(987654321|S2|0)"}, R"({"command":"ACTDONE"})"},
        ViewerWordCase{"AddTab", R"({"command":"ADDTAB","idhost":"9","passwordhost":"p","idgroup":""})",
                       {"AddHostToAddressBook2(9|p|)"}, ""},
        ViewerWordCase{"PrintProgressNoKeys", R"({"command":"REPREV","id":"9","op":"OPSHOW"})",
                       {"SendingfileToPrint(OPSHOW|0|0|0)"}, ""},
        ViewerWordCase{"PrintFile", R"({"command":"REFTOP","id":"9","FileName":"/tmp/a.pdf","TitleDoc":"Doc"})",
                       {"PrintRecivedFile(Doc|/tmp/a.pdf)"}, ""},
        ViewerWordCase{"Answer", R"({"command":"Answer","id":"9"})", {"Answer(9)"}, ""},
        ViewerWordCase{"CommandMemberInCapitals", R"({"COMMAND":"WAKEUPME","HANDLE":"12"})", {"SetAppInForeground(12)"}, ""},
        ViewerWordCase{"CommandMemberCapitalised", R"({"Command":"Answer","Id":"9"})", {"Answer(9)"}, ""},
        ViewerWordCase{"WordCaseDiffers", R"({"COMMAND":"answer","id":"9"})", {}, ""},
        ViewerWordCase{"KeysInOtherCase", R"({"command":"SEMEFO","winhandle":"5"})", {"SetAppInForeground(5)"}, ""},
        ViewerWordCase{"StatsWithoutGuid", R"({"command":"CONSTAT","RemoteHost":"9","RemoteCandidateType":"host"})", {},
                       ""},
        ViewerWordCase{"ScreenshotWithoutName", R"({"command":"UPDSST","id":"9","time_passed":"30"})", {}, ""},
        ViewerWordCase{"Candidate", R"({"command":"candidate","label":0,"id":"0","candidate":"candidate:1 1 UDP 2 127.0.0.1 5000 typ host"})",
                       {R"(SendToSocketServer({"computer_descr":"","computer_name":"pc1","ipaddress_lan":"","ipaddress_public":"","organization_name":"","remoteversion":"4.6.0","fullremoteversion":"40600001","device":"PC","UseDefaultICE":"0","msg":"message","from":"111222333","to":"987654321","type":"candidate","payload":"{\"label\":0,\"id\":\"0\",\"candidate\":\"candidate:1 1 UDP 2 127.0.0.1 5000 typ host\"}"}))"},
                       ""}),
    [](const ::testing::TestParamInfo<ViewerWordCase>& info) { return std::string(info.param.name); });

// The line carries two flags and says nothing of file sharing, so that right must keep its earlier
// value of true instead of falling to false.
TEST_F(ViewerPipe, RightsChangeOnlyTheFlagsPresent) {
  ScriptedViewer script(viewer->Pid());
  ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 2000, 50));
  ASSERT_TRUE(pumpUntil([&] { return script.lines.size() == 1; }));
  script.send(R"({"command":"RIGHTS","id":"9","AllowControl":"0","ShareClipboard":"0"})");
  ASSERT_TRUE(pumpUntil([&] { return !viewer->AllowControl(); }));
  // Checked without a further wait, because both flags came in the same line.
  EXPECT_FALSE(viewer->ShareClipboard());
  EXPECT_TRUE(viewer->AllowFileSharing());
}

// Five lines are HELLO plus the four sent here, in call order; mid(1) leaves HELLO out of the
// comparison. The size 12 travels as the text "12".
TEST_F(ViewerPipe, SendersWriteTheirWords) {
  ScriptedViewer script(viewer->Pid());
  ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 2000, 50));
  ASSERT_TRUE(pumpUntil([&] { return script.lines.size() == 1; }));
  viewer->SendShow();
  viewer->SendAddedToAddressBook();
  viewer->SendReceiveFileAndSendToCliboard("/tmp/x.bin", 12);
  viewer->SendDiscconectAndClose();
  ASSERT_TRUE(pumpUntil([&] { return script.lines.size() == 5; }));
  EXPECT_EQ(script.lines.mid(1), (QList<QByteArray>{R"({"command":"GOFOGRD"})", R"({"command":"TABADD"})",
                                                     R"({"command":"RECLFI","namefile":"/tmp/x.bin","filesize":"12"})",
                                                     R"({"command":"DISEXT"})"}));
}

// The attempt gives up after its 300 ms, and a failed connect removes the registry entry itself,
// without a call from the test.
TEST_F(ViewerPipe, ViewerThatNeverOpensItsPipeLeavesTheRegistry) {
  viewer->SetPid(1);  // nothing serves that pipe
  EXPECT_FALSE(GF_ConnectPipeViewer(viewer, 300, 50));
  int index = 0;
  EXPECT_FALSE(GF_FindPipeViewer("987654321", index));
}

// Losing the connection does not end in a direct removal: the viewer asks the main window to do
// it, after removalDelayMs, and the test waits for that call. The inner block destroys the
// scripted server first, so the request must not depend on the viewer's side still being there.
TEST_F(ViewerPipe, DisconnectedViewerLeavesTheRegistryThroughTheMainWindow) {
  {
    ScriptedViewer script(viewer->Pid());
    ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 2000, 50));
    ASSERT_TRUE(pumpUntil([&] { return script.client != nullptr; }));
    script.client->disconnectFromServer();
  }
  ASSERT_TRUE(pumpUntil([&] { return form.calls().contains("RemovePipeViewer(987654321)"); }));
}

// A viewer that has said it is closing still sits in the registry while it tears its call down.
// A CONNECT to the same host meanwhile must get a viewer of its own (not a "bring forward" to the
// one on its way out), and the old one's late removal must leave the new one in place.
TEST_F(ViewerPipe, LeavingViewerMakesRoomForTheNextViewerOfItsHost) {
  ScriptedViewer script(viewer->Pid());
  ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 2000, 50));
  ASSERT_TRUE(pumpUntil([&] { return script.client != nullptr && script.lines.size() == 1; }));
  int index = -1;
  EXPECT_EQ(GF_FindPipeViewer("987654321", index), viewer);
  EXPECT_FALSE(GF_GetPipeViewer("987654321")) << "a live viewer is the host's one entry";

  // The viewer's closing word. Its effective time of 3 is passed on in the call, and from here on
  // the entry counts as leaving.
  script.send(R"({"command":"DISTOHOST","target_host_id":"987654321","effective_time":"3","session_id":"S"})");
  ASSERT_TRUE(pumpUntil([&] { return form.calls().contains("SendDisconnectHostToServer(987654321|S|3)"); }))
      << form.calls().join("\n").toStdString();
  EXPECT_TRUE(viewer->Leaving());
  EXPECT_FALSE(GF_FindPipeViewer("987654321", index)) << "the closing viewer still stands for its host";
  const std::shared_ptr<TPipeViewer> next = GF_GetPipeViewer("987654321");
  ASSERT_TRUE(next) << "no entry for the host's next viewer";
  // The count includes the leaving entry, although a search by host no longer finds it.
  EXPECT_EQ(GF_PipeViewerCount(), 2);

  // The old viewer's removal (by host ID, as the main window makes it) takes the old entry.
  EXPECT_TRUE(GF_RemovePipeViewer("987654321"));
  EXPECT_EQ(GF_FindPipeViewer("987654321", index), next);
  EXPECT_EQ(GF_PipeViewerCount(), 1);
  EXPECT_TRUE(GF_RemovePipeViewer("987654321"));
  EXPECT_EQ(GF_PipeViewerCount(), 0);
}

// The disconnect word marks only the viewer that sent it as leaving: one naming another host
// leaves that host's viewer standing for it.
TEST_F(ViewerPipe, DisconnectWordNamingAnotherHostLeavesThatHostsViewerInPlace) {
  // A second host's viewer, never connected; it only has to stand in the registry while the first
  // viewer names it.
  const std::shared_ptr<TPipeViewer> other = GF_GetPipeViewer("555555555");
  ASSERT_TRUE(other);
  ScriptedViewer script(viewer->Pid());
  ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 2000, 50));
  ASSERT_TRUE(pumpUntil([&] { return script.client != nullptr && script.lines.size() == 1; }));
  script.send(R"({"command":"DISTOHOST","target_host_id":"555555555","effective_time":"0","session_id":""})");
  // The sender is marked although the word names 555555555, because the mark goes by the
  // connection the word came in on and not by the ID in it.
  ASSERT_TRUE(pumpUntil([&] { return viewer->Leaving(); }));
  int index = -1;
  EXPECT_EQ(GF_FindPipeViewer("555555555", index), other);
  EXPECT_FALSE(other->Leaving());
  EXPECT_FALSE(GF_GetPipeViewer("555555555")) << "a second entry was made for a host whose viewer stands";
  // The fixture cleans up only its own host's entry, so this one is removed here.
  GF_RemovePipeViewer("555555555");
}

// A host's chat message reaches the chat program from the host this viewer controls, whatever
// sender the message names, and in that host's room.
TEST_F(ViewerPipe, AHostsChatMessageIsFromThatHost) {
  // Two pipes take part: words from the viewer come in on the viewer pipe, and the chat program
  // hears about them through the master pipe. The fixture has no master server, so this test makes
  // its own.
  GV_PipeServer = std::make_unique<TPipeServer>();
  QString error;
  ASSERT_TRUE(GV_PipeServer->Listen(QStringLiteral("clientremotepipeipworks%1").arg(QCoreApplication::applicationPid()),
                                    &error));
  QLocalSocket chat;
  ASSERT_TRUE(ipcConnect(&chat, GV_PipeServer->PipeName(), 2000, &error));
  TLineFramer chatFramer;
  QList<QByteArray> chatLines;
  QObject::connect(&chat, &QLocalSocket::readyRead, [&]() {
    for (const QByteArray& l : chatFramer.append(chat.readAll())) chatLines << l;
  });
  // The chat client must be registered before the viewer speaks, as a line for a kind that is not
  // connected is dropped.
  chat.write("{\"command\":\"WHOIAM\",\"clienttype\":\"CLICHAT\"}\r\n");
  chat.flush();
  ASSERT_TRUE(pumpUntil([&] { return GV_PipeServer->GetIdClientType(TCT_Chat) != -1; }));

  ScriptedViewer script(viewer->Pid());
  ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 2000, 50));
  ASSERT_TRUE(pumpUntil([&] { return script.lines.size() == 1; }));
  script.send(R"({"command":"RECEIVECHATMSG","msgtopeer":{"time":"2026-03-05T08:00:00.000Z","text":"hi",)"
              R"("senderpeer":"666666666","direction":"outbound"}})");
  // The room is opened before the message is delivered, so two lines are expected in that order.
  ASSERT_TRUE(pumpUntil([&] { return chatLines.size() == 2; }));
  EXPECT_EQ(chatLines[0], QByteArray(R"({"command":"OPENCHATROOM","peer":"987654321","Ctype":"H"})"));
  // The claimed sender 666666666 is replaced by the viewer's host 987654321; time, text and
  // direction pass unchanged.
  EXPECT_EQ(chatLines[1], QByteArray(R"({"command":"RECEIVECHATMSG","msgtopeer":{"time":"2026-03-05T08:00:00.000Z",)"
                                     R"("text":"hi","senderpeer":"987654321","direction":"outbound"}})"));
  // The fixture's TearDown does not know of this server, so it is ended here.
  GV_PipeServer.reset();
}

// Asks for as many bytes as exist, for more than exist, and for a mapping that does not exist.
// Only the first may return data.
TEST(ViewerThumbnail, MappingSmallerThanAskedIsNotRead) {
  const QString name = QStringLiteral("Local\\SharedScreenShotTest%1").arg(::getpid());
  const QByteArray shm = PipeProtocol::shmNameOfMapping(name).toUtf8();
  // O_EXCL makes the test fail on a leftover object of that name instead of reusing one of unknown
  // size.
  const int fd = ::shm_open(shm.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 100), 0);
  ::close(fd);
  EXPECT_EQ(GF_LoadIMGFromMappedFile(name, 100).size(), 100);
  // 164 × 110 × 3 is 54120 bytes, far more than the 100 in the object. Reading mapped pages past
  // the end of an object raises SIGBUS, so the size has to be checked first and the result be
  // empty.
  EXPECT_TRUE(GF_LoadIMGFromMappedFile(name, 164 * 110 * 3).isEmpty());
  EXPECT_TRUE(GF_LoadIMGFromMappedFile(QStringLiteral("Local\\NoSuchMapping"), 10).isEmpty());
  ::shm_unlink(shm.constData());
}

}  // namespace
