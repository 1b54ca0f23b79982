// Restart and restart under an administrator's account, with the outside world faked.

#include <gtest/gtest.h>

#include <ostream>

#include "foundation/globals.h"
#include "foundation/restart.h"
#include "foundation/startup_helpers.h"
#include "platform/os/platform_os_fake.h"

// Lets failed comparisons print readable text. The overloads stand outside the unnamed namespace
// because GoogleTest finds them through the namespace of the argument type, which for Qt types is
// the global one.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace {

// Replaces the platform and the hooks with ones that append a line to events, so one comparison
// checks which actions ran, with what arguments and in what order. The flags below choose how each
// faked step turns out.
class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As root the credential prompt is used, whoever runs the tests.
    fake.root_ = true;
    setPlatformOSForTesting(&fake);
    GF_ResetStateForTesting();
    GV_DebugMode = false;
    GF_UpdateState([](TGlobalState& s) {
      s.GV_AppFileName = "/opt/morvane/MorvaneRemoteIV";
      s.GV_ProgramPath = "/opt/morvane/";
      s.GV_ProcessId = 812;
    });
    TStartupHelperHooks helperHooks;
    helperHooks.closePipeApp = [this]() {
      events << "closebridge";
      return true;
    };
    // The hooks capture this fixture, so TearDown has to clear them before it is destroyed.
    GF_SetStartupHelperHooks(helperHooks);
    hooks.startDetached = [this](const QString& program, const QStringList& arguments, const QString& folder) {
      events << "start " + program + " " + arguments.join(' ') + " in " + folder;
      return startSucceeds;
    };
    // Returns instead of ending the process, so the test goes on to inspect events after the
    // restart code has asked to exit.
    hooks.exitProcess = [this](int code) { events << "exit " + QString::number(code); };
    hooks.sleepMs = [](int) {};
    // Returning false stands for a cancelled prompt, and user, password and domain are then left
    // as they came in.
    hooks.logonUser = [this](QString& user, QString& password, QString& domain) {
      if (!promptGivesCredentials) return false;
      user = "admin";
      password = "pw";
      domain = "CORP";
      return true;
    };
    hooks.isUserAdmin = [this](const QString&, const QString&) { return adminCheck; };
    hooks.runAsUser = [this](const QString& program, const QString& parameters, const QString& folder,
                             const QString& user, const QString& domain, const QString&, int& lastError) {
      // The password parameter is unnamed and stays out of the recorded line.
      events << "runas " + program + " " + parameters + " in " + folder + " as " + domain + "\\" + user;
      // The error is set only on failure. The CannotStart row expects the same 1326 back, which
      // shows that it is passed on unchanged.
      if (!runSucceeds) lastError = 1326;
      return runSucceeds;
    };
    GF_SetRestartHooks(hooks);
  }
  void TearDown() override {
    GF_SetRestartHooks({});
    GF_SetStartupHelperHooks({});
    GV_PID_PipeBridge = 0;
    GF_ResetStateForTesting();
    GV_DebugMode = false;
    setPlatformOSForTesting(nullptr);
  }
  FakePlatformOS fake;
  TRestartHooks hooks;
  QStringList events;
  bool startSucceeds = true;
  bool promptGivesCredentials = true;
  int adminCheck = 0;
  bool runSucceeds = true;
};

TEST_F(RestartTest, ClosesTheBridgeStartsWithRebootAndEnds) {
  GV_PID_PipeBridge = 99;
  GF_RestartProgram();
  // GV_ProgramPath ends in a slash, but the folder given to the new instance does not. The
  // administrator's start below receives it with the slash.
  EXPECT_EQ(events, (QStringList{"closebridge", "start /opt/morvane/MorvaneRemoteIV -REBOOT in /opt/morvane", "exit 0"}));
}

TEST_F(RestartTest, NoBridgeNothingToClose) {
  GV_PID_PipeBridge = 0;
  startSucceeds = false;  // the old instance ends all the same
  GF_RestartProgram();
  EXPECT_EQ(events, (QStringList{"start /opt/morvane/MorvaneRemoteIV -REBOOT in /opt/morvane", "exit 0"}));
}

struct AdminCase {
  const char* name;
  bool prompt;
  int adminCheck;
  bool runs;
  bool debug;
  int expected;
  int expectedLastError;
  QStringList expectedEvents;
};

class AdminRestartTest : public RestartTest, public ::testing::WithParamInterface<AdminCase> {};

TEST_P(AdminRestartTest, ReturnsOutcome) {
  const AdminCase& c = GetParam();
  promptGivesCredentials = c.prompt;
  adminCheck = c.adminCheck;
  runSucceeds = c.runs;
  GV_DebugMode = c.debug;
  // Starts at a value no row expects, so the rows that want 0 also prove that the function sets
  // it.
  int lastError = -1;
  EXPECT_EQ(GF_RestartProgramToAdministrativeUser(lastError), c.expected);
  EXPECT_EQ(lastError, c.expectedLastError);
  EXPECT_EQ(events, c.expectedEvents);
}

// The number after -TOKILL= is the process id that SetUp put into the state, so it must change
// together with it.
const QString kRunAs = "runas /opt/morvane/MorvaneRemoteIV -TOELEVATE -TOKILL=812";

// Results are 0 for started, 1 for not an administrator, 2 for a failed logon, 4 for a cancelled
// prompt and 5 for a start that failed. With 1, 2 and 4 nothing may be started, so their event
// lists are empty.
INSTANTIATE_TEST_SUITE_P(
    Table, AdminRestartTest,
    ::testing::Values(AdminCase{"Cancelled", false, 0, true, false, 4, 0, {}},
                      AdminCase{"NotAnAdministrator", true, 1, true, false, 1, 0, {}},
                      AdminCase{"LogonFailed", true, 2, true, false, 2, 0, {}},
                      AdminCase{"Started", true, 0, true, false, 0, 0,
                                {kRunAs + " in /opt/morvane/ as CORP\\admin"}},
                      AdminCase{"StartedInDebugMode", true, 0, true, true, 0, 0,
                                {kRunAs + " -DEBUGMODE in /opt/morvane/ as CORP\\admin"}},
                      AdminCase{"CannotStart", true, 0, false, false, 5, 1326,
                                {kRunAs + " in /opt/morvane/ as CORP\\admin"}}),
    [](const ::testing::TestParamInfo<AdminCase>& info) { return std::string(info.param.name); });

}  // namespace
