/*
 * Checks how a file to print is cut into numbered chunks of at most 102400 bytes and put together
 * again by the receiver. An object given a path reads that file and hands out chunks counted from
 * 1, each with its length, MD5 and percentage. An object given an id, a size and a chunk count,
 * but no path, gathers them through WriteChunk. Problems in preparation are read from Error().
 */
#include "engine/core/file_list_lines.h"
#include "engine/core/file_to_print.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Setting the size and writing just the last byte makes even the largest file quickly. EXPECT is
// used because ASSERT cannot return from a function with a result.
QString makeFile(const QTemporaryDir& dir, const QString& name, int64_t size) {
  const QString path = dir.path() + "/" + name;
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  EXPECT_TRUE(f.resize(size));
  if (size > 0) {
    f.seek(size - 1);
    f.write("E");
  }
  return path;
}

TPeerRef makePeer() { return TPeer::Create(nullptr, "555666777", 0, "PC", TPeerType::TPType_Host); }

TEST(TTFileToPrintTest, ChunkCounts) {
  QTemporaryDir dir;
  auto peer = makePeer();
  const struct {
    int64_t size;
    int32_t chunks;
    int32_t lastLength;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {102400, 1, 102400}, {102401, 2, 1}, {999LL * 102400, 999, 102400}};
  for (const auto& c : cases) {
    TTFileToPrint p(peer, "", makeFile(dir, QString::number(c.size), c.size), 0, 0);
    ASSERT_TRUE(p.Error().isEmpty()) << p.Error().toStdString();
    EXPECT_EQ(p.Chunk_tot(), c.chunks) << c.size;
    EXPECT_EQ(p.FileSize(), c.size);
    EXPECT_EQ(p.Sender(), "555666777");
    EXPECT_FALSE(p.ID().isEmpty());
    // An empty file has no chunk to ask for.
    if (c.chunks == 0) continue;
    int32_t size = 0, perc = 0;
    QString sum;
    const QByteArray bytes = p.GetChunk(c.chunks, size, sum, perc);
    EXPECT_EQ(size, c.lastLength);
    EXPECT_EQ(bytes.size(), c.lastLength);
    EXPECT_EQ(sum, MD5HexOfBytes(bytes));
    EXPECT_EQ(perc, 100);
  }
}

TEST(TTFileToPrintTest, PreparationErrors) {
  QTemporaryDir dir;
  auto peer = makePeer();
  EXPECT_EQ(TTFileToPrint(peer, "", "", 0, 0).Error(), "Void filename");
  EXPECT_EQ(TTFileToPrint(peer, "", dir.path() + "/nope.pdf", 0, 0).Error(), "File " + dir.path() + "/nope.pdf not exist");
  // The double space is where the id of the missing peer would stand.
  EXPECT_EQ(TTFileToPrint(nullptr, "", makeFile(dir, "a.pdf", 10), 0, 0).Error(), "Peer  not exist");
}

// One byte more than 999 full chunks needs chunk 1000. The object then holds no data, and GetChunk
// gives an empty result.
TEST(TTFileToPrintTest, FileTooLargeForTheChunkFieldsIsRefused) {
  QTemporaryDir dir;
  TTFileToPrint p(makePeer(), "", makeFile(dir, "big.pdf", 999LL * 102400 + 1), 0, 0);
  EXPECT_TRUE(p.Error().contains("too large to print")) << p.Error().toStdString();
  EXPECT_TRUE(p.Error().contains("1000 chunks")) << p.Error().toStdString();
  EXPECT_EQ(p.FileR(), nullptr);
  int32_t size = 0, perc = 0;
  QString sum;
  EXPECT_TRUE(p.GetChunk(1, size, sum, perc).isEmpty());
}

TEST(TTFileToPrintTest, ReceivingSideVerifiesEachChunk) {
  QTemporaryDir dir;
  auto peer = makePeer();
  const QString path = makeFile(dir, "doc.pdf", 250000);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Writing each offset as text makes the chunks differ, so one stored in the wrong place would
    // show.
    for (int i = 0; i < 250000; i += 997) {
      f.seek(i);
      f.write(QByteArray::number(i));
    }
  }
  TTFileToPrint out(peer, "", path, 0, 0);
  TTFileToPrint in(peer, "PRINT0000000000001", "", out.FileSize(), out.Chunk_tot());
  EXPECT_EQ(in.ID(), "PRINT0000000000001");
  EXPECT_EQ(in.GetPosition(), 0);
  for (int32_t n = 1; n <= out.Chunk_tot(); ++n) {
    int32_t size = 0, perc = 0;
    QString sum;
    const QByteArray bytes = out.GetChunk(n, size, sum, perc);
    if (n == 2) {
      // A wrong checksum leaves the position at 1, and the same chunk can then be delivered again.
      EXPECT_FALSE(in.WriteChunk(n, "00000000000000000000000000000000", size, bytes));
      EXPECT_EQ(in.GetPosition(), 1);
    }
    ASSERT_TRUE(in.WriteChunk(n, sum, size, bytes));
    EXPECT_EQ(in.GetPosition(), n);
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(in.FileW(), f.readAll());
  EXPECT_EQ(TTFileToPrint::GetBufferChecksum(f), MD5HexOfBytes(in.FileW()));
  // Chunk numbers outside the file are refused.
  EXPECT_FALSE(in.WriteChunk(0, "", 0, {}));
  EXPECT_FALSE(in.WriteChunk(out.Chunk_tot() + 1, MD5HexOfBytes("x"), 1, "x"));
  // The checksum is right here; the chunk is refused for being one byte over the limit.
  EXPECT_FALSE(in.WriteChunk(1, MD5HexOfBytes(QByteArray(102401, 'a')), 102401, QByteArray(102401, 'a')));
}

}  // namespace
