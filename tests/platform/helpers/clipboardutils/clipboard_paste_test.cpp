// The clipboard helper's paste: which remote names become which local files, and a file
// copied out of the shared memory the main program publishes.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "foundation/pipe_protocol.h"
#include "platform/helpers/clipboardutils/clipboard_paste.h"

using ClipboardUtils::GF_SafeBareName;
using ClipboardUtils::TClipboardPaste;

namespace {

// Shared memory published as the main program does, removed at the end of the test.
class PublishedFile {
 public:
  PublishedFile(const QString& id, const QByteArray& bytes)
      : name_(PipeProtocol::shmNameOfMapping(QStringLiteral("Shared") + id).toUtf8()) {
    ::shm_unlink(name_.constData());
    const int fd = ::shm_open(name_.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ok_ = fd >= 0 && ::ftruncate(fd, off_t(bytes.size())) == 0 &&
          ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    if (fd >= 0) ::close(fd);
  }
  ~PublishedFile() { ::shm_unlink(name_.constData()); }
  bool ok() const { return ok_; }

 private:
  QByteArray name_;
  bool ok_ = false;
};

QByteArray fileList(const char* peer, const QByteArray& files, int numfiles) {
  return QByteArray(R"({"command":"INFOCLPRD","PeerID":")") + peer + R"(","numfiles":")" + QByteArray::number(numfiles) +
         "\"" + files + "}";
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ClipboardPaste, OnlyTheBareNameOfARemotePathIsUsed) {
  const struct {
    const char* remote;
    const char* bare;
  } cases[] = {
      {"C:\\Users\\ana\\report.txt", "report.txt"},
      {"/home/bo/photo one.bin", "photo one.bin"},
      {"a/b\\c.dat", "c.dat"},
      {"plain", "plain"},
      {"C:\\docs\\..", ""},
      {"..\\..\\", ""},
      {"/etc/.", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GF_SafeBareName(QString::fromUtf8(c.remote)), QString::fromUtf8(c.bare)) << c.remote;
}

TEST(ClipboardPaste, TheFileListGivesEachFileAPlaceOfItsOwnInsideThePaste) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/paste");
  TClipboardPaste paste(QStringLiteral("123456789"), folder);
  QString error;

  // A list for another remote computer is not this paste.
  EXPECT_FALSE(paste.ReadFileList(fileList("999999999", R"(,"file1":{"id":"a","fullname":"C:\\a.txt","size":"1"})", 1), &error));
  EXPECT_FALSE(paste.HasFiles());

  const QByteArray files =
      R"(,"file1":{"id":"r1","name":"report.txt","fullname":"C:\\Users\\ana\\report.txt","size":"5","lastwrite":"202601021530"})"
      R"(,"file2":{"id":"","name":"noid.txt","fullname":"C:\\noid.txt","size":"5"})"
      R"(,"file3":{"id":"up","name":"..","fullname":"C:\\docs\\..","size":"5"})"
      R"(,"file4":{"id":"r2","name":"report.txt","fullname":"C:\\other\\report.txt","size":"7"})"
      R"(,"file5":{"id":"r3","name":"report.txt","fullname":"/third/report.txt","size":"9"})";
  // "numfiles" claims more than the message holds: only what is there is read.
  ASSERT_TRUE(paste.ReadFileList(fileList("123456789", files, 50), &error)) << error.toStdString();
  EXPECT_TRUE(error.contains(QStringLiteral("file2")) && error.contains(QStringLiteral("file3"))) << error.toStdString();
  ASSERT_EQ(paste.Files().size(), 3);
  QStringList places;
  for (const auto& f : paste.Files()) {
    EXPECT_EQ(QFileInfo(f.localPath).fileName(), QStringLiteral("report.txt"));
    EXPECT_TRUE(QDir::cleanPath(f.localPath).startsWith(folder + u'/')) << f.localPath.toStdString();
    places << f.localPath;
  }
  places.removeDuplicates();
  EXPECT_EQ(places.size(), 3) << places.join(u' ').toStdString();
  EXPECT_EQ(paste.MissingCount(), 3);

  // Each file is asked for once.
  EXPECT_EQ(paste.TakeUnrequested().size(), 3);
  EXPECT_TRUE(paste.TakeUnrequested().isEmpty());

  // The lists a paste target gets, in the announced order, paths encoded as URLs.
  const QString first = paste.Files().at(0).localPath;
  EXPECT_TRUE(paste.UriList().startsWith(QUrl::fromLocalFile(first).toEncoded() + "\r\n"));
  EXPECT_EQ(paste.UriList().count("\r\n"), 3);
  EXPECT_TRUE(paste.GnomeCopiedFiles().startsWith("copy\n" + QUrl::fromLocalFile(first).toEncoded() + "\n"));
  EXPECT_FALSE(paste.GnomeCopiedFiles().endsWith('\n'));

  TClipboardPaste spaced(QStringLiteral("1"), dir.path() + QStringLiteral("/two words"));
  ASSERT_TRUE(spaced.ReadFileList(fileList("1", R"(,"file1":{"id":"s","fullname":"/x/a b.txt","size":"1"})", 1), &error));
  EXPECT_TRUE(spaced.UriList().contains("two%20words/a%20b.txt")) << spaced.UriList().toStdString();
}

TEST(ClipboardPaste, AnArrivedFileIsCopiedOutOfItsSharedMemory) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/paste");
  TClipboardPaste paste(QStringLiteral("123456789"), folder);
  QString error;
  const QString id1 = QStringLiteral("cp-%1-a").arg(::getpid()), id2 = QStringLiteral("cp-%1-b").arg(::getpid());
  ASSERT_TRUE(paste.ReadFileList(
      fileList("123456789",
               ",\"file1\":{\"id\":\"" + id1.toUtf8() + R"(","fullname":"C:\\in\\a.bin","size":"300000","lastwrite":"202601021530"})" +
                   ",\"file2\":{\"id\":\"" + id2.toUtf8() + R"(","fullname":"C:\\in\\b.bin","size":"4"})",
               2),
      &error));
  QByteArray bytes(300000, Qt::Uninitialized);
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) >> 3);
  PublishedFile published(id1, bytes);
  ASSERT_TRUE(published.ok());

  // A name that is no file of this paste, and a file whose memory is not there.
  EXPECT_FALSE(paste.StoreShared(QStringLiteral("Sharedsomething-else"), &error));
  EXPECT_FALSE(paste.StoreShared(QStringLiteral("Shared") + id2, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("cannot open"))) << error.toStdString();

  const auto stored = paste.StoreShared(QStringLiteral("Shared") + id1, &error);
  ASSERT_TRUE(stored) << error.toStdString();
  EXPECT_EQ(*stored, bytes.size());
  const QString local = paste.Files().at(0).localPath;
  EXPECT_EQ(readAll(local), bytes);
  EXPECT_EQ(QFileInfo(local).lastModified(), QDateTime::fromString(QStringLiteral("202601021530"), QStringLiteral("yyyyMMddHHmm")));
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
  EXPECT_EQ(paste.MissingCount(), 1);
  EXPECT_FALSE(paste.AllArrived());
  // Told again (the viewer repeats itself while the file stays in its queue): still fine.
  EXPECT_TRUE(paste.StoreShared(QStringLiteral("Shared") + id1, &error));
  EXPECT_EQ(readAll(local), bytes);
}

