// The companion frame: the command line each program reads, where its log goes and which
// start-up ends it at once, the master-pipe client that reaches only its own main program, the
// frame's threads (language, close, first connection) and the watch on the main program.

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <atomic>

#include "companions/common/companion_frame.h"
#include "companions/common/companion_program.h"
#include "companions/common/companion_threads.h"
#include "companions/common/master_pipe_client.h"
#include "foundation/globals.h"
#include "foundation/own_ini_file.h"
#include "foundation/txt_file_log.h"
#include "tests/companions/companion_test_support.h"

using namespace testsupport;

namespace {

// Puts a program path in front, as in a real argument list, so the switches start at index 1.
QStringList args(std::initializer_list<const char*> items) {
  QStringList out{QStringLiteral("/opt/morvane/program")};
  for (const char* i : items) out << QString::fromUtf8(i);
  return out;
}

TEST(CompanionCommandLine, EachProgramReadsItsSwitches) {
  guiApp();
  Home home;
  // Each value arrives as raw text: the quotes around the name have to be stripped, and the blanks
  // around the debug value ignored.
  const TCompanionSettings viewer = GF_ReadCompanionSettings(
      TCompanionKind::TransferViewer,
      args({"-language=Italian", "-pid=4321", "-name=\"Morvane Remote\"", "-rebbranded=1", "-CustomIcon=1",
            "-debug= 1 ", "-shareclipboard=1", "-multiuser=0"}));
  EXPECT_EQ(viewer.fatherPid, 4321);
  EXPECT_EQ(viewer.language, QStringLiteral("Italian"));
  EXPECT_TRUE(viewer.rebranded);
  EXPECT_TRUE(viewer.customIcon);
  EXPECT_TRUE(viewer.debug);  // blanks around the 1 still mean on
  EXPECT_TRUE(viewer.shareClipboard);
  EXPECT_FALSE(viewer.multiUser);
  EXPECT_EQ(viewer.name, QStringLiteral("Morvane Remote"));

  // The chat's rebranding switch is spelt differently; its own ID comes with "id".
  const TCompanionSettings chat = GF_ReadCompanionSettings(
      TCompanionKind::Chat, args({"-version=4.6.0", "-pid=77", "-id=123456789", "-service=1", "-rebbranded=1",
                                  "-rebranded=yes", "-debug=0"}));
  EXPECT_EQ(chat.ownId, QStringLiteral("123456789"));
  EXPECT_EQ(chat.version, QStringLiteral("4.6.0"));
  EXPECT_TRUE(chat.service);
  EXPECT_FALSE(chat.rebranded);  // only an exact "1" is on
  EXPECT_FALSE(chat.debug);
  EXPECT_EQ(chat.language, QStringLiteral("English"));  // absent: English

  // Unusable values fall back like absent ones: a process ID that is not a number becomes 0, which
  // means no main program, and an empty language becomes English.
  const TCompanionSettings inbox =
      GF_ReadCompanionSettings(TCompanionKind::Inbox, args({"-pid=notanumber", "-language="}));
  EXPECT_EQ(inbox.fatherPid, 0);
  EXPECT_EQ(inbox.language, QStringLiteral("English"));
  EXPECT_TRUE(inbox.dataFolder.startsWith(home.path()));
  // The data folder's path already ends in a slash, so subfolders are appended without one.
  EXPECT_EQ(inbox.langFolder, inbox.dataFolder + QStringLiteral("Lang/"));
}

TEST(CompanionCommandLine, MultiUserLogsGoToTheSessionFolder) {
  guiApp();
  Home home;
  // The session number becomes a folder name padded to three digits, so 3 gives Logs/003/.
  qputenv("MORVANE_SESSION_ID", "3");
  const TCompanionSettings s =
      GF_ReadCompanionSettings(TCompanionKind::TransferViewer, args({"-pid=5", "-multiuser=1"}));
  // The settings have been read by now; removing the variable before the check keeps it from
  // leaking into later tests.
  qunsetenv("MORVANE_SESSION_ID");
  EXPECT_EQ(s.logsFolder, s.dataFolder + QStringLiteral("Logs/003/"));
}

// One start-up to try: the kind of program, its debug switch, whether it may go on, and what its
// log must and must not contain. An empty string in either text field skips that check.
struct StartCase {
  TCompanionKind kind;
  const char* debug;
  bool goesOn;
  const char* expectedLine;  // in the log ("" = none)
  const char* absentLine;
};

// Which start-up ends a program at once, and what its log says then.
TEST(CompanionStart, WithoutAMainProgramTheProgramEnds) {
  guiApp();
  // No case passes a process ID, so none may go on; what differs is the log. The chat gives its
  // reason for leaving with debug on or off, the viewer writes its line only with debug on, and
  // the inbox notes just the debug mode.
  const StartCase cases[] = {
      {TCompanionKind::Chat, "0", false, "[MRCHAT] Exited because no Father pid", "DEBUG MODE ON"},
      {TCompanionKind::TransferViewer, "1", false, "Avvio GV_FatherPID=0", ""},
      {TCompanionKind::TransferViewer, "0", false, "", "Avvio GV_FatherPID=0"},
      {TCompanionKind::Inbox, "1", false, "DEBUG MODE ON", "Father"},
      {TCompanionKind::Chat, "1", false, "[MRCHAT] Exited", "DEBUG MODE ON"},
  };
  for (const StartCase& c : cases) {
    // A new home for each case, so the log read below cannot hold lines from the case before.
    Home home;
    // The temporary string lives until the end of this statement, and args copies its text, so
    // passing c_str() is sound here.
    TCompanionSettings s =
        GF_ReadCompanionSettings(c.kind, args({(std::string("-debug=") + c.debug).c_str()}));
    // Fixed to false so the result is the same when the tests themselves run under a debugger,
    // which would let the viewer go on.
    s.underDebugger = false;
    EXPECT_EQ(GF_StartCompanion(s), c.goesOn);
    const QString base = QString::fromLatin1(GF_CompanionTraits(c.kind).logBaseName);
    // Lines still held in memory must reach the file before it is opened for reading.
    GV_Log->Flush();
    QFile log(s.logsFolder + base + u'_' + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
              QStringLiteral(".log"));
    // A log that does not exist reads as empty text, so a case that expects no line passes whether
    // or not a file was created.
    const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    if (*c.expectedLine) {
      EXPECT_TRUE(text.contains(QString::fromLatin1(c.expectedLine))) << base.toStdString() << text.toStdString();
    }
    if (*c.absentLine) {
      EXPECT_FALSE(text.contains(QString::fromLatin1(c.absentLine))) << base.toStdString();
    }
    // Closes the log before this pass's home is destroyed and the next case opens its own.
    GF_ShutdownLogs();
  }
}

TEST(CompanionStart, UnderADebuggerTheViewerGoesOnAndLeavesItsPidFile) {
  guiApp();
  Home home;
  // With no process ID given, the debugger flag set below is the one thing that lets the viewer
  // start.
  TCompanionSettings s = GF_ReadCompanionSettings(TCompanionKind::TransferViewer, args({}));
  s.underDebugger = true;
  EXPECT_TRUE(GF_StartCompanion(s));
  EXPECT_EQ(ReadIniValue(s.dataFolder + QString::fromLatin1(kPidViewerIni), "viewer", "pid", "", false),
            QString::number(s.ownPid));
  // The chat needs its main program even under a debugger.
  TCompanionSettings chat = GF_ReadCompanionSettings(TCompanionKind::Chat, args({}));
  chat.underDebugger = true;
  EXPECT_FALSE(GF_StartCompanion(chat));
  GF_ShutdownLogs();
}

TEST(CompanionStart, APlantedPidFileIsHonouredOnlyInADevelopmentBuild) {
  guiApp();
  Home home;
  const QString file = home.path() + QStringLiteral("/pid_inbox.ini");
  ASSERT_TRUE(WriteIniValue(file, "remote", "pid", "4242", false));
  const qint64 read = GF_DevelopmentFatherPid(file, QStringLiteral("remote"), QStringLiteral("pid"));
  // The file holds 4242 in both cases; a build that is not for development must still answer 0,
  // meaning no main program.
  EXPECT_EQ(read, GF_IsDevelopmentBuild() ? 4242 : 0);
}

// The first half connects to a server run by the process whose ID was asked for; the second asks
// for an ID that the serving process does not have.
TEST(MasterPipeClient, ReachesItsMainProgramAndNoOtherServer) {
  guiApp();
  Home home;
  ScriptedMaster master;
  ASSERT_TRUE(master.listening);
  TMasterPipeClient client;
  int connectedEvents = 0;
  QList<QByteArray> received;
  client.OnConnected = [&]() { ++connectedEvents; };
  client.OnLine = [&](const QByteArray& line) { received << line; };
  QString error;
  ASSERT_TRUE(client.Connect(QCoreApplication::applicationPid(), &error)) << error.toStdString();
  // No events are pumped between Connect and this check, so the callback has to run inside
  // Connect.
  EXPECT_EQ(connectedEvents, 1);
  ASSERT_TRUE(client.SendLine(R"({"command":"WHOIAM","clienttype":"INBOX"})"));
  ASSERT_TRUE(master.waitForLine("WHOIAM"));
  EXPECT_EQ(master.all.first(), QByteArray(R"({"command":"WHOIAM","clienttype":"INBOX"})"));
  // Lines may arrive in pieces; each is delivered whole, once.
  QLocalSocket* s = master.clients.begin()->second.socket;
  // The first piece ends in the middle of CHANGELANG, and the pause lets the client read it alone.
  // The second piece completes that line and carries another, so two lines must come out, without
  // their line ends.
  s->write("{\"command\":\"CHANGE");
  s->flush();
  pumpFor(50);
  s->write("LANG\",\"language\":\"Italian\"}\r\n{\"command\":\"SHOWAPP\"}\r\n");
  s->flush();
  ASSERT_TRUE(pumpUntil([&]() { return received.size() == 2; }));
  EXPECT_EQ(received[0], QByteArray(R"({"command":"CHANGELANG","language":"Italian"})"));

  // A server under the name of another main program is not that program.
  ScriptedMaster impostor(4000000 + QCoreApplication::applicationPid() % 1000);
  ASSERT_TRUE(impostor.listening);
  TMasterPipeClient other;
  EXPECT_FALSE(other.Connect(4000000 + QCoreApplication::applicationPid() % 1000, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("not by the main program"))) << error.toStdString();
  EXPECT_FALSE(other.IsConnected());
  // The refused client must not even have introduced itself.
  EXPECT_TRUE(impostor.all.isEmpty());
}

TEST(FrameThreads, TheFirstConnectionGivesUpAfterItsBound) {
  guiApp();
  Home home;
  QObject window;
  TCompanionFlags flags;
  // Atomics, because the callbacks that change these values belong to another thread object while
  // the test polls them.
  std::atomic<int> attempts{0};
  std::atomic<bool> gaveUp{false};
  TTHConnectToPipe thread(
      &window, flags, [&]() { ++attempts; return false; }, [&]() { gaveUp = true; }, 400);
  thread.start();
  // Pumping is needed, not just waiting: the thread hands steps to the window's thread, which is
  // this one, and they run only while events are handled.
  ASSERT_TRUE(pumpUntil([&]() { return gaveUp.load(); }));
  EXPECT_GE(attempts.load(), 2);

  // Connected on the third attempt: no giving up.
  TCompanionFlags flags2;
  std::atomic<int> tries{0};
  std::atomic<bool> gaveUp2{false};
  TTHConnectToPipe connecting(
      &window, flags2,
      [&]() {
        // Two attempts fail and the third sets the connected flag. The count must then stay at 3,
        // with the give-up callback never called, well inside the bound of 5000.
        if (++tries == 3) flags2.masterConnected = true;
        return flags2.masterConnected.load();
      },
      [&]() { gaveUp2 = true; }, 5000);
  connecting.start();
  // Waits for the thread itself to end, so the counts checked next can no longer change.
  ASSERT_TRUE(pumpUntil([&]() { return !connecting.running(); }));
  EXPECT_EQ(tries.load(), 3);
  EXPECT_FALSE(gaveUp2.load());
}

TEST(FrameThreads, CloseAndLanguageThreadsRunTheirEventsOnTheWindowThread) {
  guiApp();
  QObject window;
  TCompanionFlags flags;
  // Plain variables are enough here because both callbacks are meant to run on this thread. Each
  // call combines its result with the last one, so a single call on a wrong thread keeps
  // onWindowThread false.
  int terminations = 0;
  int languageRuns = 0;
  bool onWindowThread = true;
  TTHCloseAPP close(&window, flags, [&]() {
    ++terminations;
    onWindowThread = onWindowThread && QThread::currentThread() == window.thread();
  });
  TTHUpdateLanguage language(&window, flags, [&]() {
    ++languageRuns;
    onWindowThread = onWindowThread && QThread::currentThread() == window.thread();
    // The callback clears the flag itself; the check below for a single translation depends on it.
    flags.languageChanged = false;
  });
  close.start();
  language.start();
  // The flag starts set: one translation, then none while it stays clear.
  ASSERT_TRUE(pumpUntil([&]() { return languageRuns == 1; }));
  // Long enough for an unwanted second translation to show.
  pumpFor(700);
  EXPECT_EQ(languageRuns, 1);
  // One flag ends both threads: the close callback runs once, and the language thread stops as
  // well.
  flags.close = true;
  ASSERT_TRUE(pumpUntil([&]() { return terminations == 1; }));
  ASSERT_TRUE(pumpUntil([&]() { return !close.running() && !language.running(); }));
  EXPECT_TRUE(onWindowThread);
}

TEST(FrameThreads, AThreadWaitingOnAClosingWindowLetsItGo) {
  guiApp();
  // The window destroys its threads while one waits for a step on the window's thread: the
  // wait must end instead of holding the window's thread for ever.
  auto window = std::make_unique<QObject>();
  TCompanionFlags flags;
  // Each attempt fails and the bound is 60000, so within this test the thread can end only by
  // being destroyed.
  auto thread = std::make_unique<TTHConnectToPipe>(
      window.get(), flags, []() { return false; }, []() {}, 60000);
  thread->start();
  pumpFor(150);
  QElapsedTimer t;
  t.start();
  thread.reset();  // on the window's thread, without pumping events
  // The limit leaves room for a slow machine, yet lies far below the 60000 the thread would
  // otherwise keep trying.
  EXPECT_LT(t.elapsed(), 2000);
}

TEST(ParentWatch, EndsWhenTheMainProgramEnds) {
  guiApp();
  QProcess father;
  // A real child process plays the main program, with a life far longer than the test needs.
  father.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  ASSERT_TRUE(father.waitForStarted());
  int gone = 0;
  TParentWatch watch(father.processId(), [&]() { ++gone; }, 50);
  pumpFor(200);
  EXPECT_EQ(gone, 0);
  father.kill();
  // Also reaps the child: on Unix a killed process keeps its ID until its parent has waited for
  // it, and could still look alive to the watch.
  father.waitForFinished();
  ASSERT_TRUE(pumpUntil([&]() { return gone == 1; }));
  // Goes on pumping after the first call, since the end must be reported once and not at each
  // later look.
  pumpFor(200);
  EXPECT_EQ(gone, 1);
}

}  // namespace
