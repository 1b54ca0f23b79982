// The master pipe over real local sockets: the lines the main program writes to each
// companion, byte for byte; what each received line makes the main window do; framing per
// connection; who may speak; the client table; the bridge's answers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cloud/address_book_model.h"
#include "engine/core/clipboard_received.h"
#include "foundation/globals.h"
#include "foundation/line_framer.h"
#include "foundation/notification_helpers.h"
#include "ipc/companion_commands.h"
#include "ipc/local_link.h"
#include "ipc/pipe_server.h"
#include "platform/os/platform_os.h"
#include "tests/ipc/recording_main_form.h"
#include "tests/ipc/ipc_test_support.h"

// Runs the master pipe server inside the test process and talks to it over real local sockets.
// MasterPipe starts the server and hooks up a form that records the main window's calls as text,
// and Client plays a companion that sends raw bytes and collects whole lines. Traffic is checked
// both ways: a GF_ sender is called and the line arriving at the client compared, or a line is
// sent and the recorded calls compared. Server and clients mostly share one thread, so nothing
// moves until the event loop is pumped. A client has to announce its kind before its window
// commands count. The LocalLink tests cover socket files and folder rights without a server.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// gtest finds PrintTo by argument-dependent lookup, so these overloads must stand in the global
// namespace beside the Qt types; moved into the unnamed namespace below they would not be picked
// up for failure messages.
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using ipctest::pumpUntil;

// A companion: a real socket to the server, with the lines it received.
class Client {
 public:
  // The readyRead handler captures this, so a Client must stay at one address: tests hold it on
  // the stack or in a unique_ptr. It runs only while the event loop is pumped, and the framer
  // keeps an unfinished line until the rest arrives.
  explicit Client(const QString& pipe) {
    QString error;
    connected = ipcConnect(&socket, pipe, 2000, &error);
    QObject::connect(&socket, &QLocalSocket::readyRead, [this]() {
      for (const QByteArray& l : framer.append(socket.readAll())) lines << l;
    });
  }
  // Adds no line end, so a test can send half a line or several lines in one write. The flush
  // hands the bytes to the socket now rather than at the next turn of the event loop.
  void send(const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
  }
  // Returns before the server has read the line. A test that depends on the registration must wait
  // for it, as announced() does.
  void announce(const char* kind) {
    send(QByteArray("{\"command\":\"WHOIAM\",\"clienttype\":\"") + kind + "\"}\r\n");
  }
  QLocalSocket socket;
  TLineFramer framer;
  QList<QByteArray> lines;
  // Kept as a field because a constructor cannot use ASSERT; whoever creates the client checks it.
  bool connected = false;
};

class MasterPipe : public ::testing::Test {
 protected:
  // The order matters: the home folder is set before Listen so that the socket is made under the
  // temporary folder, and the state is reset before the server starts. The process id in the pipe
  // name keeps test processes running side by side apart. The server goes into the global
  // GV_PipeServer because the GF_ senders take no server argument.
  void SetUp() override {
    ipctest::coreApp();
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toUtf8());
    GF_ResetStateForTesting();
    GV_PipeServer = std::make_unique<TPipeServer>();
    QString error;
    pipe = QStringLiteral("clientremotepipeipworks%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(GV_PipeServer->Listen(pipe, &error)) << error.toStdString();
    GV_PipeServer->SetPrimaryForm(&form);
    // Counting replaces ending the program, so a test can see that TERMINATE was obeyed.
    GV_PipeServer->OnTerminate = [this]() { ++terminations; };
  }
  // The server goes first, while the form it points to and the home folder still exist; gtest
  // destroys the fixture's members only after TearDown.
  void TearDown() override {
    GV_PipeServer.reset();
    qunsetenv("MORVANE_HOME");
    GF_ResetStateForTesting();
  }
  // Connects, announces and pumps until the server lists a client of that type, where -1 means
  // none. With one of the same kind already registered the wait ends at once, so a second client
  // of a kind needs its own wait on Clients(). The checks are EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  std::unique_ptr<Client> announced(const char* kind) {
    auto c = std::make_unique<Client>(pipe);
    EXPECT_TRUE(c->connected);
    c->announce(kind);
    CT_ClientType type;
    GF_ClientTypeFromWord(QString::fromLatin1(kind), &type);
    EXPECT_TRUE(pumpUntil([&]() { return GV_PipeServer->GetIdClientType(type) != -1; }));
    return c;
  }
  QTemporaryDir home;
  QString pipe;
  RecordingMainForm form;
  int terminations = 0;
};

