// The pipe bridge's words against a scripted master pipe served by this test process (which
// stands in for the main program, so the bridge's server check sees the pid it expects), and
// its own pipe, both below a temporary MORVANE_HOME. The lines it writes are compared byte
// for byte: the main program parses them.
#include "platform/helpers/pipe_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "platform/os/local_pipe_peer.h"
#include "platform/os/platform_os.h"
#include "tests/ipc/ipc_test_support.h"

namespace {


// Lets the events of a short moment be delivered (to see that nothing comes).
void pumpFor(int ms) { testsupport::runEventsFor(ms); }

// One end of a local pipe that collects what arrives, as raw bytes and as CR LF lines.
struct Peer {
  // Null until attach(). nextLine() copes with that and simply waits out its limit, but write()
  // needs an attached socket. The Peer does not own the socket.
  QLocalSocket* socket = nullptr;
  // Bytes received but not yet taken by nextLine(). Tests check that it is empty to show that the
  // bridge sent nothing beyond the expected lines.
  QByteArray raw;

  void attach(QLocalSocket* s) {
    socket = s;
    // The socket is also the context object, so the connection ends with it. The lambda holds this
    // Peer's address, so an attached Peer must stay where it is and not be copied or moved.
    QObject::connect(s, &QLocalSocket::readyRead, s, [this]() { raw.append(socket->readAll()); });
  }
  void write(const QByteArray& bytes) {
    socket->write(bytes);
    socket->flush();
  }
  // The next whole line (with its CR LF), taken off the received bytes.
  std::optional<QByteArray> nextLine(int limitMs = 3000) {
    auto arrived = [this]() {
      if (socket) raw.append(socket->readAll());  // also what came before readyRead was watched
      return raw.contains("\r\n");
    };
    // Waiting has to run events, because the bridge lives in this same process and could not
    // answer while the test blocks. On a timeout an incomplete line stays in raw for a later call.
    if (!ipctest::pumpUntil(arrived, limitMs)) return std::nullopt;
    // The 2 keeps the CR LF in the line. With "ab\r\ncd" received, indexOf gives 2 and end is 4,
    // so "ab\r\n" is returned and "cd" stays in raw. Two lines that arrive together are thus
    // handed out by two calls, in order.
    const qsizetype end = raw.indexOf("\r\n") + 2;
    const QByteArray line = raw.left(end);
    raw.remove(0, end);
    return line;
  }
};

// What the bridge asked of the desktop.
struct DesktopRecord {
  QList<TPipeBridgeMenu> menus;
  QStringList balloons;  // "title|text"
  QList<QUrl> opened;
  QList<quint64> activated;
  // Unlike the other members this is an input: what the desktop will answer when asked for its
  // proxy. An empty optional means that there is none.
  std::optional<TPipeBridgeProxy> proxy;
};

// The callbacks hold the record by reference, so it has to outlive the bridge they are given to.
// They append instead of overwriting, which lets a test see a call made twice.
TPipeBridgeDesktop recordingDesktop(DesktopRecord& record) {
  TPipeBridgeDesktop d;
  d.setTrayMenu = [&record](const TPipeBridgeMenu& m) { record.menus.append(m); };
  d.showBalloon = [&record](const QString& title, const QString& text) {
    record.balloons.append(title + u'|' + text);
    return true;
  };
  d.openUrl = [&record](const QUrl& url) {
    record.opened.append(url);
    return true;
  };
  d.activateWindow = [&record](quint64 window, QString*) {
    record.activated.append(window);
    return true;
  };
  // Reads the record at the moment of the call, so a test can change the proxy between two queries
  // without building a new bridge.
  d.systemProxy = [&record]() { return record.proxy; };
  return d;
}

// Holds both ends of the conversation in one process: the bridge under test and the server playing
// the main program. Neither side gets on with its work unless events run, which is why the helpers
// pump after each step.
class PipeBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Set before a pipe is served or looked for, since the pipes live below this folder. The
    // variable belongs to the whole process, so TearDown() removes it again for the next test.
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
  }
  void TearDown() override {
    // The bridge goes first and explicitly. Members are destroyed in reverse order of declaration,
    // so record and endCodes would otherwise be gone while a living bridge still had callbacks
    // pointing at them.
    bridge.reset();
    server.reset();
    qunsetenv("MORVANE_HOME");
  }

  TPipeBridgeSettings settingsFor(qint64 mainPid) {
    // Goes through the real switch reader instead of filling the struct by hand. The blanks in the
    // program path and in the name are deliberate input for the quoting that the COMMANDLINE
    // answer is checked for.
    return PB_ReadSettings({QStringLiteral("/opt/Morvane Remote/MorvaneRemoteBridge/mrfgpb"),
                            QStringLiteral("-version=4.6.0"), QStringLiteral("-pid=") + QString::number(mainPid),
                            QStringLiteral("-name=Morvane Remote"), QStringLiteral("-service=0"),
                            QStringLiteral("-debug=0")});
  }

  // Serves the master pipe of mainPid in this process.
  void serveMasterPipe(qint64 mainPid) {
    server = std::make_unique<QLocalServer>();
    ASSERT_TRUE(listenOnLocalPipe(server.get(), TPipeBridge::MasterPipeName(mainPid)));
  }

  // The bridge joined the scripted master pipe; its first line is taken.
  void connectBridge() {
    const qint64 own = QCoreApplication::applicationPid();
    serveMasterPipe(own);
    bridge = std::make_unique<TPipeBridge>(settingsFor(own), recordingDesktop(record));
    // Set before TryConnect(), so that an ending during the connection attempt is recorded too.
    bridge->OnEnd = [this](int code, const QString&) { endCodes.append(code); };
    QString error;
    ASSERT_EQ(bridge->TryConnect(&error), TPipeBridge::TConnectResult::Connected) << error.toStdString();
    // A successful connect on the bridge's side does not mean that the server has noticed it yet.
    // The pending connection shows up only after events have run.
    ASSERT_TRUE(ipctest::pumpUntil([this]() { return server->hasPendingConnections(); }));
    main.attach(server->nextPendingConnection());
    const auto hello = main.nextLine();
    // Taking the greeting here means that the first nextLine() of a test returns the answer to
    // that test's own first request.
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, "{\"command\":\"WHOIAM\",\"clienttype\":\"CLIPIPE\"}\r\n");
  }

  // Sends one line from the "main program" and waits until the bridge has read it.
  void say(const QByteArray& json) {
    main.write(json + "\r\n");
    // An empty write buffer shows only that the bytes have left this side. The short pump after it
    // gives the bridge time to read the line and act on it, so callers can check the record right
    // after say().
    ipctest::pumpUntil([this]() { return main.socket->bytesToWrite() == 0; });
    pumpFor(30);
  }

  QTemporaryDir home;
  std::unique_ptr<QLocalServer> server;
  std::unique_ptr<TPipeBridge> bridge;
  DesktopRecord record;
  // Gets one entry for each OnEnd call, so its length tells how often an ending was reported as
  // well as with which code.
  QList<int> endCodes;
  Peer main;
};

