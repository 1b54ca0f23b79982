// Elevation and service installation: the decision, the system helper's argument list, and
// the installation flow against the fake platform's service manager.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <ostream>

#include "foundation/command_line.h"
#include "foundation/elevation.h"
#include "foundation/globals.h"
#include "foundation/own_ini_file.h"
#include "foundation/service_control.h"
#include <QProcess>
#include "platform/os/platform_os_fake.h"
#include "tests/support/scoped_env.h"

// Follows elevation from the decision, through the helper's argument string and its start, to
// service installation and the hand-over to a running instance. The decision and argument tests
// fill a local TGlobalState and compare one result. The installation and hand-over fixtures
// instead set process-wide state, a command line and a fake platform, call the function under
// test, and read back what the fake and the hooks recorded. Those globals point into the fixture,
// so TearDown must clear them before the next test.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace {

using testsupport::ScopedEnv;

// ---- the decision ----

struct MustElevateCase {
  const char* name;
  // In order: the two conditions that must hold, then five that each forbid elevation.
  bool uac, admin, noAutoElev, netNoAutoElev, sysNoAutoElev, debugDll, debugger;
  bool expected;
};

class MustElevateTest : public ::testing::TestWithParam<MustElevateCase> {};

TEST_P(MustElevateTest, Decides) {
  const MustElevateCase& c = GetParam();
  // A local state is enough, since the function takes the state as an argument. Fields not set
  // here keep their defaults.
  TGlobalState s;
  s.GV_UACEnabled = c.uac;
  s.GV_IsAdmin = c.admin;
  s.GV_NoAutoElev = c.noAutoElev;
  s.GV_NetNoAutoElev = c.netNoAutoElev;
  s.GV_SysNoAutoElev = c.sysNoAutoElev;
  s.GV_DebugDLL = c.debugDll;
  s.GV_RunningUnderDebugger = c.debugger;
  EXPECT_EQ(GF_MustElevateFor(s), c.expected);
}

// The first row is the one that elevates. Each other row differs from it in exactly one input, so
// every condition is shown to be enough on its own to prevent elevation. A new condition needs a
// row built the same way.
INSTANTIATE_TEST_SUITE_P(
    Table, MustElevateTest,
    ::testing::Values(MustElevateCase{"AdminWithUac", true, true, false, false, false, false, false, true},
                      MustElevateCase{"NoUac", false, true, false, false, false, false, false, false},
                      MustElevateCase{"NotAdmin", true, false, false, false, false, false, false, false},
                      MustElevateCase{"NoAutoElev", true, true, true, false, false, false, false, false},
                      MustElevateCase{"NetworkShare", true, true, false, true, false, false, false, false},
                      MustElevateCase{"StartedBySystemHelper", true, true, false, false, true, false, false, false},
                      MustElevateCase{"DebugDll", true, true, false, false, false, true, false, false},
                      MustElevateCase{"UnderDebugger", true, true, false, false, false, false, true, false}),
    [](const ::testing::TestParamInfo<MustElevateCase>& info) { return std::string(info.param.name); });

// ---- the system helper's argument list ----

struct HelperArgsCase {
  const char* name;
  // Empty means that the list carries no "+PidToKill" item at all.
  QString pidToKill;
  bool debug;
  // The whole command line, with the program path first. That first item is not repeated among the
  // parameters.
  QStringList arguments;
  QString expected;
};

class HelperArgumentsTest : public ::testing::TestWithParam<HelperArgsCase> {};

