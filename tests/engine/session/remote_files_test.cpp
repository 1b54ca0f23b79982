// The texts of the remote file operations and of remote printing as peers write them, the
// checks a receiver makes on them, and the host's file operations on a folder of its own.

#include "engine/core/file_list_lines.h"
#include "engine/session/remote_files.h"
#include "engine/session/remote_printing.h"
#include "tests/engine/session/fuzz_remote_files/remote_files_fuzz_harness.h"
#include "tests/engine/session/fuzz_corpus_replay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace MRTCRemoteFiles;
using namespace MRTCRemotePrint;

const QString kId = "a20241217101010123";

QString wire(const QString& local) { return DriveMapLocalToWire(local); }

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

TEST(RemoteFileTexts, DeleteRequestsAndAnswersReadAsPeersWriteThem) {
  struct Row {
    const char* argument;
    QList<TDeleteEntry> entries;
  };
  const Row rows[] = {
      {"C:\\a.txt<.C:\\dir", {{"C:\\a.txt", false}, {"C:\\dir", true}}},
      {"C:\\a.txt<<C:\\b.txt<", {{"C:\\a.txt", false}, {"C:\\b.txt", false}}},
      // Only the first eight pieces are visited, empty ones included.
      {"1<2<3<4<5<6<7<8<9<10", {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"7"}, {"8"}}},
      {"1<<3<4<5<6<7<8<9", {{"1"}, {"3"}, {"4"}, {"5"}, {"6"}, {"7"}, {"8"}}},
      // A folder mark alone names nothing.
      {".<.C:\\x", {{"C:\\x", true}}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    EXPECT_EQ(ParseDeleteRequest(QString::fromUtf8(row.argument)), row.entries);
  }
  // The answer carries no separator after the last path, and a reader skips empty pieces
  // that an older host leaves there.
  EXPECT_EQ(JoinDeletedFiles({"C:\\a", "C:\\b"}), "C:\\a<C:\\b");
  EXPECT_EQ(SplitDeletedFiles("C:\\a<C:\\b<"), QStringList({"C:\\a", "C:\\b"}));
  EXPECT_EQ(SplitDeletedFiles("1<2<3<4<5<6<7<8<9"), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));

  // Line form: the empty first line of a drive list stays, the last line end adds nothing.
  EXPECT_EQ(SplitListLines("\r\nD|C:|1|2|3|Disk (C:)\r\n"), QStringList({"", "D|C:|1|2|3|Disk (C:)"}));
  EXPECT_EQ(SplitListLines("C:\\tmp\r\n"), QStringList({"C:\\tmp"}));
  EXPECT_EQ(SplitListLines(""), QStringList());
  EXPECT_EQ(SplitHashList("C:\\tmp#F|a|20240101000000|32|5"), QStringList({"C:\\tmp", "F|a|20240101000000|32|5"}));
  EXPECT_EQ(SplitHashList(""), QStringList());
}

// What a controller's user types for a host goes out in the form that host names its folders,
// so the host's answers carry the very text the request did.
TEST(RemoteFileTexts, TypedHostPathsTakeTheFormOfTheirHost) {
  struct Row {
    const char* typed;
    const char* device;
    const char* sent;
  };
  const Row rows[] = {
      {"/home/ann/dir", "PC", "C:\\home\\ann\\dir"},
      {"/home/ann/dir/", "PC", "C:\\home\\ann\\dir\\"},
      {"/", "PC", "C:\\"},
      {"./home/ann/sub", "PC", ".C:\\home\\ann\\sub"},  // a folder to delete keeps its mark
      {"/home/ann/dir", "pc", "C:\\home\\ann\\dir"},
      {"C:\\home\\ann", "PC", "C:\\home\\ann"},
      {".C:\\home\\ann", "PC", ".C:\\home\\ann"},
      {"", "PC", ""},
      {"home/ann", "PC", "home/ann"},
      {"/odd\\name", "PC", "/odd\\name"},  // no Windows form: sent as typed
      {".", "PC", "."},
      // A host of another kind speaks "/" paths itself.
      {"/Users/ann", "MAC", "/Users/ann"},
      {"/Users/ann", "", "/Users/ann"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.typed) + " " + row.device);
    EXPECT_EQ(HostFormOf(QString::fromUtf8(row.typed), row.device), QString::fromUtf8(row.sent));
  }
  EXPECT_EQ(HostFormOf(QStringList{"/a", "C:\\b", "./c"}, "PC"), QStringList({"C:\\a", "C:\\b", ".C:\\c"}));
}

