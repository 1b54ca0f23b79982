// The update: zip archives with and without AES-256, and a package served by a local HTTP
// server that is refused with a wrong published hash and unpacked with the right one.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QDate>
#include <QTemporaryDir>
#include <zip.h>

#include <unistd.h>

#include "foundation/globals.h"
#include "ipc/auto_update.h"
#include "ipc/zip_class.h"
#include "platform/os/platform_os_fake.h"
#include "tests/cloud/capture_server.h"
#include "tests/ipc/ipc_test_support.h"

// GoogleTest finds PrintTo through the namespace of the printed type. QString lives in the global
// one, so this has to stay outside the unnamed namespace; with it, failed comparisons show
// readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// ASSERT_ macros need a function returning void. A failure leaves only this helper: the caller
// goes on, and the test is marked as failed.
void writeFile(const QString& path, const QByteArray& content) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

// A file that cannot be opened reads as empty, so a missing file fails a comparison with expected
// content; it cannot be told from an empty one.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Zip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.path() + "/in");
    writeFile(dir.path() + "/in/MRAutoUpdater", "#!/bin/sh\necho updater\n");
    // A newly written file has no execute right; it is set here so that the round trip can show
    // that the archive carries it.
    QFile::setPermissions(dir.path() + "/in/MRAutoUpdater", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(dir.path() + "/in/notes.txt", QByteArray(5000, 'n'));
  }
  QTemporaryDir dir;
  TZIP_CLASS zip;
  QString error;
};

TEST_F(Zip, RoundTripWithPasswordKeepsContentAndExecuteRight) {
  // Without AES in the installed libzip a password archive cannot be made, so the test is skipped,
  // not failed.
  if (!GF_ZipSupportsAes256()) GTEST_SKIP() << "libzip without AES";
  const QString archive = dir.path() + "/p.zip";
  ASSERT_TRUE(zip.ZipFolder(dir.path() + "/in", archive, error, "*.*", 0, "secret")) << error.toStdString();
  ASSERT_TRUE(zip.VerifyZipFile(archive, error, false, "secret")) << error.toStdString();
  EXPECT_FALSE(zip.VerifyZipFile(archive, error, false, "wrong"));
  // The failed attempt gets its own folder, so whatever it leaves behind cannot be mistaken for
  // the result of the right password below.
  EXPECT_FALSE(zip.UnzipFiles(archive, dir.path() + "/bad", error, "*.*", "wrong"));
  EXPECT_FALSE(error.isEmpty());
  ASSERT_TRUE(zip.UnzipFiles(archive, dir.path() + "/out", error, "*.*", "secret")) << error.toStdString();
  EXPECT_EQ(readFile(dir.path() + "/out/notes.txt"), QByteArray(5000, 'n'));
  EXPECT_TRUE(QFileInfo(dir.path() + "/out/MRAutoUpdater").isExecutable());
}

TEST_F(Zip, PackingOverAnExistingArchiveReplacesIt) {
  const QString archive = dir.path() + "/p.zip";
  // The old file is no archive, so opening it to add entries would fail; packing has to start
  // afresh.
  writeFile(archive, "old content that is no zip");
  // The mask admits notes.txt and leaves MRAutoUpdater out, which the last two checks confirm. No
  // password is used, so this runs without AES support too.
  ASSERT_TRUE(zip.ZipFolder(dir.path() + "/in", archive, error, "*.txt")) << error.toStdString();
  ASSERT_TRUE(zip.UnzipFiles(archive, dir.path() + "/out", error));
  EXPECT_TRUE(QFileInfo::exists(dir.path() + "/out/notes.txt"));
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/out/MRAutoUpdater"));
}

TEST_F(Zip, MissingArchiveCannotBeVerified) {
  EXPECT_FALSE(zip.VerifyZipFile(dir.path() + "/none.zip", error));
  EXPECT_EQ(error, "The zip file does not exist. Unable to verify");
}

