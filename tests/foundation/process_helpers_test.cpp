/*
 * Checks starting, finding, describing and ending processes in two ways. ProcessHelpersReal runs
 * small system programs and looks at true exit codes, sessions and owners. ProcessHelpersFake puts
 * a FakePlatformOS behind the helpers, so that a test can fill in the process table, version
 * records and session users and then read what was spawned or killed. Much of the second part is
 * about telling the main program from companions that carry the same file name: the version record
 * decides there, not the path.
 */
#include "foundation/process_helpers.h"

#include "platform/os/platform_os.h"
#include "platform/os/platform_os_fake.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <functional>
#include <stdexcept>

namespace {

// ---- against real child processes ----

class ProcessHelpersReal : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs even when an ASSERT has ended the test early, so the long sleep is not left behind.
    for (int pid : started) PlatformOS().killProcess(pid, nullptr);
  }
  QList<int> started;
};

TEST_F(ProcessHelpersReal, ChildStartsIsKnownAsOursAndEndsWhenKilled) {
  int pid = 0;
  ASSERT_EQ(EseguiProcessoEx("\"/bin/sleep\"", pid, 1, "30"), 0);
  ASSERT_GT(pid, 0);
  // Noted before the checks that follow, so that TearDown knows the child if one of them fails.
  started << pid;
  EXPECT_TRUE(PF_IsMyChildProcessRunning(pid));
  EXPECT_TRUE(PF_IsChildAppRunningInSameSession(pid));
  EXPECT_EQ(PF_GetProcessSessionId(pid), PF_GetProcessSessionId(PF_GetAppProcessId()));
  EXPECT_EQ(QFileInfo(PF_GetProcessImagePath(pid)).fileName(), "sleep");
  QString user, domain;
  EXPECT_TRUE(PF_GetProcessUserAndDomain(pid, user, domain));
  EXPECT_EQ(user, PlatformOS().currentUserName());
  ASSERT_TRUE(PlatformOS().killProcess(pid, nullptr));
  int code = 0;
  // A killed child stays in the process table until its parent collects it; without this wait the
  // check below could still find it.
  PlatformOS().waitForChild(pid, 10000, &code);
  EXPECT_FALSE(PF_IsMyChildProcessRunning(pid));
}

TEST_F(ProcessHelpersReal, StartOfMissingProgramGivesErrorCodeAndKeepsPid) {
  // 77 is just a mark that shows whether a failed start writes to pid.
  int pid = 77;
  EXPECT_NE(EseguiProcessoEx("/nonexistent/program", pid, 1, ""), 0);
  EXPECT_EQ(pid, 77);
}

TEST_F(ProcessHelpersReal, RunAndWaitGivesExitCodeOrStillActive) {
  EXPECT_EQ(PF_RunAndWait("/bin/sh -c \"exit 3\"", 1, -1), 3);
  EXPECT_EQ(PF_RunAndWait("/bin/sh -c \"exit 4\"", 1, 5), 4);
  // The program outlasts the given limit, so the still-active code comes back in place of an exit
  // code.
  EXPECT_EQ(PF_RunAndWait("/bin/sleep 30", 1, 2), kStillActiveExitCode);
  EXPECT_NE(PF_RunAndWait("/nonexistent/program", 1, 2), 0);
}

TEST_F(ProcessHelpersReal, ImagePathOfAMissingProcessRaises) {
  // The number lies above the highest process id Linux can give out, so it cannot belong to a
  // running process. This helper throws, where the searches by name answer with 0 or -1.
  EXPECT_THROW(PF_GetProcessImagePath(999999999), std::exception);
}

// ---- against the fake: exact command lines and the instance rules ----

class ProcessHelpersFake : public ::testing::Test {
 protected:
  // The helpers reach the system through this global pointer. The fake is a member of the fixture,
  // so TearDown must take it out before the fixture is destroyed.
  void SetUp() override { setPlatformOSForTesting(&fake); }
  void TearDown() override { setPlatformOSForTesting(nullptr); }

