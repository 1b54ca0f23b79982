/*
 * Runs the resource extraction, lock probing, forced deletion and OpenSSL library functions
 * against real files in two temporary folders. One folder stands in for the program's resources,
 * one file per resource, and the other receives what is written. Tests put a resource in the
 * first, call a GF_ function on the second, then check bytes, mode, inode and the list of files
 * present, so a stray temporary file shows up as well as a wrong result. The resource root and the
 * block and sleep hooks are process-wide, so the fixture puts them back after each test.
 */
#include "foundation/resource_writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ResourceWriter : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test writes to a folder that
  // was not created. The trailing slash in folder matters: tests build paths by plain
  // concatenation.
  void SetUp() override {
    ASSERT_TRUE(resources.isValid());
    ASSERT_TRUE(target.isValid());
    GF_SetResourceRootForTesting(resources.path());
    folder = target.path() + "/";
  }
  void TearDown() override {
    GF_SetResourceRootForTesting(QString());
    GF_SetExtractBlockHookForTesting(nullptr);
    GF_SetFileWaitSleepForTesting(nullptr);
  }
  // The file name is the resource name. Opening for writing only truncates, so adding a name again
  // replaces its contents, which the OpenSSL test uses to go from v1 to v2. The bytes reach the
  // disk when f is destroyed at the end of the call.
  void addResource(const QString& name, const QByteArray& bytes) {
    QFile f(resources.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  // Gives an empty array when the file cannot be opened, so a missing file and an empty one look
  // alike; tests that care about the difference check existence separately.
  static QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Hidden files are listed too, so a temporary file with a leading dot cannot escape the check.
  // The list comes sorted by name, so expected lists must be in that order.
  QStringList leftovers() {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  // 3 MiB plus 517 bytes, 3146245 in all, so the length is not a round block multiple. As 131 is
  // odd, the pattern runs through all 256 byte values before it repeats, zero bytes included.
  static QByteArray bigPayload() {
    QByteArray bytes;
    bytes.reserve(3 * 1024 * 1024 + 517);
    for (int i = 0; i < 3 * 1024 * 1024 + 517; ++i) bytes.append(char((i * 131) & 0xFF));
    return bytes;
  }

  QTemporaryDir resources;
  QTemporaryDir target;
  QString folder;
};

TEST_F(ResourceWriter, WritesTheWholeResourceAcrossBlocks) {
  const QByteArray payload = bigPayload();
  addResource("MORVK", payload);
  EXPECT_TRUE(GF_ExtractResource("morvk", "engine.so", folder)) << "names match without regard to case";
  EXPECT_EQ(read(folder + "engine.so"), payload);
  EXPECT_EQ(leftovers(), QStringList({"engine.so"}));
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(folder + "engine.so").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, mode_t(0755)) << "programs are not writable by others";
}

TEST_F(ResourceWriter, ReplacesAnExistingFile) {
  addResource("TOOL", "new contents");
  writeFile(folder + "tool", "old contents that are longer");
  EXPECT_TRUE(GF_ExtractResource("TOOL", "tool", folder));
  EXPECT_EQ(read(folder + "tool"), QByteArray("new contents"));
}

// The watchdog writes a carried program before each start it tries: a copy that already is
// the resource's stays as it is (same file, same time), anything else is written afresh.
TEST_F(ResourceWriter, KeepsTheCopyInPlaceAndReplacesAnyOtherFile) {
  const QByteArray payload = bigPayload();
  addResource("BRIDGE", payload);
  const QString path = folder + "bridge";
  const QByteArray native = QFile::encodeName(path);
  struct stat first;
  ASSERT_TRUE(GF_ExtractResource("BRIDGE", "bridge", folder));
  ASSERT_EQ(lstat(native.constData(), &first), 0);
  // An old time, so that a rewrite within the same clock tick shows too.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // The call takes the access time first and the modification time second, which is why old[1] is
  // the one compared below.
  ASSERT_EQ(utimensat(AT_FDCWD, native.constData(), old, 0), 0);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(GF_ExtractResource("BRIDGE", "bridge", folder));
    struct stat now;
    ASSERT_EQ(lstat(native.constData(), &now), 0);
    // The two checks catch different rewrites: a new file renamed into place changes the inode,
    // while writing into the same file keeps the inode but moves the time.
    EXPECT_EQ(now.st_ino, first.st_ino) << "pass " << pass;
    EXPECT_EQ(now.st_mtim.tv_sec, old[1].tv_sec) << "pass " << pass;
  }
  EXPECT_EQ(leftovers(), QStringList({"bridge"}));

  QByteArray sameSizeOtherByte = payload;
  // Flips the lowest bit of the last byte, so size and all earlier bytes agree and only a
  // comparison that reads to the very end notices.
  sameSizeOtherByte[int(payload.size()) - 1] = char(sameSizeOtherByte.back() ^ 1);
  const QString elsewhere = target.path() + "/elsewhere";
  // Each entry spoils one property of a good copy: contents, length, mode, or being a regular file
  // with a single name. Modes are set explicitly because the mode of a newly created file depends
  // on the umask.
  const struct Case {
    const char* name;
    std::function<void()> make;  // puts the file in place of the copy
  } cases[] = {
      {"one byte differs", [&] { writeFile(path, sameSizeOtherByte); chmod(native.constData(), 0755); }},
      {"longer", [&] { writeFile(path, payload + "x"); chmod(native.constData(), 0755); }},
      {"shorter", [&] { writeFile(path, payload.left(payload.size() - 1)); chmod(native.constData(), 0755); }},
      {"writable by others", [&] { writeFile(path, payload); chmod(native.constData(), 0777); }},
      {"not executable", [&] { writeFile(path, payload); chmod(native.constData(), 0644); }},
      {"a link to a file with the same bytes", [&] {
         writeFile(elsewhere, payload);
         chmod(QFile::encodeName(elsewhere).constData(), 0755);
         QFile::link(elsewhere, path);
       }},
      {"a second name of a file with the same bytes", [&] {
         writeFile(elsewhere, payload);
         chmod(QFile::encodeName(elsewhere).constData(), 0755);
         ::link(QFile::encodeName(elsewhere).constData(), native.constData());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both names must be free before make runs, since creating a symbolic or hard link fails when
    // the name is taken. Removing a symbolic link removes the link and leaves its target.
    QFile::remove(path);
    QFile::remove(elsewhere);
    c.make();
    struct stat before;
    // lstat describes the link itself. With stat, the symbolic link case would record the inode of
    // the file it points to.
    ASSERT_EQ(lstat(native.constData(), &before), 0);
    ASSERT_TRUE(GF_ExtractResource("BRIDGE", "bridge", folder));
    struct stat after;
    ASSERT_EQ(lstat(native.constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "not written afresh";
    EXPECT_TRUE(S_ISREG(after.st_mode));
    // In the hard link case the old inode has two names. A count of 1 shows that the new copy is a
    // file of its own and no longer shares data with the other name.
    EXPECT_EQ(after.st_nlink, nlink_t(1));
    // The wider mask also covers the set-user-ID, set-group-ID and sticky bits, so none of them
    // may be set on the result.
    EXPECT_EQ(after.st_mode & 07777, mode_t(0755));
    EXPECT_EQ(read(path), payload);
    if (QFileInfo::exists(elsewhere)) EXPECT_EQ(read(elsewhere), payload) << "the other file was written through";
  }
  // Someone else's file, even with the right bytes and mode, is not ours to run.
  if (geteuid() == 0) {
    QFile::remove(path);
    writeFile(path, payload);
    chmod(native.constData(), 0755);
    // Giving a file to another user needs root, hence the condition around this part. Bytes and
    // mode are right here, so ownership is the one thing left that can cause the rewrite.
    ASSERT_EQ(chown(native.constData(), 65534, 65534), 0);
    struct stat before;
    ASSERT_EQ(lstat(native.constData(), &before), 0);
    ASSERT_TRUE(GF_ExtractResource("BRIDGE", "bridge", folder));
    struct stat after;
    ASSERT_EQ(lstat(native.constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, uid_t(0));
  }
}

// Without a resource nothing is written, and the result says whether a file is there to use: false
// in the empty folder, true once an old copy exists, whose contents stay untouched.
TEST_F(ResourceWriter, UnknownResourceReportsWhetherAnOldCopyExists) {
  EXPECT_FALSE(GF_ExtractResource("NOPE", "tool", folder));
  writeFile(folder + "tool", "old");
  EXPECT_TRUE(GF_ExtractResource("NOPE", "tool", folder));
  EXPECT_EQ(read(folder + "tool"), QByteArray("old"));
}

TEST_F(ResourceWriter, AWriteKilledHalfWayLeavesNoHalfFile) {
  const QByteArray payload = bigPayload();
  addResource("BIG", payload);
  const struct {
    bool oldCopy;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    // The first pass ends with a complete file, which has to go before the next pass sets up its
    // own starting point.
    QFile::remove(folder + "big.bin");
    if (c.oldCopy) writeFile(folder + "big.bin", "old version");
    // The write runs in a child so that it can be killed for real. The hook is set after the fork
    // and so exists only in the child; the parent's later write runs to its end.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The writer dies after its first block, as a crash or a kill would end it.
      GF_SetExtractBlockHookForTesting([](qint64) { raise(SIGKILL); });
      GF_ExtractResource("BIG", "big.bin", folder);
      // Reached only if the hook did not fire. The normal exit then fails the WIFSIGNALED check,
      // and _exit keeps the child from running the test program's own exit handlers.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not cut short";
    if (c.oldCopy) {
      EXPECT_EQ(read(folder + "big.bin"), QByteArray("old version"));
    } else {
      EXPECT_FALSE(QFileInfo::exists(folder + "big.bin")) << "a half file counts as present";
    }
    // The next write completes and clears what the dead one left behind.
    EXPECT_TRUE(GF_ExtractResource("BIG", "big.bin", folder));
    EXPECT_EQ(read(folder + "big.bin"), payload);
    EXPECT_EQ(leftovers(), QStringList({"big.bin"}));
  }
}

TEST_F(ResourceWriter, DoesNotWriteThroughALinkPlacedBesideTheTarget) {
  addResource("TOOL", "payload");
  const QString victim = target.path() + "/victim";
  writeFile(victim, "keep me");
  // The link sits under the very name to be written. Opening that name for writing would follow it
  // and overwrite the victim, so the writer has to replace the link itself.
  ASSERT_TRUE(QFile::link(victim, folder + "tool"));
  EXPECT_TRUE(GF_ExtractResource("TOOL", "tool", folder));
  EXPECT_EQ(read(victim), QByteArray("keep me"));
  EXPECT_FALSE(QFileInfo(folder + "tool").isSymLink());
  EXPECT_EQ(read(folder + "tool"), QByteArray("payload"));
}

TEST_F(ResourceWriter, FileInUseFollowsTheLockOthersHold) {
  const QString path = folder + "held.bin";
  writeFile(path, "data");
  const struct {
    int lock;  // 0: none
    bool inUse;
    bool inUseAlsoTryRead;
    bool cannotBeRead;
  } cases[] = {
      {0, false, false, false},
      {LOCK_SH, true, false, false},  // others read it: still readable, so free when reading is enough
      {LOCK_EX, true, true, true},
  };
  for (const auto& c : cases) {
    int fd = -1;
    // flock locks belong to the open file description, so a descriptor opened separately in this
    // same process conflicts with this one just as another process would.
    if (c.lock) {
      fd = open(QFile::encodeName(path).constData(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(flock(fd, c.lock), 0);
    }
    EXPECT_EQ(GF_IsFileInUse(path, false), c.inUse) << c.lock;
    EXPECT_EQ(GF_IsFileInUse(path, true), c.inUseAlsoTryRead) << c.lock;
    EXPECT_EQ(GF_FileCannotBeRead(path), c.cannotBeRead) << c.lock;
    // Closing the descriptor drops the lock, so the next row starts with a free file.
    if (fd >= 0) close(fd);
  }
  // An empty path counts as not in use, whereas a missing file counts as one that cannot be read.
  EXPECT_FALSE(GF_IsFileInUse("", true));
  EXPECT_TRUE(GF_FileCannotBeRead(folder + "missing"));
}

TEST_F(ResourceWriter, WaitWhileLockedTriesAtMostTheGivenTimes) {
  int sleeps = 0;
  // Replaces the real pause, so the test counts the waits without spending three seconds on them.
  GF_SetFileWaitSleepForTesting([&](int ms) {
    EXPECT_EQ(ms, 1000);
    ++sleeps;
  });
  GF_WaitWhileFileLocked(folder + "missing", 3);
  EXPECT_EQ(sleeps, 0) << "a missing file is not waited for";

  const QString path = folder + "held.bin";
  writeFile(path, "data");
  GF_WaitWhileFileLocked(path, 3);
  EXPECT_EQ(sleeps, 0) << "a free file is not waited for";

  const int fd = open(QFile::encodeName(path).constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  GF_WaitWhileFileLocked(path, 3);
  // The lock is held throughout, so each of the three tries finds the file locked and pauses once,
  // and the call then returns although the file is still locked.
  EXPECT_EQ(sleeps, 3);
  close(fd);
}

TEST_F(ResourceWriter, DeleteForceRemovesReadOnlyFilesAndOnlyLinksThemselves) {
  const QString path = folder + "readonly.bin";
  writeFile(path, "x");
  chmod(QFile::encodeName(path).constData(), 0444);
  EXPECT_TRUE(GF_DeleteFileForce(path));
  EXPECT_FALSE(QFileInfo::exists(path));

  const QString victim = target.path() + "/victim";
  writeFile(victim, "keep");
  ASSERT_TRUE(QFile::link(victim, folder + "link"));
  // Deleting the link must leave the victim's contents alone. A name that does not exist gives
  // false, so true means that something was removed.
  EXPECT_TRUE(GF_DeleteFileForce(folder + "link"));
  EXPECT_EQ(read(victim), QByteArray("keep"));
  EXPECT_FALSE(GF_DeleteFileForce(folder + "never-there"));
}

TEST_F(ResourceWriter, OpenSSLLibrariesAreWrittenByModeAndOnlyWhenMissing) {
  for (const char* name : {"Libeay", "SSLEAY", "LIBSSL", "LIBCRIPTO"}) addResource(name, QByteArray(name) + " v1");
  GF_EstraiDLLOpenSSLTo(folder, 1, false);
  EXPECT_EQ(leftovers(), QStringList({"libeay32.dll", "ssleay32.dll"}));
  GF_EstraiDLLOpenSSLTo(folder, 2, false);
  // Mode 2 adds the two newer names. The older pair would be here from the mode 1 call anyway;
  // that mode 2 handles libeay32.dll as well shows in the forced rewrite below.
  EXPECT_EQ(leftovers(), QStringList({"libcrypto-3-x64.dll", "libeay32.dll", "libssl-3-x64.dll", "ssleay32.dll"}));

  addResource("Libeay", "Libeay v2");
  GF_EstraiDLLOpenSSLTo(folder, 2, false);
  EXPECT_EQ(read(folder + "libeay32.dll"), QByteArray("Libeay v1")) << "present files are kept without Force";
  GF_EstraiDLLOpenSSLTo(folder, 2, true);
  EXPECT_EQ(read(folder + "libeay32.dll"), QByteArray("Libeay v2"));
}

}  // namespace
