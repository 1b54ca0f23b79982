// Restart as administrator for an ordinary user, through the real launch code and a stand-in
// pkexec on PATH. The stand-in behaves as pkexec does where it matters: it clears the
// environment before it runs the command, and answers 126 (prompt dismissed) or 127 (not
// authorised, no agent) without running it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <ostream>

#include "foundation/account_helpers.h"
#include "foundation/globals.h"
#include "foundation/restart.h"
#include "platform/os/platform_os_linux.h"
#include "tests/support/scoped_env.h"

// Runs the restart call end to end against shell scripts in a temporary folder, then checks its
// result, its last-error output and the files the scripts left behind. The fixture writes both
// scripts, points the global state at the fake program and installs a platform object; each test
// then sets PATH and so decides whether a pkexec can be found. Control goes from the call to the
// pkexec script, which reads "answer", and on "allow" to the program script, which reads
// "child-exit". State, hooks and platform are process-wide, so TearDown puts them back.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace {

// The real platform, seen from an ordinary user's process.
class OrdinaryUserOS : public LinuxPlatformOS {
 public:
  // Fixed to false so the result does not depend on the account running the tests, which may be
  // root in a container. The rest is inherited, so processes really start.
  bool isRoot() const override { return false; }
};

using testsupport::ScopedEnv;

// The file is closed before anyone runs it: Linux refuses to execute a file that is still open for
// writing. The execute bit is set last, and a failure there is returned as false.
bool writeScript(const QString& path, const QByteArray& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text);
  file.close();
  return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A missing file and an empty one both give an empty list. "a\nb\n" splits into "a", "b" and "",
// and only that one trailing empty item is dropped, so a blank argument still shows up as a line.
QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// A failed ASSERT leaves only this helper; the caller carries on with the failure recorded. The
// text reaches the disk when the QFile is destroyed on return.
void writeText(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

class ElevatedRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path() + '/';
    ASSERT_TRUE(QDir().mkpath(root + "bin"));
    ASSERT_TRUE(QDir().mkpath(root + "empty"));
    // pkexec: records its arguments, then does what "answer" says.
    ASSERT_TRUE(writeScript(root + "bin/pkexec",
                            "#!/bin/sh\n"
                            "d=$(dirname \"$0\")/..\n"
                            "printf '%s\\n' \"$@\" > \"$d/pkexec-args\"\n"
                            "case $(cat \"$d/answer\") in\n"
                            "  allow) exec /usr/bin/env -i \"$@\" ;;\n"
                            "  dismiss) exit 126 ;;\n"
                            "  *) echo 'Error executing command as another user: No authentication agent found.' >&2;"
                            " exit 127 ;;\n"
                            "esac\n"));
    // The program: records what it was started with; ends as "child-exit" says.
    program = root + "MorvaneRemoteIV";
    // The pkexec script starts this one through exec, so the exit status read from "child-exit"
    // becomes pkexec's own status. That is how a failing elevated copy is simulated.
    ASSERT_TRUE(writeScript(program,
                            "#!/bin/sh\n"
                            "d=$(dirname \"$0\")\n"
                            "env > \"$d/child-env\"\n"
                            "printf '%s\\n' \"$@\" > \"$d/child-args\"\n"
                            "exit $(cat \"$d/child-exit\")\n"));
    writeText(root + "child-exit", "0");
    GF_ResetStateForTesting();
    GV_DebugMode = false;
    GF_UpdateState([this](TGlobalState& s) {
      s.GV_AppFileName = program;
      s.GV_ProgramPath = root;
      // This number comes back in the expected arguments as "-TOKILL=812".
      s.GV_ProcessId = 812;
    });
    TRestartHooks hooks;
    // The flag shows whether the code tried to ask for credentials; the tests expect that it did
    // not.
    hooks.logonUser = [this](QString&, QString&, QString&) {
      credentialPromptShown = true;
      return false;
    };
    GF_SetRestartHooks(hooks);
    setPlatformOSForTesting(&os);
  }
  void TearDown() override {
    // The platform pointer refers to the os member, so it is cleared before the fixture is
    // destroyed.
    setPlatformOSForTesting(nullptr);
    GF_SetRestartHooks({});
    GF_ResetStateForTesting();
    GV_DebugMode = false;
  }

  QTemporaryDir dir;
  QString root;
  QString program;
  OrdinaryUserOS os;
  bool credentialPromptShown = false;
  ScopedEnv path{"PATH", QByteArray()};  // set per test below
  // These three settings must reappear as NAME=value arguments in the pkexec call.
  ScopedEnv display{"DISPLAY", ":77"};
  ScopedEnv xauthority{"XAUTHORITY", "/run/user/1000/xauth"};
  ScopedEnv home{"MORVANE_HOME", "/home/alice/.morvane"};
};