  PlatformExeVersion version(int major, int minor, int release, int build, const QString& original) {
    PlatformExeVersion v;
    v.valid = true;
    v.major = v.productMajor = major;
    v.minor = v.productMinor = minor;
    v.release = v.productRelease = release;
    v.build = v.productBuild = build;
    v.strings.insert("OriginalFileName", original);
    v.strings.insert("FileVersion", QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build));
    return v;
  }

  FakePlatformOS fake;
};

TEST_F(ProcessHelpersFake, StartsRecordExactProgramAndArguments) {
  const struct {
    QString fileName;
    QString parameters;
    QString program;
    QStringList arguments;
  } cases[] = {
      {"/opt/m/viewer", "-pid=12 -id=\"a b\"", "/opt/m/viewer", {"-pid=12", "-id=a b"}},
      {"\"/opt/m r/viewer\"", "-x=1", "/opt/m r/viewer", {"-x=1"}},  // already quoted: not quoted again
      {"/opt/m/viewer", "", "/opt/m/viewer", {}},
  };
  // Each row goes through both ways of starting, which must give the same program and arguments.
  // Quotes group and are then dropped: -id="a b" arrives as the single argument -id=a b, and the
  // quoted path loses its quotes.
  for (const auto& c : cases) {
    fake.spawned.clear();
    const int pid = PF_RunInteractive(c.fileName, c.parameters);
    EXPECT_GT(pid, 0);
    ASSERT_EQ(fake.spawned.size(), 1);
    EXPECT_EQ(fake.spawned[0].program, c.program);
    EXPECT_EQ(fake.spawned[0].arguments, c.arguments);
    EXPECT_TRUE(fake.spawned[0].tieToCaller) << "ends with the main program";
    EXPECT_EQ(fake.spawned[0].sessionId, fake.session);
    // The working directory is the program's own folder, for the second row "/opt/m r".
    EXPECT_EQ(fake.spawned[0].workingDirectory, QFileInfo(c.program).absolutePath());

    fake.spawned.clear();
    int childPid = 0;
    EXPECT_EQ(EseguiProcessoEx(c.fileName, childPid, 1, c.parameters), 0);
    ASSERT_EQ(fake.spawned.size(), 1);
    EXPECT_EQ(fake.spawned[0].program, c.program);
    EXPECT_EQ(fake.spawned[0].arguments, c.arguments);
    EXPECT_TRUE(fake.spawned[0].tieToCaller);
  }
}

TEST_F(ProcessHelpersFake, RunInteractiveNeedsAUserInTheSession) {
  // With nobody in the session, and then with a user other than the caller, the result is 0 and
  // nothing is started.
  fake.sessionUsers.clear();
  EXPECT_EQ(PF_RunInteractive("/opt/m/viewer", ""), 0);
  fake.sessionUsers.insert(fake.session, "bob");  // someone else's session
  EXPECT_EQ(PF_RunInteractive("/opt/m/viewer", ""), 0);
  EXPECT_TRUE(fake.spawned.isEmpty());
}

TEST_F(ProcessHelpersFake, RunInteractiveAsRootStartsAsTheSessionUser) {
  fake.root_ = true;
  fake.user = "root";
  fake.uid = 0;
  fake.sessionUsers.insert(fake.session, "alice");
  EXPECT_GT(PF_RunInteractive("/opt/m/viewer", "-a=1"), 0);
  ASSERT_EQ(fake.spawned.size(), 1);
  // Root must not start the program under its own account; it names the session's user, here
  // alice, for the switch.
  EXPECT_EQ(fake.spawned[0].runAsUser, "alice");
  fake.spawned.clear();
  fake.user = "alice";
  fake.root_ = false;
  EXPECT_GT(PF_RunInteractive("/opt/m/viewer", "-a=1"), 0);
  ASSERT_EQ(fake.spawned.size(), 1);
  EXPECT_EQ(fake.spawned[0].runAsUser, "") << "our own session: no switch";
}

TEST_F(ProcessHelpersFake, RunProcessAsAnotherUserIsRefused) {
  int error = 0;
  EXPECT_FALSE(PF_RunProcessAsUser("/opt/m/x", "", "", "bob", "", "secret", error));
  // The refusal must come with an error number and before anything is started. The caller's own
  // name is accepted with an empty password.
  EXPECT_NE(error, 0);
  EXPECT_TRUE(fake.spawned.isEmpty());
  EXPECT_TRUE(PF_RunProcessAsUser("/opt/m/x", "-a", "/tmp", fake.user, "", "", error));
  ASSERT_EQ(fake.spawned.size(), 1);
  EXPECT_EQ(fake.spawned[0].workingDirectory, "/tmp");
}

