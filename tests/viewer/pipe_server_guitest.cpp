// The viewer's pipe server against a scripted main program on a real local pipe: who may
// connect, the framing and dispatch of every incoming word, the awaited requests and the
// exact lines of every word the viewer sends.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <thread>

#include "engine/core/host_pc.h"
#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "foundation/json_message.h"
#include "tests/viewer/viewer_test_support.h"
#include "viewer/pipe_server.h"
#include "viewer/viewer_globals.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads sit in the global
// namespace beside Qt's string types; inside the anonymous namespace below they would not be
// found. With them a failed comparison shows readable text instead of a dump of the object.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using viewertest::pumpUntil;
using viewertest::RecordingView;
using viewertest::ScriptedMainProgram;

// Both ends of the pipe live in this process and are driven by its event loop. A test calls
// listen(), then connectMain(), sends lines as the main program and pumps events until the
// expected effect shows. Effects are read in two places: view.calls holds what the server asked of
// the window, and the main program's lines hold what the server wrote to the pipe.
class ViewerPipeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::guiApp();
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toUtf8());
    // These globals outlive a single test, so each test starts from default values; otherwise a
    // GUID or password left by an earlier test would decide the outcome of a later one. GV_IdHost
    // is set because replies such as CONTOHOST don't carry it, yet it is expected in the history
    // row and in the file request.
    GV_Viewer() = TViewerGlobals{};
    GV_Viewer().GV_IdHost = "987654321";
    GV_ViewerSession() = TViewerSessionValues{};
    GV_HelloReceived = false;
  }
  void TearDown() override {
    // The server goes first, while the injected clock, the home folder variable and the view it
    // points to are all still in place.
    server.reset();
    MorvaneClock::resetForTesting();
    qunsetenv("MORVANE_HOME");
  }
  // A server whose main program is this test process (or `father`), listening.
  void listen(qint64 father = QCoreApplication::applicationPid()) {
    // The scripted main program connects from this same process, so its own process id as `father`
    // makes it the accepted one. With another value the same client is refused, which the refusal
    // tests use.
    server = std::make_unique<TPipeServer>(nullptr, &view, father, ownPid);
    ASSERT_TRUE(server->SetListening(true));
  }
  // Connects the scripted main program and waits until the server took it.
  void connectMain(ScriptedMainProgram& main) {
    // A successful connect on the client's side does not mean that the server has handled the
    // connection; that happens in the event loop. FatherPipeID() is -1 while there is no main
    // program, so a value of 0 or more is the sign that it was taken.
    ASSERT_TRUE(main.connectTo(server->PipeName()));
    ASSERT_TRUE(pumpUntil([&] { return server->FatherPipeID() >= 0; }));
  }
  // Returns all calls recorded so far, not just those caused by `line`. A wait that runs out is
  // not reported here: the caller then gets a shorter list, and its comparison fails with the
  // calls that did arrive. The const_cast is valid because the callers pass objects that are not
  // const themselves.
  QStringList callsAfter(const ScriptedMainProgram& main, const QByteArray& line, int expected) {
    const_cast<ScriptedMainProgram&>(main).send(line);
    pumpUntil([&] { return view.calls.size() >= expected; }, 5000);
    return view.calls;
  }

  QTemporaryDir home;
  RecordingView view;
  const qint64 ownPid = 4242;  // names the pipe only
  // Null until listen() has run, so a test that uses the server must call listen() first.
  std::unique_ptr<TPipeServer> server;
};

TEST_F(ViewerPipeServer, PipeIsNamedByTheViewersOwnPid) {
  listen();
  EXPECT_EQ(server->PipeName(), "desktopviewerpipe4242");
}

// Only the main program named on the command line may talk, and a second connection never
// takes its place.
TEST_F(ViewerPipeServer, RefusesAProcessThatIsNotTheStartingMainProgram) {
  // Moving the expected process id away from this process's own makes the client below a stranger
  // to the server.
  listen(QCoreApplication::applicationPid() + 100000);
  ScriptedMainProgram intruder;
  intruder.connectTo(server->PipeName());
  intruder.send(R"({"command":"GOFOGRD"})");
  EXPECT_TRUE(intruder.waitForClose());
  // One more round of events gives a line that was wrongly let through the chance to be dispatched
  // before the checks that nothing happened.
  QCoreApplication::processEvents();
  EXPECT_EQ(server->FatherPipeID(), -1);
  EXPECT_TRUE(view.calls.isEmpty());
}