// One answer of the prompt and what the caller must get back. childExit matters only when answer
// is "allow", since the program does not run otherwise.
struct PolkitCase {
  const char* name;
  const char* answer;
  const char* childExit;
  bool debug;
  int expected;
  int expectedLastError;
};

TEST_F(ElevatedRestartTest, GoesThroughPolkitAndReportsItsAnswer) {
  qputenv("PATH", QFile::encodeName(root + "bin") + ":/usr/bin:/bin");
  ASSERT_TRUE(WF_IsUACEnabled());
  // Exit 126 must become 4 with last error 1223, and 127 must become 5 with 5. A program that ran
  // but ended with 3 gives 5 with 1064. "noagent" is not a word the script knows; it lands in the
  // catch-all branch.
  const PolkitCase cases[] = {
      {"allowed", "allow", "0", false, 0, 0},
      {"allowed in debug mode", "allow", "0", true, 0, 0},
      {"prompt dismissed", "dismiss", "0", false, 4, 1223},
      {"not authorised or no agent", "noagent", "0", false, 5, 5},
      {"elevated copy failed", "allow", "3", false, 5, 1064},
  };
  for (const PolkitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers of the previous case would satisfy or spoil the file checks below, so each round
    // starts without them.
    QFile::remove(root + "child-args");
    QFile::remove(root + "child-env");
    QFile::remove(root + "pkexec-args");
    writeText(root + "answer", c.answer);
    writeText(root + "child-exit", c.childExit);
    GV_DebugMode = c.debug;
    // Starts at a value no case expects, so a call that leaves it unwritten fails even where 0 is
    // right.
    int lastError = -1;
    EXPECT_EQ(GF_RestartProgramToAdministrativeUser(lastError), c.expected);
    EXPECT_EQ(lastError, c.expectedLastError);
    EXPECT_FALSE(credentialPromptShown);

    QStringList parameters{"-TOELEVATE", "-TOKILL=812"};
    if (c.debug) parameters << "-DEBUGMODE";
    // env must come first, then the assignments, then the program: env takes the first word
    // without "=" as the command to run.
    EXPECT_EQ(readLines(root + "pkexec-args"),
              QStringList({"/usr/bin/env", "DISPLAY=:77", "XAUTHORITY=/run/user/1000/xauth",
                           "MORVANE_HOME=/home/alice/.morvane", program}) +
                  parameters);
    // Wrapped in QByteArray to compare the text; two plain char pointers would compare addresses.
    if (QByteArray(c.answer) != "allow") {
      EXPECT_FALSE(QFile::exists(root + "child-args"));
      continue;
    }
    EXPECT_EQ(readLines(root + "child-args"), parameters);
    // Only what was passed on survives pkexec's cleared environment.
    const QStringList env = readLines(root + "child-env");
    EXPECT_TRUE(env.contains("DISPLAY=:77")) << env.join(' ').toStdString();
    EXPECT_TRUE(env.contains("XAUTHORITY=/run/user/1000/xauth"));
    EXPECT_TRUE(env.contains("MORVANE_HOME=/home/alice/.morvane"));
    // Looks for the exact PATH of this test, so a different PATH set up by the shell would not
    // fail the check.
    EXPECT_FALSE(env.contains(QStringLiteral("PATH=") + qEnvironmentVariable("PATH")));
  }
}

// Without pkexec an ordinary user cannot be elevated at all: no credential prompt that could
// only fail again and again.
TEST_F(ElevatedRestartTest, WithoutPkexecEndsAtOnce) {
  // The only folder on PATH is empty, so an installed pkexec cannot be found either.
  qputenv("PATH", QFile::encodeName(root + "empty"));
  ASSERT_FALSE(WF_IsUACEnabled());
  int lastError = -1;
  EXPECT_EQ(GF_RestartProgramToAdministrativeUser(lastError), 5);
  // The last error is the errno value for a missing file, unlike the refused prompt, which gives
  // 5.
  EXPECT_EQ(lastError, ENOENT);
  EXPECT_FALSE(credentialPromptShown);
  EXPECT_FALSE(QFile::exists(root + "child-args"));
}

}  // namespace
