// The service as a systemd unit: the unit text, and the systemctl calls seen through the
// platform fake. The real path (a machine booted with systemd, as root) is checked by hand.
#include "platform/os/platform_os_fake.h"
#include "platform/os/systemd_services.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Exercises the systemd service code without running systemd. The first test compares the unit
// text in full and parses it back; the others let SystemdServices work on a temporary unit folder
// and a fake platform. The fake records each spawn and answers from exitCodes and outputs, keyed
// by program name, so a test sets the answer before the call it is meant for. The recorded
// systemctl lines, in their order, and the unit file on disk then show what was done.
TEST(SystemdUnit, TextQuotesEveryArgumentAndReadsBack) {
  const QStringList command = {"/opt/Morvane Remote/MorvaneRemoteServiceIV", "-SERVICE", "50% \"off\"", "$HOME\\x"};
  const QString text = systemdUnitText("MorvaneRemoteService", command);
  // systemd expands % and $ in ExecStart, so both are doubled: 50% becomes 50%% and $HOME becomes
  // $$HOME. Quotes and backslashes inside an argument get a backslash in front.
  EXPECT_EQ(text,
            "[Unit]\n"
            "Description=MorvaneRemoteService\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/Morvane Remote/MorvaneRemoteServiceIV\" \"-SERVICE\" \"50%% \\\"off\\\"\" \"$$HOME\\\\x\"\n"
            "Restart=on-failure\n"
            "RestartSec=5\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  // Reading back undoes the quoting and gives the same four arguments, the one with a space still
  // in one piece.
  EXPECT_EQ(systemdUnitCommand(text), command);
  // A unit without an ExecStart line yields an empty list.
  EXPECT_TRUE(systemdUnitCommand("[Service]\nType=simple\n").isEmpty());
}

class SystemdServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(units.isValid()); }
  QStringList systemctlCalls() const {
    QStringList calls;
    for (const PlatformSpawnRequest& r : fake.spawned)
      if (r.program == "systemctl") calls << r.arguments.join(' ');
    return calls;
  }
  QString unitFile() const { return units.path() + "/MorvaneService.service"; }

  FakePlatformOS fake;
  QTemporaryDir units;
};

TEST_F(SystemdServicesTest, InstallWritesTheUnitAndEnablesIt) {
  SystemdServices services(fake, units.path());
  const PlatformServiceResult result =
      services.install("MorvaneService", "MorvaneRemoteService", "\"/opt/Morvane Remote/MorvaneRemoteServiceIV\"");
  ASSERT_TRUE(result.ok) << result.errorText.toStdString();
  // The reload comes first, so that systemd knows the new unit file when it is told to enable it.
  EXPECT_EQ(systemctlCalls(), (QStringList{"daemon-reload", "enable MorvaneService.service"}));
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(unitFile()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
  // Read back with its quotes, since the path contains a space.
  EXPECT_EQ(services.commandLine("MorvaneService"), "\"/opt/Morvane Remote/MorvaneRemoteServiceIV\"");

  // Empties the record, so that the refused second install can be seen to call nothing.
  fake.spawned.clear();
  const PlatformServiceResult again = services.install("MorvaneService", "x", "/bin/true");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.errorCode, EEXIST);
  EXPECT_TRUE(systemctlCalls().isEmpty());
}

TEST_F(SystemdServicesTest, AFailedEnableLeavesNoUnitBehind) {
  // Applies to every systemctl run, daemon-reload included.
  fake.exitCodes["systemctl"] = 1;
  fake.outputs["systemctl"] = "Failed to enable unit";
  SystemdServices services(fake, units.path());
  const PlatformServiceResult result = services.install("MorvaneService", "MorvaneRemoteService", "/bin/true");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.errorText.contains("Failed to enable unit")) << result.errorText.toStdString();
  // A leftover file would make the next install fail with EEXIST.
  EXPECT_FALSE(QFileInfo::exists(unitFile()));
}

TEST_F(SystemdServicesTest, StateFollowsSystemdsActiveState) {
  SystemdServices services(fake, units.path());
  EXPECT_EQ(services.state("MorvaneService"), PlatformServiceState::NotInstalled);
  EXPECT_TRUE(systemctlCalls().isEmpty()) << "no unit of ours: systemd is not asked";
  ASSERT_TRUE(services.install("MorvaneService", "MorvaneRemoteService", "/bin/true").ok);
  const struct {
    // As systemctl prints it, with the newline, which must not disturb the comparison. A failed
    // unit and an empty answer both count as stopped.
    const char* active;
    PlatformServiceState state;
  } cases[] = {{"active\n", PlatformServiceState::Running},       {"activating\n", PlatformServiceState::StartPending},
               {"deactivating\n", PlatformServiceState::StopPending}, {"inactive\n", PlatformServiceState::Stopped},
               {"failed\n", PlatformServiceState::Stopped},       {"", PlatformServiceState::Stopped}};
  for (const auto& c : cases) {
    fake.outputs["systemctl"] = c.active;
    EXPECT_EQ(services.state("MorvaneService"), c.state) << c.active;
  }
  EXPECT_EQ(systemctlCalls().last(), "show --property=ActiveState --value MorvaneService.service");
}

TEST_F(SystemdServicesTest, StartStopAndRemove) {
  SystemdServices services(fake, units.path());
  EXPECT_EQ(services.start("MorvaneService").errorCode, PlatformServiceResult::notInstalled().errorCode);
  ASSERT_TRUE(services.install("MorvaneService", "MorvaneRemoteService", "/bin/true").ok);
  // Drops the calls made by install, so the list compared below begins with the first start.
  fake.spawned.clear();

  fake.outputs["systemctl"] = "active\n";
  EXPECT_TRUE(services.start("MorvaneService").ok);
  // The start command itself still succeeds here; only the state asked for afterwards shows that
  // the service is not running. That is why every start is followed by a show in the list below.
  fake.outputs["systemctl"] = "failed\n";
  const PlatformServiceResult notRunning = services.start("MorvaneService");
  EXPECT_FALSE(notRunning.ok);
  EXPECT_EQ(notRunning.errorCode, PlatformServiceResult::didNotStart().errorCode);
  // Succeeds although the fake still answers "failed", and the list below shows that stop does not
  // ask for the state.
  EXPECT_TRUE(services.stop("MorvaneService", 5000).ok);
  EXPECT_TRUE(services.uninstall("MorvaneService").ok);
  EXPECT_FALSE(QFileInfo::exists(unitFile()));
  // Uninstall disables and stops the unit in one call, and the reload that follows lets systemd
  // forget the deleted file.
  EXPECT_EQ(systemctlCalls(), (QStringList{"start MorvaneService.service",
                                           "show --property=ActiveState --value MorvaneService.service",
                                           "start MorvaneService.service",
                                           "show --property=ActiveState --value MorvaneService.service",
                                           "stop MorvaneService.service", "disable --now MorvaneService.service",
                                           "daemon-reload"}));
  // The unit file is gone, so a second removal is reported as a failure.
  EXPECT_FALSE(services.uninstall("MorvaneService").ok);
}

}  // namespace
