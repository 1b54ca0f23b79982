/*
 * Checks how carried files are written into the data folders, how leftover helper programs are
 * ended and deleted, and which rights the data and log folders get. The fixture creates a
 * temporary home, enters its folders in the global state and makes a second temporary folder the
 * resource root, which carry() fills. The tests call the extraction or cleanup functions and then
 * look at the files on disk. The process test starts real programs through the platform layer
 * instead of using a fake.
 */
#include "foundation/resource_extraction.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include "foundation/globals.h"
#include "platform/os/platform_os.h"

namespace {

// MORVANE_BUILD_DIR has to be set when the tests run; without it the path would begin at /tests.
QString standIn() { return qEnvironmentVariable("MORVANE_BUILD_DIR") + "/tests/standins/argv_recorder_a"; }

// A file that cannot be opened reads as empty, so comparing with the expected bytes also catches a
// missing file.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ResourceExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("MORVANE_HOME", home.path().toLocal8Bit());
    GF_SetCarriedResourceRootForTesting(resources.path());
    userData = home.path() + "/user/";
    programData = home.path() + "/programdata/";
    program = home.path() + "/program/";
    for (const QString& d : {userData, programData, program, home.path() + "/tmp/"}) QDir().mkpath(d);
    // The reset comes before the update, as the other way round it would discard the paths set
    // below.
    GF_ResetStateForTesting();
    GF_UpdateState([this](TGlobalState& s) {
      s.GV_UserDataPath = userData;
      s.GV_ProgramDataPath = programData;
      s.GV_ProgramPath = program;
      s.GV_TempPath = home.path() + "/tmp/";
      s.GV_ExeName = "MorvaneRemoteIV";
    });
  }
  void TearDown() override {
    GF_SetCarriedResourceRootForTesting(QString());
    GF_ResetStateForTesting();
    qunsetenv("MORVANE_HOME");
  }
  void carry(const QString& name, const QByteArray& bytes) {
    // Opening for writing truncates the file, so carrying the same name again replaces the earlier
    // bytes.
    QFile f(resources.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QTemporaryDir home, resources;
  QString userData, programData, program;
};

TEST_F(ResourceExtraction, LibrariesAreWrittenButLoadedOnlyFromTheProgramFolder) {
  carry("morvk", "engine library bytes");
  carry("VIDRECDLL", "recorder bytes");
  // The flag must make no difference: the engine library is written to the user data folder either
  // way, yet the path to load from stays the program folder.
  for (const bool debugDll : {false, true}) {
    GF_UpdateState([debugDll](TGlobalState& s) { s.GV_DebugDLL = debugDll; });
    GF_ExtractDLLs();
    EXPECT_EQ(readAll(userData + "libMorvaneKOVR.so"), "engine library bytes");
    EXPECT_EQ(readAll(programData + "libKOVRVideoRec.so"), "recorder bytes");
    EXPECT_FALSE(QFileInfo::exists(programData + "WebView2Loader_x64.dll")) << "not carried: nothing written";
    EXPECT_EQ(GV_EngineLibraryPath(), program) << "debugDll=" << debugDll;
    EXPECT_TRUE(QDir::isAbsolutePath(GV_EngineLibraryPath()));
  }
}

TEST_F(ResourceExtraction, NothingCarriedIsNotAFailure) {
  GF_ExtractDLLs();
  EXPECT_FALSE(QFileInfo::exists(userData + "libMorvaneKOVR.so"));
  EXPECT_EQ(GV_EngineLibraryPath(), program);
  EXPECT_FALSE(GF_ExtractPipeUtils());
}

TEST_F(ResourceExtraction, ReadOnlyLeftoverSystemHelperIsDeleted) {
  const QString leftover = userData + "MorvaneRemoteSystem";
  {
    QFile f(leftover);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old helper");
  }
  ASSERT_EQ(chmod(QFile::encodeName(leftover).constData(), 0444), 0);
  const QString inTemp = home.path() + "/tmp/MorvaneRemoteSystem";
  // QFile::copy also copies the permissions, so the second leftover is read-only as well.
  QFile::copy(leftover, inTemp);
  GF_RemoveRemoteSystemExs();
  EXPECT_FALSE(QFileInfo::exists(leftover));
  EXPECT_TRUE(QFileInfo::exists(inTemp)) << "only one copy is removed per call, the user-data one first";
  GF_RemoveRemoteSystemExs();
  EXPECT_FALSE(QFileInfo::exists(inTemp));
}

TEST_F(ResourceExtraction, RunningSystemHelperCopiesAreEndedOthersOfTheSameNameAreNot) {
  ASSERT_TRUE(QFileInfo::exists(standIn())) << standIn().toStdString();
  const QString ours = userData + "MorvaneRemoteSystem";
  const QString foreign = home.path() + "/elsewhere/MorvaneRemoteSystem";
  QDir().mkpath(home.path() + "/elsewhere");
  ASSERT_TRUE(QFile::copy(standIn(), ours));
  ASSERT_TRUE(QFile::copy(standIn(), foreign));
  IPlatformOS& os = PlatformOS();
  PlatformSpawnRequest request;
  // The programs linger for 30 seconds, longer than the 10 second wait below, so an end within
  // that wait comes from the cleanup and not from the program finishing by itself.
  request.extraEnvironment.insert("MORVANE_STANDIN_LINGER_MS", "30000");
  request.program = ours;
  const PlatformSpawnResult a = os.spawn(request);
  request.program = foreign;
  const PlatformSpawnResult b = os.spawn(request);
  ASSERT_TRUE(a.ok() && b.ok());
  // Bounded wait until both show their program path.
  for (int i = 0; i < 250; ++i) {
    PlatformProcessInfo ia, ib;
    // Right after the spawn a child can still show its parent's program path until it has switched
    // to the new program. The cleanup tells our copy from the foreign one by location, so it must
    // not run before both paths are right. The loop gives up after 250 * 20 ms, about 5 seconds.
    if (os.processInfo(a.pid, &ia) && os.processInfo(b.pid, &ib) && ia.exePath == ours && ib.exePath == foreign) break;
    QThread::msleep(20);
  }
  GF_RemoveRemoteSystemExs();
  int code = 0;
  EXPECT_TRUE(os.waitForChild(a.pid, 10000, &code)) << "our helper copy was ended";
  EXPECT_FALSE(QFileInfo::exists(ours));
  EXPECT_TRUE(os.processExists(b.pid)) << "a program that only shares the name is left alone";
  // The foreign program was meant to survive, so the test ends it itself and then waits for it, so
  // that no child process is left over.
  os.killProcess(b.pid, &code);
  os.waitForChild(b.pid, 10000, &code);
}

TEST_F(ResourceExtraction, ClipboardHelperIsWrittenIntoItsFolder) {
  carry("MorvaneClipboardUtils", "clipboard helper v1");
  EXPECT_TRUE(GF_ExtractPipeUtils());
  // The resource is named after the folder, while the file inside it gets the name of the main
  // program.
  EXPECT_EQ(readAll(userData + "MorvaneClipboardUtils/MorvaneRemoteIV"), "clipboard helper v1");
  carry("MorvaneClipboardUtils", "clipboard helper v2");
  EXPECT_TRUE(GF_ExtractPipeUtils());
  EXPECT_EQ(readAll(userData + "MorvaneClipboardUtils/MorvaneRemoteIV"), "clipboard helper v2");
  // Hidden files are listed too, so a temporary file left behind by the replacement would fail the
  // test.
  EXPECT_EQ(QDir(userData + "MorvaneClipboardUtils").entryList(QDir::Files | QDir::Hidden),
            QStringList{"MorvaneRemoteIV"});
}

TEST_F(ResourceExtraction, DataAndLogFoldersAreNotWritableByOthers) {
  ASSERT_TRUE(GF_CreateDataAndLogFolders());
  for (const QString& folder : {GV_ProgramFilesPath(), PlatformOS().logsFolder()}) {
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0) << folder.toStdString();
    // The mask 0022 picks the write bits of group and others: mode 0755 gives 0, while 0775 would
    // leave 0020 and fail.
    EXPECT_EQ(st.st_mode & 0022, mode_t(0)) << folder.toStdString();
  }
  EXPECT_TRUE(GV_ProgramFilesPath().endsWith("MorvaneRemote/"));
}

}  // namespace
