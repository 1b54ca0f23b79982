/*
 * Checks user identity, session folders, administrator and elevation queries, folder rights and
 * program starts against a fake operating system. The fixture installs its fake as the global
 * platform before each test and takes it out afterwards. Tests fill the fake's fields with
 * processes, sessions, passwords or programs, call the function under test, and then compare its
 * result or what the fake recorded, such as spawned programs and restricted folders. The SID text
 * and logon error tests work on their arguments alone and use no fixture.
 */
#include "foundation/account_helpers.h"
#include "foundation/process_user.h"

#include "platform/os/platform_os.h"
#include "platform/os/platform_os_fake.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcessUser, SidTextFromAuthorityAndSubAuthorities) {
  const uint8_t nt[6] = {0, 0, 0, 0, 0, 5};
  const uint8_t world[6] = {0, 0, 0, 0, 0, 1};
  // The six authority bytes run from most to least significant, so 0, 0, 0, 0, 0, 5 prints as
  // plain 5. With the upper bytes in use, the text is all twelve hex digits instead, here
  // 010203040506.
  const uint8_t big[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  EXPECT_EQ(PU_FormatSid(nt, {18}), "[S-1-5-18]");
  EXPECT_EQ(PU_FormatSid(nt, {32, 544}), "[S-1-5-32-544]");
  EXPECT_EQ(PU_FormatSid(world, {0}), "[S-1-1-0]");
  EXPECT_EQ(PU_FormatSid(big, {7}), "[S-1-010203040506-7]");
}

class ProcessUserFake : public ::testing::Test {
 protected:
  void SetUp() override { setPlatformOSForTesting(&fake); }
  // The platform was handed a pointer to a member of this fixture, so it has to be cleared before
  // the fixture is destroyed, or later calls would reach a dead object.
  void TearDown() override { setPlatformOSForTesting(nullptr); }
  FakePlatformOS fake;
};

TEST_F(ProcessUserFake, ProcessSidOfRootIsTheSystemAccount) {
  fake.addProcess(10, "/sbin/init", 0, 0);
  fake.addProcess(11, "/usr/bin/x", 1, 1000);
  // The last addProcess argument is the user id: 0 gives the SID of the system account, while 1000
  // becomes the last part of S-1-22-1-1000. A process id that is not in the table gives an empty
  // text.
  EXPECT_EQ(PU_GetProcessUserSid(10), "[S-1-5-18]");
  EXPECT_EQ(PU_GetProcessUserSid(11), "[S-1-22-1-1000]");
  EXPECT_EQ(PU_GetProcessUserSid(12345), "");
}

TEST_F(ProcessUserFake, SessionFolders) {
  fake.sessionUsers = {{1, "alice"}, {2, "bob"}};
  // Ids of 0 and below are refused with -1. The positive id 5, which has no user, gets
  // kNoTokenError, so callers can tell a bad id from an empty session.
  const struct {
    int id;
    int result;
    const char* user;
  } cases[] = {{0, -1, ""}, {-3, -1, ""}, {5, kNoTokenError, ""}, {1, 0, "alice"}, {2, 0, "bob"}};
  for (const auto& c : cases) {
    TSessionInfo info;
    info.ID = c.id;
    EXPECT_EQ(info.PU_GetSessionUserFoldersPath(), c.result) << c.id;
    EXPECT_EQ(info.user, QString(c.user)) << c.id;
    if (c.result != 0) {
      EXPECT_TRUE(info.LocalAppData_Path.isEmpty());
      continue;
    }
    EXPECT_EQ(info.Temp_Path, info.LocalAppData_Path + "Temp/");
    EXPECT_TRUE(info.LocalAppData_Path.endsWith('/'));
    EXPECT_TRUE(info.Profile_Path.endsWith('/'));
    EXPECT_TRUE(info.RoamingAppData_Path.endsWith('/'));
    // Unlike the other folders, the desktop path has no closing slash, so one must be added before
    // a file name is appended.
    EXPECT_FALSE(info.Desktop_Path.endsWith('/'));
    EXPECT_TRUE(info.Desktop_Path.contains(c.user));
  }
}

TEST_F(ProcessUserFake, AdministratorOnlyWhenTheAnswerIsKnown) {
  // In the last row the user is an administrator but the lookup fails; the result must be false,
  // because an unknown answer may not count as administrator rights.
  const struct {
    bool admin;
    bool lookupFails;
    bool expected;
  } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const auto& c : cases) {
    fake.admins[fake.user] = c.admin;
    fake.adminLookupFails = c.lookupFails;
    EXPECT_EQ(WF_IsCurrentUserInAdminGroup(), c.expected) << c.admin << c.lookupFails;
  }
}

