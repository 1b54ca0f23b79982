// The three companion programs as built, each a process of its own on the offscreen platform:
// they announce themselves on the real master pipe, end without a main program, end when
// their main program ends, and the file-transfer viewer ends when it cannot reach the pipe
// within its bound while the inbox and the chat stay. Last, the main program's own launchers
// start the carried copies and its own pipe server registers them.

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>

#include "foundation/globals.h"
#include "foundation/inbox_commands.h"
#include "foundation/language.h"
#include "foundation/launchers.h"
#include "foundation/resource_extraction.h"
#include "ipc/companion_commands.h"
#include "ipc/pipe_server.h"
#include "platform/os/platform_os.h"
#include "tests/companions/companion_test_support.h"
#include "tests/companions/launcher_entry_watcher.h"

using namespace testsupport;

namespace {

// Runs the built companion programs as child processes and judges them from outside, by the lines
// they write on the master pipe, their process state, their exit codes and their log files. The
// fixture's home folder reaches the children through the environment they inherit, which keeps
// pipes and logs apart per test. A test usually sets up the process whose pid it will pass, starts
// the programs, then waits by pumping events, since the scripted pipe end works in this same
// thread. TearDown ends what a test leaves in `started`.
struct Program {
  const char* file;
  const char* clientType;
  const char* logBase;
};
// The client type can't be derived from the file name: mrchat announces itself as CLICHAT.
// TheyEndWhenTheirMainProgramEnds waits for exactly three WHOIAM lines, so a new entry here means
// changing that number too.
const Program kPrograms[] = {
    {"qxviewer", "CLIREW", "qxviewer"}, {"qxinbox", "INBOX", "QxInbox"}, {"mrchat", "CLICHAT", "Morvane_chat"}};

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    // No display here: this process and the programs it starts draw offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Comes after the variable is set, because Qt chooses its platform plugin while the
    // QApplication is constructed. guiApp constructs it on the first call and hands out the same
    // object afterwards.
    guiApp();
  }
  // Also runs after a failed ASSERT has left the test body early. Waiting after the kill keeps a
  // dying program from still writing below the home folder when that folder is removed.
  void TearDown() override {
    for (auto& p : started) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }
  // The fixture owns the process; the returned pointer stays valid until the fixture goes, even
  // when `started` grows, since only the unique_ptrs move. A failed start is reported with EXPECT,
  // as ASSERT can't be used in a function that returns a value, so the caller still gets a
  // pointer.
  QProcess* start(const char* file, const QStringList& arguments, const QMap<QString, QString>& env = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Inserted last, so a test's own value replaces an inherited one of the same name.
    for (auto it = env.begin(); it != env.end(); ++it) environment.insert(it.key(), it.value());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(builtProgram(QString::fromLatin1(file)), arguments);
    EXPECT_TRUE(process->waitForStarted(10000)) << file;
    started.push_back(std::move(process));
    return started.back().get();
  }
  // Pumps events instead of blocking in waitForFinished, so the scripted pipe end keeps answering
  // while the program shuts down.
  static bool ended(QProcess* p, int ms) {
    return pumpUntil([p]() { return p->state() == QProcess::NotRunning; }, ms);
  }
  // On 5 March 2026 the base QxInbox gives QxInbox_20260305.log. A log that can't be opened reads
  // as empty text, so a `contains` check on it simply fails.
  QString logOf(const char* base) {
    QFile f(home.path() + QStringLiteral("/programdata/MorvaneRemote/Logs/") + QLatin1String(base) + u'_' +
            QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QString pidSwitch(qint64 pid) { return QStringLiteral("-pid=%1").arg(pid); }

  // Declared before `started` and therefore destroyed after it. It is also constructed before
  // SetUp, so MORVANE_HOME is already changed when start() copies the environment.
  Home home;
  std::vector<std::unique_ptr<QProcess>> started;
};

TEST_F(Programs, EachAnnouncesItselfOnTheMasterPipe) {
  ScriptedMaster master;
  ASSERT_TRUE(master.listening);
  for (const Program& p : kPrograms) start(p.file, {pidSwitch(QCoreApplication::applicationPid()), "-id=123456789"});
  for (const Program& p : kPrograms) {
    const QByteArray line = QByteArray(R"({"command":"WHOIAM","clienttype":")") + p.clientType + "\"}";
    EXPECT_TRUE(master.waitForLine(line, 20000)) << p.file;
    // waitForLine returns at the first match; the count then catches a program that has announced
    // itself twice.
    EXPECT_EQ(master.linesWith(line).size(), 1) << p.file;
  }
  // Still running: closing is theirs to decide, not the pipe's.
  pumpFor(300);
  for (auto& process : started) EXPECT_EQ(process->state(), QProcess::Running);
}

TEST_F(Programs, TheFileTransferViewerShowsATransfersProgressOnTheTaskBarEntry) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
  // Must be listening before the viewer starts: D-Bus doesn't repeat a signal for those who
  // subscribe later.
  LauncherEntryWatcher watcher(bus.address);
  ASSERT_TRUE(watcher.listening);
  ScriptedMaster master;
  ASSERT_TRUE(master.listening);
  start("qxviewer", {pidSwitch(QCoreApplication::applicationPid())},
        {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address}});
  ASSERT_TRUE(master.waitForLine(R"("clienttype":"CLIREW")", 20000));
  // Both reports carry the idfile f1, so they concern one transfer. The strings are raw, so each
  // double backslash reaches the pipe as a JSON escape and means a single one.
  const auto report = [&](const char* status, int progress) {
    return master.send(QByteArray(R"({"command":"FILETRANS","idfile":"f1","FileName":"C:\\in\\f1","destination":"C:\\in",)") +
                       R"("progress":")" + QByteArray::number(progress) + R"(","control":"123456789","operation":"RECEIVE",)" +
                       R"("status":")" + status + R"(","filesize":"1000","OnClipboard":"0","DragDropFile":"0"})");
  };
  ASSERT_TRUE(report("TRANSFERING", 30));
  ASSERT_TRUE(pumpUntil([&]() { return !watcher.updates.empty(); }, 20000))
      << "no launcher-entry signal; the viewer logged:\n" << logOf("qxviewer").toStdString();
  EXPECT_EQ(watcher.updates.front().appUri, QStringLiteral("application://qxviewer.desktop"));
  // The report counts in percent and the launcher entry in fractions: 30 becomes 0.30.
  EXPECT_DOUBLE_EQ(watcher.updates.front().progress, 0.30);
  EXPECT_TRUE(watcher.updates.front().visible);
  ASSERT_TRUE(report("COMPLETED", 100));
  // Looks at the newest update, as others may come in between; back() is valid because the earlier
  // wait saw at least one.
  ASSERT_TRUE(pumpUntil([&]() { return !watcher.updates.back().visible; }, 20000));
}

