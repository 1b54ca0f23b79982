/*
 * Runs the start-up of the remote identity (ID, GUID, host password and its mode) against real
 * databases in a temporary home folder. A test prepares the databases or an old settings file,
 * calls GF_LoadIdentityAtStartup or restart(), and then reads the globals and the stored values.
 * Machine identity, machine facts and the remote-session answer come from replaceable providers,
 * so a test can act as another machine or another kind of session. These providers and the globals
 * are shared by the whole process, which is why SetUp and TearDown both reset state.
 */
#include "foundation/identity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "foundation/builtin_secrets.h"
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/own_ini_file.h"
#include "foundation/rebranding.h"
#include "foundation/startup_init.h"

namespace {

// Fixed facts make the derived ID repeatable: they give 321633299 wherever the test runs.
const TLegacyMachineFacts kFacts{"4c4c4544-0042-3510-8052-b4c04f4d4e31", "A1B2C3D4", "WORKSTATION-7",
                                 "00-1A-2B-3C-4D-5E"};

// One installation: its own $MORVANE_HOME with a program-data folder (system database) and a
// per-user folder (user database).
class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
    MorvaneSecrets::reloadForTesting();
    // Machine-bound encryption depends on this identity. It stays the same over restart(), so
    // stored passwords can be read back until a test replaces the provider.
    GF_SetMachineIdentityProvider([]() { return QStringLiteral("machine-of-this-test"); });
    programData = home.path() + "/programdata/";
    userData = home.path() + "/user/";
    QDir().mkpath(programData);
    QDir().mkpath(userData);
    GF_ResetStateForTesting();
    GF_UpdateState([this](TGlobalState& s) {
      s.GV_ProgramDataPath = programData;
      s.GV_UserDataPath = userData;
    });
    GF_SetLegacyMachineFactsProviderForTesting([]() { return kFacts; });
    // The probe reads the member at each call, so a test can switch between a remote and a local
    // session halfway through. It holds this, and TearDown removes it for that reason.
    GF_SetRemoteSessionProbeForTesting([this]() { return remoteSession; });
    // Empty text clears a brand loaded by an earlier test, which TearDown does not undo.
    GF_LoadRebrandingFromText(QString());
    openDatabases();
    clearGlobals();
  }
  void TearDown() override {
    GV_SystemDB.reset();
    GV_UserDB.reset();
    GF_SetLegacyMachineFactsProviderForTesting(nullptr);
    GF_SetRemoteSessionProbeForTesting(nullptr);
    GF_SetMachineIdentityProvider(nullptr);
    GF_ResetStateForTesting();
    clearGlobals();
    qunsetenv("MORVANE_HOME");
    MorvaneSecrets::reloadForTesting();
  }
  void openDatabases() {
    GV_SystemDB = std::make_unique<TDBUser>(programData);
    // ConnectDB returns an error text, and an empty one means success.
    ASSERT_EQ(GV_SystemDB->ConnectDB(), "");
    GV_UserDB = std::make_unique<TDBUser>(userData);
    ASSERT_EQ(GV_UserDB->ConnectDB(), "");
  }
  // A new start of the program: the globals are empty again, the databases reopened.
  void restart() {
    // Both old connections are dropped before the same folders are opened again, and the globals
    // are emptied. What the load finds afterwards can only come from storage or from the
    // providers.
    GV_SystemDB.reset();
    GV_UserDB.reset();
    clearGlobals();
    openDatabases();
    GF_LoadIdentityAtStartup();
  }
  static void clearGlobals() {
    GV_SetIDRemote({});
    GV_SetGuidRemote({});
    GV_SetIsOnBook({});
    GV_SetHostPassword({});
    GV_SetHostPasswordMode({});
  }
  void writeOldIni(const QString& guid, const QString& plainPassword) {
    const QString path = programData + "MorvaneRemote.ini";
    TOwnIniFile ini(path);
    // This entry creates the ACCESS_ACCOUNTS section, the mark by which the search for old
    // settings in a rebranded build accepts a file. The count itself is 0.
    ASSERT_TRUE(ini.WriteString("ACCESS_ACCOUNTS", "Count", "0"));
    ASSERT_TRUE(WriteIniValue(path, "SETTINGS", "GUID", guid, true));
    ASSERT_TRUE(WriteIniValue(path, "SETTINGS", "HP",
                              Encrypt128NetComp(plainPassword, MorvaneSecrets::defaultPassPhrase()), true));
  }

  QTemporaryDir home;
  QString programData, userData;
  bool remoteSession = false;
};

