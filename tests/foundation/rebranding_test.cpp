/*
 * Checks how rebranding options are read from an INI text and turned into product names, flags and
 * stored settings. rebr() builds the text, and loading it, directly or from a carried resource
 * file, fills process-wide state that the getters answer from. GF_SetRebrandingData then carries
 * options over into the user's settings, so its tests first need open databases, the global flag
 * and a command line, which RebrandingSettings provides. Because all this state is global, the
 * fixtures reset it after each test.
 */
#include "foundation/rebranding.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/builtin_secrets.h"
#include "foundation/command_line.h"
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/identity.h"
#include "foundation/own_ini_file.h"
#include "foundation/resource_extraction.h"
#include "foundation/startup_init.h"

namespace {

// An empty list gives just the section header, which serves as a text where every key is missing.
QString rebr(const QList<QPair<QString, QString>>& options) {
  QString text = "[REBR]\r\n";
  for (const auto& o : options) text += GF_MakeRebrandingLine(o.first, o.second) + "\r\n";
  return text;
}

class Rebranding : public ::testing::Test {
 protected:
  void TearDown() override {
    GF_LoadRebrandingFromText(QString());
    GF_SetCarriedResourceRootForTesting(QString());
    GF_ResetStateForTesting();
  }
};

TEST_F(Rebranding, FlagsAreOnOnlyWhenTheSecondFieldIsOne) {
  struct Case {
    const char* value;
    bool on;
  };
  // The value is split at the bars and the second field must be exactly 1. So "x|1|0" is on, as
  // later fields do not count, while "1" has no second field and "x|11" holds a different one.
  const Case cases[] = {{"x|1", true}, {"|1", true}, {"x|1|0", true}, {"x|0", false},
                        {"x", false},  {"1", false}, {"x|11", false}, {"", false}};
  for (const Case& c : cases) {
    GF_LoadRebrandingFromText(rebr({{"vo", c.value}}));
    EXPECT_EQ(GF_RebrandingViewOnly(), c.on) << c.value;
  }
  GF_LoadRebrandingFromText(rebr({}));
  EXPECT_FALSE(GF_RebrandingViewOnly()) << "missing key";
}

TEST_F(Rebranding, BuildWithoutDataIsAnOrdinaryBuild) {
  QTemporaryDir empty;
  // The folder exists but holds no REBR file, so loading finds nothing and the standard names must
  // remain.
  GF_SetCarriedResourceRootForTesting(empty.path());
  GF_LoadRebrandingResource();
  EXPECT_FALSE(GF_IsRebranded());
  EXPECT_EQ(GF_GetProductName(), "Morvane Remote");
  EXPECT_EQ(GF_GetProductNameNoBlanks(), "MorvaneRemote");
  EXPECT_EQ(GF_RebrandingAppName(), "");
}

TEST_F(Rebranding, CarriedResourceIsReadAndDeciphered) {
  QTemporaryDir resources;
  QFile f(resources.path() + "/REBR");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(rebr({{"an", "Acme Help Desk"}, {"ci", "Acme|acme.example"}, {"lan", "Italian"}}).toUtf8());
  f.close();
  GF_SetCarriedResourceRootForTesting(resources.path());
  GF_LoadRebrandingResource();
  EXPECT_TRUE(GF_IsRebranded());
  // GF_IsRebranded is already true from the loaded text; the flag in the global state is a
  // separate value that the test sets itself.
  GF_UpdateState([](TGlobalState& s) { s.GV_bIsRebranded = true; });
  EXPECT_EQ(GF_GetProductName(), "Acme Help Desk");
  EXPECT_EQ(GF_GetProductNameNoBlanks(), "AcmeHelpDesk");
  EXPECT_EQ(GF_RebrandingLanguage(), "Italian");
  EXPECT_EQ(GF_RebrandingCompanyName(), "Acme");
  EXPECT_EQ(GF_RebrandingCompanyWebsite(), "acme.example");
  EXPECT_EQ(GF_RebrandingCompanyMail(), "") << "a company text with two fields has no mail";
  EXPECT_EQ(GF_RebrandingCompanyPhone(), "");
}

TEST_F(Rebranding, NameWithoutCompanyIsNotRebrandedAndForeignValuesReadEmpty) {
  // The language line is escaped like a proper one but encrypted under a different key, so only
  // the deciphering can fail. The getter must then give an empty text, not garbage.
  GF_LoadRebrandingFromText(rebr({{"an", "Acme Help Desk"}}) + "lan=" +
                            EscapeIniValue(Encrypt128NetComp("German", "some other 21-char key")) + "\r\n");
  EXPECT_FALSE(GF_IsRebranded());
  EXPECT_EQ(GF_GetProductName(), "Morvane Remote");
  EXPECT_EQ(GF_RebrandingLanguage(), "") << "a value under another key cannot be read";
}

// A per-user and a machine-wide database for the options that become settings.
class RebrandingSettings : public Rebranding {
 protected:
  void SetUp() override {
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
    MorvaneSecrets::reloadForTesting();
    QDir().mkpath(home.path() + "/sys");
    QDir().mkpath(home.path() + "/user");
    GV_SystemDB = std::make_unique<TDBUser>(home.path() + "/sys/");
    ASSERT_EQ(GV_SystemDB->ConnectDB(), "");
    GV_UserDB = std::make_unique<TDBUser>(home.path() + "/user/");
    ASSERT_EQ(GV_UserDB->ConnectDB(), "");
    GF_UpdateState([](TGlobalState& s) { s.GV_bIsRebranded = true; });
    GF_SetCommandLineArguments({"/opt/morvane/MorvaneRemoteIV"});
  }
  void TearDown() override {
    // The databases are closed here because their files lie in the temporary home folder, which is
    // removed when the fixture is destroyed after TearDown.
    GV_SystemDB.reset();
    GV_UserDB.reset();
    GF_SetCommandLineArguments({});
    qunsetenv("MORVANE_HOME");
    MorvaneSecrets::reloadForTesting();
    // This override replaces the base version, so the base has to be called by name or the loaded
    // options and global state would leak into the next test.
    Rebranding::TearDown();
  }
  QString setting(const char* key) { return GV_UserDB->GetConfigValueS(key); }
  QTemporaryDir home;
};

TEST_F(RebrandingSettings, OptionsThatAreOnSetTheirSettingsOthersAreLeftAlone) {
  // Both values are stored beforehand to show what stays untouched: aab is in the text but off,
  // and none of the loaded options concerns NeedAuthToConn.
  GV_UserDB->SetConfigValue("NotAllowAddAddressBook", "0", 0);
  GV_UserDB->SetConfigValue("NeedAuthToConn", "keep", 0);
  GF_LoadRebrandingFromText(rebr({{"an", "Acme"}, {"ci", "Acme"}, {"vo", "x|1"}, {"aab", "x|0"}, {"lc", "x|1"},
                                  {"ewny", "x|1"}, {"mau", "master@acme.example"}, {"ro", "x|1"}}));
  GF_SetRebrandingData();
  EXPECT_EQ(setting("AllowOnlyViewing"), "1");
  EXPECT_EQ(setting("NotAllowAddAddressBook"), "0") << "an option that is off changes nothing";
  EXPECT_EQ(setting("BlockScreenOnEndSession"), "1");
  EXPECT_EQ(setting("NeedAuthToConn"), "keep");
  EXPECT_EQ(setting("WindowsNotifications"), "1");
  EXPECT_EQ(setting("PromoNotifications"), "0");
  EXPECT_EQ(GV_RebrandingMasterAccount(), "master@acme.example");
  EXPECT_TRUE(GV_RebrandingCompactWindow());
  EXPECT_FALSE(GV_RebrandingControlButtons());
}

TEST_F(RebrandingSettings, PresetPasswordDoesNotOverrideTheUsersLaterChoice) {
  GF_LoadRebrandingFromText(rebr({{"an", "Acme"}, {"ci", "Acme"}, {"cp", "Preset#1"}}));
  GF_SetRebrandingData();
  EXPECT_EQ(GF_GetHostPassword(false), "Preset#1");

  // The user picks another password; the next starts keep it.
  ASSERT_TRUE(GF_SaveHostPassword("MyOwn#2", true));
  // The same preset is still loaded, so the code must recognise it as already applied. The second
  // call shows that the first one did not lose that knowledge.
  GF_SetRebrandingData();
  GF_SetRebrandingData();
  EXPECT_EQ(GF_GetHostPassword(false), "MyOwn#2");

  // Switching to temporary passwords is a choice too.
  ASSERT_TRUE(GF_SaveHostPassword("", true));
  // An empty saved password stands for temporary passwords. It must not be mistaken for a password
  // that was never set, or Preset#1 would come back here.
  GF_SetRebrandingData();
  EXPECT_EQ(GF_GetHostPassword(false), "");

  // A build with another preset applies it once.
  GF_LoadRebrandingFromText(rebr({{"an", "Acme"}, {"ci", "Acme"}, {"cp", "Preset#3"}}));
  // Preset#3 differs from the one applied before, so it counts as new and replaces even the user's
  // own choice.
  GF_SetRebrandingData();
  EXPECT_EQ(GF_GetHostPassword(false), "Preset#3");
}

TEST_F(RebrandingSettings, OrdinaryBuildChangesNoSetting) {
  GV_UserDB->SetConfigValue("WindowsNotifications", "1", 0);
  // The value is read before the call and compared afterwards, so the test does not depend on what
  // the default is.
  const QString promo = setting("PromoNotifications");
  // A name without a company does not count as rebranded, even though the fixture has set the
  // global flag, so neither the notification options nor the preset password may take effect.
  GF_LoadRebrandingFromText(rebr({{"an", "Only a name"}, {"ewny", "x|0"}, {"epro", "x|0"}, {"cp", "Preset#1"}}));
  GF_SetRebrandingData();
  EXPECT_EQ(setting("WindowsNotifications"), "1");
  EXPECT_EQ(setting("PromoNotifications"), promo);
  EXPECT_EQ(GF_GetHostPassword(false), "");
}

TEST_F(RebrandingSettings, ChangeInfoStoresOrganisationAndDescription) {
  // Replaces the fixture's command line before GF_SetRebrandingData runs. The two texts after
  // -changeinfo are told apart by position: the organisation first, then the description.
  GF_SetCommandLineArguments({"/opt/morvane/MorvaneRemoteIV", "-changeinfo", "Acme Ltd", "Reception PC"});
  GF_LoadRebrandingFromText(rebr({{"an", "Acme"}, {"ci", "Acme"}}));
  GF_SetRebrandingData();
  EXPECT_EQ(setting("CompanyNameOrganization"), "Acme Ltd");
  EXPECT_EQ(setting("ComputerDescr"), "Reception PC");
}

}  // namespace