TEST_F(ViewerPipeServer, RefusesAllWhenNoMainProgramWasNamed) {
  // A father id of 0 matches nobody, so even this process, which the other tests have accepted, is
  // turned away.
  listen(0);
  ScriptedMainProgram client;
  client.connectTo(server->PipeName());
  EXPECT_TRUE(client.waitForClose());
  EXPECT_EQ(server->FatherPipeID(), -1);
}

TEST_F(ViewerPipeServer, SecondClientIsRefusedWhileTheFirstKeepsTheLink) {
  listen();
  ScriptedMainProgram first;
  connectMain(first);
  const qint64 id = server->FatherPipeID();
  ScriptedMainProgram second;
  second.connectTo(server->PipeName());
  // DISEXT is chosen because it would leave a visible mark: dispatched, it records "Close:000" in
  // the view, and the last check looks for exactly that.
  second.send(R"({"command":"DISEXT"})");
  EXPECT_TRUE(second.waitForClose());
  EXPECT_EQ(server->FatherPipeID(), id);
  // An unchanged id alone would not show that the link still works, so a word is sent and must
  // reach the first client.
  server->SendGoInForeground();
  ASSERT_TRUE(first.waitForLines(1));
  EXPECT_EQ(first.lines.first(), R"({"command":"GOFOGRD"})");
  EXPECT_FALSE(view.calls.contains("Close:000"));
}

TEST_F(ViewerPipeServer, MainProgramMayReconnectAfterItLeft) {
  listen();
  {
    ScriptedMainProgram first;
    connectMain(first);
    first.socket.disconnectFromServer();
    // The server must have noticed the departure before the next client comes. Otherwise
    // connectMain() would be satisfied at once by the old id, and the new client could be refused
    // as a second one.
    ASSERT_TRUE(pumpUntil([&] { return server->FatherPipeID() == -1; }));
  }
  ScriptedMainProgram again;
  connectMain(again);
  server->SendGoInForeground();
  EXPECT_TRUE(again.waitForLines(1));
}

