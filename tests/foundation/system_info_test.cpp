/*
 * Checks how platform facts become product names, folders and numbers, and that desktop switches
 * from several threads are all counted. The fixture tests install a fake platform for the length
 * of one test, so they can expect exact values. The Linux test reads the real machine and
 * therefore checks only ranges and shapes. The installed platform is shared by the whole process,
 * so each fixture test has to take its fake out again.
 */
#include "foundation/input_desktop.h"
#include "foundation/system_info.h"

#include "platform/os/platform_os.h"
#include "platform/os/platform_os_fake.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <thread>
#include <vector>

namespace {

TEST(SystemInfo, ProductNameByVersion) {
  // Every 10.0 row has the same version numbers, so the build and the workstation flag decide the
  // name. The 20347 and 20348 rows fix the exact step from Server 2019 to Server 2022. The 5.x
  // rows fall back to a name without a release.
  const struct {
    int major, minor, build;
    bool workstation;
    const char* name;
  } cases[] = {
      {6, 0, 6002, true, "Windows Vista"},     {6, 0, 6002, false, "Windows Server 2008"},
      {6, 1, 7601, true, "Windows 7"},         {6, 1, 7601, false, "Windows Server 2008 R2"},
      {6, 2, 9200, true, "Windows 8"},         {6, 2, 9200, false, "Windows Server 2012"},
      {6, 3, 9600, true, "Windows 8.1"},       {6, 3, 9600, false, "Windows Server 2012 R2"},
      {10, 0, 19045, true, "Windows 10"},      {10, 0, 22000, true, "Windows 11"},
      {10, 0, 22631, true, "Windows 11"},      {10, 0, 14393, false, "Windows Server 2016"},
      {10, 0, 17134, false, "Windows Server 2019"}, {10, 0, 17763, false, "Windows Server 2019"},
      {10, 0, 20347, false, "Windows Server 2019"}, {10, 0, 20348, false, "Windows Server 2022"},
      {5, 1, 2600, true, "Windows"},           {5, 2, 3790, false, "Windows Server"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowsProductNameForVersion(c.major, c.minor, c.build, c.workstation), QString(c.name))
        << c.major << "." << c.minor << " " << c.build;
}

class SystemInfoFake : public ::testing::Test {
 protected:
  void SetUp() override { setPlatformOSForTesting(&fake); }
  // Runs before the fixture and its fake are destroyed, so no pointer to a dead object stays
  // installed.
  void TearDown() override { setPlatformOSForTesting(nullptr); }
  FakePlatformOS fake;
};

TEST_F(SystemInfoFake, ProductNameWithBuild) {
  // With no product name supplied, the name is worked out from version and build; a supplied name
  // is used as it stands. The build suffix is added in both cases.
  fake.facts.productName.clear();
  fake.facts.majorVersion = 10;
  fake.facts.minorVersion = 0;
  fake.facts.buildNumber = 22631;
  EXPECT_EQ(GetWindowsProductName(false), "Windows 11");
  EXPECT_EQ(GetWindowsProductName(true), "Windows 11 Build( 22631)");
  fake.facts.productName = "Debian GNU/Linux 12 (bookworm)";
  EXPECT_EQ(GetWindowsProductName(true), "Debian GNU/Linux 12 (bookworm) Build( 22631)");
}

TEST_F(SystemInfoFake, FoldersAndFacts) {
  EXPECT_EQ(GetDesktopFolder(), "/fake/home/alice/Desktop/");
  EXPECT_EQ(GetLocalAppDataFolder(), "/fake/userdata/");
  EXPECT_EQ(GetCommonAppDataFolder(), "/fake/programdata/");
  EXPECT_EQ(GetProgramFilesFolder(), "/fake/programfiles/");
  EXPECT_EQ(GetTempFolder(), "/fake/tmp/");
  EXPECT_EQ(GetWindowsFolder(), "/");
  EXPECT_EQ(GetWindowsDriveRoot(3), "/");
  EXPECT_EQ(GetSpecialFolder(9999), "");
  fake.folders[PlatformFolder::Desktop] = "  ";
  EXPECT_EQ(GetDesktopFolder(), "") << "a blank folder is no folder";
  fake.folders[PlatformFolder::Desktop] = "/d";
  EXPECT_EQ(GetDesktopFolder(), "/d/");

  fake.ipv4 = {"10.0.0.2", "192.168.1.5"};
  // With two addresses listed, the second is returned, not the first.
  EXPECT_EQ(GetLocalIPv4Address(), "192.168.1.5");
  fake.ipv4.clear();
  EXPECT_EQ(GetLocalIPv4Address(), "");
  EXPECT_EQ(GetMemorySize(false), fake.totalMemory);
  EXPECT_EQ(GetMemorySize(true), fake.availableMemory);
  fake.idle = 42;
  EXPECT_EQ(GetIdleSeconds(), 42);
  EXPECT_EQ(ReadMachineGuid(), fake.machine);
  EXPECT_EQ(GetComputerNetBiosName(), "fakehost");
  EXPECT_EQ(GetCurrentUserName(), "alice");
}

TEST_F(SystemInfoFake, TrueMajorVersion) {
  fake.facts.majorVersion = 6;
  fake.facts.minorVersion = 2;
  EXPECT_EQ(GetTrueWindowsMajorVersion(true, true), 6);
  fake.facts.majorVersion = 10;
  EXPECT_EQ(GetTrueWindowsMajorVersion(false, false), 10);
}

TEST(SystemInfoLinux, RealFactsAreSane) {
  QTemporaryDir home;  // a machine without /etc/machine-id keeps its id below the root
  // Stops here if the directory could not be made, before the environment is changed.
  ASSERT_TRUE(home.isValid());
  qputenv("MORVANE_HOME", home.path().toLocal8Bit());
  EXPECT_TRUE(GetTempFolder().endsWith('/'));
  EXPECT_GT(GetMemorySize(false), 0u);
  EXPECT_LE(GetMemorySize(true), GetMemorySize(false));
  EXPECT_FALSE(GetCurrentUserName().isEmpty());
  EXPECT_GE(GetIdleSeconds(), 0);
  // A GUID in text form without braces: 32 hex digits and 4 hyphens.
  EXPECT_EQ(ReadMachineGuid().size(), 36);
  // Keeps later tests in this process from using the temporary directory, which is deleted when
  // home goes out of scope.
  qunsetenv("MORVANE_HOME");
}

TEST(InputDesktop, SwitchesFromManyThreadsAreSerialisedAndAllRun) {
  // The counter covers the whole process, so only the difference is compared: 8 threads times 1000
  // calls. A lost update would leave it below 8000.
  const long long before = InputDesktopSwitchCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) SwitchToInputDesktop();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(InputDesktopSwitchCount() - before, 8000);
  RestoreWindowStation();
  RestoreWindowStation();
}

}  // namespace
