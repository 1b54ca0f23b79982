/*
 * Checks how the helper programs are written to disk, given their switches and started. The launch
 * functions take their values from global state, the language name, the remote id and the
 * rebranding, copy a carried program into its own folder under the user data path, and return a
 * process id, or 0 on failure. Most tests carry a small recorder program that writes the arguments
 * it received to a file named after its process id, so the test waits for the process and then
 * reads that file. The session test uses a fake platform layer instead and inspects the spawn
 * request.
 */
#include "foundation/launchers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/rebranding.h"
#include "foundation/resource_extraction.h"
#include "foundation/resource_writer.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"
#include "platform/os/platform_os_fake.h"

namespace {

// Variants a and b are different builds of the recorder, which lets a test tell by file content
// and by the first recorded field which copy was started. If MORVANE_BUILD_DIR is not set, the
// path leads nowhere and the check in SetUp stops the test.
QString standIn(const char* variant) {
  return qEnvironmentVariable("MORVANE_BUILD_DIR") + "/tests/standins/argv_recorder_" + variant;
}

// A file that cannot be opened reads as empty.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The switches rebranded, customIcon, debug, service, shareClipboard and multiUser are left at
// their defaults, which the expected texts show as 0.
TLaunchValues ordinaryValues() {
  TLaunchValues v;
  v.ownId = "123456789";
  v.language = "German";
  v.pid = 4242;
  v.productName = "Morvane Remote";
  v.version = "4.6.0";
  return v;
}

TLaunchValues rebrandedValues() {
  TLaunchValues v = ordinaryValues();
  v.productName = "Acme Help Desk";
  v.rebranded = v.customIcon = v.debug = v.service = v.shareClipboard = v.multiUser = true;
  return v;
}

// Order, quoting and spelling of the switches are fixed here as a contract with the started
// programs. The file transfer, print preview and inbox programs get -rebbranded, while the viewer,
// chat and bridge get -rebranded, so the two spellings must not be merged. The bridge gets that
// switch only when rebranded; the others always get it, as 0 or 1.
TEST(LaunchParameters, ExactTextForEveryProgram) {
  struct Case {
    const char* what;
    TLaunchParameters params;
    const char* text;
  };
  const TLaunchValues o = ordinaryValues();
  const TLaunchValues r = rebrandedValues();
  const Case cases[] = {
      {"viewer", GF_DesktopViewerParameters(o, "987654321", "Windows PC"),
       "-id=123456789 -idhost=987654321 -language=German -pid=4242 -name=\"Morvane Remote\" -device=\"Windows PC\" "
       "-rebranded=0 -CustomIcon=0 -debug=0 -shareclipboard=0 -multiuser=0"},
      {"viewer rebranded", GF_DesktopViewerParameters(r, "987654321", "Mac"),
       "-id=123456789 -idhost=987654321 -language=German -pid=4242 -name=\"Acme Help Desk\" -device=\"Mac\" "
       "-rebranded=1 -CustomIcon=1 -debug=1 -shareclipboard=1 -multiuser=1"},
      {"file transfer", GF_FileTransferViewerParameters(o),
       "-language=German -pid=4242 -name=\"Morvane Remote\" -rebbranded=0 -CustomIcon=0 -debug=0 -shareclipboard=0 "
       "-multiuser=0"},
      {"file transfer rebranded", GF_FileTransferViewerParameters(r),
       "-language=German -pid=4242 -name=\"Acme Help Desk\" -rebbranded=1 -CustomIcon=1 -debug=1 -shareclipboard=1 "
       "-multiuser=1"},
      {"print preview", GF_PrinterPreviewParameters(o, "/tmp/in box/file.pdf"),
       "-filetoprint=\"/tmp/in box/file.pdf\" -language=German -pid=4242 -name=\"Morvane Remote\" -rebbranded=0 "
       "-CustomIcon=0 -debug=0 -multiuser=0"},
      {"inbox", GF_InboxViewerParameters(o),
       "-language=German -pid=4242 -name=\"Morvane Remote\" -rebbranded=0 -CustomIcon=0 -debug=0"},
      {"inbox rebranded", GF_InboxViewerParameters(r),
       "-language=German -pid=4242 -name=\"Acme Help Desk\" -rebbranded=1 -CustomIcon=1 -debug=1"},
      {"chat", GF_ChatParameters(o),
       "-version=4.6.0 -pid=4242 -name=\"Morvane Remote\" -id=123456789 -service=0 -rebranded=0 -CustomIcon=0 "
       "-debug=0 -language=German"},
      {"chat rebranded", GF_ChatParameters(r),
       "-version=4.6.0 -pid=4242 -name=\"Acme Help Desk\" -id=123456789 -service=1 -rebranded=1 -CustomIcon=1 "
       "-debug=1 -language=German"},
      {"bridge", GF_PipeBridgeParameters(o), "-version=4.6.0 -pid=4242 -name=\"Morvane Remote\" -service=0 -debug=0"},
      {"bridge rebranded", GF_PipeBridgeParameters(r),
       "-version=4.6.0 -pid=4242 -name=\"Acme Help Desk\" -service=1 -rebranded=1 -debug=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.params.text, QString::fromUtf8(c.text)) << c.what;
}

// A per-user data folder, carried stand-in programs and the record folder they write to.
class Launchers : public ::testing::Test {
 protected:
  // Carried programs are read from a temporary folder, and global state is reset before the test
  // values go in, so nothing from an earlier test is kept. The process id is fixed at 4242 to make
  // the -pid switch predictable. The environment variables are set before any launch because a
  // child takes its environment from the parent when it starts.
  void SetUp() override {
    ASSERT_TRUE(QFileInfo::exists(standIn("a"))) << "stand-in not built: " << standIn("a").toStdString();
    userData = home.path() + "/user/";
    out = home.path() + "/records";
    QDir().mkpath(out);
    QDir().mkpath(userData);
    qputenv("MORVANE_STANDIN_OUT", out.toLocal8Bit());
    qunsetenv("MORVANE_STANDIN_LINGER_MS");
    GF_SetCarriedResourceRootForTesting(resources.path());
    for (const char* name : {"deskviewer", "qxviewer", "MRPrinterPreview", "inboxviewer", "mrchat", "mrfgpb",
                             "MorvaneClipboardUtils"})
      carry(name, "a");
    GF_ResetStateForTesting();
    GF_UpdateState([this](TGlobalState& s) {
      s.GV_UserDataPath = userData;
      s.GV_ExeName = "MorvaneRemoteIV";
      s.GV_ProcessId = 4242;
      s.GV_ProgramVersionText = "4.6.0";
    });
    GV_SetIDRemote("123456789");
    GV_SetCurrentLanguageName("German");
    GF_LoadRebrandingFromText(QString());
  }
  // Undoes each process-wide setting made in SetUp. The linger variable is cleared here as well,
  // in case a test stopped early with it still set.
  void TearDown() override {
    GF_SetCarriedResourceRootForTesting(QString());
    GF_ResetStateForTesting();
    GV_SetIDRemote({});
    GV_SetCurrentLanguageName({});
    GF_LoadRebrandingFromText(QString());
    qunsetenv("MORVANE_STANDIN_OUT");
    qunsetenv("MORVANE_STANDIN_LINGER_MS");
  }
  // QFile::copy refuses to overwrite, so an earlier variant is removed first. This is what allows
  // a test to swap variant a for b halfway through.
  void carry(const QString& resource, const char* variant) {
    QFile::remove(resources.path() + "/" + resource);
    ASSERT_TRUE(QFile::copy(standIn(variant), resources.path() + "/" + resource));
  }
  // The record of a started stand-in: its variant, then one element per argument.
  QStringList recordOf(qint64 pid) {
    const QString path = out + "/" + QString::number(pid) + ".argv";
    // Bounded wait for the child to write (it does so at once).
    for (int i = 0; i < 500 && !QFileInfo::exists(path); ++i) QThread::msleep(20);
    QByteArray bytes = readAll(path);
    // Fields end with a zero byte, so the last one is cut before splitting; otherwise an empty
    // extra field would appear. "A", zero, "-pid=4242", zero gives exactly two fields.
    if (bytes.endsWith('\0')) bytes.chop(1);
    QStringList fields;
    for (const QByteArray& part : bytes.split('\0')) fields << QString::fromUtf8(part);
    return fields;
  }
  // Waits for the child to end, within a limit, so that it does not stay behind as a finished but
  // uncollected process. Tests usually call this before recordOf, when the child has done its
  // writing.
  void reap(qint64 pid) {
    int code = 0;
    PlatformOS().waitForChild(pid, 10000, &code);
  }

  QTemporaryDir home, resources;
  QString userData, out;
};

// Goes one step further than the text comparison above: it proves what the child really receives.
// The quotes around "Morvane Remote" are gone and the blank stays inside one argument. The print
// preview path holds quotes of its own, and those must arrive intact.
TEST_F(Launchers, StartedProgramsReceiveTheirSwitchesAsSeparateArguments) {
  struct Case {
    const char* what;
    std::function<int()> launch;
    const char* folder;
    QStringList expected;
  };
  const Case cases[] = {
      {"viewer", [] { return GF_StartMRDesktopViewer("987654321", "Linux PC", false); }, "MorvaneRemoteControlViewer",
       {"-id=123456789", "-idhost=987654321", "-language=German", "-pid=4242", "-name=Morvane Remote",
        "-device=Linux PC", "-rebranded=0", "-CustomIcon=0", "-debug=0", "-shareclipboard=0", "-multiuser=0"}},
      {"file transfer", [] { return GF_StartFileTransferViewer(false); }, "MorvaneRemoteViewer",
       {"-language=German", "-pid=4242", "-name=Morvane Remote", "-rebbranded=0", "-CustomIcon=0", "-debug=0",
        "-shareclipboard=0", "-multiuser=0"}},
      {"print preview", [] { return GF_StartMRPrinterPreview("/spool/a \"b\".pdf", false); }, "MRPrinterPreview",
       {"-filetoprint=/spool/a \"b\".pdf", "-language=German", "-pid=4242", "-name=Morvane Remote", "-rebbranded=0",
        "-CustomIcon=0", "-debug=0", "-multiuser=0"}},
      {"inbox", [] { return GF_StartInboxViewer(false); }, "MorvaneInboxViewer",
       {"-language=German", "-pid=4242", "-name=Morvane Remote", "-rebbranded=0", "-CustomIcon=0", "-debug=0"}},
      {"chat", [] { return GF_StartMRChatExe(false); }, "MorvaneChat",
       {"-version=4.6.0", "-pid=4242", "-name=Morvane Remote", "-id=123456789", "-service=0", "-rebranded=0",
        "-CustomIcon=0", "-debug=0", "-language=German"}},
      {"bridge", [] { return GF_StartPipeBridgeExe(false); }, "MorvaneRemoteBridge",
       {"-version=4.6.0", "-pid=4242", "-name=Morvane Remote", "-service=0", "-debug=0"}},
  };
  // The desktop viewer is written by this separate call before the loop starts it.
  GF_ExtractMRDesktopViewer();
  for (const Case& c : cases) {
    const int pid = c.launch();
    ASSERT_GT(pid, 0) << c.what;
    reap(pid);
    // The leading "A" is the variant the recorder reports about itself; the arguments follow it in
    // order.
    EXPECT_EQ(recordOf(pid), QStringList{"A"} + c.expected) << c.what;
    // Each program has its own folder, but the file in it always carries the name from GV_ExeName.
    EXPECT_EQ(readAll(userData + c.folder + "/MorvaneRemoteIV"), readAll(standIn("a"))) << c.what;
  }
  EXPECT_TRUE(QFileInfo::exists(userData + "MorvaneClipboardUtils/MorvaneRemoteIV"))
      << "the file-transfer viewer's clipboard helper is written beside it";
}

TEST_F(Launchers, ATextFromAPeerCannotAddSwitches) {
  GF_ExtractMRDesktopViewer();
  // The quote after PC would end the quoted value if the command line were built by plain joining,
  // and the rest would then be read as further switches.
  const QString device = "PC\" -debug=1 -id=666666666 \"x";
  const int pid = GF_StartMRDesktopViewer("987654321 -multiuser=1", device, false);
  ASSERT_GT(pid, 0);
  reap(pid);
  const QStringList record = recordOf(pid);
  // One variant field plus the eleven viewer switches. A text that broke out of its value would
  // raise the count and shift the fields checked below.
  ASSERT_EQ(record.size(), 12);
  EXPECT_EQ(record[2], "-idhost=987654321 -multiuser=1");
  EXPECT_EQ(record[6], "-device=" + device);
  // The genuine debug switch keeps its place and its value 0, although the device text contains
  // -debug=1.
  EXPECT_EQ(record[9], "-debug=0");
  EXPECT_EQ(record.count("-id=666666666"), 0);
}

TEST_F(Launchers, RebrandedValuesReachThePrograms) {
  GF_LoadRebrandingFromText("[REBR]\n" + GF_MakeRebrandingLine("an", "Acme Help Desk") + "\n" +
                            GF_MakeRebrandingLine("ci", "Acme|acme.example|help@acme.example|555") + "\n" +
                            GF_MakeRebrandingLine("ic", "x|1") + "\n");
  // Loading the rebranding text is not enough for this test: the flag in global state is set as
  // well before the programs are started.
  GF_UpdateState([](TGlobalState& s) { s.GV_bIsRebranded = true; });
  const int bridge = GF_StartPipeBridgeExe(false);
  ASSERT_GT(bridge, 0);
  reap(bridge);
  EXPECT_EQ(recordOf(bridge), QStringList({"A", "-version=4.6.0", "-pid=4242", "-name=Acme Help Desk", "-service=0",
                                           "-rebranded=1", "-debug=0"}));
  const int inbox = GF_StartInboxViewer(false);
  ASSERT_GT(inbox, 0);
  reap(inbox);
  EXPECT_EQ(recordOf(inbox), QStringList({"A", "-language=German", "-pid=4242", "-name=Acme Help Desk",
                                          "-rebbranded=1", "-CustomIcon=1", "-debug=0"}));
}

// With no carried program and no earlier copy on disk there is nothing to start, so the result is
// 0, no target file appears and no record is written.
TEST_F(Launchers, ChatIsNotStartedWhenNothingCouldBeWritten) {
  QFile::remove(resources.path() + "/mrchat");
  EXPECT_EQ(GF_StartMRChatExe(false), 0);
  EXPECT_FALSE(QFileInfo::exists(userData + "MorvaneChat/MorvaneRemoteIV"));
  EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
}

// The watchdog tries a missing program every second: a failure that stays the same is logged
// once, and again only after the program has started in between.
TEST_F(Launchers, AFailureThatRepeatsIsLoggedOncePerChange) {
  QTemporaryDir logDir;
  GV_Log = std::make_unique<TTxtFileLog>(logDir.path() + "/main", ".log", false);
  // Flushes first, so that the counts below include the latest messages.
  auto logText = [&logDir]() {
    GV_Log->Flush();
    return QString::fromUtf8(readAll(logDir.path() + "/main.log"));
  };
  const QString notCarried = "[GF_StartPipeBridgeExe] resource not carried by this build mrfgpb";
  const QString notStarted = "[GF_StartPipeBridgeExe] EX: ";
  auto startWorks = [this]() {
    const int pid = GF_StartPipeBridgeExe(false);
    ASSERT_GT(pid, 0);
    reap(pid);
  };
  // The copy on disk has to go as well as the resource, because a copy written earlier would still
  // be started and the call would not fail.
  auto failTimes = [this](int times) {
    QFile::remove(resources.path() + "/mrfgpb");
    QFile::remove(userData + "MorvaneRemoteBridge/MorvaneRemoteIV");
    for (int i = 0; i < times; ++i) EXPECT_EQ(GF_StartPipeBridgeExe(false), 0);
  };

  startWorks();
  failTimes(3);
  // A failing start gives two messages, one for the missing resource and one for the failed start.
  // Three failures in a row leave each of them in the log once.
  EXPECT_EQ(logText().count(notCarried), 1) << logText().toStdString();
  EXPECT_EQ(logText().count(notStarted), 1) << logText().toStdString();

  carry("mrfgpb", "a");
  // The successful start in between ends the run of equal failures, so the next two failures add
  // one more of each message and the counts go from 1 to 2.
  startWorks();
  failTimes(2);
  EXPECT_EQ(logText().count(notCarried), 2) << logText().toStdString();
  EXPECT_EQ(logText().count(notStarted), 2) << logText().toStdString();
  GV_Log.reset();
}

// A missing resource alone is not a failure: the launch falls back on the copy that the first
// start left in the user data folder.
TEST_F(Launchers, AnOldCopyIsStartedWhenTheBuildCarriesNoNewOne) {
  const int first = GF_StartInboxViewer(false);
  ASSERT_GT(first, 0);
  reap(first);
  QFile::remove(resources.path() + "/inboxviewer");
  const int second = GF_StartInboxViewer(false);
  ASSERT_GT(second, 0) << "the copy already written is kept and started";
  reap(second);
  EXPECT_EQ(recordOf(second).value(0), "A");
}

TEST_F(Launchers, ARunningCopyIsReplacedWithoutDisturbingIt) {
  // Makes the first chat process stay alive long after it has written its record, so its program
  // file is in use while the second launch replaces it. The variable is removed before that
  // launch, so the new process ends at once and can be waited for.
  qputenv("MORVANE_STANDIN_LINGER_MS", "30000");
  const int running = GF_StartMRChatExe(false);
  ASSERT_GT(running, 0);
  // recordOf waits until the record file appears, so from here on the first process is known to be
  // running.
  ASSERT_EQ(recordOf(running).value(0), "A");
  qunsetenv("MORVANE_STANDIN_LINGER_MS");

  carry("mrchat", "b");
  const int fresh = GF_StartMRChatExe(false);
  ASSERT_GT(fresh, 0);
  reap(fresh);
  EXPECT_EQ(recordOf(fresh).value(0), "B") << "the new copy was written and started under the target name";
  // The new content must arrive under the same name without changing the file the old process runs
  // from.
  EXPECT_EQ(readAll(userData + "MorvaneChat/MorvaneRemoteIV"), readAll(standIn("b")));
  EXPECT_TRUE(PlatformOS().processExists(running)) << "the old copy keeps running";
  const QStringList leftovers = QDir(userData + "MorvaneChat").entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(leftovers, QStringList{"MorvaneRemoteIV"}) << "no half-written or temporary file remains";

  int code = 0;
  // The lingering process is ended and collected here, so it does not outlive the test or hold on
  // to the temporary folders.
  PlatformOS().killProcess(running, &code);
  reap(running);
}

TEST_F(Launchers, ConcurrentWritersNeverLeaveAHalfFile) {
  // Two threads write different copies of the same program at once; afterwards the target
  // is exactly one of them and can be started.
  carry("mrchat", "a");
  QThread* other = QThread::create([] { GF_ExtractResource("mrchat", "MorvaneRemoteIV", GF_State()->GV_UserDataPath + "MorvaneChat/"); });
  // The folder is made before the thread starts, so neither writer depends on the other having
  // created it.
  QDir().mkpath(userData + "MorvaneChat");
  other->start();
  const int pid = GF_StartMRChatExe(false);
  // The thread has to finish before it is deleted, since destroying a running QThread aborts the
  // program. Waiting also means that both writers are done when the target is compared below.
  other->wait();
  delete other;
  ASSERT_GT(pid, 0);
  reap(pid);
  EXPECT_EQ(readAll(userData + "MorvaneChat/MorvaneRemoteIV"), readAll(standIn("a")));
  EXPECT_EQ(recordOf(pid).value(0), "A");
}

// The fake layer plays a root process in session 3, where alice is logged on. No process is really
// started; the fake keeps each spawn request for inspection. The helper must be requested for
// alice in session 3 and tied to its caller, not run as root.
TEST(LaunchersAsSystem, StartedInTheSessionAsItsUserNeverWithOurRights) {
  QTemporaryDir home, resources;
  FakePlatformOS fake;
  fake.root_ = true;
  fake.user = "root";
  fake.uid = 0;
  fake.session = 3;
  fake.sessionUsers = {{3, "alice"}};
  setPlatformOSForTesting(&fake);
  GF_SetCarriedResourceRootForTesting(resources.path());
  ASSERT_TRUE(QFile::copy(standIn("a"), resources.path() + "/mrchat"));
  GF_ResetStateForTesting();
  GF_UpdateState([&](TGlobalState& s) {
    s.GV_UserDataPath = home.path() + "/";
    s.GV_ExeName = "MorvaneRemoteIV";
  });
  QDir().mkpath(home.path() + "/MorvaneChat");
  const int pid = GF_StartMRChatExe(true);
  EXPECT_GT(pid, 0);
  ASSERT_EQ(fake.spawned.size(), 1);
  EXPECT_EQ(fake.spawned[0].program, home.path() + "/MorvaneChat/MorvaneRemoteIV");
  EXPECT_EQ(fake.spawned[0].runAsUser, "alice");
  EXPECT_EQ(fake.spawned[0].sessionId, 3);
  EXPECT_TRUE(fake.spawned[0].tieToCaller);

  fake.sessionUsers.clear();  // nobody logged on: nothing is started
  // The spawn count stays at 1, which shows that the launch was dropped and did not fall back on
  // the caller's own root account.
  EXPECT_EQ(GF_StartMRChatExe(true), 0);
  EXPECT_EQ(fake.spawned.size(), 1);
  // The fake is a local object, so the pointer to it is taken back before it goes out of scope.
  setPlatformOSForTesting(nullptr);
  GF_SetCarriedResourceRootForTesting(QString());
  GF_ResetStateForTesting();
}

TEST(LaunchersAsSystem, ALinkedProgramFolderIsNotWrittenThrough) {
  QTemporaryDir home, resources, elsewhere;
  GF_SetCarriedResourceRootForTesting(resources.path());
  ASSERT_TRUE(QFile::copy(standIn("a"), resources.path() + "/inboxviewer"));
  GF_ResetStateForTesting();
  GF_UpdateState([&](TGlobalState& s) {
    s.GV_UserDataPath = home.path() + "/";
    s.GV_ExeName = "MorvaneRemoteIV";
  });
  // Puts a link to another folder where the program folder belongs. Writing through it would place
  // a program outside the user data path, so the launch has to return 0.
  ASSERT_TRUE(QFile::link(elsewhere.path(), home.path() + "/MorvaneInboxViewer"));
  EXPECT_EQ(GF_StartInboxViewer(false), 0);
  // Hidden files count too, so even a temporary file left behind the link would fail the test.
  EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  GF_SetCarriedResourceRootForTesting(QString());
  GF_ResetStateForTesting();
}

}  // namespace