TEST_F(ViewerPipeServer, SendsWithoutAMainProgramAreDropped) {
  listen();
  server->SendRevertConnection();  // before anyone connected: nothing queued for later
  ScriptedMainProgram main;
  connectMain(main);
  // This line also acts as a marker. The pipe keeps its order, so a word held back from before the
  // connection would arrive ahead of it and break the comparison with a list of exactly one line.
  server->SendStopToReceiveCliboard();
  ASSERT_TRUE(main.waitForLines(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(main.lines, QList<QByteArray>{R"({"command":"STOCLIP"})"});
}

TEST_F(ViewerPipeServer, LinesSentFromAnotherThreadArriveInOrder) {
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  std::thread engine([&] {
    for (int i = 0; i < 20; ++i) server->TryToSendToClient(TPipeServer::CandidateLine(i, "0", "c"));
  });
  // The join blocks this thread, and with it the event loop that serves the pipe.
  // TryToSendToClient() must therefore return on the other thread without waiting for this one, or
  // the test would hang here.
  engine.join();
  ASSERT_TRUE(main.waitForLines(20));
  // The label carries the loop counter, so line i must hold label i; a lost, doubled or overtaken
  // line shifts the numbers.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(MorvaneJson::parseObject(main.lines[i])->at("label").get<int>(), i);
}

// The framing: a line is dispatched once, when its end arrives, and "msg" names the word of a
// relayed gateway line.
TEST_F(ViewerPipeServer, LineSplitOverWritesIsDispatchedOnceAndMsgWins) {
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  const QByteArray relayed = R"({"command":"GOFOGRD","msg":"message","from":"987654321","type":"init"})";
  // The first ten bytes are {"command" and nothing more, so the server holds a piece that is
  // neither valid JSON nor a finished line.
  main.socket.write(relayed.left(10));
  main.socket.flush();
  // A condition that stays false turns pumpUntil() into a plain pause of 100 ms, long enough for
  // the server to read the first piece and, if the framing were wrong, to act on it.
  pumpUntil([] { return false; }, 100);
  EXPECT_TRUE(view.calls.isEmpty());
  main.socket.write(relayed.mid(10) + "\r\n");
  main.socket.flush();
  ASSERT_TRUE(pumpUntil([&] { return !view.calls.isEmpty(); }));
  pumpUntil([] { return false; }, 50);
  // The expected text is the whole line without its \r\n. Had "command" decided, GOFOGRD would
  // have recorded "BringAppToFront" instead; the pause before this check would reveal a second
  // dispatch.
  EXPECT_EQ(view.calls, QStringList{"DoOnPeerMessage:" + QString::fromUtf8(relayed)});
}

TEST_F(ViewerPipeServer, InvalidAndUnknownLinesAreIgnored) {
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  main.send("not json");
  main.send(R"({"command":"hello"})");  // words compare exactly
  main.send(R"({"command":"NOSUCH"})");
  // The one valid word comes last as a marker: lines are handled in order, so once its call is
  // recorded the three before it have been passed over.
  main.send(R"({"command":"GOFOGRD"})");
  ASSERT_TRUE(pumpUntil([&] { return !view.calls.isEmpty(); }));
  EXPECT_EQ(view.calls, QStringList{"BringAppToFront"});
  EXPECT_FALSE(GV_HelloReceived.load());
}

TEST_F(ViewerPipeServer, HelloStartsTheWindowAndTakesItsSettings) {
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  // Besides normal values this holds two numbers that cannot be read, the height "x" and the port
  // "none", and both must become 0. The credentials of the first server are encoded with
  // XorHexEncode() and expected back in plain form, while the second server has neither transport
  // nor credentials.
  const QByteArray hello =
      R"({"command":"HELLO","THUMBNAIL_WIDTH":"164","THUMBNAIL_HEIGHT":"x","Videoquality":"VQ_Medium",)"
      R"("hostpassword":"pw","PromptForNote":"1","language":"Italiano","fitToWindowAtConnection":"1",)"
      R"("RecordingPath":"/rec","servers":[{"URL":"turn.example","Type":"turn","port":"3478","transport":"udp",)"
      R"("username":")" + XorHexEncode("user").toUtf8() + R"(","password":")" + XorHexEncode("secret").toUtf8() +
      R"("},{"url":"stun.example","type":"stun","port":"none"}]})";
  const QStringList calls = callsAfter(main, hello, 6);
  // The order matters as much as the set: the threads and the viewer exist first, quality and
  // servers are handed over next, and the window is set up before it is shown.
  EXPECT_EQ(calls, (QStringList{"CreateAndStartAllThread", "SetRTCViewer", "VideoQuality:VQ_Medium", "IceServers",
                                "InitializeWindow", "ShowMainForm"}));
  EXPECT_TRUE(GV_HelloReceived.load());
  EXPECT_TRUE(server->ActionDone());
  const TViewerSessionValues& sv = GV_ViewerSession();
  EXPECT_EQ(sv.GV_ThumbnailWidth, 164);
  EXPECT_EQ(sv.GV_ThumbnailHeight, 0);
  EXPECT_EQ(sv.GV_HostPassword, "pw");
  EXPECT_TRUE(sv.GV_PromptForNote);
  EXPECT_TRUE(sv.fitToWindowAtConnection);
  EXPECT_EQ(sv.recordingPath, "/rec");
  EXPECT_EQ(GV_Viewer().GV_Language, "Italiano");
  ASSERT_EQ(view.ice.size(), 2);
  // Servers are keyed by their position in the array, written as text, so "0" is the turn server
  // and "1" the stun server.
  const CT_IceServer turn = view.ice.value("0");
  EXPECT_EQ(turn.URL, "turn.example");
  EXPECT_EQ(turn.TType, "turn");
  EXPECT_EQ(turn.port, 3478);
  EXPECT_EQ(turn.Trasport, "udp");
  EXPECT_EQ(turn.username, "user");
  EXPECT_EQ(turn.password, "secret");
  const CT_IceServer stun = view.ice.value("1");
  EXPECT_EQ(stun.port, 0);
  EXPECT_TRUE(stun.Trasport.isEmpty());
  EXPECT_TRUE(stun.username.isEmpty());
}

TEST_F(ViewerPipeServer, HelloWithoutServersStillShowsTheWindow) {
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  // The same sequence as with servers, less the "IceServers" step, hence five calls and not six.
  // ActionDone() also stays false here, whereas a HELLO with servers sets it.
  const QStringList calls = callsAfter(main, R"({"command":"HELLO","Videoquality":"VQ_Lower"})", 5);
  EXPECT_EQ(calls, (QStringList{"CreateAndStartAllThread", "SetRTCViewer", "VideoQuality:VQ_Lower",
                                "InitializeWindow", "ShowMainForm"}));
  EXPECT_FALSE(server->ActionDone());
}

