// Start-up initialisation: the launch decision as a table, and the globals, folders, logs,
// databases and pid files against the fake platform in a temporary folder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <deque>
#include <ostream>
#include <thread>

#include "foundation/command_line.h"
#include "foundation/db_user.h"
#include "foundation/elevation.h"
#include "foundation/globals.h"
#include "foundation/own_ini_file.h"
#include "foundation/program_version.h"
#include "foundation/startup_init.h"
#include "foundation/launchers.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os_fake.h"

// Declared outside the unnamed namespace so that GoogleTest finds them by argument type and prints
// text in failed comparisons.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace {

// ---------------------------------------------------------------------------------------------
// The launch decision
// ---------------------------------------------------------------------------------------------

class RecordingActions : public IStartupActions {
 public:
  // The launch decision is judged by this list as well as by its outcome, so an extra action or a
  // changed order fails a case even if the program would end the same way.
  QStringList calls;
  bool elevateResult = false;
  uint32_t elevateError = 0;
  std::deque<bool> handOverResults;  // one per hand-over, false when exhausted
  bool installResult = false;
  bool mustElevateResult = false;

  // The error code is written whatever the result, so a case can pair a failed elevation with a
  // particular reason.
  bool elevateApplication(uint32_t& errorCode) override {
    calls << "elevate";
    errorCode = elevateError;
    return elevateResult;
  }
  bool handOverToInstance(bool throughSystemHelper) override {
    // The route is part of the entry, because going through the system helper or straight to the
    // user's instance is itself something the cases check.
    calls << (throughSystemHelper ? "handover:system" : "handover:user");
    // An exhausted list answers false, meaning that no other instance took over, so cases without
    // prepared answers describe a program that runs alone.
    if (handOverResults.empty()) return false;
    const bool result = handOverResults.front();
    handOverResults.pop_front();
    return result;
  }
  void runConsoleUpdate() override { calls << "update"; }
  bool installService() override {
    calls << "install";
    return installResult;
  }
  // A question and not an action, so it is not recorded; the expected lists never mention it.
  bool mustElevate() override { return mustElevateResult; }
};

// The defaults describe an ordinary user start with a session, no need to elevate and each action
// failing. A case therefore states only what differs, and one with no expected calls expects none
// to be made.
struct LaunchCase {
  const char* name;
  QStringList switches{};
  // Situation.
  bool hasUserSession = true;
  bool runningAsSystem = false;
  bool elevatedAsSystem = false;
  bool mustElevate = false;
  bool elevateSucceeds = false;
  uint32_t elevateError = 0;
  std::deque<bool> handOverResults{};
  bool installSucceeds = false;
  // Expected.
  QStringList calls{};
  TLaunchOutcome outcome = TLaunchOutcome::Continue;
};