TEST_F(Zip, TwoFilesOfOneNameInDifferentFoldersAreRefused) {
  const QString archive = dir.path() + "/two.zip";
  int code = 0;
  zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr);
  for (const char* name : {"a/same.txt", "b/same.txt"}) {
    // Each entry holds one byte, the first letter of its own name. The final 0 tells libzip not to
    // free the buffer, which it reads only at zip_close; string literals live long enough for
    // that.
    zip_source_t* src = zip_source_buffer(z, name, 1, 0);
    ASSERT_GE(zip_file_add(z, name, src, 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
  // Unpacking flattens the names: one of the two would be lost without a word.
  EXPECT_FALSE(zip.UnzipFiles(archive, dir.path() + "/flat", error));
  EXPECT_TRUE(error.contains("same.txt")) << error.toStdString();
  // Not even the first of the pair may be there: the clash has to be noticed before anything is
  // written under that name.
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/flat/same.txt"));
}

// Each test gets a fresh home folder with a real package in it, the package's bytes to serve over
// HTTP and the checksum that belongs to them.
class UpdateDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::coreApp();
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toUtf8());
    GF_ResetStateForTesting();
    // Both folders a download may be placed in lie below the temporary home, so nothing is written
    // outside it and it vanishes with the fixture.
    GF_UpdateState([&](TGlobalState& s) {
      s.GV_RemoteTempPath = home.path() + "/tmp/MorvaneRemoteTemp/";
      s.GV_ProgramDataPath = home.path() + "/programdata/";
    });
    QDir().mkpath(home.path() + "/pkg");
    writeFile(home.path() + "/pkg/MRAutoUpdater", "#!/bin/sh\nexit 0\n");
    TZIP_CLASS zip;
    QString error;
    // Where libzip has no AES the package is packed without the password, so the download tests
    // run there as well.
    const bool aes = GF_ZipSupportsAes256();
    ASSERT_TRUE(zip.ZipFolder(home.path() + "/pkg", home.path() + "/update.zip", error, "*.*", 0,
                              aes ? GF_UpdatePackagePassword() : QString()))
        << error.toStdString();
    package = readFile(home.path() + "/update.zip");
    // The hash covers the archive exactly as it is served, not the files inside, and is written in
    // lower-case hex.
    sha = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
  }
  void TearDown() override {
    qunsetenv("MORVANE_HOME");
    GF_ResetStateForTesting();
  }
  QTemporaryDir home;
  QByteArray package;
  QString sha;
};

TEST_F(UpdateDownload, PackageWithAnotherHashIsRefusedAndNotUnpacked) {
  CaptureServer server;
  server.reply(200, package, {{"Content-Type", "application/zip"}});
  TAutoUpdateUtility update;
  update._linkUpdate = server.base() + "/dl/update.zip";
  // Sixty-four hex digits are the right length for a SHA-256, so the refusal comes from the
  // comparison and not from a malformed value.
  update._sha256 = QString(64, u'0');
  EXPECT_FALSE(update.AU_RunAutoUpdate(true));
  EXPECT_EQ(update._lastError, "the package does not match the published checksum");
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(update._sDestFile).absolutePath() + "/MRAutoUpdater"));
  // The refused archive itself must be deleted too, not just left packed.
  EXPECT_FALSE(QFileInfo::exists(update._sDestFile));
}

TEST_F(UpdateDownload, PackageWithoutPublishedHashIsRefused) {
  CaptureServer server;
  server.reply(200, package);
  TAutoUpdateUtility update;
  // No _sha256 is set, and the local server speaks plain http, so the exception for https from the
  // cloud's own host does not apply.
  update._linkUpdate = server.base() + "/dl/update.zip";
  EXPECT_FALSE(update.AU_RunAutoUpdate(true));
  EXPECT_EQ(update._lastError, "no checksum was published for the package and it did not come over the cloud's TLS");
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(update._sDestFile).absolutePath() + "/MRAutoUpdater"));
}

// Where a package may come from: with a published SHA-256 anything that matches it, without
// one only https from the cloud API's own host.
TEST(PackageRefusal, ChecksumOrTheCloudsOwnTls) {
  const QString sha(64, u'a');
  struct Case {
    const char* servedFrom;
    const char* api;
    QString published, actual;
    bool accepted;
  };
  // A published checksum decides alone: a match is accepted even over http and in upper case, and
  // a mismatch is refused even from the cloud's host. Without one the host names are compared
  // regardless of case, and the API address may lack its scheme. Plain http, another host or an
  // empty API address is then refused.
  const Case table[] = {
      {"http://127.0.0.1:8/p.zip", "http://127.0.0.1", sha, sha, true},
      {"http://127.0.0.1:8/p.zip", "http://127.0.0.1", sha.toUpper(), sha, true},
      {"https://api.example.net/p.zip", "https://api.example.net", sha, QString(64, u'b'), false},
      {"https://api.example.net/p.zip", "https://api.example.net", QString(), QString(64, u'b'), true},
      {"https://API.example.net/p.zip", "api.example.net", QString(), sha, true},
      {"http://api.example.net/p.zip", "https://api.example.net", QString(), sha, false},
      {"https://cdn.elsewhere.org/p.zip", "https://api.example.net", QString(), sha, false},
      {"https://api.example.net/p.zip", "", QString(), sha, false},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(std::string(t.servedFrom) + " api " + t.api);
    const QString refusal = TAutoUpdateUtility::PackageRefusal(QUrl(t.servedFrom), t.api, t.published, t.actual);
    // An empty text means the package is accepted; otherwise it holds the reason for the refusal.
    EXPECT_EQ(refusal.isEmpty(), t.accepted) << refusal.toStdString();
  }
}

