/*
 * Checks service installation, starting, stopping, querying and removal. Most tests put a fake
 * platform in place and compare the service functions' answers with what the fake recorded. The
 * last test leaves the fake out and runs real short-lived programs as services, with their home in
 * a temporary folder. Throughout, state 0 means the service cannot be queried, 1 installed but
 * stopped, and 4 running.
 */
#include "foundation/service_control.h"

#include "platform/os/platform_os.h"
#include "platform/os/platform_os_fake.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class ServiceControlFake : public ::testing::Test {
 protected:
  // The platform pointer is shared by the whole process, so TearDown takes it back before the fake
  // it points to is destroyed.
  void SetUp() override { setPlatformOSForTesting(&fake); }
  void TearDown() override { setPlatformOSForTesting(nullptr); }
  FakePlatformOS fake;
};

TEST_F(ServiceControlFake, MissingServiceCannotBeQueried) {
  EXPECT_EQ(ServiceGetState("", "NoSuchService"), 0);
  EXPECT_FALSE(ServiceIsInstalled("", "NoSuchService"));
  EXPECT_FALSE(ServiceIsRunning("", "NoSuchService"));
  EXPECT_FALSE(ServiceStart("", "NoSuchService"));
  EXPECT_NE(ServiceLastErrorCode(), 0);
  EXPECT_FALSE(ServiceLastErrorText().isEmpty());
  EXPECT_EQ(ServiceGetBinaryPath("", "NoSuchService"), "");
}

TEST_F(ServiceControlFake, InstallStartStopUninstall) {
  // The path carries its own quotes, and the query further down must return it with them.
  const QString binary = "\"/opt/MorvaneRemote/MorvaneRemoteServiceIV\"";
  ASSERT_TRUE(ServiceInstall(binary, kMorvaneServiceName, "MorvaneRemoteService", "", "", false));
  EXPECT_EQ(ServiceLastErrorCode(), 0);
  EXPECT_TRUE(IsMorvaneServiceInstalled());
  EXPECT_TRUE(PF_ServiceIsInstalled("", kMorvaneServiceName));
  EXPECT_EQ(ServiceGetState("", kMorvaneServiceName), 1);
  EXPECT_EQ(ServiceGetBinaryPath("", kMorvaneServiceName), binary);

  // Both variables start with values the call could not leave by accident: running has to turn
  // false, while path has to stay as it is as long as the service is stopped.
  bool running = true;
  QString path = "unchanged";
  GetMorvaneServiceRunningPath(running, path);
  EXPECT_FALSE(running);
  EXPECT_EQ(path, "unchanged");

  ASSERT_TRUE(StartMorvaneService());
  EXPECT_TRUE(PF_ServiceIsRunning("", kMorvaneServiceName));
  GetMorvaneServiceRunningPath(running, path);
  EXPECT_TRUE(running);
  EXPECT_EQ(path, binary);

  EXPECT_TRUE(ServiceStop("", kMorvaneServiceName));
  EXPECT_EQ(ServiceGetState("", kMorvaneServiceName), 1);
  EXPECT_TRUE(ServiceUninstall(kMorvaneServiceName));
  EXPECT_FALSE(IsMorvaneServiceInstalled());
  EXPECT_EQ(fake.serviceCalls, QStringList({"install:MorvaneService", "start:MorvaneService",
                                            "stop:MorvaneService", "uninstall:MorvaneService"}));
}

TEST_F(ServiceControlFake, ServiceThatFailsOnStartReportsFalse) {
  ASSERT_TRUE(ServiceInstall("/x/svc", "Svc", "Svc", "", "", false));
  // Set after the installation, on the entry that the fake then holds for the service.
  fake.services["Svc"].failsToStart = true;
  EXPECT_FALSE(ServiceStart("", "Svc"));
  EXPECT_EQ(ServiceGetState("", "Svc"), 1);
  EXPECT_FALSE(ServiceLastErrorText().isEmpty());
}

TEST_F(ServiceControlFake, AccountAndPasswordAreNotKept) {
  ASSERT_TRUE(ServiceInstall("/x/svc", "Svc", "Svc", "admin", "s3cret", true));
  EXPECT_FALSE(fake.services["Svc"].commandLine.contains("s3cret"));
}

TEST_F(ServiceControlFake, OtherMachinesAreNotReached) {
  ASSERT_TRUE(ServiceInstall("/x/svc", "Svc", "Svc", "", "", false));
  // The escaped literal is \\otherhost, so the name is tried with and without leading backslashes.
  // Svc exists locally, so a state of 0 shows that the machine name was not simply ignored.
  for (const char* machine : {"\\\\otherhost", "otherhost"}) {
    EXPECT_EQ(ServiceGetState(machine, "Svc"), 0) << machine;
    EXPECT_FALSE(ServiceStart(machine, "Svc")) << machine;
  }
  // The machine's own name and a dot both mean the local machine, as the empty name does
  // elsewhere.
  EXPECT_EQ(ServiceGetState(fake.host, "Svc"), 1);
  EXPECT_EQ(ServiceGetState(".", "Svc"), 1);
}

TEST(ServiceControlLinux, StandInServiceRunsDetachedAndStops) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // Must be set before the first service call, so that the test works in the temporary folder.
  qputenv("MORVANE_HOME", home.path().toLocal8Bit());
  ASSERT_TRUE(ServiceInstall("/bin/sleep 60", "SleepService", "Sleep", "", "", false));
  EXPECT_EQ(ServiceGetState("", "SleepService"), 1);
  ASSERT_TRUE(ServiceStart("", "SleepService"));
  EXPECT_EQ(ServiceGetState("", "SleepService"), 4);
  EXPECT_TRUE(ServiceStart("", "SleepService")) << "starting a running service is fine";
  EXPECT_TRUE(ServiceStop("", "SleepService"));
  EXPECT_EQ(ServiceGetState("", "SleepService"), 1);
  EXPECT_TRUE(ServiceUninstall("SleepService"));
  EXPECT_EQ(ServiceGetState("", "SleepService"), 0);

  // This program ends at once with an error, so the start has to report failure and leave the
  // service installed but stopped.
  ASSERT_TRUE(ServiceInstall("/bin/sh -c \"exit 1\"", "FailingService", "Fails", "", "", false));
  EXPECT_FALSE(ServiceStart("", "FailingService"));
  EXPECT_EQ(ServiceGetState("", "FailingService"), 1);
  EXPECT_TRUE(ServiceUninstall("FailingService"));

  // Names that contain a slash or are empty are refused at installation.
  for (const char* bad : {"../escape", "a/b", ""}) EXPECT_FALSE(ServiceInstall("/bin/true", bad, "x", "", "", false)) << bad;
  qunsetenv("MORVANE_HOME");
}

}  // namespace