// ---------------------------------------------------------------------- command line

TEST(PipeBridgeSettings, ReadsTheLaunchersSwitches) {
  // In the rebuilt command line a switch with a blank has only its value quoted, as in
  // -name="Morvane Remote", and a name that came with quotes loses them in productName without
  // gaining a second pair in the line. A pid that is absent, not a number or negative reads as 0,
  // yet its switch stays in the command line as given.
  const struct {
    QStringList arguments;
    qint64 mainPid;
    QString name;
    bool service, rebranded, debug;
    QString commandLine;
  } cases[] = {
      {{"/home/u/.local/share/MorvaneRemoteBridge/mrfgpb", "-version=4.6.0", "-pid=4242", "-name=Morvane Remote",
        "-service=0", "-debug=0"},
       4242, "Morvane Remote", false, false, false,
       "/home/u/.local/share/MorvaneRemoteBridge/mrfgpb -version=4.6.0 -pid=4242 -name=\"Morvane Remote\" "
       "-service=0 -debug=0"},
      {{"/p/mrfgpb", "-version=4.6.0", "-pid=17", "-name=Acme", "-service=1", "-rebranded=1", "-debug=1"},
       17, "Acme", true, true, true,
       "/p/mrfgpb -version=4.6.0 -pid=17 -name=Acme -service=1 -rebranded=1 -debug=1"},
      // A program folder with a blank is quoted whole.
      {{"/opt/My Apps/mrfgpb", "-pid=5", "-name=\"Quoted Name\""}, 5, "Quoted Name", false, false, false,
       "\"/opt/My Apps/mrfgpb\" -pid=5 -name=\"Quoted Name\""},
      {{"/p/mrfgpb", "-version=1"}, 0, "", false, false, false, "/p/mrfgpb -version=1"},
      {{"/p/mrfgpb", "-pid=abc"}, 0, "", false, false, false, "/p/mrfgpb -pid=abc"},
      {{"/p/mrfgpb", "-pid=-3"}, 0, "", false, false, false, "/p/mrfgpb -pid=-3"},
  };
  for (const auto& c : cases) {
    const TPipeBridgeSettings s = PB_ReadSettings(c.arguments);
    const std::string what = c.arguments.join(u' ').toStdString();
    EXPECT_EQ(s.mainPid, c.mainPid) << what;
    EXPECT_EQ(s.productName, c.name) << what;
    EXPECT_EQ(s.service, c.service) << what;
    EXPECT_EQ(s.rebranded, c.rebranded) << what;
    EXPECT_EQ(s.debug, c.debug) << what;
    EXPECT_EQ(s.commandLine, c.commandLine) << what;
  }
}