TEST(LegacyRemoteId, DerivedFromMachineFactsAsTheOlderVersionDid) {
  // Computed independently from the published steps.
  EXPECT_EQ(GF_LegacyRemoteIdFromFacts(kFacts), "321633299");
}

TEST(LegacyRemoteId, ShortMachineFactsFallBackToTheNetworkAddress) {
  // Only the network address is filled in, and the result must still be nine digits long.
  TLegacyMachineFacts facts{"", "", "", "00-1A-2B-3C-4D-5E"};
  const QString id = GF_LegacyRemoteIdFromFacts(facts);
  EXPECT_EQ(id.size(), 9);
  for (const QChar c : id) EXPECT_TRUE(c.isDigit());
}

// The GUID and the password come from the old file, while the ID is derived from the machine
// facts. IDMIG is then S in the system database, and later starts leave the old file alone.
TEST_F(Identity, FirstStartTakesOverTheOlderVersionOnce) {
  writeOldIni("{11111111-2222-3333-4444-555555555555}", "My Old Pass");
  GF_LoadIdentityAtStartup();
  EXPECT_EQ(GV_IDRemote(), "321633299");
  EXPECT_EQ(GV_GuidRemote(), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(GV_HostPassword(), "My Old Pass");
  EXPECT_EQ(GV_HostPasswordMode(), "C");
  EXPECT_EQ(GV_SystemDB->GetConfigValueS("IDMIG"), "S");
  const QString stored = GV_SystemDB->GetConfigValueS("HP");
  EXPECT_FALSE(stored.isEmpty());
  EXPECT_NE(stored, "My Old Pass") << "stored enciphered";
  EXPECT_EQ(DecryptMachineBound(stored), "My Old Pass");
  EXPECT_EQ(GV_SystemDB->GetConfigValueS("Device_GUID").size(), 36);

  // The next start reads the database only, whatever the old file says now.
  writeOldIni("{99999999-2222-3333-4444-555555555555}", "Changed");
  // A value that differs from the derived 321633299 shows that the second start reads the stored
  // ID and does not compute it again.
  GV_SystemDB->SetConfigValue("ID", "111222333", 0);
  restart();
  EXPECT_EQ(GV_IDRemote(), "111222333");
  EXPECT_EQ(GV_GuidRemote(), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(GV_HostPassword(), "My Old Pass");
}

// Mode A stands for a password generated at start, mode C for one that was set. The generated one
// has 7 characters and survives a restart only through THP, which the next start empties.
TEST_F(Identity, TemporaryPasswordIsNewAtEachStartUnlessHandedOver) {
  GF_LoadIdentityAtStartup();
  ASSERT_EQ(GV_HostPasswordMode(), "A");
  const QString first = GV_HostPassword();
  EXPECT_EQ(first.size(), 7);

  // A restart by the program itself hands the password over once.
  ASSERT_TRUE(GF_SaveTemporaryHostPassword());
  const QString stored = GV_SystemDB->GetConfigValueS("THP");
  EXPECT_FALSE(stored.isEmpty());
  // Looks for the password anywhere in the stored text, so a value with the plain password
  // embedded in it would fail as well.
  EXPECT_FALSE(stored.contains(first)) << "the live password is not kept in the clear";
  restart();
  EXPECT_EQ(GV_HostPassword(), first);
  EXPECT_EQ(GV_HostPasswordMode(), "A");
  EXPECT_EQ(GV_SystemDB->GetConfigValueS("THP"), "") << "consumed at once";

  // An ordinary next start makes a new one (two random 7-character passwords rarely match;
  // three starts make a false failure practically impossible).
  bool changed = false;
  for (int i = 0; i < 3 && !changed; ++i) {
    restart();
    changed = GV_HostPassword() != first;
  }
  EXPECT_TRUE(changed);
}

TEST_F(Identity, CustomPasswordWinsAndCanBeRemoved) {
  ASSERT_TRUE(GF_SaveHostPassword("Custom#1", true));
  restart();
  EXPECT_EQ(GV_HostPassword(), "Custom#1");
  EXPECT_EQ(GV_HostPasswordMode(), "C");
  EXPECT_TRUE(GF_HasHostPassword());
  // With true the getter must not hand out the plain text.
  EXPECT_NE(GF_GetHostPassword(true), "Custom#1");

  // Saving an empty password removes the custom one, so the next start falls back to a generated
  // password in mode A.
  ASSERT_TRUE(GF_SaveHostPassword("", true));
  restart();
  EXPECT_EQ(GV_HostPasswordMode(), "A");
  EXPECT_FALSE(GF_HasHostPassword());
}

// The enciphered value is still in the database, but under another machine identity it deciphers
// to nothing. The start then behaves as if no password had been set.
TEST_F(Identity, PasswordStoredOnAnotherMachineReadsAsEmpty) {
  ASSERT_TRUE(GF_SaveHostPassword("Custom#1", true));
  GF_SetMachineIdentityProvider([]() { return QStringLiteral("a-different-machine"); });
  EXPECT_EQ(GF_GetHostPassword(false), "");
  restart();
  EXPECT_EQ(GV_HostPasswordMode(), "A");
}

// With GV_MultiUser set and a remote session, an empty user database makes the getter fall back to
// the machine's password and store an enciphered copy for the user. Reading the password therefore
// also writes.
TEST_F(Identity, MultiUserRemoteSessionCopiesTheMachinePasswordIntoTheUserDatabase) {
  GV_SystemDB->SetConfigValue("HP", EncryptMachineBound("MachinePw"), 0);
  GF_UpdateState([](TGlobalState& s) { s.GV_MultiUser = true; });
  remoteSession = true;
  EXPECT_EQ(GF_GetHostPassword(false), "MachinePw");
  const QString copied = GV_UserDB->GetConfigValueS("HP");
  EXPECT_NE(copied, "MachinePw");
  EXPECT_EQ(DecryptMachineBound(copied), "MachinePw");

  // The user's own password then wins over the machine's.
  GV_UserDB->SetConfigValue("HP", EncryptMachineBound("UserPw"), 0);
  EXPECT_EQ(GF_GetHostPassword(false), "UserPw");
  // ID and GUID come from the user database in that mode.
  GV_UserDB->SetConfigValue("ID", "444555666", 0);
  GV_SystemDB->SetConfigValue("ID", "111222333", 0);
  EXPECT_EQ(GF_GetIDRemote(), "444555666");
  // Only the probe's answer changes here and GV_MultiUser stays set, so both conditions are needed
  // for the user database to be used.
  remoteSession = false;
  EXPECT_EQ(GF_GetIDRemote(), "111222333");
}

TEST_F(Identity, IsOnBookDefaultsToZeroAndGuidHasNoBraces) {
  EXPECT_EQ(GF_GetIsOnBook(), "0");
  const QString guid = GF_NewGuidString();
  // 32 hexadecimal digits and 4 hyphens make 36 characters. Braces would make it 38.
  EXPECT_EQ(guid.size(), 36);
  EXPECT_FALSE(guid.contains('{'));
  EXPECT_NE(guid, GF_NewGuidString());
}

}  // namespace

#include <QFile>
#include <QFileInfo>

namespace {

TEST_F(Identity, OldSettingsFileOfARebrandedBuildIsTheNewestWithAccounts) {
  EXPECT_EQ(GF_FindOldSettingsIni(), "MorvaneRemote.ini");
  GF_LoadRebrandingFromText("[REBR]\n" + GF_MakeRebrandingLine("an", "Acme Help") + "\n" +
                            GF_MakeRebrandingLine("ci", "Acme") + "\n");
  GF_UpdateState([](TGlobalState& s) { s.GV_bIsRebranded = true; });
  EXPECT_EQ(GF_FindOldSettingsIni(), "AcmeHelp.ini") << "nothing qualifies: the product name without blanks";

  const QDateTime base = QDateTime::currentDateTime().addDays(-2);
  struct File {
    const char* name;
    bool accounts;
    int hoursLater;
  };
  // The files are dated 1, 5 and 9 hours after a moment two days ago. The latest has no accounts
  // section and is passed over, so the one at 5 hours wins.
  for (const File& f : {File{"older.ini", true, 1}, File{"newer.ini", true, 5}, File{"newest-no-accounts.ini", false, 9}}) {
    TOwnIniFile ini(programData + f.name);
    ASSERT_TRUE(ini.WriteString(f.accounts ? "ACCESS_ACCOUNTS" : "OTHER", "Count", "0"));
    // The time is set after the ini has been written, because writing would change it again.
    // ReadWrite opens the file without emptying it, so the section stays.
    QFile file(programData + f.name);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(base.addSecs(3600 * f.hoursLater), QFileDevice::FileModificationTime));
  }
  // A folder created now is newer than all three files and its name ends in .ini, yet it must not
  // be chosen.
  QDir().mkpath(programData + "folder.ini");
  EXPECT_EQ(GF_FindOldSettingsIni(), "newer.ini");
}

}  // namespace