// A package that unpacks but carries no updater is no update: nothing would replace the
// program, and the start would fail later.
TEST_F(UpdateDownload, PackageWithoutTheUpdaterIsAFailure) {
  QDir(home.path() + "/other").mkpath(".");
  writeFile(home.path() + "/other/readme.txt", "no updater here");
  TZIP_CLASS zip;
  QString error;
  ASSERT_TRUE(zip.ZipFolder(home.path() + "/other", home.path() + "/other.zip", error, "*.*", 0,
                            GF_ZipSupportsAes256() ? GF_UpdatePackagePassword() : QString()));
  const QByteArray other = readFile(home.path() + "/other.zip");
  CaptureServer server;
  server.reply(200, other);
  TAutoUpdateUtility update;
  update._linkUpdate = server.base() + "/dl/update.zip";
  // The checksum fits this archive, so the run gets through the comparison and the unpacking and
  // fails only when it looks for the updater.
  update._sha256 = QString::fromLatin1(QCryptographicHash::hash(other, QCryptographicHash::Sha256).toHex());
  EXPECT_FALSE(update.AU_RunAutoUpdate(true));
  EXPECT_EQ(update._lastError, "the package holds no MRAutoUpdater");
  // After a failed run the launch must refuse as well, so a caller that ignores the first result
  // still starts nothing.
  EXPECT_FALSE(update.AU_LaunchUpdate());
}

// A package that is no zip of the packages' password (cut short, or packed with another
// one) passes its checksum but does not unpack: no updater appears.
TEST_F(UpdateDownload, PackageThatDoesNotUnpackIsAFailure) {
  // A zip keeps its directory of entries at the end, so the first half alone cannot be opened as
  // an archive.
  const QByteArray broken = package.left(package.size() / 2);
  CaptureServer server;
  server.reply(200, broken);
  TAutoUpdateUtility update;
  update._linkUpdate = server.base() + "/dl/update.zip";
  // Taken from the shortened bytes; with the fixture's sha the run would stop at the checksum and
  // never try to unpack.
  update._sha256 = QString::fromLatin1(QCryptographicHash::hash(broken, QCryptographicHash::Sha256).toHex());
  QList<TUpdateStep> steps;
  update.OnStepStarted = [&steps](TUpdateStep s) { steps << s; };
  EXPECT_FALSE(update.AU_RunAutoUpdate(true));
  EXPECT_FALSE(update._lastError.isEmpty());
  // Unpacking in the list proves that the checksum was passed and that the failure came from the
  // archive.
  EXPECT_EQ(steps, (QList<TUpdateStep>{TUpdateStep::Downloading, TUpdateStep::Unpacking}));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(update._sDestFile).absolutePath() + "/MRAutoUpdater"));
  EXPECT_FALSE(update.AU_LaunchUpdate());
}

TEST_F(UpdateDownload, PackageWithThePublishedHashIsUnpackedIntoAPrivateFolder) {
  CaptureServer server;
  server.reply(200, package);
  TAutoUpdateUtility update;
  update._linkUpdate = server.base() + "/dl/update.zip";
  // The computed hash is lower case, so this also shows in a full run that the case of the
  // published one does not matter.
  update._sha256 = sha.toUpper();
  ASSERT_TRUE(update.AU_RunAutoUpdate(true)) << update._lastError.toStdString();
  const QString folder = QFileInfo(update._sDestFile).absolutePath();
  EXPECT_EQ(readFile(folder + "/MRAutoUpdater"), QByteArray("#!/bin/sh\nexit 0\n"));
  EXPECT_FALSE(QFileInfo::exists(update._sDestFile));  // the archive goes after unpacking
  // Masking leaves just the rights that must be missing: writing for the group, and reading or
  // writing for others. Reading by the group is not checked.
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::WriteGroup | QFile::WriteOther | QFile::ReadOther),
            QFileDevice::Permissions());
  EXPECT_EQ(server.last().header("User-Agent"), QByteArray("MorvaneRemote"));
}