TEST(PipeBridgeSettings, TrayMenuEntriesAnswerTheirWords) {
  // Numbers and states travel as JSON strings, so "4" and "62914566" have to be converted. The
  // message carries no words to send back: those come from the bridge's own list.
  const auto message = MorvaneJson::parseObject(
      R"({"command":"RESTICHICON","labels":"4","label0":"Open user interface of Morvane Remote","status0":"1",)"
      R"("label1":"Disable unattended access","status1":"0","label2":"Logout","status2":"1",)"
      R"("label3":"Quit","status3":"1","pid":"4242","MYHWND":"62914566"})");
  ASSERT_TRUE(message);
  const TPipeBridgeMenu menu = PB_ReadTrayMenu(*message);
  ASSERT_EQ(menu.entries.size(), 4);
  const struct {
    const char* label;
    bool enabled;
    const char* word;
  } expected[] = {{"Open user interface of Morvane Remote", true, "WAKEUP"},
                  {"Disable unattended access", false, "REQDISERVICE"},
                  {"Logout", true, "REQLOGOUT"},
                  {"Quit", true, "REQQUIT"}};
  // The ASSERT on the size above keeps these four index accesses within the list.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(menu.entries[i].label, expected[i].label);
    EXPECT_EQ(menu.entries[i].enabled, expected[i].enabled) << i;
    EXPECT_EQ(menu.entries[i].word, expected[i].word);
  }
  EXPECT_EQ(menu.mainPid, 4242);
  EXPECT_EQ(menu.mainWindow, 62914566u);

  // More entries than the bridge has words for are dropped; a missing count means none.
  for (const auto& [line, count] : {std::pair{R"({"command":"RESTICHICON","labels":"9"})", 4},
                                    std::pair{R"({"command":"RESTICHICON","labels":"x"})", 0},
                                    std::pair{R"({"command":"RESTICHICON"})", 0}}) {
    // A count of 9 is cut to 4, and "x" does not convert and so counts as 0. Entries are made from
    // the count even when their label members are absent. The parse result can be dereferenced
    // directly because these literals are well-formed objects.
    EXPECT_EQ(PB_ReadTrayMenu(*MorvaneJson::parseObject(line)).entries.size(), count) << line;
  }
}