std::vector<LaunchCase> launchCases() {
  using O = TLaunchOutcome;
  std::vector<LaunchCase> c;
  auto add = [&](LaunchCase x) { c.push_back(std::move(x)); };
  {
    LaunchCase x{"UserStartNoOtherInstance", {}};
    x.calls = {"handover:user"};
    add(x);
  }
  {
    LaunchCase x{"UserStartInstanceAlreadyRunning", {}};
    x.handOverResults = {true};
    x.calls = {"handover:user"};
    x.outcome = O::Exit;
    add(x);
  }
  {
    LaunchCase x{"RestartRunDoesNotHandOver", {"-REBOOT"}};
    // The hand-over would succeed if it were tried, and the program would exit. Going on with no
    // calls therefore proves that it was not tried. The other cases with a prepared true and no
    // expected calls work the same way.
    x.handOverResults = {true};
    add(x);
  }
  {
    LaunchCase x{"UpdaterRunDoesNotHandOver", {"-AUTOUPDATE"}};
    x.handOverResults = {true};
    add(x);
  }
  {
    LaunchCase x{"ToElevateEndsWhateverTheResult", {"-TOELEVATE", "-TOKILL=812"}};
    // Elevation fails here by default, yet the program still exits, and it neither tries a
    // hand-over nor looks at -TOKILL as a reason to go on.
    x.calls = {"elevate"};
    x.outcome = O::Exit;
    add(x);
  }
  {
    // The helper's copy carries the first copy's "-TOELEVATE": it must not elevate again.
    LaunchCase x{"CopyStartedBySystemHelperDoesNotElevateAgain", {"-SYSNAE", "-TOELEVATE", "-TOKILL=812"}};
    // Elevation looks needed by both the switch and mustElevate, so the empty call list shows that
    // -SYSNAE together with the system state outweighs them.
    x.runningAsSystem = true;
    x.elevatedAsSystem = true;
    x.mustElevate = true;
    add(x);
  }
  {
    LaunchCase x{"CopyStartedBySystemHelperNoHandOver", {"-SYSNAE"}};
    x.runningAsSystem = true;
    x.elevatedAsSystem = true;
    x.handOverResults = {true};
    add(x);
  }
  {
    LaunchCase x{"SystemAccountHandsOverThroughHelper", {}};
    x.runningAsSystem = true;
    x.handOverResults = {true};
    x.calls = {"handover:system"};
    x.outcome = O::Exit;
    add(x);
  }
  {
    LaunchCase x{"SystemAccountRebootStillHandsOverThroughHelper", {"-REBOOT"}};
    // The switch spares only the user route: under the system account the hand-over is still
    // tried. As nobody takes over, the program goes on.
    x.runningAsSystem = true;
    x.elevatedAsSystem = true;
    x.calls = {"handover:system"};
    add(x);
  }
  {
    LaunchCase x{"ConsoleUpdateRunEnds", {"-RUNAUTOUPDATE"}};
    // The hand-over comes first, and the update runs only because no instance accepted.
    x.calls = {"handover:user", "update"};
    x.outcome = O::Exit;
    add(x);
  }
  {
    LaunchCase x{"ServiceInstallationSucceeds", {"-INSTALLSERVICE"}};
    x.installSucceeds = true;
    x.calls = {"install"};
    x.outcome = O::Exit;
    add(x);
  }
  {
    LaunchCase x{"ServiceInstallationFailsGoesOn", {"-INSTALLSERVICE"}};
    // A failed installation lets the program go on without a hand-over or an elevation, although
    // elevation is called for.
    x.mustElevate = true;
    x.calls = {"install"};
    add(x);
  }
  {
    LaunchCase x{"StartedByServiceWithoutUserGoesOn", {"-SERVICE"}};
    // With no user session there is nobody to hand over to or to ask for consent, so neither is
    // tried, even though mustElevate is set.
    x.hasUserSession = false;
    x.mustElevate = true;
    add(x);
  }
  {
    LaunchCase x{"StartedByServiceWithUserHandsOverAsSystem", {"-SERVICE"}};
    x.runningAsSystem = true;
    x.calls = {"handover:system"};
    add(x);
  }
  {
    LaunchCase x{"MustElevateAndElevationStarts", {}};
    x.mustElevate = true;
    x.elevateSucceeds = true;
    x.calls = {"handover:user", "elevate"};
    x.outcome = O::Exit;
    add(x);
  }
  {
    LaunchCase x{"MustElevateUserRefuses", {}};
    x.mustElevate = true;
    // A refusal by the user ends the program at once. Any other error leads to the second
    // hand-over seen in the next two cases.
    x.elevateError = kElevationCancelledError;
    x.calls = {"handover:user", "elevate"};
    x.outcome = O::Exit;
    add(x);
  }
  {
    LaunchCase x{"MustElevateFailsNoInstanceGoesOn", {}};
    x.mustElevate = true;
    // An error other than the refusal: the program asks again for a running instance and, finding
    // none, goes on without elevation.
    x.elevateError = 2;
    x.calls = {"handover:user", "elevate", "handover:user"};
    add(x);
  }
  {
    LaunchCase x{"MustElevateFailsInstanceTakesOver", {}};
    x.mustElevate = true;
    x.elevateError = 2;
    // The answers are used in order: the first hand-over finds nobody, elevation fails, and the
    // second is accepted, so the program exits.
    x.handOverResults = {false, true};
    x.calls = {"handover:user", "elevate", "handover:user"};
    x.outcome = O::Exit;
    add(x);
  }
  {
    LaunchCase x{"ElevatedAsSystemNeverElevatesAgain", {"-SYSNAE"}};
    // Already elevated, so mustElevate has no effect, and -SYSNAE rules out the hand-over, even
    // without runningAsSystem.
    x.elevatedAsSystem = true;
    x.mustElevate = true;
    add(x);
  }
  {
    LaunchCase x{"ToElevateWithoutUserSessionIsIgnored", {"-TOELEVATE"}};
    x.hasUserSession = false;
    add(x);
  }
  return c;
}