TEST_F(ViewerPipeServer, ContoHostFillsTheHostRecordAndTheHistoryRow) {
  // The reply carries no password. The host record must take it from the session values, while the
  // history row checked at the end must stay without one.
  GV_ViewerSession().GV_HostPassword = "hostpw";
  // A fixed clock makes the row's time predictable: 4 March 2026, 05:06:07 becomes
  // "20260304050607", year first and each part padded with zeros.
  MorvaneClock::setForTesting([] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); });
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  const QByteArray reply =
      R"({"command":"CONTOHOST","computer_name":"office","computer_descr":"desk","organization_name":"org",)"
      R"("ipaddress_public":"1.2.3.4","ipaddress_lan":"10.0.0.2","screen_width":"1920","screen_height":"1080",)"
      R"("device":"MAC","session_id":"S-1","pc_ram":"8","num_monitor":"2","active_monitor":"1","isOnBook":"1",)"
      R"("guid_host":"G-1","mac_address":"00-11","OnlyViewing":"1","version_remote":"4.6"})";
  const QStringList calls = callsAfter(main, reply, 3);
  // Three calls and no "StartPopulateGroups", because isOnBook is "1" in this reply; the next test
  // covers the other case.
  EXPECT_EQ(calls, (QStringList{"InsertHistory", "SetApplicationTitle", "Monitors:2:1"}));
  const THostPC& host = view.viewer->HostPC();
  EXPECT_EQ(host.getPCName(), "office");
  EXPECT_EQ(host.getIpAddressPublic(), "1.2.3.4");
  EXPECT_EQ(host.getDevice(), "MAC");
  EXPECT_EQ(host.getPcRam(), 8);
  EXPECT_EQ(host.getNumMonitor(), 2);
  EXPECT_TRUE(host.getIsOnBook());
  EXPECT_TRUE(host.getOnlyVieving());
  EXPECT_EQ(host.getGuidRemote(), "G-1");
  EXPECT_EQ(host.getPasswordRemote(), "hostpw");
  EXPECT_EQ(view.viewer->SessionId(), "S-1");
  EXPECT_TRUE(view.viewer->OnlyViewing());
  EXPECT_EQ(GV_Viewer().GV_Device, "MAC");
  EXPECT_EQ(GV_ViewerSession().GV_GuidHost, "G-1");
  EXPECT_TRUE(server->ActionDone());
  EXPECT_EQ(view.history.idHost, "987654321");
  EXPECT_EQ(view.history.computerName, "office");
  EXPECT_EQ(view.history.screenWidth, "1920");
  EXPECT_EQ(view.history.dateTime, "20260304050607");
  EXPECT_EQ(view.history.macAddress, "00-11");
  EXPECT_EQ(view.history.duration, 0);
  EXPECT_TRUE(view.history.password.isEmpty());
}

// Monitors and the address-book group loading by what CONTOHOST leaves out.
TEST_F(ViewerPipeServer, ContoHostDefaultsForMonitorsAndAddressBook) {
  // `extra` is spliced in before the closing brace of a bare CONTOHOST, so each case shows what
  // one omission or unreadable value leads to.
  struct Case {
    const char* extra;
    const char* monitors;
    bool startsGroups;
  };
  // The monitor text is count, then active monitor. A missing count gives 1 and a missing active
  // monitor 0; a value of "x" gives 1 for both. In the last case the count 3 is kept and only the
  // active monitor falls back to 0.
  const Case cases[] = {
      {"", "Monitors:1:0", true},
      {R"(,"num_monitor":"x","active_monitor":"x")", "Monitors:1:1", true},
      {R"(,"num_monitor":"3","isOnBook":"1")", "Monitors:3:0", false},
  };
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  for (const Case& c : cases) {
    view.calls.clear();
    main.send(QByteArray(R"({"command":"CONTOHOST")") + c.extra + "}");
    ASSERT_TRUE(pumpUntil([&] { return view.calls.size() >= 3; })) << c.extra;
    // The fourth call comes only when the groups are loaded, so running out of time is a valid
    // result here and is not asserted. Without this pause a late "StartPopulateGroups" would be
    // missed, or counted for the next case.
    pumpUntil([&] { return view.calls.size() >= 4; }, 100);
    EXPECT_EQ(view.calls[2], c.monitors) << c.extra;
    EXPECT_EQ(view.calls.contains("StartPopulateGroups"), c.startsGroups) << c.extra;
  }
  // The first GUID stays.
  main.send(R"({"command":"CONTOHOST","guid_host":"A"})");
  main.send(R"({"command":"CONTOHOST","guid_host":"B"})");
  // The host record follows the latest reply, which makes "B" the sign that the second line was
  // handled. Only then does it mean something that the session's GUID is still "A".
  ASSERT_TRUE(pumpUntil([&] { return view.viewer->HostPC().getGuidRemote() == "B"; }));
  EXPECT_EQ(GV_ViewerSession().GV_GuidHost, "A");
}