// ---------------------------------------------------------------------- master pipe

TEST_F(PipeBridgeTest, AnswersQueriesWithTheLinesTheMainProgramReads) {
  connectBridge();
  // A proxy counts as found only with a host: an empty host with port 8080 gets the same
  // "found":"0" as no proxy, and the host and port members are then left out.
  const struct {
    std::optional<TPipeBridgeProxy> proxy;
    QByteArray sent;
    QByteArray answer;
  } cases[] = {
      {TPipeBridgeProxy{"proxy.example", 3128}, R"({"command":"PROXYINFO"})",
       "{\"command\":\"PROXYINFO\",\"found\":\"1\",\"proxy_host\":\"proxy.example\",\"proxy_port\":\"3128\"}\r\n"},
      {std::nullopt, R"({"command":"PROXYINFO"})", "{\"command\":\"PROXYINFO\",\"found\":\"0\"}\r\n"},
      {TPipeBridgeProxy{"", 8080}, R"({"command":"PROXYINFO"})", "{\"command\":\"PROXYINFO\",\"found\":\"0\"}\r\n"},
      {std::nullopt, R"({"command":"REQMOTCB","peer":"123456789"})",
       "{\"command\":\"REQMOTCB\",\"peer\":\"123456789\",\"droppath\":\"\"}\r\n"},
      // Member names in any case reach the same answers.
      {std::nullopt, R"({"COMMAND":"PROXYINFO"})", "{\"command\":\"PROXYINFO\",\"found\":\"0\"}\r\n"},
      {std::nullopt, R"({"Command":"REQMOTCB","PEER":"123456789"})",
       "{\"command\":\"REQMOTCB\",\"peer\":\"123456789\",\"droppath\":\"\"}\r\n"},
  };
  for (const auto& c : cases) {
    // Has to come before say(), because the bridge asks the desktop while it handles the query.
    record.proxy = c.proxy;
    say(c.sent);
    const auto answer = main.nextLine();
    ASSERT_TRUE(answer) << c.sent.toStdString();
    EXPECT_EQ(*answer, c.answer);
  }
}

// A word in another case is no word: the next line's answer is the first to come.
TEST_F(PipeBridgeTest, WordInAnotherCaseGetsNoAnswer) {
  connectBridge();
  record.proxy = std::nullopt;
  // COMMAND in capitals is accepted as a member name, so only the lower-case value can be the
  // reason for the silence.
  say(R"({"COMMAND":"proxyinfo"})");
  say(R"({"command":"REQMOTCB","peer":"1"})");
  const auto answer = main.nextLine();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "{\"command\":\"REQMOTCB\",\"peer\":\"1\",\"droppath\":\"\"}\r\n");
}

TEST_F(PipeBridgeTest, TrayMenuChoicesAreSentAsTheirWords) {
  connectBridge();
  say(R"({"command":"RESTICHICON","labels":"4","label0":"Open user interface of Morvane Remote","status0":"1",)"
      R"("label1":"Disable unattended access","status1":"0","label2":"Logout","status2":"1",)"
      R"("label3":"Quit","status3":"1","pid":"1","MYHWND":"7"})");
  // The menu has to have reached the bridge before choices are made, since the indexes below refer
  // to its entries.
  ASSERT_EQ(record.menus.size(), 1);
  EXPECT_EQ(record.menus[0].entries.size(), 4);

  // Index 1 is refused because its status was "0", and index 4 because it lies one past the last
  // entry. Both return false and write nothing.
  const struct {
    int index;
    bool sent;
    QByteArray line;
  } choices[] = {{0, true, "{\"command\":\"WAKEUP\"}\r\n"},
                 {1, false, ""},  // shown disabled
                 {2, true, "{\"command\":\"REQLOGOUT\"}\r\n"},
                 {3, true, "{\"command\":\"REQQUIT\"}\r\n"},
                 {4, false, ""}};
  for (const auto& c : choices) {
    EXPECT_EQ(bridge->ChooseMenuEntry(c.index), c.sent) << c.index;
    // Nothing is read after a refused choice. A line sent by mistake would turn up as the answer
    // to the next choice, or in the check for an empty buffer at the end.
    if (c.sent) {
      const auto line = main.nextLine();
      ASSERT_TRUE(line) << c.index;
      EXPECT_EQ(*line, c.line);
    }
  }
  // Sends the same word as menu entry 0, but without going through the menu.
  EXPECT_TRUE(bridge->RequestMainWindow());
  const auto wake = main.nextLine();
  ASSERT_TRUE(wake);
  EXPECT_EQ(*wake, "{\"command\":\"WAKEUP\"}\r\n");
  pumpFor(50);
  EXPECT_TRUE(main.raw.isEmpty()) << main.raw.toStdString();
}