class LaunchDecisionTest : public ::testing::TestWithParam<LaunchCase> {
 protected:
  void TearDown() override {
    GF_ResetStateForTesting();
    GV_DebugMode = false;
    GF_SetCommandLineArguments({});
  }
};

TEST_P(LaunchDecisionTest, TakesTheExpectedActions) {
  const LaunchCase& c = GetParam();
  GF_ResetStateForTesting();
  // The first entry stands for the program path, as in argv, and the switches follow it.
  GF_SetCommandLineArguments(QStringList{"/opt/morvane/MorvaneRemoteIV"} + c.switches);
  GF_ReadCommandLineSwitches();
  // Written after the switches are read, so the case's situation stands whatever that step put in
  // these three fields.
  GF_UpdateState([&](TGlobalState& s) {
    s.GV_HasUserSession = c.hasUserSession;
    s.GV_IsRunningAsSystem = c.runningAsSystem;
    s.GV_IsElevatedAsSystem = c.elevatedAsSystem;
  });
  RecordingActions actions;
  actions.mustElevateResult = c.mustElevate;
  actions.elevateResult = c.elevateSucceeds;
  actions.elevateError = c.elevateError;
  actions.handOverResults = c.handOverResults;
  actions.installResult = c.installSucceeds;
  EXPECT_EQ(GF_TakeLaunchDecision(*GF_State(), actions), c.outcome);
  EXPECT_EQ(actions.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Table, LaunchDecisionTest, ::testing::ValuesIn(launchCases()),
                         [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Initialisation against the fake platform
// ---------------------------------------------------------------------------------------------

class StartupInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Sends the program's folders to the temporary directory, so a test leaves the real account's
    // files alone.
    qputenv("MORVANE_HOME", dir.path().toUtf8());
    fake.root = dir.path() + "/";
    fake.exePath = dir.path() + "/programfiles/MorvaneRemote/MorvaneRemoteIV";
    // The fake's own process is entered again because its program path has just changed and the
    // table must agree with it.
    fake.processTable.clear();
    fake.addProcess(fake.pid, fake.exePath, fake.session, fake.uid);
    setPlatformOSForTesting(&fake);
    GF_ResetStateForTesting();
    GV_DebugMode = false;
  }
  void TearDown() override {
    // Databases and logs hold files in the temporary folder, so they are closed while the platform
    // is still set and before dir removes the folder on destruction.
    GV_UserDB.reset();
    GV_SystemDB.reset();
    GF_ShutdownLogs();
    GF_SetStartupInitHooks({});
    setPlatformOSForTesting(nullptr);
    GF_ResetStateForTesting();
    GV_DebugMode = false;
    GF_SetCommandLineArguments({});
    qunsetenv("MORVANE_HOME");
  }
  // Keeps the order of a real start: arguments, then switches, then globals. Initialisation
  // depends on switches such as -SERVICE and -MULTIUSER, and changes to the fake must be made
  // before this call to have an effect.
  void start(const QStringList& switches) {
    GF_SetCommandLineArguments(QStringList{fake.exePath} + switches);
    GF_ReadCommandLineSwitches();
    GF_InitializeGlobalVariables();
  }
  QTemporaryDir dir;
  FakePlatformOS fake;
};

TEST_F(StartupInitTest, OrdinaryUserGetsOwnFoldersLogsAndPidFile) {
  start({"-DEBUGMODE"});
  const auto s = GF_State();
  EXPECT_TRUE(s->GV_HasUserSession);
  EXPECT_EQ(s->GV_ProgramDataPath, dir.path() + "/programdata/MorvaneRemote/");
  EXPECT_EQ(s->GV_ProgramLogPath, s->GV_ProgramDataPath + "Logs/");
  EXPECT_EQ(s->GV_UserDataPath, dir.path() + "/userdata/MorvaneRemote/");
  EXPECT_EQ(s->GV_SnapshotsPath, s->GV_UserDataPath + "Snapshots/");
  EXPECT_EQ(s->GV_HelperFolders.value("MorvaneChat"), s->GV_UserDataPath + "MorvaneChat/");
  EXPECT_EQ(s->GV_ExeName, QString("MorvaneRemoteIV"));
  EXPECT_EQ(s->GV_ProcessId, fake.pid);
  EXPECT_EQ(s->GV_SessionId, 1u);
  const CT_FileVersion v = GF_ProgramFileVersion();
  EXPECT_EQ(s->GV_ProgramVersionText, QString("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.release));
  EXPECT_EQ(s->GV_ProgramBuildText, QString::number(v.build));
  // Each part has its own decimal places: version 4.2.7 build 15 gives 40000000 + 200000 + 7000 +
  // 15 = 40207015. Numbers compare in version order only while minor and release stay below 100
  // and build below 1000.
  EXPECT_EQ(s->GV_ProgramVersionNumber,
            int64_t(v.major) * 10000000 + int64_t(v.minor) * 100000 + int64_t(v.release) * 1000 + v.build);
  EXPECT_TRUE(QDir(s->GV_RemoteTempPath).exists());
  // The pid file exists from the start, as UTF-16 with a byte-order mark.
  QFile pidFile(s->GV_ProgramDataPath + "ini_pid.ini");
  ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
  // FF FE is the little-endian byte-order mark. The length is given explicitly so that exactly
  // these two bytes are compared.
  EXPECT_TRUE(pidFile.read(2) == QByteArray("\xFF\xFE", 2));
  // Shuts the logs down first, so that the lines below are looked for in a finished file.
  GF_ShutdownLogs();
  QFile log(QDir(s->GV_ProgramLogPath).filePath(QDir(s->GV_ProgramLogPath).entryList({"Morvane_remote*.log"}).value(0)));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(log.readAll());
  // The bracket holds process id 4242, session 1 and two user names, which are both alice because
  // the program runs as the user who is logged on.
  EXPECT_TRUE(text.contains("<PROGRAM> [4242|1|alice|alice]")) << text.toStdString();
  EXPECT_TRUE(text.contains("[GF_InitializeGlobalVariables]: Started by user "));
  EXPECT_TRUE(text.contains("[GF_InitializeGlobalVariables]: DEBUG MODE ON "));
}

TEST_F(StartupInitTest, StartedByServiceLogsWithAutoPrefix) {
  start({"-SERVICE"});
  ASSERT_TRUE(GV_Log);
  EXPECT_EQ(GV_Log->prefix(), QString("AUTO"));
}

TEST_F(StartupInitTest, MultiUserSessionSevenLogsIntoItsOwnFolder) {
  fake.session = 7;
  // The session needs a user of its own, since the fake is moved away from the session it was set
  // up with.
  fake.sessionUsers.insert(7, "alice");
  start({"-MULTIUSER"});
  // The session number is padded to three digits, so session 7 becomes 007.
  EXPECT_TRUE(GF_State()->GV_ProgramLogPath.endsWith("/Logs/007/"));
  EXPECT_TRUE(QDir(GF_State()->GV_ProgramLogPath).exists());
}

TEST_F(StartupInitTest, SystemAccountWithNobodyLoggedOnUsesMachineFolder) {
  fake.root_ = true;
  fake.user = "root";
  // Three things together make this a machine with nobody at it: root runs the program, no session
  // has a user, and there is no desktop. User data then goes to the folder shared by the machine.
  fake.sessionUsers.clear();
  fake.graphical = false;
  start({});
  const auto s = GF_State();
  EXPECT_TRUE(s->GV_IsRunningAsSystem);
  EXPECT_FALSE(s->GV_HasUserSession);
  EXPECT_EQ(s->GV_UserDataPath, s->GV_ProgramDataPath);
}

TEST_F(StartupInitTest, SystemAccountWithLoggedOnUserTakesTheUsersFolders) {
  fake.root_ = true;
  fake.user = "root";
  fake.sessionUsers = {{1, "bob"}};
  start({"-SERVICE"});
  const auto s = GF_State();
  EXPECT_TRUE(s->GV_HasUserSession);
  // The session belongs to bob while the process still belongs to root. The data folder follows
  // the session, so bob's settings are used and not root's.
  EXPECT_EQ(s->GV_SessionUserName, QString("bob"));
  EXPECT_EQ(s->GV_ProcessUserName, QString("root"));
  EXPECT_EQ(s->GV_UserDataPath, dir.path() + "/home/bob/.local/share/MorvaneRemote/");
}

// Root is the system service only when the service started it or there is no desktop; root
// started from a desktop is that desktop's program: its own folders, and viewers that start
// there as its children instead of in a logon session it would look for.
TEST_F(StartupInitTest, RootIsTheSystemServiceOnlyWhenTheServiceStartedItOrNoDesktopIsThere) {
  const struct Case {
    const char* name;
    bool root;
    bool desktop;
    QStringList switches;
    bool system;
  } cases[] = {
      {"root on a desktop", true, true, {}, false},
      {"root started by the service", true, true, {"-SERVICE"}, true},
      {"root without a desktop", true, false, {}, true},
      {"a user started with the service's switch", false, true, {"-SERVICE"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest calls these two once per test, so they are called by hand here to give each row
    // fresh global state. The fake's own user, root and desktop fields are not reset by them,
    // which is why each row sets all three.
    TearDown();
    SetUp();
    fake.root_ = c.root;
    fake.user = c.root ? "root" : "alice";
    fake.graphical = c.desktop;
    start(c.switches);
    const auto s = GF_State();
    EXPECT_EQ(s->GV_IsRunningAsSystem, c.system);
    // The function and the stored flag have to agree, as callers may ask either.
    EXPECT_EQ(GF_IsRunningAsSystem(), c.system);
    // Applies to the first row alone: root on a desktop counts as that desktop's user and gets the
    // user's data folder.
    if (c.root && !c.system) {
      EXPECT_TRUE(s->GV_HasUserSession);
      EXPECT_EQ(s->GV_SessionUserName, QString("root"));
      EXPECT_EQ(s->GV_UserDataPath, dir.path() + "/userdata/MorvaneRemote/");
    }
  }
}

TEST_F(StartupInitTest, DatabasesOpenAndUpgradeOnce) {
  start({});
  // The globals must be set up first, because the two database files are placed in the program
  // data and user data folders found there.
  ASSERT_TRUE(GF_ConnectToDatabases());
  const auto s = GF_State();
  EXPECT_TRUE(QFile::exists(s->GV_ProgramDataPath + DBUser_FileName));
  EXPECT_TRUE(QFile::exists(s->GV_UserDataPath + DBUser_FileName));
  ASSERT_TRUE(GV_UserDB && GV_UserDB->IsConnected());
  // 2 is the level the upgrade leaves behind. Connecting again must not raise it, or upgrade steps
  // would run twice on the same data.
  EXPECT_EQ(int(GV_UserDB->GetConfigValueN("DBPatch")), 2);
  // A second start finds the user database at its level and stays there.
  ASSERT_TRUE(GF_ConnectToDatabases());
  EXPECT_EQ(int(GV_UserDB->GetConfigValueN("DBPatch")), 2);
}

TEST_F(StartupInitTest, StoredSettingsReachTheGlobalsAndDebugSwitchWins) {
  start({});
  ASSERT_TRUE(GF_ConnectToDatabases());
  // The values go into the open user database, so the connection has to come before them and the
  // loading after. The start had no -DEBUGMODE, so debug mode can only come from this setting.
  GV_UserDB->SetConfigValue("DebugMode", "1", 0);
  GV_UserDB->SetConfigValue("BetaChannel", "1", 0);
  GV_UserDB->SetConfigValue("AllowOnlyViewing", "yes", 0);  // only "1" counts
  GV_UserDB->SetConfigValue("ComputerDescr", "Reception PC", 0);
  GF_LoadSettingsIntoGlobals();
  const auto s = GF_State();
  EXPECT_TRUE(GV_DebugMode);
  EXPECT_TRUE(s->GV_BetaChannel);
  EXPECT_FALSE(s->GV_AllowOnlyViewing);
  EXPECT_EQ(s->GV_ComputerDescr, QString("Reception PC"));
}

TEST_F(StartupInitTest, PidIsSavedUnderTheSession) {
  start({});
  GF_SavePidToIni();
  const QString file = GF_State()->GV_ProgramDataPath + "ini_pid.ini";
  // The key is the session number, here 1, so instances in different sessions can keep their ids
  // in the same file.
  EXPECT_EQ(ReadIniValue(file, "PIDS", "1", "", true), QString("4242"));
}

TEST_F(StartupInitTest, DeveloperPidFiles) {
  start({});
  const QString data = GF_State()->GV_ProgramDataPath;
  // Both files have to exist before GF_SetVarForDebug runs, as it reads them in that call.
  ASSERT_TRUE(WriteIniValue(data + "pid_viewer.ini", "Viewer", "pid", "777", true));
  ASSERT_TRUE(WriteIniValue(data + "pid_inbox.ini", "remote", "pid", "1", true));
  GF_SetVarForDebug();
  EXPECT_EQ(int(GV_PID_HostViewerFromIni), 777);
  EXPECT_TRUE(GF_State()->GV_FileViewerPidFromIni);
  // Not under a debugger: the inbox pid file goes away.
  EXPECT_FALSE(QFile::exists(data + "pid_inbox.ini"));
}

TEST_F(StartupInitTest, SetUserInfoFromAnotherThreadRunsOnTheUserInterfaceThread) {
  int argc = 1;
  char name[] = "startup_init_test";
  char* argv[] = {name, nullptr};
  // Created in the test's own thread, which makes this the user interface thread that the hook is
  // compared with.
  QCoreApplication app(argc, argv);
  start({});
  // Atomic, since the hook would run on the worker thread if the hand-over between threads did not
  // work.
  std::atomic<bool> hookOnUiThread{false};
  std::atomic<bool> hookCalled{false};
  TStartupInitHooks hooks;
  hooks.applyUserInfoToMainWindow = [&]() {
    hookCalled = true;
    hookOnUiThread = QThread::currentThread() == app.thread();
  };
  GF_SetStartupInitHooks(hooks);
  std::atomic<bool> done{false};
  const QString other = dir.path() + "/other/";
  // The call comes from a second thread while this one keeps processing events. Joining right away
  // would block the thread that has to run the work handed over to it.
  std::thread worker([&]() {
    GF_SetUserInfo("carol", other + "Desktop", other + "tmp/", other + "data/");
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  EXPECT_TRUE(hookCalled);
  EXPECT_TRUE(hookOnUiThread);
  EXPECT_EQ(GF_State()->GV_SessionUserName, QString("carol"));
  // The program's own folder name is added to the data folder that was passed in.
  EXPECT_EQ(GF_State()->GV_UserDataPath, other + "data/MorvaneRemote/");
  EXPECT_EQ(GV_SessionUser(), QString("carol"));
  // Closes the database while app still exists; app is gone by the time TearDown runs.
  GV_UserDB.reset();
}

}  // namespace