TEST_F(Programs, WithoutAMainProgramEachEndsAtOnce) {
  for (const Program& p : kPrograms) {
    QProcess* process = start(p.file, {"-debug=1"});
    ASSERT_TRUE(ended(process, 20000)) << p.file;
    EXPECT_EQ(process->exitCode(), 0) << p.file;
  }
  EXPECT_TRUE(logOf("Morvane_chat").contains("[MRCHAT] Exited because no Father pid"));
  // Without a -pid switch the father pid is logged as 0.
  EXPECT_TRUE(logOf("qxviewer").contains("Avvio GV_FatherPID=0"));
}

TEST_F(Programs, TheyEndWhenTheirMainProgramEnds) {
  QProcess father;
  father.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // A separate process, because this test has to kill the main program and can't kill itself.
  father.start(qEnvironmentVariable("MORVANE_BUILD_DIR") + QStringLiteral("/tests/companion_test_peer"), {"father"});
  ASSERT_TRUE(father.waitForStarted(10000));
  QByteArray output;
  // Each read empties the process's buffer, so the pieces are collected and the whole text is
  // searched; a word split over two reads is still found.
  auto read = [&]() {
    output += father.readAllStandardOutput();
    return output;
  };
  // The peer prints READY after its pipe is listening, so the programs find it at their first try.
  ASSERT_TRUE(pumpUntil([&]() { return read().contains("READY"); }, 20000));
  for (const Program& p : kPrograms) start(p.file, {pidSwitch(father.processId()), "-id=123456789"});
  ASSERT_TRUE(pumpUntil([&]() { return read().count("WHOIAM") == 3; }, 20000)) << output.constData();
  father.kill();
  // Collects the killed child; until then its pid would still exist as a zombie.
  father.waitForFinished(5000);
  for (auto& process : started) EXPECT_TRUE(ended(process.get(), 20000));
}