TEST(RemoteFileTexts, PrintWordsAreCheckedBeforeAnythingIsKeptOrSent) {
  EXPECT_EQ(BuildPrintOffer(kId, 250000, 3), "|CRMFTP|a20241217101010123|250000|3|");
  EXPECT_EQ(BuildPrintChunkRequest(kId, 2), "|CSMFTP|a20241217101010123|2|");
  EXPECT_EQ(BuildPrintResult(kId, 'O'), "|ERFTP|a20241217101010123|O|");
  EXPECT_EQ(BuildPrintAbort(), "|AFTP|");

  struct Row {
    QString text;
    bool valid;
    int chunks;
  };
  const Row offers[] = {
      {"|CRMFTP|" + kId + "|102400|1|", true, 1},
      {"|CRMFTP|" + kId + "|102401|2|", true, 2},
      {"|CRMFTP|" + kId + "|102297600|999|", true, 999},
      {"|CRMFTP|" + kId + "|102297601|1000|", false, 0},  // beyond the three-digit fields
      {"|CRMFTP|" + kId + "|102401|1|", false, 0},        // count does not fit the size
      {"|CRMFTP|" + kId + "|0|0|", false, 0},
      {"|CRMFTP|" + kId + "|-1|1|", false, 0},
      {"|CRMFTP|..\\..\\..\\..\\..\\x00|10|1|", false, 0},  // an id that is a path
      {"|CRMFTP|a2024121710101012|10|1|", false, 0},        // 17 characters
      {"|CRMFTP|a2024121710101012\u00e9|10|1|", false, 0},  // not ASCII
      {"|CRMFTP|a2024121710101012.|10|1|", false, 0},
  };
  for (const Row& row : offers) {
    SCOPED_TRACE(row.text.toStdString());
    const TPrintOffer o = ParsePrintOffer(TTextCommand::Parse(row.text));
    EXPECT_EQ(o.valid, row.valid) << o.error.toStdString();
    if (row.valid) {
      EXPECT_EQ(o.chunks, row.chunks);
    }
  }
  EXPECT_EQ(ChunkLengthOf(102401, 1), 102400);
  EXPECT_EQ(ChunkLengthOf(102401, 2), 1);
  EXPECT_EQ(ChunkLengthOf(102401, 3), 0);

  const Row requests[] = {
      {"|CSMFTP|" + kId + "|1|", true, 1},
      {"|CSMFTP|" + kId + "|999|", true, 999},
      {"|CSMFTP|" + kId + "|0|", false, 0},
      {"|CSMFTP|" + kId + "|1000|", false, 0},
      {"|CSMFTP|" + kId + "|x|", false, 0},
      {"|CSMFTP|../x|1|", false, 0},
  };
  for (const Row& row : requests) {
    SCOPED_TRACE(row.text.toStdString());
    const TPrintChunkRequest r = ParsePrintChunkRequest(TTextCommand::Parse(row.text));
    EXPECT_EQ(r.valid, row.valid);
    if (row.valid) {
      EXPECT_EQ(r.chunk, row.chunks);
    }
  }
  EXPECT_TRUE(ParsePrintResult(TTextCommand::Parse("|ERFTP|" + kId + "|E|")).valid);
  EXPECT_FALSE(ParsePrintResult(TTextCommand::Parse("|ERFTP|/tmp/spool|O|")).valid);
}

class RemoteFileOperations : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& rel) const { return dir.path() + "/" + rel; }
  QTemporaryDir dir;
};