TEST_F(UpdateDownload, FailedDownloadIsAFailure) {
  CaptureServer server;
  server.reply(404, "missing");
  TAutoUpdateUtility update;
  update._linkUpdate = server.base() + "/dl/update.zip";
  // The right checksum is set, so the run cannot fail for want of a published one; the 404 answer
  // is what is tested.
  update._sha256 = sha;
  EXPECT_FALSE(update.AU_RunAutoUpdate(true));
  EXPECT_FALSE(update._lastError.isEmpty());
  EXPECT_FALSE(update.AU_LaunchUpdate());
}

// Where the download goes when no session folder is known yet. An ordinary account takes its
// own private temporary folder, and a link another account planted under that name leads
// nowhere; a folder that cannot be named absolutely is no folder, so the run fails before it
// empties anything (a relative one was a folder below wherever the program ran).
TEST_F(UpdateDownload, TheDownloadFolderIsPrivateAndNeverRelative) {
  // With both session folders empty, DownloadFolder has to choose by itself from what the platform
  // reports.
  GF_UpdateState([](TGlobalState& s) {
    s.GV_RemoteTempPath.clear();
    s.GV_ProgramDataPath.clear();
  });
  FakePlatformOS fake;
  setPlatformOSForTesting(&fake);
  const QString temp = home.path() + "/systemtmp/";
  // The name carries the effective user id, so accounts sharing one temporary folder do not meet
  // under the same name.
  const QString own = temp + "MorvaneRemoteTemp-" + QString::number(::geteuid());
  fake.folders[PlatformFolder::Temp] = temp;
  // The fake reports an ordinary account, so this half behaves the same when the tests themselves
  // run as root.
  fake.root_ = false;

  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  for (const bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "a link planted" : "nothing there");
    // Clears what the first pass created; otherwise the name would be taken and the link could not
    // be planted.
    QDir(temp).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(temp));
    if (planted) {
      ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(own).constData()), 0);
    }
    const QString folder = TAutoUpdateUtility::DownloadFolder();
    // With the name free, the folder lies below it. With a link in its place, a different folder
    // is used whose name goes on with a hyphen after the user id.
    EXPECT_TRUE(folder.startsWith(planted ? own + "-" : own + "/")) << folder.toStdString();
    EXPECT_TRUE(folder.endsWith("QV/"));
    // Had the link been followed, the download folder would have been created in here.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
  }

  // Root without a program-data folder: the fake names it "MorvaneRemote/", relative.
  fake.root_ = true;
  fake.folders[PlatformFolder::CommonAppData] = QString();
  const QString cwd = QDir::currentPath();
  // From here on a relative path would resolve below the test's home, where keep.txt lies in just
  // the folder that such a path would name for today.
  ASSERT_TRUE(QDir::setCurrent(home.path()));
  const QString keep = home.path() + "/MorvaneRemote/Update/" +
                       QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + "QV/keep.txt";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(keep).absolutePath()));
  writeFile(keep, "kept");
  EXPECT_EQ(TAutoUpdateUtility::DownloadFolder(), QString());
  TAutoUpdateUtility update;
  // Nothing needs to answer at this address: the run has to end before any download, which the
  // error text below confirms.
  update._linkUpdate = "http://127.0.0.1:9/dl/update.zip";
  update._sha256 = sha;
  EXPECT_FALSE(update.AU_RunAutoUpdate(true));
  EXPECT_EQ(update._lastError, "no folder for the download");
  // The run empties its download folder, so the file's survival shows that the missing folder was
  // noticed first.
  EXPECT_EQ(readFile(keep), QByteArray("kept"));
  // The working directory and the platform pointer are process-wide; the fake is a local object
  // and must not stay installed once the test returns.
  QDir::setCurrent(cwd);
  setPlatformOSForTesting(nullptr);
}

TEST(UpdaterArguments, FixedOrderWithRebrandingAtTheEnd) {
  // The program folder gets a closing slash when it has none, and the second call shows that an
  // existing one is not doubled. The flag becomes 1 or 0. An empty rebranding adds nothing, while
  // "R1" follows in quotes with a space after it. The comparison is exact, so the leading and
  // double spaces count too.
  EXPECT_EQ(TAutoUpdateUtility::UpdaterArguments("/opt/morvane", "MorvaneRemoteIV", true, QString()),
            R"( "/opt/morvane/"  "MorvaneRemoteIV" 3 1 show 1 MorvaneService MorvaneRemoteService.exe)");
  EXPECT_EQ(TAutoUpdateUtility::UpdaterArguments("/opt/m/", "x", false, "R1"),
            R"( "/opt/m/"  "x" 3 1 show 0 MorvaneService MorvaneRemoteService.exe "R1" )");
}

}  // namespace
