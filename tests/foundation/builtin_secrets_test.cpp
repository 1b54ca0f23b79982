/*
 * Checks the order in which a built-in value is looked up: an environment variable wins over
 * secrets.ini in the home folder, and the file wins over the default. Each test runs with its own
 * empty home folder. A change of folder or file is followed by reloadForTesting, while a change of
 * the environment variable shows without it. The last test pins the defaults through the cipher
 * helpers.
 */
#include "foundation/builtin_secrets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/crypto_helpers.h"
#include "foundation/own_ini_file.h"

namespace {

// Points $MORVANE_HOME at a fresh folder for one test and restores it afterwards.
class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Saved before it is overwritten; the reload comes last so that it sees the new folder.
    saved = qgetenv("MORVANE_HOME");
    qputenv("MORVANE_HOME", QFile::encodeName(home.path()));
    MorvaneSecrets::reloadForTesting();
  }
  void TearDown() override {
    qunsetenv("MORVANE_SECRET_DEFAULTPASSPHRASE");
    // An unset variable reads as a null array, so it is removed again instead of being left behind
    // as an empty one.
    if (saved.isNull()) qunsetenv("MORVANE_HOME");
    else qputenv("MORVANE_HOME", saved);
    MorvaneSecrets::reloadForTesting();
  }
  QString iniPath() const { return QDir(home.path()).filePath(QStringLiteral("secrets.ini")); }
  QTemporaryDir home;
  QByteArray saved;
};

}  // namespace

TEST_F(SecretsTest, DefaultsWithoutOverrides) {
  EXPECT_EQ(MorvaneSecrets::defaultPassPhrase().size(), 20);
  EXPECT_EQ(MorvaneSecrets::scrambleTable().size(), 8);
  EXPECT_EQ(MorvaneSecrets::machineBoundSuffix().size(), 2);
  EXPECT_EQ(MorvaneSecrets::value(QStringLiteral("NoSuchKey"), QStringLiteral("fallback")),
            QStringLiteral("fallback"));
}

TEST_F(SecretsTest, FileOverridesDefaultAndEnvironmentOverridesFile) {
  // Read before any override exists, to compare with once both are gone.
  const QString builtIn = MorvaneSecrets::defaultPassPhrase();
  TOwnIniFile ini(iniPath());
  ASSERT_TRUE(ini.WriteString(QStringLiteral("Secrets"), QStringLiteral("DefaultPassPhrase"),
                              QStringLiteral("from-file")));
  ASSERT_TRUE(ini.WriteString(QStringLiteral("Secrets"), QStringLiteral("ScrambleTable"),
                              QStringLiteral("0102030405060708")));
  MorvaneSecrets::reloadForTesting();
  EXPECT_EQ(MorvaneSecrets::defaultPassPhrase(), QStringLiteral("from-file"));
  EXPECT_EQ(MorvaneSecrets::scrambleTable(), QByteArray::fromHex("0102030405060708"));
  // No reload follows, so the variable must be consulted at the call itself.
  qputenv("MORVANE_SECRET_DEFAULTPASSPHRASE", "from-env");
  EXPECT_EQ(MorvaneSecrets::defaultPassPhrase(), QStringLiteral("from-env"));
  qunsetenv("MORVANE_SECRET_DEFAULTPASSPHRASE");
  QFile::remove(iniPath());
  MorvaneSecrets::reloadForTesting();
  EXPECT_EQ(MorvaneSecrets::defaultPassPhrase(), builtIn);
}

TEST_F(SecretsTest, MalformedScrambleTableKeepsTheDefault) {
  const QByteArray builtIn = MorvaneSecrets::scrambleTable();
  // Two bytes, eight pairs of which the first is not hexadecimal, and nine bytes: the table must
  // be exactly eight valid bytes, or the default stays.
  for (const char* bad : {"0102", "zz02030405060708", "010203040506070809"}) {
    TOwnIniFile(iniPath()).WriteString(QStringLiteral("Secrets"), QStringLiteral("ScrambleTable"),
                                       QLatin1String(bad));
    MorvaneSecrets::reloadForTesting();
    EXPECT_EQ(MorvaneSecrets::scrambleTable(), builtIn) << bad;
  }
}

// Peers, the cloud service and settings written earlier hold these exact values: a change of
// a default must fail here. Expected texts made with the openssl command line and by hand.
TEST_F(SecretsTest, DefaultsMatchWhatPeersAndOldFilesHold) {
  // Both directions are pinned, as either one alone could change and break texts already stored.
  EXPECT_EQ(XorHexEncode(QStringLiteral("ABCDEFGHI")), QStringLiteral("1B8154DA6E2993C913"));
  EXPECT_EQ(XorHexDecode(QStringLiteral("1B8154DA6E2993C913")), QStringLiteral("ABCDEFGHI"));
  EXPECT_EQ(DecryptWithDefaultPassPhrase(QStringLiteral("gR9sB9A7333qop+olv/rCqjqTRCWAUCKkEoZozQ6yru=")),
            QStringLiteral("old setting"));
}