// A paste list from the remote side names paths that climb out or point anywhere: what the
// helper writes still lands inside its own paste folder, under the bare name only.
TEST(ClipboardPaste, NamesThatClimbOutStillLandInsideThePasteFolder) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/inner/paste");
  TClipboardPaste paste(QStringLiteral("123456789"), folder);
  QString error;
  const QString id1 = QStringLiteral("up-%1-a").arg(::getpid()), id2 = QStringLiteral("up-%1-b").arg(::getpid());
  ASSERT_TRUE(paste.ReadFileList(
      fileList("123456789",
               ",\"file1\":{\"id\":\"" + id1.toUtf8() +
                   R"(","name":"../../../evil","fullname":"..\\..\\..\\home\\u\\.profile","size":"3"})" +
                   ",\"file2\":{\"id\":\"" + id2.toUtf8() + R"(","name":"x","fullname":"/../../etc/cron.d/job","size":"3"})",
               2),
      &error))
      << error.toStdString();
  PublishedFile one(id1, "one"), two(id2, "two");
  ASSERT_TRUE(one.ok() && two.ok());
  ASSERT_TRUE(paste.StoreShared(QStringLiteral("Shared") + id1, &error)) << error.toStdString();
  ASSERT_TRUE(paste.StoreShared(QStringLiteral("Shared") + id2, &error)) << error.toStdString();
  EXPECT_EQ(readAll(folder + QStringLiteral("/.profile")), QByteArray("one"));
  EXPECT_EQ(readAll(folder + QStringLiteral("/job")), QByteArray("two"));
  // Nothing was written beside or above the paste folder.
  EXPECT_EQ(QDir(dir.path() + QStringLiteral("/inner")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("paste")});
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("inner")});
}

}  // namespace