// One row: the client kind that must receive the line, the call that sends it, and the expected
// bytes without the line end, which the framer takes off. Senders that return nothing are wrapped
// to return true.
struct GoldenLine {
  const char* name;
  const char* kind;
  std::function<bool()> send;
  const char* line;
};

// What each sender writes, byte for byte; forward slashes stay as they are.
TEST_F(MasterPipe, SendersWriteTheirLinesByteForByte) {
  // Member order is part of the comparison, and numbers and flags travel as quoted text: progress
  // 40 becomes "40" and true becomes "1". In the SetClip row the C++ literal stands for a\b/c;
  // JSON doubles the backslash and leaves the slash alone.
  const QList<GoldenLine> table = {
      {"OpenChatRoomHost", "CLICHAT", [] { GF_CreateNewChatRoom("123456789", true); return true; },
       R"({"command":"OPENCHATROOM","peer":"123456789","Ctype":"H"})"},
      {"OpenChatRoomControllers", "CLICHAT", [] { GF_CreateNewChatRoom("123456789", false); return true; },
       R"({"command":"OPENCHATROOM","peer":"123456789","Ctype":"C"})"},
      {"CloseChatRoom", "CLICHAT", [] { GF_CloseChatRoom("1"); return true; }, R"({"command":"CLOSECHATROOM","peer":"1"})"},
      {"ViewChatRoom", "CLICHAT", [] { GF_OpenChat("7"); return true; }, R"({"command":"VIEWCHATROOM","idclient":"7"})"},
      {"ChangeLangChat", "CLICHAT", [] { return GF_CHangeLanguageChat("Italiano"); },
       R"({"command":"CHANGELANG","language":"Italiano"})"},
      {"HideWallpaper", "CLIPIPE", [] { return GF_ShowHideWallpaper(true); }, R"({"command":"HIDEWALPAPER"})"},
      {"ShowWallpaper", "CLIPIPE", [] { return GF_ShowHideWallpaper(false); }, R"({"command":"SHOWWALPAPER"})"},
      {"OpenUrl", "CLIPIPE", [] { return GF_OpenURL("https://example.test/a/b?x=1"); },
       R"({"command":"OPENURL","url":"https://example.test/a/b?x=1"})"},
      {"ClosePipe", "CLIPIPE", [] { return GF_ClosePipeApp(); }, R"({"command":"REQCPIPE"})"},
      {"DebugMode", "CLIPIPE", [] { return GF_PipeDebugMODE(true); }, R"({"command":"DEBUGMODE","state":"1"})"},
      {"Balloon", "CLIPIPE", [] { return GF_ShowMessageIcon("T", "x \"y\"", "bi_none", -1); },
       R"({"command":"REQTISHOW","title":"T","text":"x \"y\"","icon":"bi_none","iconindex":"-1"})"},
      {"MakeMeForeground", "CLIPIPE", [] { return GF_SendMakeMeForeground(4711); },
       R"({"command":"WAKEUPME","handle":"4711"})"},
      {"ShowApp", "CLIREW", [] { return GF_SendInterfaceCMDToFileViewer("SHOWAPP"); }, R"({"command":"SHOWAPP"})"},
      {"StopClip", "CLIREW", [] { return GF_SendStopReceiveClipboardToFileViewer(); }, R"({"command":"STOCLIP"})"},
      {"ShareClip", "CLIREW", [] { return GF_SendShareClipboardToFileViewer(false); },
       R"({"command":"SETSHCLIP","share":"0"})"},
      {"ControlDisconnect", "CLIREW", [] { return GF_SendControlDisconnectToFileViewer("987654321"); },
       R"({"command":"CTRDISCONNECT","control":"987654321"})"},
      {"SetClip", "CLIREW", [] { return GF_SendClipToFileViewer("a\\b/c"); }, R"({"command":"SETCLIP","txt":"a\\b/c"})"},
      {"FileTrans", "CLIREW",
       [] {
         // The arguments are not in the order of the line: 2048 is passed third but written as
         // filesize after the status, and the peer 123456789 appears as control. The two flags at
         // the end become OnClipboard "1" and DragDropFile "0".
         return GF_SendInfoFileToViewer("ID1", "123456789", 2048, "/tmp/a.txt", "/home/u/", "SEND", "TRANSFERING", 40,
                                        true, false);
       },
       R"({"command":"FILETRANS","idfile":"ID1","FileName":"/tmp/a.txt","destination":"/home/u/","progress":"40","control":"123456789","operation":"SEND","status":"TRANSFERING","filesize":"2048","OnClipboard":"1","DragDropFile":"0"})"},
      {"Received", "MRPRINT", [] { GV_PipeServer->SendREcivedToMRPrinter(); return true; }, R"({"command":"RECIVED"})"},
  };
  // The four kinds are connected together, so a line routed to the wrong kind leaves the expected
  // client's list empty and the row fails at its wait.
  std::map<QString, std::unique_ptr<Client>> clients;
  for (const char* kind : {"CLICHAT", "CLIPIPE", "CLIREW", "MRPRINT"}) clients[kind] = announced(kind);
  // The bridge is sent a line without asking for it. If it were still on its way when the rows
  // start, the first CLIPIPE row would compare the menu instead of its own line.
  pumpUntil([&] { return !clients["CLIPIPE"]->lines.isEmpty(); });  // the tray menu on registering
  for (auto& [k, c] : clients) c->lines.clear();
  for (const GoldenLine& row : table) {
    SCOPED_TRACE(row.name);
    Client& c = *clients[row.kind];
    // Several rows share a client, so what the previous row received has to go before the wait for
    // a non-empty list means anything.
    c.lines.clear();
    EXPECT_TRUE(row.send());
    ASSERT_TRUE(pumpUntil([&] { return !c.lines.isEmpty(); }));
    EXPECT_EQ(c.lines.value(0), QByteArray(row.line));
  }
}