TEST_F(ViewerPipeServer, GroupsTabAddClipboardFileAndExit) {
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  // The first two lines, one without "groups" and one with an empty list, lead to a single
  // "Populated:0" between them. In the third the entry with an empty id is skipped, so one group
  // is added and the count is 1.
  main.send(R"({"command":"GRPADB"})");
  main.send(R"({"command":"GRPADB","groups":[]})");
  main.send(R"({"command":"GRPADB","groups":[{"id_group":"1","name_group":"Office"},{"id_group":"","name_group":"x"}]})");
  main.send(R"({"command":"TABADD"})");
  main.send(R"({"command":"RECLFI","namefile":"a.txt","filesize":"12"})");
  // A file of size 0 is not requested: the expected calls contain a request for a.txt and none for
  // b.txt.
  main.send(R"({"command":"RECLFI","namefile":"b.txt","filesize":"0"})");
  main.send(R"({"command":"SECLFIL","values":"f"})");
  main.send(R"({"command":"DISEXT"})");
  // DISEXT was sent last, so "Close:000" as the sixth call means that the lines before it have
  // been dealt with too. TABADD adds no call; its effect is the address-book flag checked at the
  // end.
  ASSERT_TRUE(pumpUntil([&] { return view.calls.size() >= 6; }));
  EXPECT_EQ(view.calls, (QStringList{"Populated:0", "AddGroup:1=Office", "Populated:1",
                                     "RequestFiles:a.txt|12|:987654321:PC:clip", "SendPack:2", "Close:000"}));
  // The text "f" goes out with a closing zero byte, which is why the pack counts 2 bytes. The
  // explicit length keeps that zero in the expected value.
  EXPECT_EQ(view.sentBytes, QByteArray("f\0", 2));
  EXPECT_TRUE(view.viewer->HostPC().getIsOnBook());
}

// ---- awaited requests ----

TEST_F(ViewerPipeServer, AwaitedRequestReturnsWhenTheReplyArrives) {
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  // The reply has to be given from a signal, since the test itself is inside SendAwaited() at that
  // moment. It works only because SendAwaited() keeps events running while it waits, as both ends
  // of the pipe share this thread.
  QObject::connect(&main.socket, &QLocalSocket::readyRead, [&] {
    if (!main.lines.isEmpty() && main.lines.last().contains("ADDNOTE")) main.send(R"({"command":"ACTDONE","note_success":"1"})");
  });
  EXPECT_TRUE(server->SendAwaited(TPipeServer::AddNoteLine("987654321", "S", "n"), TPipeServer::kNoteReplyMs, true));
  EXPECT_TRUE(server->NoteAdded());
  main.lines.clear();
  // This drops every connection made from the socket's signals, not just the lambda above. The
  // next reaction therefore answers any incoming data without looking at main.lines.
  QObject::disconnect(&main.socket, nullptr, nullptr, nullptr);
  QObject::connect(&main.socket, &QLocalSocket::readyRead, [&] { main.send(R"({"command":"ACTDONE"})"); });
  EXPECT_TRUE(server->SendAwaited(TPipeServer::DisconnectToHostLine("987654321", 5, "S"), TPipeServer::kReplyMs, false));
  EXPECT_FALSE(server->NoteAdded());  // an ACTDONE without note_success is no note
}