TEST_P(HelperArgumentsTest, Builds) {
  const HelperArgsCase& c = GetParam();
  TGlobalState s;
  s.GV_AppFileName = "/opt/morvane/MorvaneRemoteIV";
  s.GV_SessionId = 1;
  s.GV_PidToKill = c.pidToKill;
  const QString list = GF_BuildSystemHelperArguments(s, c.debug, c.arguments);
  // The exact text is compared first, because order and quoting both matter to whoever splits it.
  EXPECT_EQ(list, c.expected);
  // Split as the start of the helper splits it, the program path stays one item.
  const QStringList items = QProcess::splitCommand(list);
  // Guards the at() calls below, which must not be used with an index past the end.
  ASSERT_GE(items.size(), 4);
  EXPECT_EQ(items.at(0), QString("+Caller=RPA"));
  // The double quotes around the path are gone after splitting; they only kept it in one piece.
  EXPECT_EQ(items.at(1), "+ProgramName=" + s.GV_AppFileName);
}

// In each row "-SYSNAE" leads the parameters. Debug mode shows up twice, as "+DebugMode=1" for the
// helper and as "-DEBUGMODE" inside the parameters. In the last row the blank in "@DES=Reception
// PC" makes the builder put double quotes around that argument, while arguments without a blank
// stay bare.
INSTANTIATE_TEST_SUITE_P(
    Table, HelperArgumentsTest,
    ::testing::Values(
        HelperArgsCase{"ElevateAndKill", "812", false,
                       {"/opt/morvane/MorvaneRemoteIV", "-TOELEVATE", "-TOKILL=812"},
                       "+Caller=RPA +ProgramName=\"/opt/morvane/MorvaneRemoteIV\" +Session=1 +PidToKill=812 "
                       "+Parameters:'-SYSNAE -TOELEVATE -TOKILL=812'"},
        HelperArgsCase{"DebugModeNoKill", "", true, {"/opt/morvane/MorvaneRemoteIV"},
                       "+Caller=RPA +ProgramName=\"/opt/morvane/MorvaneRemoteIV\" +Session=1 +DebugMode=1 "
                       "+Parameters:'-SYSNAE -DEBUGMODE'"},
        HelperArgsCase{"ArgumentWithBlankIsQuoted", "", false, {"/opt/morvane/MorvaneRemoteIV", "@DES=Reception PC"},
                       "+Caller=RPA +ProgramName=\"/opt/morvane/MorvaneRemoteIV\" +Session=1 "
                       "+Parameters:'-SYSNAE \"@DES=Reception PC\"'"}),
    [](const ::testing::TestParamInfo<HelperArgsCase>& info) { return std::string(info.param.name); });

// ---- service installation ----

// The fake service manager, with a service that may refuse to start.
class ServiceFake : public FakePlatformOS {
 public:
  bool startFails = false;
  // The base class runs first so that the call is still recorded in serviceCalls. Only then are
  // the stored state and the result turned into a failure, which lets a test see both the attempt
  // and its outcome.
  PlatformServiceResult serviceStart(const QString& name) override {
    PlatformServiceResult result = FakePlatformOS::serviceStart(name);
    if (startFails) {
      services[name].state = PlatformServiceState::Stopped;
      result.ok = false;
      result.errorCode = ECHILD;
      result.errorText = "The service did not start.";
    }
    return result;
  }
};

