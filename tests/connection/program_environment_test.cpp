// The facts the main program gives its gateway join, read from an installation's real
// databases as the start-up leaves them.

#include "connection/program_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/startup_init.h"

namespace {

class ProgramEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
    GF_ResetStateForTesting();
    const QString programData = home.path() + "/programdata/";
    const QString userData = home.path() + "/userdata/";
    QDir().mkpath(programData);
    QDir().mkpath(userData);
    GV_SystemDB = std::make_unique<TDBUser>(programData);
    ASSERT_EQ(GV_SystemDB->ConnectDB(), "");
    GV_UserDB = std::make_unique<TDBUser>(userData);
    ASSERT_EQ(GV_UserDB->ConnectDB(), "");
  }
  void TearDown() override {
    GV_SystemDB.reset();
    GV_UserDB.reset();
    GF_ResetStateForTesting();
    qunsetenv("MORVANE_HOME");
  }
  QTemporaryDir home;
};

// The device GUID the start-up created is the one every join sends, also while a per-user
// database is open: without it the service cannot let the installation in again after its
// automatic access password changed at the next start.
TEST_F(ProgramEnvironment, JoinSendsTheDeviceGuidTheStartUpCreated) {
  GF_LoadIdentityAtStartup();
  const QString created = GV_SystemDB->GetConfigValueS(QString::fromLatin1(kCfgDeviceGuid));
  ASSERT_FALSE(created.isEmpty());
  TProgramEnvironment env;
  EXPECT_EQ(env.JoinFacts().deviceGuid.toStdString(), created.toStdString());
  // A second start keeps it.
  GF_LoadIdentityAtStartup();
  EXPECT_EQ(TProgramEnvironment().JoinFacts().deviceGuid.toStdString(), created.toStdString());
}

}  // namespace