TEST_F(RemoteFileOperations, NewFoldersTakeTheFirstFreeNumberedName) {
  QString error;
  EXPECT_EQ(CreateFolderNumbered(wire(path("Reports")), error), wire(path("Reports")));
  EXPECT_EQ(CreateFolderNumbered(wire(path("Reports")), error), wire(path("Reports1")));
  ASSERT_TRUE(QDir().mkpath(path("Reports2")));
  // A file of that name is taken too; the trailing separator of a request is not part of it.
  ASSERT_TRUE(writeFile(path("Reports3"), "x"));
  EXPECT_EQ(CreateFolderNumbered(wire(path("Reports")) + "\\", error), wire(path("Reports4")));
  EXPECT_TRUE(QFileInfo(path("Reports4")).isDir());
  // Missing parents are made; a path that is not on this computer makes nothing.
  EXPECT_EQ(CreateFolderNumbered(wire(path("a/b/c")), error), wire(path("a/b/c")));
  EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
  for (const QString& bad : {QString("relative"), QString("D:\\x"), QString()}) {
    EXPECT_TRUE(CreateFolderNumbered(bad, error).isEmpty()) << bad.toStdString();
  }
  EXPECT_FALSE(QFileInfo("relative").exists());
}

TEST_F(RemoteFileOperations, RenamesNeverReplaceAndDeletesNeverFollowLinks) {
  ASSERT_TRUE(writeFile(path("a.txt"), "aaa"));
  ASSERT_TRUE(writeFile(path("b.txt"), "bbb"));
  QString error;
  EXPECT_FALSE(RenameEntry(wire(path("a.txt")), wire(path("b.txt")), error));
  QFile b(path("b.txt"));
  ASSERT_TRUE(b.open(QIODevice::ReadOnly));
  EXPECT_EQ(b.readAll(), "bbb") << "a rename lost the file it would have replaced";
  EXPECT_TRUE(RenameEntry(wire(path("a.txt")), wire(path("c.txt")), error)) << error.toStdString();
  EXPECT_TRUE(QFile::exists(path("c.txt")));
  EXPECT_FALSE(RenameEntry("c.txt", "d.txt", error)) << "a relative path was taken";

  // A folder tree with a link out of it: the tree goes, what the link points at stays.
  ASSERT_TRUE(writeFile(path("outside/keep.txt"), "keep"));
  ASSERT_TRUE(writeFile(path("tree/sub/x.txt"), "x"));
  ASSERT_EQ(::symlink(QFile::encodeName(path("outside")).constData(), QFile::encodeName(path("tree/link")).constData()),
            0);
  ASSERT_EQ(::symlink(QFile::encodeName(path("outside/keep.txt")).constData(),
                      QFile::encodeName(path("filelink")).constData()),
            0);
  struct Row {
    const char* name;
    TDeleteEntry entry;
    bool deleted;
  };
  const Row rows[] = {
      {"a folder named as a file", {wire(path("tree")), false}, false},
      {"a link to a folder named as a folder", {wire(path("tree/link")), true}, false},
      {"a link to a file", {wire(path("filelink")), false}, true},
      {"the tree", {wire(path("tree")), true}, true},
      {"a missing file", {wire(path("missing.txt")), false}, false},
      {"a file", {wire(path("c.txt")), false}, true},
      {"a path of another drive", {"D:\\c.txt", false}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DeleteEntry(row.entry, error), row.deleted) << error.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(path("tree")));
  EXPECT_FALSE(QFileInfo(path("filelink")).isSymLink());
  EXPECT_TRUE(QFile::exists(path("outside/keep.txt")));
  EXPECT_FALSE(QFile::exists(path("c.txt")));
}

TEST(RemoteFileTexts, FuzzCorpusReplaysWithoutViolation) {
  FuzzCorpusReplay::ReplayCorpus("tests/engine/session/fuzz_remote_files/corpus", [](const QByteArray& bytes) {
    RemoteFilesFuzz::RunOne(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                            &FuzzCorpusReplay::RecordViolation);
  });
}

}  // namespace