class ServiceInstallTest : public ::testing::Test {
 protected:
  // Program, data and log folders all lie below one temporary folder, so the installation can
  // write its files without touching the machine.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    fake.root = dir.path() + "/";
    setPlatformOSForTesting(&fake);
    GF_ResetStateForTesting();
    programPath = dir.path() + "/programfiles/";
    QDir().mkpath(programPath);
    QDir().mkpath(dir.path() + "/programdata/MorvaneRemote/Logs");
    GF_UpdateState([&](TGlobalState& s) {
      s.GV_AppFileName = programPath + "MorvaneRemoteIV";
      s.GV_ProgramPath = programPath;
      s.GV_ProgramDataPath = dir.path() + "/programdata/MorvaneRemote/";
      s.GV_ProgramLogPath = s.GV_ProgramDataPath + "Logs/";
      s.GV_ServiceExeName = "MorvaneRemoteServiceIV";
      // The successful installation must write this number to killbill.ini.
      s.GV_ProcessId = 4242;
      s.GV_ExeName = "MorvaneRemoteIV";
    });
    TElevationHooks hooks;
    // Records the password instead of storing it, and reports success so that the installation
    // goes on.
    hooks.saveHostPassword = [this](const QString& p) {
      savedPasswords << p;
      return true;
    };
    // Waiting costs no time here; the fake changes a service's state at once.
    hooks.sleepMs = [](int) {};
    // Reads the member when it is called, so a test may set stdinLine after SetUp has run.
    hooks.readStdinLine = [this]() { return stdinLine; };
    GF_SetElevationHooks(hooks);
  }
  void TearDown() override {
    // The hooks capture this fixture and must be gone before it is destroyed.
    GF_SetElevationHooks({});
    GF_SetCommandLineArguments({});
    setPlatformOSForTesting(nullptr);
    GF_ResetStateForTesting();
  }
  // The command line "old" is a marker: if it is still there afterwards, the service was not
  // replaced.
  void installExisting() {
    FakePlatformOS::FakeService existing;
    existing.displayName = "MorvaneRemoteService";
    existing.commandLine = "old";
    existing.state = PlatformServiceState::Running;
    fake.services.insert("MorvaneService", existing);
  }
  // Writes the text with a line end after it, so the reader has to strip that. The permissions are
  // set explicitly at the end, which makes them independent of the umask of the test run.
  QString privateFile(const QString& text, QFile::Permissions permissions) {
    const QString path = dir.path() + "/pw.txt";
    QFile f(path);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8() + "\n");
    f.close();
    f.setPermissions(permissions);
    return path;
  }
  // The value belongs to one program folder and one place on the command line; index is that
  // place, counted from the program name as 0.
  QString control(int index) { return GF_InstallerControlValue(programPath, index); }
  // The parameters are named after their place: second is item 2, after the program and
  // "-INSTALLSERVICE". So control(4) is valid as fourth and control(3) as third.
  void args(const QString& second, const QString& third, const QString& fourth) {
    GF_SetCommandLineArguments({programPath + "MorvaneRemoteIV", "-INSTALLSERVICE", second, third, fourth});
  }

  QTemporaryDir dir;
  ServiceFake fake;
  QString programPath;
  QStringList savedPasswords;
  QString stdinLine;
};

TEST_F(ServiceInstallTest, InstallsAndStartsWithPasswordFromStdin) {
  stdinLine = "s3cret";
  // "-" asks for the password on standard input. The third argument stays empty: a valid value in
  // place 4 is sufficient.
  args("-", "", control(4));
  EXPECT_TRUE(GF_IstallMorvaneService());
  EXPECT_EQ(savedPasswords, QStringList{"s3cret"});
  EXPECT_EQ(fake.serviceCalls, (QStringList{"install:MorvaneService", "start:MorvaneService"}));
  // The path is stored with quotes around it, so a folder name with a blank would remain one item.
  EXPECT_EQ(fake.services.value("MorvaneService").commandLine, "\"" + programPath + "MorvaneRemoteServiceIV\"");
  EXPECT_TRUE(GV_Closing);
  // The file holds the id of the installing process, 4242 from SetUp.
  QFile killBill(GF_State()->GV_ProgramDataPath + "killbill.ini");
  ASSERT_TRUE(killBill.open(QIODevice::ReadOnly));
  EXPECT_EQ(killBill.readAll().trimmed(), QByteArray("4242"));
}

TEST_F(ServiceInstallTest, ReplacesAnExistingServiceWithPasswordFromPrivateFile) {
  installExisting();
  // The blanks around the password test the trimming: "good-pass" is what must be stored. Only the
  // owner may read the file, which is the condition for accepting it.
  const QString file = privateFile("  good-pass  ", QFile::ReadOwner | QFile::WriteOwner);
  args(file, "", control(4));
  EXPECT_TRUE(GF_IstallMorvaneService());
  EXPECT_EQ(savedPasswords, QStringList{"good-pass"});
  // The old service is stopped before it is removed, and removed before the new one takes the same
  // name.
  EXPECT_EQ(fake.serviceCalls, (QStringList{"stop:MorvaneService", "uninstall:MorvaneService",
                                            "install:MorvaneService", "start:MorvaneService"}));
  // The file is gone once read.
  EXPECT_FALSE(QFile::exists(file));
}