TEST_F(Programs, OnlyTheFileTransferViewerGivesUpOnAnUnreachablePipe) {
  // A main program that serves no pipe.
  QProcess silent;
  // A live pid without a pipe: a program that ends now does so because of the pipe, not because
  // its main program is gone.
  silent.start(QStringLiteral("sleep"), {QStringLiteral("120")});
  ASSERT_TRUE(silent.waitForStarted());
  const QMap<QString, QString> shortBound{{QStringLiteral("MORVANE_COMPANION_CONNECT_MS"), QStringLiteral("1500")}};
  QProcess* viewer = start("qxviewer", {pidSwitch(silent.processId())}, shortBound);
  QProcess* inbox = start("qxinbox", {pidSwitch(silent.processId())}, shortBound);
  // All three get the same short bound, so the different outcomes come from the programs
  // themselves.
  QProcess* chat = start("mrchat", {pidSwitch(silent.processId()), "-id=1"}, shortBound);
  ASSERT_TRUE(ended(viewer, 30000));
  EXPECT_EQ(viewer->exitCode(), 0);
  pumpFor(500);
  EXPECT_EQ(inbox->state(), QProcess::Running);
  EXPECT_EQ(chat->state(), QProcess::Running);
  EXPECT_TRUE(logOf("QxInbox").contains("[TFmain.FormCreate] MasterPipe not connected"));
  silent.kill();
  silent.waitForFinished();
  EXPECT_TRUE(ended(inbox, 20000));
  EXPECT_TRUE(ended(chat, 20000));
}

// The launchers of the main program, its master pipe server and the carried copies of the
// programs, as the main program uses them.
TEST_F(Programs, TheMainProgramStartsTheCarriedProgramsAndTheyRegister) {
  const QString carried = qEnvironmentVariable("MORVANE_BUILD_DIR") + QStringLiteral("/carried");
  ASSERT_TRUE(QFileInfo::exists(carried + QStringLiteral("/inboxviewer")));
  GF_SetCarriedResourceRootForTesting(carried);
  GF_ResetStateForTesting();
  const QString userData = home.path() + QStringLiteral("/user/");
  QDir().mkpath(userData);
  // This process plays the main program, so its own pid goes into the state as well as into the
  // pipe name. The user data path and the exe name return in the path of the inbox copy checked
  // below.
  GF_UpdateState([&](TGlobalState& s) {
    s.GV_UserDataPath = userData;
    s.GV_ExeName = QStringLiteral("MorvaneRemoteIV");
    s.GV_ProcessId = QCoreApplication::applicationPid();
  });
  GV_SetCurrentLanguageName(QStringLiteral("English"));
  QString error;
  ASSERT_TRUE(GF_CreateMasterPipeServer(
      QString::fromLatin1(PipeProtocol::kMasterPipePrefix) + QString::number(QCoreApplication::applicationPid()), &error))
      << error.toStdString();

  const qint64 viewer = GF_StartFileTransferViewer(false);
  const qint64 inbox = GF_StartInboxViewer(false);
  const qint64 chat = GF_StartMRChatExe(false);
  EXPECT_GT(viewer, 0);
  EXPECT_GT(inbox, 0);
  EXPECT_GT(chat, 0);
  EXPECT_TRUE(QFileInfo(userData + QStringLiteral("MorvaneInboxViewer/MorvaneRemoteIV")).isExecutable());
  ASSERT_TRUE(pumpUntil(
      [&]() {
        // GetIdClientType gives -1 until a client of that type has registered; the senders below
        // need all three.
        return GV_PipeServer->GetIdClientType(TCT_CLIREW) != -1 && GV_PipeServer->GetIdClientType(TCT_INBOX) != -1 &&
               GV_PipeServer->GetIdClientType(TCT_Chat) != -1;
      },
      30000));
  // The main program's senders reach them.
  EXPECT_TRUE(GF_SendChangeLangToFileViewer(QStringLiteral("Italian")));
  EXPECT_TRUE(GF_SendChangeLangToInboxViewer(QStringLiteral("Italian")));
  EXPECT_TRUE(GF_CHangeLanguageChat(QStringLiteral("Italian")));

  GV_PipeServer.reset();
  // The launchers started these, not start(), so TearDown doesn't know them and they are killed
  // and collected by pid.
  for (qint64 pid : {viewer, inbox, chat}) {
    PlatformOS().killProcess(pid, nullptr);
    int code = 0;
    PlatformOS().waitForChild(pid, 10000, &code);
  }
  // This state belongs to the whole process and would otherwise reach the next test.
  GF_SetCarriedResourceRootForTesting(QString());
  GF_ResetStateForTesting();
}

}  // namespace