TEST_F(ViewerPipeServer, AwaitedRequestGivesUpAfterItsLimit) {
  // Every reading of the clock moves it 100 ms on: the 1,500 ms wait ends without real waiting.
  auto t = std::make_shared<std::atomic<qint64>>(0);
  // The counter is shared through a pointer so that copies of the function advance the same time.
  // At 100 ms a reading, about 15 readings use up the 1,500 ms.
  MorvaneClock::setForTesting([t] { return QDateTime::fromMSecsSinceEpoch(1700000000000 + (*t += 100)); });
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  EXPECT_FALSE(server->SendAwaited(TPipeServer::InitConnectionLine(true), TPipeServer::kReplyMs, true));
  // The request did go out although it failed; only the reply was lacking. That sets this case
  // apart from the next one, where nothing is sent.
  ASSERT_TRUE(main.waitForLines(1));
  EXPECT_EQ(main.lines.first(), R"({"command":"INITCON","DefaultRCServers":"1"})");
}

TEST_F(ViewerPipeServer, AwaitedRequestWithoutMainProgramIsNotSentNorAwaited) {
  listen();
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(server->SendAwaited(TPipeServer::AddNoteLine("1", "S", "n"), TPipeServer::kNoteReplyMs, true));
  // QElapsedTimer measures real time, independent of MorvaneClock, so a wait that ended in the
  // same false result would still be noticed.
  EXPECT_LT(timer.elapsed(), 1000);
}

// While an awaited request waits, later lines are dispatched, and in their order.
TEST_F(ViewerPipeServer, LinesKeepTheirOrderWhileAReactionWaits) {
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  // The request starts from inside the reaction to a line, so the dispatch of DISEXT is still
  // under way while it waits. Counting the recorded closes limits this to the first one; a further
  // close would otherwise start another wait within the wait.
  view.onClose = [&] {
    if (view.calls.filter(QRegularExpression("^Close")).size() == 1)
      server->SendAwaited(TPipeServer::DisconnectToHostLine("987654321", 0, ""), TPipeServer::kReplyMs, false);
  };
  // Both lines go out in one write, so GOFOGRD can already be in the server's hands when the
  // reaction to DISEXT begins to wait. It must be neither lost nor dispatched twice.
  main.socket.write("{\"command\":\"DISEXT\"}\r\n{\"command\":\"GOFOGRD\"}\r\n");
  main.socket.flush();
  ASSERT_TRUE(main.waitForLines(1));
  main.send(R"({"command":"TABADD"})");
  main.send(R"({"command":"GOFOGRD"})");
  main.send(R"({"command":"ACTDONE"})");
  ASSERT_TRUE(pumpUntil([&] { return view.calls.size() >= 3; }));
  // TABADD and ACTDONE record nothing in the view, so each GOFOGRD accounts for one
  // "BringAppToFront".
  EXPECT_EQ(view.calls, (QStringList{"Close:000", "BringAppToFront", "BringAppToFront"}));
}

// ---- the exact lines of every word the viewer sends ----

