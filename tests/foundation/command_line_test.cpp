// The command line read into the start-up state: whole-argument switches, "-" and "@" values.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <ostream>

#include "foundation/command_line.h"
#include "foundation/globals.h"

// Lets a failed comparison show the text itself. GoogleTest finds PrintTo through the namespace of
// the argument's type, and QString is in the global one, so this must stay outside the unnamed
// namespace below.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// One row of the table: the arguments and the whole state expected from them. A field that a row
// leaves alone keeps its "not given" value and is compared too, so each row also checks that no
// other switch was picked up.
struct SwitchCase {
  const char* name;
  QStringList arguments{};
  // Expected state.
  bool service = false;
  bool debugMode = false;
  bool toElevate = false;
  QString pidToKill{};
  bool installService = false;
  bool netNoAutoElev = false;
  bool sysNoAutoElev = false;
  int debugViewerPid = 0;
  QString description{};
  QString organization{};
};

// The switches end up in global state, so it is reset on both sides of each case. GV_DebugMode is
// reset by a separate assignment beside the state object.
class CommandLineTest : public ::testing::TestWithParam<SwitchCase> {
 protected:
  void SetUp() override {
    GF_ResetStateForTesting();
    GV_DebugMode = false;
  }
  void TearDown() override {
    GF_ResetStateForTesting();
    GV_DebugMode = false;
    GF_SetCommandLineArguments({});
  }
};

const QString kProgram = QStringLiteral("/opt/morvane/MorvaneRemoteIV");

std::vector<SwitchCase> switchCases() {
  std::vector<SwitchCase> cases;
  auto add = [&](SwitchCase c) { cases.push_back(std::move(c)); };
  {
    SwitchCase c{"LowerCaseServiceSwitch", {kProgram, "-service"}};
    c.service = true;
    add(c);
  }
  {
    // A switch inside the program path is no switch.
    SwitchCase c{"SwitchInsideProgramPath", {"/opt/x-SERVICE-DEBUGMODE/MorvaneRemoteIV"}};
    add(c);
  }
  {
    // Nor inside a longer word.
    SwitchCase c{"SwitchInsideLongerWord", {kProgram, "-SERVICEX", "-XDEBUGMODE"}};
    add(c);
  }
  {
    // Nor inside an installer description.
    SwitchCase c{"SwitchInsideDescription", {kProgram, "-INSTALLSERVICE", "@DES=Front-Service desk"}};
    c.installService = true;
    c.description = "Front-Service desk";
    add(c);
  }
  {
    // No expected field is set: the process ID is taken over only when -TOELEVATE is given as
    // well, as in the next case.
    SwitchCase c{"ToKillWithoutToElevateIsIgnored", {kProgram, "-TOKILL=1234"}};
    add(c);
  }
  {
    SwitchCase c{"ToKillWithToElevate", {kProgram, "-TOELEVATE", "-TOKILL=1234"}};
    c.toElevate = true;
    c.pidToKill = "1234";
    add(c);
  }
  {
    // Switch names match in either case here. The quotes go first and then the blanks inside them,
    // so " 1234 " becomes 1234.
    SwitchCase c{"ToKillQuotedAndBlanks", {kProgram, "-toelevate", "-tokill=\" 1234 \""}};
    c.toElevate = true;
    c.pidToKill = "1234";
    add(c);
  }
  {
    // Text that is not a number leaves the process ID at 0.
    SwitchCase c{"DebugViewerNotANumber", {kProgram, "-DEBUGVIEWER=abc"}};
    add(c);
  }
  {
    // Its name is compared exactly.
    SwitchCase c{"DebugViewerLowerCase", {kProgram, "-debugviewer=5"}};
    add(c);
  }
  {
    SwitchCase c{"DebugViewerPid", {kProgram, "-DEBUGVIEWER=5"}};
    c.debugViewerPid = 5;
    add(c);
  }
  {
    // Unquoted words of a description run up to the next switch.
    SwitchCase c{"DescriptionAndOrganizationUnquoted", {kProgram, "@DES=Reception", "PC", "@ORG=Tarnwell"}};
    c.description = "Reception PC";
    c.organization = "Tarnwell";
    add(c);
  }
  {
    // Here the blank is inside a single argument. The switch that follows ends the description and
    // still counts as a switch itself.
    SwitchCase c{"DescriptionQuotedThenSwitch", {kProgram, "@des=Reception PC", "-DEBUGMODE", "@org=Tarnwell"}};
    c.description = "Reception PC";
    c.organization = "Tarnwell";
    c.debugMode = true;
    add(c);
  }
  {
    // The value ends at the next value separator.
    SwitchCase c{"DescriptionCutAtEquals", {kProgram, "@DES=a=b"}};
    c.description = "a";
    add(c);
  }
  {
    // A program path that starts with two backslashes, or two slashes as in the next case, counts
    // as a network share and sets the flag without any switch.
    SwitchCase c{"NetworkSharePath", {"\\\\server\\share\\MorvaneRemoteIV.exe"}};
    c.netNoAutoElev = true;
    add(c);
  }
  {
    SwitchCase c{"NetworkSharePathSlashes", {"//server/share/MorvaneRemoteIV"}};
    c.netNoAutoElev = true;
    add(c);
  }
  {
    // From a local path the same flag needs its switch.
    SwitchCase c{"NetNaeSwitchAndSysNae", {kProgram, "-NETNAE", "-SYSNAE"}};
    c.netNoAutoElev = true;
    c.sysNoAutoElev = true;
    add(c);
  }
  {
    // A path given as a value (or a path after a switch) contains switch texts.
    SwitchCase c{"PathArgumentWithSwitchText", {kProgram, "/home/u/-SERVICE/file", "-DEBUGMODE"}};
    c.debugMode = true;
    add(c);
  }
  return cases;
}