// Process id and window handle are set before the bridge connects because the menu is written at
// registration. Only the start and the end of the line are compared: 321 must come out as pid and
// 99 as MYHWND, while the label texts between them are left open.
TEST_F(MasterPipe, BridgeGetsItsTrayMenuWhenItRegisters) {
  GF_UpdateState([](TGlobalState& s) { s.GV_ProcessId = 321; });
  GF_SetMainWindowHandle(99);
  auto bridge = announced("CLIPIPE");
  ASSERT_TRUE(pumpUntil([&] { return !bridge->lines.isEmpty(); }));
  const QByteArray menu = bridge->lines.value(0);
  EXPECT_TRUE(menu.startsWith(R"({"command":"RESTICHICON","labels":"4","label0":)")) << menu.toStdString();
  EXPECT_TRUE(menu.endsWith(R"("status3":"1","pid":"321","MYHWND":"99"})")) << menu.toStdString();
  // Puts the handle back so that later tests start without a window.
  GF_SetMainWindowHandle(0);
}

// The refusal has to show twice: the sender returns false, and the bridge receives nothing
// although it is connected. The list covers other schemes, a bare path and the empty text; the
// OpenUrl row above is the accepted counterpart.
TEST_F(MasterPipe, LinksThatAreNotWebPagesAreNotPassedOn) {
  auto bridge = announced("CLIPIPE");
  pumpUntil([&] { return !bridge->lines.isEmpty(); });
  // Removes the tray menu, so that an empty list at the end means no link was passed on.
  bridge->lines.clear();
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "smb://host/share", ""})
    EXPECT_FALSE(GF_OpenURL(url)) << url;
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(bridge->lines.isEmpty());
}

// The sender reports false while no viewer is registered. The viewer that connects afterwards must
// find nothing waiting, which shows that the line was not kept for it.
TEST_F(MasterPipe, CommandForAMissingClientIsDroppedNotQueued) {
  EXPECT_FALSE(GF_SendChangeLangToFileViewer("English"));
  auto viewer = announced("CLIREW");
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(viewer->lines.isEmpty());
}

// The calls are listed in the order they must happen, written as Name(arg|arg). An empty list
// means that the line must be ignored.
struct DispatchCase {
  const char* name;
  const char* line;
  QStringList calls;
};

class MasterPipeDispatch : public MasterPipe, public ::testing::WithParamInterface<DispatchCase> {};