TEST_F(PipeBridgeTest, DesktopWordsReachTheDesktopAndOnlyWebLinksOpen) {
  connectBridge();
  say(R"({"command":"REQTISHOW","title":"Morvane Remote 4.6.0","text":"Morvane Remote is already running ",)"
      R"("icon":"bi_none","iconindex":"-1"})");
  // The blank at the end of the text has to survive, and the icon members do not show up in what
  // the desktop is given.
  EXPECT_EQ(record.balloons, QStringList{"Morvane Remote 4.6.0|Morvane Remote is already running "});

  const struct {
    const char* url;
    bool opened;
  } links[] = {{"https://www.example.com/promo?a=1&b=2", true},
               {"http://example.org/", true},
               {"HTTPS://EXAMPLE.NET/x", true},
               {"file:///etc/passwd", false},
               {"/usr/bin/xterm", false},
               {"javascript:alert(1)", false},
               {"mailto:someone@example.org", false},
               {"https:///no-host", false},
               {"", false}};
  for (const auto& l : links) {
    // Cleared for each link, so the size below counts what this link alone caused.
    record.opened.clear();
    MorvaneJson::Json line = MorvaneJson::command(QStringLiteral("OPENURL"));
    line["url"] = l.url;
    say(MorvaneJson::dump(line));
    EXPECT_EQ(record.opened.size(), l.opened ? 1 : 0) << l.url;
    // A failed EXPECT does not stop the test, so the list is checked again before its first
    // element is used. Comparing as QUrl evens out the case of scheme and host, which matters for
    // the link in capitals.
    if (l.opened && !record.opened.isEmpty()) {
      EXPECT_EQ(record.opened[0], QUrl(QString::fromUtf8(l.url)));
    }
  }

  // A window of 0 marks the handles that must activate nothing: "0" itself, text that is no
  // number, and a negative number.
  for (const auto& [handle, window] : {std::pair{"62914566", quint64(62914566)}, std::pair{"0", quint64(0)},
                                       std::pair{"abc", quint64(0)}, std::pair{"-5", quint64(0)}}) {
    record.activated.clear();
    say(QByteArray(R"({"command":"WAKEUPME","handle":")") + handle + "\"}");
    EXPECT_EQ(record.activated, window ? QList<quint64>{window} : QList<quint64>{}) << handle;
  }

  say(R"({"command":"DEBUGMODE","state":"1"})");
  // The settings start with -debug=0, so this value can only come from the message.
  EXPECT_TRUE(bridge->DebugMode());
  say(R"({"command":"DEBUGMODE","state":"0"})");
  EXPECT_FALSE(bridge->DebugMode());
  say(R"({"command":"CHANGELANG","language":"Italiano"})");
  EXPECT_EQ(bridge->Language(), "Italiano");

  // Words the bridge does not carry out, lines that are not ours: nothing is answered, and
  // the next line is handled as usual.
  for (const char* ignored : {R"({"command":"HIDEWALPAPER"})", R"({"command":"SHOWWALPAPER"})",
                              R"({"command":"reqcpipe"})", R"({"command":"SOMETHINGNEW","x":"1"})",
                              R"({"nocommand":"REQCPIPE"})", R"({"command":"REQC)", R"(["REQCPIPE"])"}) {
    say(ignored);
  }
  pumpFor(50);
  EXPECT_TRUE(main.raw.isEmpty()) << main.raw.toStdString();
  // Several of the ignored lines contain the closing word in a form that must not count: in lower
  // case, under another member name, cut off, or inside an array. An empty list shows that none of
  // them ended the bridge.
  EXPECT_TRUE(endCodes.isEmpty());
  say(R"({"command":"PROXYINFO"})");
  const auto alive = main.nextLine();
  ASSERT_TRUE(alive);
  EXPECT_EQ(*alive, "{\"command\":\"PROXYINFO\",\"found\":\"0\"}\r\n");
}