// The arguments must be stored before the switches are read, since the reader takes no parameters
// and leaves its results in the global state. The program name is expected exactly as given,
// without any clean-up of the path.
TEST_P(CommandLineTest, ReadsSwitches) {
  const SwitchCase& c = GetParam();
  GF_SetCommandLineArguments(c.arguments);
  GF_ReadCommandLineSwitches();
  const auto s = GF_State();
  EXPECT_EQ(s->GV_AppFileName, c.arguments.value(0));
  EXPECT_EQ(s->GV_StartedByService, c.service);
  EXPECT_EQ(bool(GV_DebugMode), c.debugMode);
  EXPECT_EQ(s->GV_ToElevate, c.toElevate);
  EXPECT_EQ(s->GV_PidToKill, c.pidToKill);
  EXPECT_EQ(s->GV_InstallService, c.installService);
  EXPECT_EQ(s->GV_NetNoAutoElev, c.netNoAutoElev);
  EXPECT_EQ(s->GV_SysNoAutoElev, c.sysNoAutoElev);
  EXPECT_EQ(s->GV_DebugViewerPid, c.debugViewerPid);
  EXPECT_EQ(s->GV_CmdLineDescription, c.description);
  EXPECT_EQ(s->GV_CmdLineOrganization, c.organization);
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(switchCases()),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// The list changes between two calls with no reset, so a remembered first answer would fail here.
// This test has no fixture and therefore empties the argument list itself.
TEST(CommandLine, ServiceSwitchIsReadAfreshAtEachCall) {
  GF_SetCommandLineArguments({kProgram});
  EXPECT_FALSE(GF_IsServiceSwitchPresent());
  GF_SetCommandLineArguments({kProgram, "-SERVICE"});
  EXPECT_TRUE(GF_IsServiceSwitchPresent());
  GF_SetCommandLineArguments({});
}

TEST(CommandLine, ValueReaderReturnsDefaultWhenMissing) {
  GF_SetCommandLineArguments({kProgram, "-OTHER=1"});
  // Another switch is present, so the default comes from the missing name and not from an empty
  // command line.
  EXPECT_EQ(GF_GetCmdLineValue("TOKILL", "none", true, '-', '=', '"'), QString("none"));
  // A name without value gives an empty value.
  GF_SetCommandLineArguments({kProgram, "-TOKILL"});
  // The default "none" must not appear here: it stands for a missing name, not for a missing
  // value.
  EXPECT_EQ(GF_GetCmdLineValue("TOKILL", "none", true, '-', '=', '"'), QString());
  GF_SetCommandLineArguments({});
}

}  // namespace