TEST_F(ProcessHelpersFake, VersionNumbersFromTheRecord) {
  fake.versions.insert("/p/main", version(4, 7, 2, 8, "MorvaneRemoteIV.exe"));
  fake.versions.insert("/p/companion", version(1, 0, 0, 3, "qxviewer.exe"));
  EXPECT_EQ(PF_GetFileVersionText("/p/main"), "4.7.2");
  EXPECT_EQ(PF_GetFileBuildText("/p/main"), "8");
  // The parts sit side by side in one number: 4 * 10000000 + 7 * 100000 + 2 * 1000 + 8 = 40702008.
  // The version text above leaves the build out, which has its own function.
  EXPECT_EQ(PF_GetExeVersionNumber("/p/main"), 40702008);
  const CT_ProgramVersionInfo info = PF_GetProgramVersionInfo("/p/main");
  EXPECT_EQ(info.Major, 4);
  EXPECT_EQ(info.Build, 8);
  EXPECT_GE(PF_GetExeVersionInt("/p/main"), 400);
  // 400 is the line between the two kinds: the main program's 4.x lies at or above it, a
  // companion's 1.0 below.
  EXPECT_LT(PF_GetExeVersionInt("/p/companion"), 400);
  // A file without a record gives 0 or an empty text, so it falls below 400 too.
  EXPECT_EQ(PF_GetExeVersionInt("/p/unknown"), 0);
  EXPECT_EQ(PF_GetExeVersionNumber("/p/unknown"), 0);
  EXPECT_EQ(PF_GetFileVersionText("/p/unknown"), "");
  CT_ExeDetails details;
  PF_GetExeDetails(details, "/p/companion");
  EXPECT_EQ(details.OriginalFileName, "qxviewer.exe");
  EXPECT_EQ(details.FileVersion, "1.0.0.3");
  EXPECT_EQ(details.FileVersionInt, PF_GetExeVersionInt("/p/companion"));
}

TEST_F(ProcessHelpersFake, OwnVersionWithoutRecordIsTheCompiledOne) {
  // An empty path stands for the running program; no record was added for it, yet the answer must
  // still count as version 4.
  EXPECT_GE(PF_GetExeVersionInt(""), 400);
  EXPECT_FALSE(PF_GetFileVersionText("").isEmpty());
}

TEST_F(ProcessHelpersFake, InstanceInThisSessionIgnoresCompanionsAndOtherSessions) {
  const QString mainExe = fake.exePath;
  fake.versions.insert(mainExe, version(4, 6, 0, 1, "MorvaneRemoteIV.exe"));
  // A companion written under the main program's file name, in this session.
  fake.addProcess(100, "/home/alice/.local/share/MorvaneRemote/MorvaneRemoteViewer/MorvaneRemoteIV", 1, 1000);
  fake.versions.insert("/home/alice/.local/share/MorvaneRemote/MorvaneRemoteViewer/MorvaneRemoteIV",
                       version(1, 0, 0, 3, "mrdeskopviewer.exe"));
  // The main program in another session.
  fake.addProcess(101, mainExe, 2, 1001);
  // Two processes carry the name, but 100 has a companion's record and 101 runs in session 2, so
  // neither counts.
  EXPECT_EQ(PF_ProcessIsIncurrentSessionUser("MorvaneRemoteIV.exe"), -1);
  // The main program in this session.
  fake.addProcess(102, mainExe, 1, 1000);
  EXPECT_EQ(PF_ProcessIsIncurrentSessionUser("MorvaneRemoteIV.exe"), 102);
  // The name may be given in lower case and without ".exe".
  EXPECT_EQ(PF_ProcessIsIncurrentSessionUser("morvaneremoteiv"), 102);
}

