/*
 * Tests OpenBeneath, StatBeneath, ListBeneath and LeadsInside against a real folder tree with
 * symbolic links, because the answer depends on where a path ends up and not on how it is spelled.
 * The fixture builds the tree anew for each test: an offered folder, a private one beside it, and
 * links that stay in, lead out or loop. The tests pass a root and a full path, then compare the
 * bytes, facts, names or verdict that come back.
 */
#include "engine/core/confined_path.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace MRTCConfinedPath;

namespace {

// Makes the parent folders first, so the calls in SetUp also create the folders that the links
// name later. A failed ASSERT leaves only this helper; the calling test goes on.
void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(data), data.size());
}

// The target is stored as plain text and need not exist yet, which lets a loop be built one link
// at a time. A relative target is resolved from the folder holding the link.
void link(const QString& target, const QString& at) {
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
}

// Reads from the descriptor's current position and leaves closing to the caller. A read error ends
// the loop like the end of the file, so it shows up as missing bytes in the comparison.
QByteArray readFd(int fd) {
  QByteArray all;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, n);
  }
  return all;
}

// An offered folder with links that stay in it and links that lead out of it, and a folder
// beside it that holds what must never be reached.
class ConfinedPathTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString root, outside;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path() + "/offered";
    outside = dir.path() + "/private";
    writeFile(root + "/a.txt", "inside a");
    writeFile(root + "/sub/b.txt", "inside b");
    writeFile(outside + "/secret.txt", "secret");
    // Taken after the files are written, since canonicalFilePath() is empty for a path that does
    // not exist.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    link("sub/b.txt", root + "/file-in");
    link(realRoot + "/a.txt", root + "/file-in-absolute");
    link("sub", root + "/dir-in");
    link("../private/secret.txt", root + "/file-out");
    link(QFileInfo(outside).canonicalFilePath() + "/secret.txt", root + "/file-out-absolute");
    link("../private", root + "/dir-out");
    link("dir-out", root + "/dir-out-twice");
    link("loop-b", root + "/loop-a");
    link("loop-a", root + "/loop-b");
    // The target's text begins with the real root and only then climbs out, so comparing
    // beginnings alone would accept it.
    link(realRoot + "/../private/secret.txt", root + "/climbs-after-root");
  }
};

TEST_F(ConfinedPathTest, OpensOnlyWhatReallyLiesBelowTheRoot) {
  struct Row {
    const char* path;
    const char* content;  // null: refused
  } rows[] = {
      {"/a.txt", "inside a"},
      {"/sub/b.txt", "inside b"},
      {"/file-in", "inside b"},
      {"/file-in-absolute", "inside a"},
      {"/dir-in/b.txt", "inside b"},
      {"/sub/../a.txt", "inside a"},
      {"/dir-in/../a.txt", "inside a"},
      {"/file-out", nullptr},
      {"/file-out-absolute", nullptr},
      {"/dir-out/secret.txt", nullptr},
      {"/dir-out-twice/secret.txt", nullptr},
      {"/sub/../../private/secret.txt", nullptr},
      {"/climbs-after-root", nullptr},
      {"/loop-a", nullptr},
      {"/missing.txt", nullptr},
  };
  for (const Row& r : rows) {
    QString why;
    const int fd = OpenBeneath(root, root + r.path, O_RDONLY, &why);
    if (!r.content) {
      EXPECT_LT(fd, 0) << r.path << " was opened";
      EXPECT_FALSE(why.isEmpty()) << r.path;
      if (fd >= 0) ::close(fd);
      continue;
    }
    ASSERT_GE(fd, 0) << r.path << ": " << why.toStdString();
    EXPECT_EQ(readFd(fd), QByteArray(r.content)) << r.path;
    ::close(fd);
    TFacts facts;
    ASSERT_TRUE(StatBeneath(root, root + r.path, facts, &why)) << r.path;
    EXPECT_TRUE(facts.isFile) << r.path;
    // The size must be the target's, not the link's: "/file-in" holds the 9 characters
    // "sub/b.txt", while the file it reaches has 8 bytes.
    EXPECT_EQ(facts.size, qstrlen(r.content)) << r.path;
  }
}

TEST_F(ConfinedPathTest, APathNotNamedBelowTheRootIsRefusedWhateverItIs) {
  // The second path starts with the root's own text, yet lies beside the root.
  for (const QString& path : {outside + "/secret.txt", dir.path() + "/offered-sibling/x", QString("relative/a.txt")}) {
    EXPECT_LT(OpenBeneath(root, path, O_RDONLY), 0) << path.toStdString();
    TFacts facts;
    EXPECT_FALSE(StatBeneath(root, path, facts)) << path.toStdString();
  }
}

TEST_F(ConfinedPathTest, AFileRootAdmitsOnlyItself) {
  const QString file = root + "/a.txt";
  const int fd = OpenBeneath(file, file, O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(readFd(fd), QByteArray("inside a"));
  ::close(fd);
  EXPECT_LT(OpenBeneath(file, file + "/x", O_RDONLY), 0);
}

TEST_F(ConfinedPathTest, FoldersAreStattedAndListedThroughTheirRealPlace) {
  TFacts facts;
  ASSERT_TRUE(StatBeneath(root, root + "/dir-in", facts));
  EXPECT_TRUE(facts.isDir);
  EXPECT_FALSE(StatBeneath(root, root + "/dir-out", facts));
  QStringList names;
  ASSERT_TRUE(ListBeneath(root, root + "/dir-in", names));
  EXPECT_EQ(names, QStringList{"b.txt"});
  // Emptied so that the last check sees only what the refused call adds.
  names.clear();
  EXPECT_FALSE(ListBeneath(root, root + "/dir-out", names));
  EXPECT_TRUE(names.isEmpty()) << "the names of a folder outside were read";
}

TEST_F(ConfinedPathTest, DestinationsStillToBeMadeMustLeadInside) {
  struct Row {
    const char* path;
    bool inside;
  } rows[] = {
      {"", true},
      {"/sub", true},
      {"/new/deeper", true},
      {"/dir-in/new", true},
      {"/dir-out", false},
      {"/dir-out/new", false},
      {"/new/../../private", false},
      {"/a.txt/new", false},
  };
  for (const Row& r : rows) EXPECT_EQ(LeadsInside(root, root + r.path), r.inside) << r.path;
  // A destination folder that is itself still to be made.
  EXPECT_TRUE(LeadsInside(root + "/new", root + "/new/deeper"));
  // "/other" lies below the offered folder but not below "/new", the root given here.
  EXPECT_FALSE(LeadsInside(root + "/new", root + "/other"));
}

}  // namespace
