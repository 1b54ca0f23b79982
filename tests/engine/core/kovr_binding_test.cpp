// Binding the engine library: only by absolute path from the chosen folder, every export
// required, the error texts, and a counted binding shared by every client.

#include "engine/core/kovr_binding.h"
#include "tests/engine/core/fake_kovr_engine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>


namespace {

// Tries one bind and returns the error text, or an empty string on success. A successful bind is
// undone at once, which leaves the count as it was; a test that needs the library bound has to
// bind again.
QString bindError() {
  try {
    BindEngineLibrary();
  } catch (const EEngineLibraryError& e) {
    return e.message();
  }
  UnbindEngineLibrary();
  return {};
}

class BindingTest : public ::testing::Test {
 protected:
  // The folder is a global setting. Left alone, it would point the next test at a temporary
  // directory that is already gone.
  void TearDown() override { SetEngineLibraryFolder(QString()); }
};

TEST_F(BindingTest, ExportListHasEveryNameOnceInResolutionOrder) {
  int count = 0;
  const char* const* names = EngineExportNames(&count);
  ASSERT_EQ(count, 62);
  EXPECT_STREQ(names[0], "rtc_init");
  EXPECT_STREQ(names[1], "rtc_create_factory");
  EXPECT_STREQ(names[60], "SetSessionNumber");
  EXPECT_STREQ(names[61], "rtc_set_fps");
  QStringList seen;
  for (int i = 0; i < count; ++i) seen << names[i];
  // Removing duplicates must not shrink the list; a name listed twice would leave fewer than 62.
  seen.removeDuplicates();
  EXPECT_EQ(seen.size(), count);
}

TEST_F(BindingTest, MissingFileNamesThePath) {
  QTemporaryDir dir;
  SetEngineLibraryFolder(dir.path());
  EXPECT_EQ(bindError(), QStringLiteral("Can not find dll in %1/libMorvaneKOVR.so ").arg(dir.path()));
  // A trailing slash must not be doubled, so both spellings of the folder give the same path in
  // the message.
  SetEngineLibraryFolder(dir.path() + "/");
  EXPECT_EQ(bindError(), QStringLiteral("Can not find dll in %1/libMorvaneKOVR.so ").arg(dir.path()));
  EXPECT_FALSE(EngineLibraryBound());
}

TEST_F(BindingTest, RelativeFolderIsRefusedEvenWhenTheFileIsThere) {
  QTemporaryDir dir;
  // The file does exist in the current directory, so the refusal can only come from the path being
  // relative.
  QFile::copy("/proc/self/exe", dir.filePath("libMorvaneKOVR.so"));
  const QString previous = QDir::currentPath();
  QDir::setCurrent(dir.path());
  SetEngineLibraryFolder(".");
  EXPECT_TRUE(bindError().startsWith("Can not find dll in ./libMorvaneKOVR.so"));
  // Has to happen before the temporary directory is removed, or later tests would run in a deleted
  // folder.
  QDir::setCurrent(previous);
}

TEST_F(BindingTest, FileThatIsNoLibraryCannotBeLoaded) {
  QTemporaryDir dir;
  QFile f(dir.filePath("libMorvaneKOVR.so"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not an ELF file");
  // Closing flushes the text to disk, so the loader meets a file with contents that are no
  // library.
  f.close();
  SetEngineLibraryFolder(dir.path());
  EXPECT_TRUE(bindError().startsWith(QStringLiteral("Can not load dll ( %1 )  ").arg(f.fileName())));
}

TEST_F(BindingTest, LibraryWithoutTheExportsNamesTheFirstMissingOne) {
  // Any real shared library without the engine's exports stands in: zlib.
  QTemporaryDir dir;
  const QString zlib = QFile::exists("/lib/x86_64-linux-gnu/libz.so.1") ? "/lib/x86_64-linux-gnu/libz.so.1"
                                                                        : "/usr/lib/x86_64-linux-gnu/libz.so.1";
  // Qt itself needs zlib: where it is missing, nothing of ours could run either.
  ASSERT_TRUE(QFile::copy(zlib, dir.filePath("libMorvaneKOVR.so"))) << "no " << zlib.toStdString();
  SetEngineLibraryFolder(dir.path());
  // rtc_init is the first name in the export list, so resolution stops there, and the failed
  // attempt must leave nothing bound.
  EXPECT_EQ(bindError(), "Load module rtc_init failed!");
  EXPECT_FALSE(EngineLibraryBound());
}

TEST_F(BindingTest, BindingIsCountedAndTheLastUnbindClearsTheFunctions) {
  FakeKovrEngine engine;
  // Each bind needs its own unbind. After two binds the first unbind only lowers the count and the
  // functions stay callable; the second reaches zero and resets them to null.
  BindEngineLibrary();
  BindEngineLibrary();
  EXPECT_TRUE(EngineLibraryBound());
  UnbindEngineLibrary();
  EXPECT_TRUE(EngineLibraryBound());
  EXPECT_NE(KOVR().rtc_init, nullptr);
  UnbindEngineLibrary();
  EXPECT_FALSE(EngineLibraryBound());
  EXPECT_EQ(KOVR().rtc_init, nullptr);
  UnbindEngineLibrary();  // one too many does nothing
  EXPECT_FALSE(EngineLibraryBound());
}

TEST_F(BindingTest, RealLibraryBindsWithEveryExport) {
  const QString bin = qEnvironmentVariable("MORVANE_BIN_DIR");
  if (bin.isEmpty() || !QFile::exists(bin + "/libMorvaneKOVR.so"))
    FAIL() << "libMorvaneKOVR.so is not built in MORVANE_BIN_DIR";
  SetEngineLibraryFolder(bin);
  ASSERT_EQ(bindError(), QString());
  // bindError has already released its own binding, so the table has to be filled again before it
  // is read.
  BindEngineLibrary();
  int count = 0;
  EngineExportNames(&count);
  // Reads the function table as a flat array, which holds only while the struct consists of
  // exactly one pointer per exported name and nothing else.
  const auto* pointers = reinterpret_cast<void* const*>(&KOVR());
  for (int i = 0; i < count; ++i) EXPECT_NE(pointers[i], nullptr) << i;
  UnbindEngineLibrary();
}

}  // namespace