// What looks like our program for a moment, or belongs to another installation on the same
// machine, cannot take over: both searches pass it over and find the real one listed after it.
TEST_F(ProcessHelpersFake, SearchesForOurProgramsPassOverWhatCannotAnswer) {
  const QString mainExe = fake.exePath;
  // The pipe bridge is written under the main program's file name as well.
  const QString bridgeExe = "/home/alice/.local/share/MorvaneRemote/MorvaneRemoteBridge/MorvaneRemoteIV";
  fake.versions.insert(mainExe, version(4, 6, 0, 1, "MorvaneRemoteIV.exe"));
  // The bridge has the same file name and version as the main program; its original name tells
  // them apart.
  fake.versions.insert(bridgeExe, version(4, 6, 0, 1, "mrfgpb.exe"));
  const struct {
    const char* name;
    std::function<void(PlatformProcessInfo&)> make;
  } cases[] = {
      {"a forked copy on its way to start another program", [](PlatformProcessInfo& p) { p.forkedCopy = true; }},
      {"another installation", [](PlatformProcessInfo& p) { p.homeRoot = "/srv/second/"; }},
      {"the machine's installation seen from a moved one", [](PlatformProcessInfo& p) { p.homeRoot.clear(); }},
      {"ended, not yet reaped", [](PlatformProcessInfo& p) { p.zombie = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // addProcess returns the table entry, so make can spoil it in place. The unsuitable pair is
    // searched alone first, which must give -1, and then again with a proper pair beside it.
    c.make(fake.addProcess(100, mainExe, fake.session, fake.uid));
    c.make(fake.addProcess(101, bridgeExe, fake.session, fake.uid));
    EXPECT_EQ(PF_ProcessIsIncurrentSessionUser("MorvaneRemoteIV"), -1);
    EXPECT_EQ(PF_ProcessIsIncurrentSessionUserByOriginalFileName("mrfgpb"), -1);
    fake.addProcess(900, mainExe, fake.session, fake.uid);
    fake.addProcess(901, bridgeExe, fake.session, fake.uid);
    EXPECT_EQ(PF_ProcessIsIncurrentSessionUser("MorvaneRemoteIV"), 900);
    EXPECT_EQ(PF_ProcessIsIncurrentSessionUserByOriginalFileName("mrfgpb"), 901);
    // Clears this row's processes; a leftover 900 or 901 would be found in the next row, where -1
    // is expected.
    for (const qint64 pid : {100, 101, 900, 901}) fake.processTable.remove(pid);
  }
}

// One process ends right after the search has first looked at it.
class ProcessEndingDuringTheSearch : public FakePlatformOS {
 public:
  qint64 ending = 0;
  bool processInfo(qint64 processId, PlatformProcessInfo* info) const override {
    if (processId == ending) {
      // The first look succeeds, so the search has already met the process; later looks fail as
      // they would for one that has ended. processInfo is const, which is why the flag is mutable.
      if (lookedAt_) return false;
      lookedAt_ = true;
    }
    return FakePlatformOS::processInfo(processId, info);
  }

 private:
  mutable bool lookedAt_ = false;
};

// A process that ends while the list is walked is simply no instance; the search goes on
// instead of failing, which would end this start.
TEST_F(ProcessHelpersFake, InstanceThatEndsDuringTheSearchIsPassedOver) {
  ProcessEndingDuringTheSearch os;
  setPlatformOSForTesting(&os);
  os.versions.insert(os.exePath, version(4, 6, 0, 1, "MorvaneRemoteIV.exe"));
  os.addProcess(100, os.exePath, os.session, os.uid);  // looked at first
  os.addProcess(900, os.exePath, os.session, os.uid);
  os.ending = 100;
  EXPECT_EQ(PF_ProcessIsIncurrentSessionUser("MorvaneRemoteIV"), 900);
}

TEST_F(ProcessHelpersFake, OtherMainProgramsAreListedWithTheirSessions) {
  const QString mainExe = fake.exePath;
  fake.versions.insert(mainExe, version(4, 6, 0, 1, "MorvaneRemoteIV.exe"));
  fake.versions.insert("/x/renamed", version(4, 6, 0, 1, "morvaneremoteiv.exe"));
  fake.versions.insert("/x/viewer", version(1, 0, 0, 1, "mrdeskopviewer.exe"));
  fake.addProcess(200, "/x/renamed", 3, 1002);
  fake.addProcess(201, "/x/viewer", 1, 1000);
  QStringList pids, sessions;
  // The caller's own id is passed to be left out. Process 200 is found by its original name,
  // without regard to case, although its file is called "renamed" and it runs in another session.
  EXPECT_TRUE(PF_CheckAltreIstanzeExeByOriginalFileName(int(fake.pid), pids, sessions));
  EXPECT_EQ(pids, QStringList({"200"}));
  // The two lists run in parallel: the session at a position belongs to the process id at the same
  // position.
  EXPECT_EQ(sessions, QStringList({"3"}));
}

TEST_F(ProcessHelpersFake, KillByNameSparesCompanionsWhenOnlyVersion4) {
  const QString mainExe = "/opt/m/MorvaneRemoteSystem";
  fake.versions.insert(mainExe, version(4, 6, 0, 1, "MorvaneRemoteSystem.exe"));
  fake.versions.insert("/u/MorvaneRemoteSystem", version(1, 0, 0, 1, "companion.exe"));
  fake.versions.insert("/opt/m/MorvaneRemoteSystem_bk", version(4, 5, 0, 1, "MorvaneRemoteSystem.exe"));
  fake.addProcess(300, mainExe, 1, 1000);
  fake.addProcess(301, "/u/MorvaneRemoteSystem", 1, 1000);
  fake.addProcess(302, "/opt/m/MorvaneRemoteSystem_bk", 1, 1000);
  fake.addProcess(303, mainExe, 1, 1000);
  EXPECT_TRUE(PF_KillProcessesByExeName(303, "MorvaneRemoteSystem.exe", true));
  // 303 is spared as the id passed in and 301 because its version is 1.0. 302 is taken although
  // its file name ends in _bk, a name that PF_ExeNameMatches does not match.
  EXPECT_EQ(fake.killed, QList<qint64>({300, 302}));
  fake.killed.clear();
  EXPECT_TRUE(PF_KillProcessesByExeName(0, "MorvaneRemoteSystem.exe", false));
  // Without the version condition the companion goes too, and 0 spares no process. 300 and 302
  // were ended by the first call and do not come up again.
  EXPECT_EQ(fake.killed, QList<qint64>({301, 303}));
  EXPECT_FALSE(PF_KillProcessesByExeName(0, "Nothing.exe", false));
}

TEST_F(ProcessHelpersFake, ExistsAndIdByName) {
  fake.addProcess(400, "/usr/bin/Xorg", 1, 0);
  fake.addProcess(401, "/usr/bin/Xorg", 2, 0);
  EXPECT_TRUE(PF_processExists("xorg", 2));
  EXPECT_FALSE(PF_processExists("xorg", 5));
  // Two processes fit, and the first one listed is returned. No match gives 0 here, not the -1 of
  // the instance searches.
  EXPECT_EQ(PF_GetProcessIdByExeName("/usr/bin/Xorg"), 400);
  EXPECT_EQ(PF_GetProcessIdByExeName("nothing"), 0);
}

TEST(ProcessHelpers, ExeNamesMatchByNamePartOrWholePathWithoutCase) {
  const struct {
    const char* exe;
    const char* name;
    bool match;
  } cases[] = {
      {"/opt/m/MorvaneRemoteIV", "MorvaneRemoteIV", true},
      {"/opt/m/MorvaneRemoteIV", "morvaneremoteiv.EXE", true},
      {"/opt/m/MorvaneRemoteIV", "/opt/m/MorvaneRemoteIV", true},
      {"/opt/m/MorvaneRemoteIV", "MorvaneRemote", false},
      {"/opt/m/MorvaneRemoteIV_bk", "MorvaneRemoteIV", false},
      {"", "x", false},
  };
  // The name must match whole: "MorvaneRemote" is only the beginning of the file name, and _bk
  // makes it a different one. The ".EXE" ending is ignored.
  for (const auto& c : cases) EXPECT_EQ(PF_ExeNameMatches(c.exe, c.name), c.match) << c.exe << " " << c.name;
}

}  // namespace