TEST_F(PipeBridgeTest, ALineInPiecesIsHandledOnce) {
  connectBridge();
  main.write(R"({"command":"PROX)");
  pumpFor(30);
  main.write(R"(YINFO"})");
  pumpFor(30);
  // The JSON object is complete by now, but its CR LF has not come. The line end, not the closing
  // brace, is what releases a line for handling.
  EXPECT_TRUE(main.raw.isEmpty());
  // One write both finishes the first line and brings a whole second one, so the bridge has to
  // find two lines in what it holds and answer them in order.
  main.write("\r\n{\"command\":\"REQMOTCB\",\"peer\":\"1\"}\r\n");
  const auto first = main.nextLine();
  const auto second = main.nextLine();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "{\"command\":\"PROXYINFO\",\"found\":\"0\"}\r\n");
  EXPECT_EQ(*second, "{\"command\":\"REQMOTCB\",\"peer\":\"1\",\"droppath\":\"\"}\r\n");
}

TEST_F(PipeBridgeTest, EndsWhenAskedToClose) {
  connectBridge();
  say(R"({"command":"REQCPIPE"})");
  // No extra waiting is needed, since say() has already given the bridge time to handle the word.
  EXPECT_EQ(endCodes, QList<int>{0});
  // Ending is reported once, also when the pipe then goes away.
  main.socket->disconnectFromServer();
  pumpFor(50);
  EXPECT_EQ(endCodes, QList<int>{0});
}

TEST_F(PipeBridgeTest, EndsWhenTheMainProgramClosesItsPipe) {
  connectBridge();
  main.socket->disconnectFromServer();
  // No closing word is sent here: losing the pipe is enough to end, and it counts as a regular end
  // with code 0.
  ASSERT_TRUE(ipctest::pumpUntil([this]() { return !endCodes.isEmpty(); }));
  EXPECT_EQ(endCodes, QList<int>{0});
}