// why selects the branch in the test body that spoils the input; name is only the label of the
// test.
struct RefusedCase {
  const char* name;
  const char* why;
};

class ServiceInstallRefusedTest : public ServiceInstallTest, public ::testing::WithParamInterface<RefusedCase> {};

// Nothing is stopped, removed, installed or stored when an input is wrong.
TEST_P(ServiceInstallRefusedTest, LeavesTheInstalledServiceAlone) {
  // An installed, running service is needed here, since an untouched one is what the test has to
  // prove.
  installExisting();
  const std::string why = GetParam().why;
  if (why == "short") {
    // Three characters, with a valid control value, so only the password can be the reason for
    // refusal.
    stdinLine = "abc";
    args("-", "", control(4));
  } else if (why == "badcontrol") {
    stdinLine = "long-enough";
    args("-", "wrong", "also-wrong");
  } else if (why == "swappedcontrol") {
    stdinLine = "long-enough";
    // Both values are genuine but stand in each other's place, which shows that a value counts
    // only where it belongs.
    args("-", control(4), control(3));
  } else if (why == "readablefile") {
    // Differs from an accepted file by one permission, reading by others.
    args(privateFile("long-enough", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther), "", control(4));
  } else if (why == "plainpassword") {
    // The password itself stands where "-" or a file path is expected.
    args("long-enough", "", control(4));
  }
  EXPECT_FALSE(GF_IstallMorvaneService());
  // An empty call list proves that the inputs are checked before the service manager is touched.
  EXPECT_TRUE(fake.serviceCalls.isEmpty()) << fake.serviceCalls.join(",").toStdString();
  EXPECT_TRUE(savedPasswords.isEmpty());
  EXPECT_EQ(fake.services.value("MorvaneService").commandLine, QString("old"));
  EXPECT_FALSE(GV_Closing);
  EXPECT_FALSE(QFile::exists(GF_State()->GV_ProgramDataPath + "killbill.ini"));
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceInstallRefusedTest,
                         ::testing::Values(RefusedCase{"PasswordOfThreeCharacters", "short"},
                                           RefusedCase{"NoValidControlValue", "badcontrol"},
                                           RefusedCase{"ControlValuesInWrongPlaces", "swappedcontrol"},
                                           RefusedCase{"PasswordFileReadableByOthers", "readablefile"},
                                           RefusedCase{"PasswordOnTheCommandLine", "plainpassword"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceInstallTest, ServiceThatDoesNotStartReportsFailure) {
  stdinLine = "s3cret";
  args("-", "", control(4));
  fake.startFails = true;
  EXPECT_FALSE(GF_IstallMorvaneService());
  // The failed start is not followed by an uninstall: the new service stays registered. The
  // program is not told to close either.
  EXPECT_EQ(fake.serviceCalls, (QStringList{"install:MorvaneService", "start:MorvaneService"}));
  EXPECT_FALSE(GV_Closing);
}

TEST_F(ServiceInstallTest, ControlValueDependsOnFolderAndPlace) {
  EXPECT_NE(control(3), control(4));
  EXPECT_NE(GF_InstallerControlValue("/other/", 4), control(4));
  // programPath already ends in a slash, so this passes a doubled one. Both spellings must give
  // the same value, or a path written differently would make a correct value fail.
  EXPECT_EQ(GF_InstallerControlValue(programPath + "/", 4), control(4));
}

// ---- elevation start and hand-over against the fake platform ----

class HandOverTest : public ::testing::Test {
 protected:
  // The process id to kill is given twice, as GV_PidToKill and within the command line, because
  // the helper's list carries it both as its own item and among the parameters.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    fake.root = dir.path() + "/";
    setPlatformOSForTesting(&fake);
    GF_ResetStateForTesting();
    QDir().mkpath(dir.path() + "/programdata/MorvaneRemote");
    GF_UpdateState([&](TGlobalState& s) {
      s.GV_AppFileName = "/opt/morvane/MorvaneRemoteIV";
      s.GV_ProgramPath = "/opt/morvane/";
      s.GV_ExeName = "MorvaneRemoteIV";
      s.GV_ProgramDataPath = dir.path() + "/programdata/MorvaneRemote/";
      s.GV_ProcessId = fake.pid;
      s.GV_SessionId = 1;
      s.GV_PidToKill = "812";
    });
    GF_SetCommandLineArguments({"/opt/morvane/MorvaneRemoteIV", "-TOELEVATE", "-TOKILL=812"});
  }
  void TearDown() override {
    GF_SetCommandLineArguments({});
    setPlatformOSForTesting(nullptr);
    GF_ResetStateForTesting();
  }
  QTemporaryDir dir;
  FakePlatformOS fake;
};

TEST_F(HandOverTest, ElevationStartsTheHelperBesideTheProgram) {
  // Starts at 99 so that the check for 0 proves the call wrote it.
  uint32_t error = 99;
  EXPECT_TRUE(GF_EelevateApplication(error));
  EXPECT_EQ(error, 0u);
  ASSERT_EQ(fake.spawned.size(), 1);
  EXPECT_EQ(fake.spawned.at(0).program, QString("/opt/morvane/MorvaneRemoteSystem32"));
  // QProcess::splitCommand groups by double quotes only. The single-quoted parameters therefore
  // arrive as three items, with the opening quote on the first and the closing quote on the last.
  EXPECT_EQ(fake.spawned.at(0).arguments,
            (QStringList{"+Caller=RPA", "+ProgramName=/opt/morvane/MorvaneRemoteIV", "+Session=1", "+PidToKill=812",
                         "+Parameters:'-SYSNAE", "-TOELEVATE", "-TOKILL=812'"}));
  // The helper must not be bound to the life of the process that starts it.
  EXPECT_FALSE(fake.spawned.at(0).tieToCaller);
}

TEST_F(HandOverTest, ElevationThatCannotStartReportsTheError) {
  // The errno value of the failed start must reach the caller unchanged.
  fake.spawnError = EACCES;
  uint32_t error = 0;
  EXPECT_FALSE(GF_EelevateApplication(error));
  EXPECT_EQ(error, uint32_t(EACCES));
}

// Not root, with polkit there: the helper runs through pkexec, and what the prompt's answer
// was decides the result.
TEST_F(HandOverTest, ElevationGoesThroughPkexecWhenNotRoot) {
  // With this entry the fake finds pkexec; without it the helper is started directly.
  fake.programsOnPath["pkexec"] = "/usr/bin/pkexec";
  // pkexec clears the environment; the session's display and our home go through env.
  const ScopedEnv display("DISPLAY", ":42");
  const ScopedEnv xauthority("XAUTHORITY", "/home/u/.Xauthority");
  const ScopedEnv home("MORVANE_HOME", "/home/u/mv");
  // The exit code of pkexec decides: 0 is success, 126 a dismissed prompt, 127 a missing
  // authorisation with error 5. Any other failure, here 1, is the helper's own and gives 1064.
  const struct {
    const char* name;
    int pkexecExit;
    bool started;
    uint32_t error;
  } cases[] = {
      {"allowed", 0, true, 0},
      {"refused by the user", 126, false, kElevationCancelledError},
      {"not authorised", 127, false, 5},
      {"helper failed", 1, false, 1064},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list grows with each start, so it is emptied to let the count of 1 hold for every case.
    fake.spawned.clear();
    fake.exitCodes["/usr/bin/pkexec"] = c.pkexecExit;
    uint32_t error = 99;
    EXPECT_EQ(GF_EelevateApplication(error), c.started);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(fake.spawned.size(), 1);
    EXPECT_EQ(fake.spawned.at(0).program, QString("/usr/bin/pkexec"));
    // What follows pkexec is a complete command: env, its assignments, the helper's path, then the
    // same arguments as in a direct start.
    EXPECT_EQ(fake.spawned.at(0).arguments,
              (QStringList{"/usr/bin/env", "DISPLAY=:42", "XAUTHORITY=/home/u/.Xauthority", "MORVANE_HOME=/home/u/mv",
                           "/opt/morvane/MorvaneRemoteSystem32", "+Caller=RPA",
                           "+ProgramName=/opt/morvane/MorvaneRemoteIV", "+Session=1", "+PidToKill=812",
                           "+Parameters:'-SYSNAE", "-TOELEVATE", "-TOKILL=812'"}));
  }
}

// Two separate reasons to skip pkexec: root does not need it even when it is there, and an
// ordinary user cannot use it when it is not.
TEST_F(HandOverTest, ElevationAsRootOrWithoutPolkitStartsTheHelperDirectly) {
  const struct {
    const char* name;
    bool root;
    bool pkexecThere;
  } cases[] = {{"root", true, true}, {"no polkit", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.spawned.clear();
    fake.root_ = c.root;
    fake.programsOnPath.clear();
    if (c.pkexecThere) fake.programsOnPath["pkexec"] = "/usr/bin/pkexec";
    uint32_t error = 99;
    EXPECT_TRUE(GF_EelevateApplication(error));
    ASSERT_EQ(fake.spawned.size(), 1);
    EXPECT_EQ(fake.spawned.at(0).program, QString("/opt/morvane/MorvaneRemoteSystem32"));
  }
}

// tookOver and error are what the hook answers; ends is the expected result, true as soon as
// either of them is.
struct HandOverCase {
  const char* name;
  bool asSystem;
  bool tookOver;
  bool error;
  bool ends;
};

class HandOverHookTest : public HandOverTest, public ::testing::WithParamInterface<HandOverCase> {};

// The start-up ends when an instance took over or when the search for one failed; the hook
// is told which kind of process asks.
TEST_P(HandOverHookTest, EndsOnlyWhenTakenOverOrFailed) {
  const HandOverCase& c = GetParam();
  QList<bool> asked;
  TElevationHooks hooks;
  // The hook captures locals of this test by reference, so it is removed again at the end of the
  // body.
  hooks.handOverToInstance = [&](bool asSystem, bool& error) {
    asked << asSystem;
    error = c.error;
    return c.tookOver;
  };
  GF_SetElevationHooks(hooks);
  EXPECT_EQ(GF_HandOverToInstance(c.asSystem), c.ends);
  // Compares the whole list, so a second question to the hook would fail as well as a wrong flag.
  EXPECT_EQ(asked, QList<bool>{c.asSystem});
  // Handing over is separate from elevating: no helper may be started on this path.
  EXPECT_TRUE(fake.spawned.isEmpty());
  GF_SetElevationHooks({});
}

INSTANTIATE_TEST_SUITE_P(Table, HandOverHookTest,
                         ::testing::Values(HandOverCase{"UserNoInstance", false, false, false, false},
                                           HandOverCase{"UserTakenOver", false, true, false, true},
                                           HandOverCase{"UserSearchFailed", false, false, true, true},
                                           HandOverCase{"SystemTakenOver", true, true, false, true},
                                           HandOverCase{"SystemNoInstance", true, false, false, false}),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.name); });

TEST_F(HandOverTest, WithoutTheLinkNothingTakesOver) {
  // With no hook set, the answer is false for both kinds of process, so the start-up carries on
  // instead of ending.
  GF_SetElevationHooks({});
  EXPECT_FALSE(GF_HandOverToInstance(false));
  EXPECT_FALSE(GF_HandOverToInstance(true));
}

}  // namespace