TEST_F(ViewerPipeServer, GoldenLinesOfEveryWordSent) {
  // Each of the seven values differs from the others, so two members swapped in the CONSTAT line
  // would show.
  TPipeServer::TConnectionStats st{"relay", "5.6.7.8", "udp", "host", "10.0.0.1", "tcp", "1.2.3.4"};
  // The builders are static and need no server or pipe. Whole lines are compared as bytes, so the
  // order of members counts, and so does the form of values: numbers and flags are texts such as
  // "50" and "1", except the candidate's label, which is a real JSON number. Quotes and line
  // breaks are escaped, slashes are not, and è stays as its two UTF-8 bytes. Input that isn't JSON
  // gives an empty line.
  const std::pair<QByteArray, const char*> golden[] = {
      {TPipeServer::SetMeForegroundLine(1234), R"({"command":"SEMEFO","WinHandle":"1234"})"},
      {TPipeServer::RequestGroupsLine(), R"({"command":"GRPADB"})"},
      {TPipeServer::AddHostToAddressBookLine("987", "pw", "g1"),
       R"({"command":"ADDTAB","idhost":"987","passwordhost":"pw","idgroup":"g1"})"},
      {TPipeServer::ConnectionStatsLine("987", "G", st),
       R"({"command":"CONSTAT","RemoteHost":"987","GuidHost":"G","RemoteCandidateType":"relay",)"
       R"("RemoteCandidateIp":"5.6.7.8","RemoteCandidateProtocol":"udp","LocalCandidateType":"host",)"
       R"("LocalCandidateIp":"10.0.0.1","LocalCandidateProtocol":"tcp","RemoteIP":"1.2.3.4"})"},
      {TPipeServer::GoInForegroundLine(), R"({"command":"GOFOGRD"})"},
      {TPipeServer::InfoFileLine("f1", "987", 2048, "a/b.txt", "/tmp/x", "TFO_Sending", "Transfer", 50, true, false),
       R"({"command":"FILETRANS","idfile":"f1","FileName":"a/b.txt","destination":"/tmp/x","progress":"50",)"
       R"("control":"987","operation":"TFO_Sending","status":"Transfer","filesize":"2048","OnClipboard":"1",)"
       R"("DragDropFile":"0"})"},
      {TPipeServer::RevertConnectionLine("987"), R"({"command":"INVCON","idhost":"987"})"},
      {TPipeServer::StopReceiveClipboardLine(), R"({"command":"STOCLIP"})"},
      {TPipeServer::DisableNoteLine(), R"({"command":"DISNOTE"})"},
      {TPipeServer::AddNoteLine("987", "S-1", "line \"one\"\nè"),
       "{\"command\":\"ADDNOTE\",\"id_host\":\"987\",\"id_session\":\"S-1\",\"note\":\"line \\\"one\\\"\\n\xc3\xa8\"}"},
      {TPipeServer::DisconnectToHostLine("987", 65, "S-1"),
       R"({"command":"DISTOHOST","target_host_id":"987","effective_time":"65","session_id":"S-1"})"},
      {TPipeServer::ConnectToHostLine("987"), R"({"command":"CONTOHOST","id":"987"})"},
      {TPipeServer::InitConnectionLine(false), R"({"command":"INITCON","DefaultRCServers":"0"})"},
      {TPipeServer::AnswerLine("987"), R"({"command":"Answer","id":"987"})"},
      {TPipeServer::WakeUpMeLine(99), R"({"command":"WAKEUPME","handle":"99"})"},
      {TPipeServer::CandidateLine(1, "video", "candidate:1 1 udp 2 127.0.0.1 5000 typ host"),
       R"({"command":"candidate","label":1,"id":"video","candidate":"candidate:1 1 udp 2 127.0.0.1 5000 typ host"})"},
      {TPipeServer::CreateSuccessLine("answer", "v=0\r\n"),
       R"({"command":"createsuccess","type":"answer","sdp":"v=0\r\n"})"},
      {TPipeServer::RightsLine("987", true, false, true),
       R"({"command":"RIGHTS","id":"987","AllowControl":"1","AllowFileSharing":"0","ShareClipboard":"1"})"},
      {TPipeServer::CreateChatLine("987"), R"({"command":"CRECHAT","id":"987"})"},
      {TPipeServer::OpenChatLine("987"), R"({"command":"OPENCHAT","id":"987"})"},
      // Only the members the host sent, in a fixed order; the room's peers as texts.
      {TPipeServer::ReceiveChatMessageLine(
           R"({"receiverPeer":"5","text":"hi/there","time":"12:00","chatRoomInfo":{"peers":[1,"2"],"ownerAdmin":"9"},"x":"y"})"),
       R"({"command":"RECEIVECHATMSG","msgtopeer":{"time":"12:00","text":"hi/there","receiverPeer":"5","chatRoomInfo":{"ownerAdmin":"9","peers":["1","2"]}}})"},
      {TPipeServer::ReceiveChatMessageLine("not json"), ""},
  };
  for (const auto& [line, expected] : golden) EXPECT_EQ(line, QByteArray(expected));
}

TEST_F(ViewerPipeServer, ConnectionStatsNeedTheHostsGuid) {
  listen();
  ScriptedMainProgram main;
  connectMain(main);
  // The host's GUID is still empty after SetUp(), so this first call must send nothing; only the
  // second, made after the GUID is set, may produce a line.
  server->SendConnectionStats({});
  GV_ViewerSession().GV_GuidHost = "G";
  server->SendConnectionStats({"relay", "", "", "", "", "", ""});
  ASSERT_TRUE(main.waitForLines(1));
  // The pause lets a surplus line arrive before the lines are counted. Checking only for the first
  // line would overlook it.
  pumpUntil([] { return false; }, 50);
  ASSERT_EQ(main.lines.size(), 1);
  EXPECT_TRUE(main.lines.first().contains(R"("GuidHost":"G")"));
}

}  // namespace