// Only the main program named by -pid is joined; a pipe that is not there yet is tried again.
TEST_F(PipeBridgeTest, JoinsOnlyThePipeOfItsOwnMainProgram) {
  // A live process that serves no pipe of its own. It sleeps long enough to cover the checks below
  // and is killed at the end of the test.
  QProcess other;
  other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
  ASSERT_TRUE(other.waitForStarted(5000));
  const qint64 otherPid = other.processId();

  const qint64 gone = [] {
    QProcess p;
    p.start(QStringLiteral("true"), {});
    p.waitForFinished(5000);
    return p.processId() > 0 ? p.processId() : qint64(999999);
  }();

  // No pipe yet while its process runs: not yet.
  {
    TPipeBridge b(settingsFor(otherPid), recordingDesktop(record));
    QString error;
    // NotYet differs from Failed in that trying again can still succeed: the process runs and may
    // open its pipe later.
    EXPECT_EQ(b.TryConnect(&error), TPipeBridge::TConnectResult::NotYet) << error.toStdString();
  }
  // No such process: give up.
  {
    TPipeBridge b(settingsFor(gone), recordingDesktop(record));
    QString error;
    EXPECT_EQ(b.TryConnect(&error), TPipeBridge::TConnectResult::Failed);
    EXPECT_TRUE(error.contains(QLatin1String("does not run"))) << error.toStdString();
  }
  // The pipe of that name is served by another process (this one): refused before a byte.
  serveMasterPipe(otherPid);
  {
    TPipeBridge b(settingsFor(otherPid), recordingDesktop(record));
    QString error;
    EXPECT_EQ(b.TryConnect(&error), TPipeBridge::TConnectResult::Failed);
    EXPECT_TRUE(error.contains(QLatin1String("not by the main program"))) << error.toStdString();
    // The connection itself does reach the server, because the bridge can check who serves the
    // pipe only once it is connected. The empty read below shows that it left without sending its
    // WHOIAM line.
    ASSERT_TRUE(ipctest::pumpUntil([this]() { return server->hasPendingConnections(); }));
    QLocalSocket* refused = server->nextPendingConnection();
    pumpFor(50);
    EXPECT_EQ(refused->readAll(), QByteArray());
  }
  // No -pid at all.
  {
    // With only the program path given, mainPid is 0 and there is no process to join. The error
    // argument of TryConnect() can be left out.
    TPipeBridge b(PB_ReadSettings({QStringLiteral("mrfgpb")}), recordingDesktop(record));
    EXPECT_EQ(b.TryConnect(), TPipeBridge::TConnectResult::Failed);
  }
  other.kill();
  other.waitForFinished(5000);
}

// ---------------------------------------------------------------------- its own pipe

TEST_F(PipeBridgeTest, OwnPipeAnswersCommandLineWithTheWholeCommandLine) {
  const qint64 own = QCoreApplication::applicationPid();
  // No master pipe is served and TryConnect() is not called, so this also shows that the bridge's
  // own pipe works without having joined a main program.
  bridge = std::make_unique<TPipeBridge>(settingsFor(own), recordingDesktop(record));
  QString error;
  ASSERT_TRUE(bridge->ServeOwnPipe(&error)) << error.toStdString();

  QLocalSocket socket;
  // The number in this name is the pid of the bridge's process, while -pid names the main program.
  // Both are the test process here, so the same value serves for both.
  ASSERT_TRUE(connectToLocalPipe(&socket, QStringLiteral("MRFGPBpipeipworks") + QString::number(own), 2000, &error))
      << error.toStdString();
  Peer asker;
  asker.attach(&socket);
  // The quotes are escaped twice, once for C++ and once for JSON. After parsing, the text starts
  // with the program path in plain quotes, quoted whole because of its blank, while only the value
  // of -name is quoted.
  const QByteArray golden =
      "{\"command\":\"COMMANDLINE\",\"cmdln\":\"\\\"/opt/Morvane Remote/MorvaneRemoteBridge/mrfgpb\\\" "
      "-version=4.6.0 -pid=" +
      QByteArray::number(own) + " -name=\\\"Morvane Remote\\\" -service=0 -debug=0\"}\r\n";
  // Another word gets no answer; a request in two pieces is answered once.
  asker.write("{\"command\":\"WAKEUP\"}\r\n{\"command\":\"COMMAND");
  // Lets the first piece arrive by itself, so the bridge has to keep "COMMAND" until "LINE"
  // completes the word.
  pumpFor(30);
  asker.write("LINE\"}\r\n");
  const auto answer = asker.nextLine();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->toStdString(), golden.toStdString());
  pumpFor(50);
  EXPECT_TRUE(asker.raw.isEmpty()) << asker.raw.toStdString();

  // The answer names the main program the way the hand-over reads it.
  const auto parsed = MorvaneJson::parseObject(answer->trimmed());
  ASSERT_TRUE(parsed);
  // Splitting at blanks tears the quoted path and name apart, but the -pid switch contains no
  // blank and stays one whole word to search for.
  EXPECT_TRUE(MorvaneJson::text(*parsed, "cmdln").split(u' ').contains(QStringLiteral("-pid=") + QString::number(own)));
}

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before the tests run and outlast them: the sockets and the pumping need its event
  // handling.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