// Lines of one connection are handled in order, so the WAKEUP marker also gives the rows that
// expect no call a definite end, without a fixed delay.
TEST_P(MasterPipeDispatch, LineBecomesTheseMainWindowCalls) {
  const DispatchCase& c = GetParam();
  auto client = announced("CLICHAT");
  client->send(QByteArray(c.line) + "\r\n");
  // A marker line after it: once the marker's call is there, the line has been handled.
  client->send("{\"command\":\"WAKEUP\"}\r\n");
  ASSERT_TRUE(pumpUntil([&] { return form.calls().contains("BringAppToFront()"); }));
  QStringList calls = form.calls();
  // The marker's own call is taken out before comparing, so a row cannot use this table to expect
  // BringAppToFront itself.
  calls.removeAll("BringAppToFront()");
  EXPECT_EQ(calls, c.calls);
}

// Member names match in any letter case, but the command word must match exactly: COMMAND with
// REQQUIT closes the window, with reqquit nothing happens. A handle of 0 or abc is ignored. In
// ClipFilesWithoutGaps the entry /b has no type or size and is left out, so /c moves up to file1,
// while numfiles still says 3 as received; the missing lastWrite of /c is filled with empty text.
// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MasterPipeDispatch,
    ::testing::Values(
        DispatchCase{"WakeUpMe", R"({"command":"WAKEUPME","handle":"77"})", {"SetAppInForeground(77)"}},
        DispatchCase{"WakeUpMeZero", R"({"command":"WAKEUPME","handle":"0"})", {}},
        DispatchCase{"WakeUpMeNotANumber", R"({"command":"WAKEUPME","handle":"abc"})", {}},
        DispatchCase{"Quit", R"({"command":"REQQUIT"})", {"CloseFromTaskBar()"}},
        DispatchCase{"DisService", R"({"command":"REQDISERVICE"})", {"ManageMorvaneService()"}},
        DispatchCase{"Logout", R"({"command":"REQLOGOUT"})", {"AutoLogoff()"}},
        DispatchCase{"SafeModeYes", R"({"command":"CRTSKRE","success":"1"})", {"RebootPCinSafeMode()"}},
        DispatchCase{"SafeModeNo", R"({"command":"CRTSKRE","success":"0"})", {}},
        DispatchCase{"ClipText", R"({"command":"CLIPCHANGETXT","TXT":"hé/llo"})", {"SendClipBoardTXTToPeers(hé/llo)"}},
        DispatchCase{"ClipTextEmpty", R"({"command":"CLIPCHANGETXT","txt":""})", {}},
        DispatchCase{"WordCaseDiffers", R"({"command":"clipchangetxt","txt":"x"})", {}},
        DispatchCase{"CommandMemberInCapitals", R"({"COMMAND":"REQQUIT"})", {"CloseFromTaskBar()"}},
        DispatchCase{"CommandMemberCapitalised", R"({"Command":"CLIPCHANGETXT","Txt":"x"})",
                     {"SendClipBoardTXTToPeers(x)"}},
        DispatchCase{"WordCaseDiffersUnderCapitalMember", R"({"COMMAND":"reqquit"})", {}},
        DispatchCase{"CommandNotAText", R"({"command":["REQQUIT"]})", {}},
        DispatchCase{"ClipFilesWithoutGaps",
                     R"({"command":"CLIPCHANGE","Files":[{"filename":"/a","type":"F","fSize":"1","lastWrite":"202401010101"},{"filename":"/b"},{"filename":"/c","type":"F","fSize":"3"}]})",
                     {R"(SendClipBoardFileToPeers({"command":"CLIPCHANGE","numfiles":"3","file0":{"filename":"/a","type":"F","fSize":"1","lastWrite":"202401010101"},"file1":{"filename":"/c","type":"F","fSize":"3","lastWrite":""}}|1))"}},
        DispatchCase{"ClipFilesLowerCaseMember",
                     R"({"command":"CLIPCHANGE","files":[{"filename":"/a","type":"F","fSize":"1","lastWrite":"202401010101"}]})",
                     {R"(SendClipBoardFileToPeers({"command":"CLIPCHANGE","numfiles":"1","file0":{"filename":"/a","type":"F","fSize":"1","lastWrite":"202401010101"}}|1))"}},
        DispatchCase{"AbortDragDrop", R"({"command":"ABORTDDF","idfile":"F1"})", {"StopTransferDragAndDropFile(F1)"}},
        DispatchCase{"SpoolerStart", R"({"command":"SPOOLERSTART"})",
                     {"IsSendFileControlPrinterStopped()", "ShowRemotePrinterWindow(0|0|0|0)"}},
        DispatchCase{"ConnToHost", R"({"command":"CONNTOHOST","idremote":"123456789","password":"pw"})",
                     {"Seted_IDTargetHost(123456789)", "ClickConnettiButton()"}},
        DispatchCase{"NotJson", R"({"command":"REQQUIT")", {}},
        DispatchCase{"NoCommand", R"({"cmd":"REQQUIT"})", {}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

// The cuts fall inside the command word and between a member and its value, so acting on a piece
// would either fail to parse or lose the text.
TEST_F(MasterPipe, LineInPiecesIsHandledOnceAtItsEnd) {
  auto client = announced("CLICHAT");
  client->send("{\"command\":\"CLIP");
  client->send("CHANGETXT\",\"txt\":");
  // Gives the server a chance to read the first two pieces, so the check that follows sees an
  // unfinished line and not merely an unread one.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
  EXPECT_TRUE(form.calls().isEmpty());
  client->send("\"one\"}\r\n");
  ASSERT_TRUE(pumpUntil([&] { return !form.calls().isEmpty(); }));
  EXPECT_EQ(form.calls(), QStringList{"SendClipBoardTXTToPeers(one)"});
}

// With one buffer for both connections, b's line would be glued to a's unfinished one and neither
// would parse. Because b finishes first, its call must also come first.
TEST_F(MasterPipe, TwoClientsInterleavingPiecesKeepTheirOwnLines) {
  auto a = announced("CLICHAT");
  auto b = announced("CLIREW");
  a->send("{\"command\":\"CLIPCHANGETXT\",");
  // A condition that is never true makes this a plain 30 ms of pumping, so that a's half line is
  // read before b writes.
  pumpUntil([] { return false; }, 30);
  b->send("{\"command\":\"CLIPCHANGETXT\",\"txt\":\"from b\"}\r\n");
  ASSERT_TRUE(pumpUntil([&] { return form.calls().size() == 1; }));
  a->send("\"txt\":\"from a\"}\r\n");
  ASSERT_TRUE(pumpUntil([&] { return form.calls().size() == 2; }));
  EXPECT_EQ(form.calls(), (QStringList{"SendClipBoardTXTToPeers(from b)", "SendClipBoardTXTToPeers(from a)"}));
}

// The first line lacks its closing brace. Lines end at the line break and not at a bracket, so the
// error stays within that line and REQLOGOUT, sent in the same write, still gets through.
TEST_F(MasterPipe, BrokenLineIsDroppedAndTheNextOneWorks) {
  auto client = announced("CLICHAT");
  client->send("{\"command\":\"REQQUIT\"\r\n{\"command\":\"REQLOGOUT\"}\r\n");
  ASSERT_TRUE(pumpUntil([&] { return !form.calls().isEmpty(); }));
  EXPECT_EQ(form.calls(), QStringList{"AutoLogoff()"});
}

// Three things must fail to open the gate: a plain command, a WHOIAM with an unknown kind, and a
// command under a capitalised member name. After a valid WHOIAM the same connection is heard.
TEST_F(MasterPipe, UnannouncedClientIsNotHeardUntilItAnnouncesItself) {
  Client client(pipe);
  ASSERT_TRUE(client.connected);
  // This process runs this very program: only the hand-over words pass unannounced.
  client.send("{\"command\":\"REQQUIT\"}\r\n{\"command\":\"WHOIAM\",\"clienttype\":\"NOBODY\"}\r\n"
              "{\"COMMAND\":\"REQLOGOUT\"}\r\n{\"command\":\"TERMINATE\"}\r\n");
  // TERMINATE is the last line of the batch, so once it has been counted the three before it have
  // been handled and the empty call list is conclusive.
  ASSERT_TRUE(pumpUntil([&] { return terminations == 1; }));
  EXPECT_TRUE(form.calls().isEmpty());
  client.announce("INBOX");
  client.send("{\"command\":\"REQQUIT\"}\r\n");
  ASSERT_TRUE(pumpUntil([&] { return !form.calls().isEmpty(); }));
  EXPECT_EQ(form.calls(), QStringList{"CloseFromTaskBar()"});
}

// Detaching the form leaves the server with a null pointer, so this also checks that window
// commands do not follow it. There is no call to wait for, hence the fixed 100 ms.
TEST_F(MasterPipe, WithoutMainWindowTheWindowCommandsAreSkipped) {
  GV_PipeServer->SetPrimaryForm(nullptr);
  auto client = announced("CLICHAT");
  client->send("{\"command\":\"WAKEUP\"}\r\n{\"command\":\"CONNTOHOST\",\"idremote\":\"123456789\",\"password\":\"p\"}\r\n");
  pumpUntil([] { return false; }, 100);
  EXPECT_TRUE(form.calls().isEmpty());
}

TEST_F(MasterPipe, LinesGoToTheFirstClientOfAKindThenToTheNext) {
  auto first = announced("CLICHAT");
  // Announced by hand: announced() would see the first CLICHAT client and return before the second
  // one is registered.
  auto second = std::make_unique<Client>(pipe);
  second->announce("CLICHAT");
  ASSERT_TRUE(pumpUntil([&] { return GV_PipeServer->Clients().size() == 2; }));
  EXPECT_TRUE(GF_CHangeLanguageChat("A"));
  ASSERT_TRUE(pumpUntil([&] { return !first->lines.isEmpty(); }));
  first->socket.disconnectFromServer();
  // The server learns of the disconnect through the event loop. Sending "B" before the entry is
  // gone could still pick the first client.
  ASSERT_TRUE(pumpUntil([&] { return GV_PipeServer->Clients().size() == 1; }));
  EXPECT_TRUE(GF_CHangeLanguageChat("B"));
  ASSERT_TRUE(pumpUntil([&] { return !second->lines.isEmpty(); }));
  // An exact list with just "B" shows that "A" went to the first client alone and was not sent to
  // both.
  EXPECT_EQ(second->lines, QList<QByteArray>{R"({"command":"CHANGELANG","language":"B"})"});
  EXPECT_EQ(first->lines.size(), 1);
}

// Two announcements on one connection make two entries with the same id. RemoveClient takes one
// entry per call, the later one: asked with the id read from entry 0, it removes the INBOX entry
// and leaves the Chat one.
TEST_F(MasterPipe, ClientAnnouncedTwiceLosesTheLastEntryOnDisconnect) {
  auto client = announced("CLICHAT");
  client->announce("INBOX");
  ASSERT_TRUE(pumpUntil([&] { return GV_PipeServer->Clients().size() == 2; }));
  const int id = GV_PipeServer->Clients().at(0).id;
  GV_PipeServer->RemoveClient(id);
  ASSERT_EQ(GV_PipeServer->Clients().size(), 1);
  EXPECT_EQ(GV_PipeServer->Clients().at(0).CType, TCT_Chat);
}

// The sender is called from another thread while this one, which owns the sockets, pumps the event
// loop.
TEST_F(MasterPipe, WorkerThreadLineIsWrittenOnTheSocketsThread) {
  auto viewer = announced("CLIREW");
  bool sent = false;
  std::thread worker([&] { sent = GF_SendClipToFileViewer("from a worker"); });
  ASSERT_TRUE(pumpUntil([&] { return !viewer->lines.isEmpty(); }));
  // Joined after pumping, not before: the line is written on this thread, so a worker waiting for
  // that write would never finish while this thread sat in join. The flag sent is read only once
  // the worker has ended.
  worker.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(viewer->lines.value(0), QByteArray(R"({"command":"SETCLIP","txt":"from a worker"})"));
}

// A text a peer sent, replayed the way the session does it (GF_SetClipboardFromCache), reaches
// the file-transfer viewer once and leaves the received clipboard empty.
TEST_F(MasterPipe, ReceivedClipboardTextGoesToTheFileTransferViewerOnce) {
  auto viewer = announced("CLIREW");
  TNotificationServices services;
  // Connects the received clipboard to the notification services for this test; they are replaced
  // by empty ones before the checks so that later tests do not inherit them.
  GF_AddReceivedClipboardServices(services);
  GF_SetNotificationServices(services);
  GV_ClipBoardReceived.setClip(QStringLiteral("123456789"), QStringLiteral("CLIPTXT"), QStringLiteral("caf\u00e9 1"));
  GF_SetClipboardFromCache(QStringLiteral("PC"));
  // The repeat must do nothing, because the first call already took the text out of the received
  // clipboard.
  GF_SetClipboardFromCache(QStringLiteral("PC"));
  // Waits for a second line that must not come, so a passing run uses the full 300 ms.
  pumpUntil([&] { return viewer->lines.size() > 1; }, 300);
  GF_SetNotificationServices(TNotificationServices{});
  EXPECT_EQ(viewer->lines, QList<QByteArray>{QByteArray("{\"command\":\"SETCLIP\",\"txt\":\"caf\xc3\xa9 1\"}")});
  EXPECT_TRUE(GV_ClipBoardReceived.Format().isEmpty());
}

// ---- the bridge's answers ----

class BridgeAnswers : public MasterPipe {
 protected:
  // The tray menu is awaited and cleared before the answering handler is attached, so that the
  // menu does not count as a request. The queries block their caller, yet the bridge lives on the
  // same thread, so its answer can arrive only because the query runs the event loop while it
  // waits.
  void SetUp() override {
    MasterPipe::SetUp();
    bridge = announced("CLIPIPE");
    pumpUntil([&] { return !bridge->lines.isEmpty(); });
    bridge->lines.clear();
    // The bridge answers each request with the line the test chose.
    QObject::connect(&bridge->socket, &QLocalSocket::readyRead, [this]() {
      // Runs after the handler Client attached in its constructor, and answers once per arrival of
      // data, not once per line.
      if (!answer.isEmpty()) bridge->send(answer + "\r\n");
    });
  }
  std::unique_ptr<Client> bridge;
  // While this is empty the bridge stays silent; a test sets it before it makes the query.
  QByteArray answer;
};

// The port arrives as the text "3128" and must come back as a number, with the old host replaced.
TEST_F(BridgeAnswers, ProxyFoundGivesHostAndPort) {
  answer = R"({"command":"PROXYINFO","found":"1","proxy_host":"proxy.test","proxy_port":"3128"})";
  QString host = "kept";
  int port = 0;
  EXPECT_TRUE(GF_GetProxyInfo(host, port));
  EXPECT_EQ(host, "proxy.test");
  EXPECT_EQ(port, 3128);
}

// A found of "0" is a full answer: it must end the wait, which the time limit checks, and leave
// the caller's host and port as they were.
TEST_F(BridgeAnswers, NoProxyEndsTheWaitAtOnce) {
  answer = R"({"command":"PROXYINFO","found":"0"})";
  QString host = "kept";
  int port = 8;
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(GF_GetProxyInfo(host, port));
  EXPECT_LT(t.elapsed(), 900);
  EXPECT_EQ(host, "kept");
  EXPECT_EQ(port, 8);
}

// The answer names the peer it belongs to. One for 111111111 must not satisfy a question about
// 222222222, and the caller's path stays untouched; with the matching peer the same drop path is
// taken.
TEST_F(BridgeAnswers, DropPathOfAnotherPeerIsNotTaken) {
  answer = R"({"command":"REQMOTCB","peer":"111111111","droppath":"/home/u/Desktop"})";
  QString path = "kept";
  EXPECT_FALSE(GF_GetMouseTrap("222222222", path));
  EXPECT_EQ(path, "kept");
  answer = R"({"command":"REQMOTCB","peer":"222222222","droppath":"/home/u/Desktop"})";
  EXPECT_TRUE(GF_GetMouseTrap("222222222", path));
  EXPECT_EQ(path, "/home/u/Desktop");
}

// Without a registered bridge there is nobody to answer, so both queries together must return well
// before any wait for a reply would matter.
TEST_F(MasterPipe, QueriesWithoutBridgeFailAtOnce) {
  QString host;
  int port = 0;
  QString path;
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(GF_GetProxyInfo(host, port));
  EXPECT_FALSE(GF_GetMouseTrap("1", path));
  EXPECT_LT(t.elapsed(), 500);
}

// ---- who may connect ----

TEST_F(MasterPipe, ClientOfAnotherAccountIsRefused) {
  // Switching to another user id needs root, so without it the test is skipped rather than failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as nobody";
  // Open the folder and the socket to everyone, so only the credential check stands between
  // the other account and the server.
  const QString path = PlatformOS().localPipePath(pipe);
  // 0711 lets others pass through a folder without listing it, and 0666 gives them the write
  // access that connecting to a socket file needs on Linux.
  ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0711), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0711), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
  // Converted before the fork, because the child must not allocate memory or call into Qt.
  const QByteArray native = QFile::encodeName(path);
  const pid_t child = ::fork();
  // The group is changed before the user, since after setuid the process may no longer change its
  // group. Exit code 2 means the switch failed and 3 that the connection failed, which keeps a
  // broken setup apart from a refusal.
  if (child == 0) {
    // Only system calls in the child.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, native.constData(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    const char lines[] = "{\"command\":\"WHOIAM\",\"clienttype\":\"CLICHAT\"}\r\n{\"command\":\"REQQUIT\"}\r\n";
    // The length leaves out the literal's closing zero byte. The result does not matter, as the
    // server may already have closed the connection.
    [[maybe_unused]] const ssize_t n = ::write(fd, lines, sizeof lines - 1);
    ::usleep(300000);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  // WNOHANG keeps this thread pumping, because the server runs on it and could not deal with the
  // client during a blocking wait.
  pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  // Exit code 0 is expected although the client is refused: the connection itself succeeds, and
  // the server then takes no notice of its lines.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client exit " << status;
  pumpUntil([] { return false; }, 100);
  EXPECT_TRUE(form.calls().isEmpty());
  EXPECT_TRUE(GV_PipeServer->Clients().isEmpty());
}

// A socket file at path, as a program that was killed leaves it.
bool leaveSocketFile(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Closing a bound Unix socket does not delete its file, and that leftover is what the caller
  // wants.
  if (fd >= 0) ::close(fd);
  return bound;
}

TEST(LocalLink, SocketsOfProgramsThatNoLongerRunAreRemoved) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("MORVANE_HOME", home.path().toUtf8());
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child still occupies its process id and would look as if it
  // were running.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const QString dead = QString::number(child);
  // The parent is a process other than this one that is known to run.
  const QString running = QString::number(::getppid());
  // Asking for the path of a made-up pipe yields the folder real pipes use. It has to come after
  // MORVANE_HOME is set.
  const QString folder = QFileInfo(ipcPipePath(QStringLiteral("probe"))).absolutePath() + "/";
  struct Case {
    QString name;
    bool socket;
    bool removed;
  };
  // Removal needs three things together: a known prefix followed by nothing but a process id, an
  // id that no longer runs, and a file that is a socket. The last four rows each break one of
  // them.
  const std::vector<Case> table = {
      {"clientremotepipeipworks" + dead, true, true},
      {"desktopviewerpipe" + dead, true, true},
      {"MRFGPBpipeipworks" + dead, true, true},
      {"clientremotepipeipworks" + running, true, false},  // its program runs
      {"clientremotepipeipworks" + dead + "x", true, false},  // not a name of ours
      {"somebodyelse" + dead, true, false},
      {"eventviewercb" + dead, false, false},  // not a socket
  };
  for (const Case& c : table) {
    if (c.socket) {
      ASSERT_TRUE(leaveSocketFile(folder + c.name)) << c.name.toStdString();
    } else {
      QFile f(folder + c.name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
  // Three is the number of rows marked as removed; the loop after it checks that they were the
  // right ones.
  EXPECT_EQ(ipcRemoveStaleSockets(), 3);
  for (const Case& c : table) EXPECT_EQ(QFileInfo::exists(folder + c.name), !c.removed) << c.name.toStdString();
  qunsetenv("MORVANE_HOME");
}

// A connection that cannot be made says why in words that fit the case.
TEST(LocalLink, ConnectionThatCannotBeMadeSaysWhy) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("MORVANE_HOME", home.path().toUtf8());
  const struct {
    QString name;
    QString error;
  } cases[] = {
      {"", "no pipe name given"},
      {"  ", "no pipe name given"},
      {"clientremotepipeipworks999999999", "nothing listens on the pipe clientremotepipeipworks999999999"},
  };
  // A name of blanks counts as no name. The third name is well formed but unserved, so its message
  // has to name the pipe.
  for (const auto& c : cases) {
    QLocalSocket socket;
    QString error;
    EXPECT_FALSE(ipcConnect(&socket, c.name, 2000, &error)) << c.name.toStdString();
    EXPECT_EQ(error, c.error);
    QLocalServer server;
    error.clear();
    // Only the nameless rows are tried for listening, since the third name is one a server could
    // open.
    if (c.name.trimmed().isEmpty()) {
      EXPECT_FALSE(ipcListen(&server, c.name, &error));
      EXPECT_EQ(error, c.error);
    }
  }
  qunsetenv("MORVANE_HOME");
}

// The rights are set outright, so the result does not depend on the umask. 0700 passes, while
// 0755, which lets group and others read and enter, is refused with a reason. The first call shows
// that the error argument may be left out.
TEST(LocalLink, FolderOpenToOthersIsRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
  EXPECT_TRUE(ipcFolderIsPrivate(dir.path()));
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  QString error;
  EXPECT_FALSE(ipcFolderIsPrivate(dir.path(), &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