// polkit stands for user account control: only an ordinary user with pkexec can be elevated.
TEST_F(ProcessUserFake, ElevationPromptNeedsPkexecAndAUserOtherThanRoot) {
  const struct {
    bool root;
    bool pkexecThere;
    bool expected;
  } cases[] = {{false, true, true}, {false, false, false}, {true, true, false}};
  for (const auto& c : cases) {
    fake.root_ = c.root;
    // The rows share one fake, so the entry from the first row has to go, or the second row would
    // still find pkexec.
    fake.programsOnPath.clear();
    if (c.pkexecThere) fake.programsOnPath["pkexec"] = "/usr/bin/pkexec";
    EXPECT_EQ(WF_IsUACEnabled(), c.expected) << c.root << c.pkexecThere;
  }
}

TEST_F(ProcessUserFake, ElevationMeansRoot) {
  EXPECT_FALSE(WF_IsProcessElevated());
  EXPECT_FALSE(WF_IsElevatedAsSystem());
  fake.root_ = true;
  fake.user = "root";
  fake.uid = 0;
  // The fake holds the user id both in uid and in the table entry of its own process; both change
  // so that they describe the same root process.
  fake.processTable[fake.pid].uid = 0;
  EXPECT_TRUE(WF_IsProcessElevated());
  EXPECT_TRUE(WF_IsElevatedAsSystem());
}

// 0 administrator, 1 logon fine but no administrator, 2 failed logon; only root can check.
TEST_F(ProcessUserFake, AdministratorCheckNeedsAValidLogon) {
  fake.passwords = {{"alice", "right"}, {"bob", "pw"}};
  fake.admins = {{"alice", true}, {"bob", false}};
  // An unknown user and an empty name give 2, just like a wrong password. The last row repeats the
  // valid logon of the first without root and also gets 2, so 2 does not prove that the password
  // is wrong.
  const struct {
    bool root;
    const char* user;
    const char* password;
    int expected;
  } cases[] = {
      {true, "alice", "right", 0}, {true, "bob", "pw", 1},       {true, "alice", "wrong", 2},
      {true, "carol", "x", 2},     {true, "", "", 2},            {false, "alice", "right", 2},
  };
  for (const auto& c : cases) {
    fake.root_ = c.root;
    EXPECT_EQ(WF_IsUserIsAdmin(c.user, c.password), c.expected) << c.user << " root " << c.root;
  }
}

TEST_F(ProcessUserFake, EveryoneRightsBecomeOwnerOnly) {
  // The location decides the treatment: the program data folder lands in the restricted list, and
  // paths under user data land in the private list. Paths arrive there unchanged, with or without
  // a closing slash.
  EXPECT_TRUE(WF_SettaPermessiPieniEveryone("/fake/programdata/MorvaneRemote/"));
  EXPECT_EQ(fake.restricted, QStringList({"/fake/programdata/MorvaneRemote/"}));
  EXPECT_TRUE(WF_SettaPermessiPieniEveryone("/fake/userdata/MorvaneRemote"));
  EXPECT_TRUE(WF_SettaPermessiPieniEveryone("/fake/userdata/MorvaneRemote/Video/"));
  EXPECT_EQ(fake.madePrivate, QStringList({"/fake/userdata/MorvaneRemote", "/fake/userdata/MorvaneRemote/Video/"}));
  EXPECT_EQ(fake.restricted.size(), 1);
}

TEST_F(ProcessUserFake, RunAsAdminStartsDetachedWithSplitParameters) {
  fake.root_ = true;  // no elevation prompt needed
  EXPECT_EQ(WF_RunAsAdmin("\"/opt/m/MorvaneRemoteSystem\"",
                          "+Caller=RPA  +ProgramName=\"/opt/m r/MorvaneRemoteIV\" +Session=1 +Parameters:'-SYSNAE'",
                          nullptr),
            0);
  ASSERT_EQ(fake.spawned.size(), 1);
  EXPECT_EQ(fake.spawned[0].program, "/opt/m/MorvaneRemoteSystem");
  // Double quotes group text and are dropped, so the blank in "/opt/m r" stays inside one
  // argument. Two blanks in a row produce no empty argument, and single quotes are kept as
  // ordinary characters.
  EXPECT_EQ(fake.spawned[0].arguments,
            QStringList({"+Caller=RPA", "+ProgramName=/opt/m r/MorvaneRemoteIV", "+Session=1", "+Parameters:'-SYSNAE'"}));
  EXPECT_FALSE(fake.spawned[0].tieToCaller) << "it must outlive the program that asks for elevation";
  fake.spawnError = 2;
  // A failed start hands back the platform's own error number, so 2 comes through unchanged, while
  // 0 means started.
  EXPECT_EQ(WF_RunAsAdmin("/opt/m/MorvaneRemoteSystem", "", nullptr), 2);
}

TEST(AccountHelpers, LogonErrorNames) {
  EXPECT_EQ(WF_LogonErrorName(87), "ERROR_INVALID_PARAMETER");
  EXPECT_EQ(WF_LogonErrorName(1004), "ERROR_INVALID_FLAGS");
  EXPECT_EQ(WF_LogonErrorName(1223), "ERRROR_CANCELLED");
  EXPECT_EQ(WF_LogonErrorName(1312), "ERROR_NO_SUCH_LOGON_SESSION");
  EXPECT_EQ(WF_LogonErrorName(5), "ERRROR_UNKNOW");
}

}  // namespace
