/*
 * Tests a chunked file transfer without a network: a sending TFileControl reads a file piece by
 * piece and a receiving one checks, unpacks and stores each piece. The fixture gives each test its
 * own directory and builds the receiver from the sender's id, size, chunk count and checksum. Data
 * then runs from GetChunk to WriteChunk, and the checksum over what was stored is compared with
 * the sender's. Plain chunks end up in a temporary file, chunks with a compression mark come out
 * through SaveFileFromMemory, and clipboard files are held in memory. Value tables drive the
 * boundary cases, and sparse files stand in for sizes above 2 and 4 GiB.
 */
#include "engine/core/file_control.h"
#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_utils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

// gtest finds PrintTo by argument-dependent lookup, so it has to stand in QString's own namespace,
// outside the anonymous one below. With it a failed comparison shows the quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The plain length of a full chunk in these tests. Ten consecutive chunks make up a set, the unit
// of the set checksums and of local copies, so a full set is 600000 bytes here.
constexpr int32_t kChunk = 60000;

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Random bytes
// hardly compress, the opposite case to textBytes. The array may start uninitialised because the
// loop writes every byte.
QByteArray randomBytes(int64_t n, quint32 seed) {
  QByteArray b(qsizetype(n), Qt::Uninitialized);
  QRandomGenerator gen(seed);
  for (qsizetype i = 0; i < b.size(); ++i) b[i] = char(gen.bounded(256));
  return b;
}

// Compressible but not trivial: words with a counter.
QByteArray textBytes(int64_t n) {
  // The loop ends once at least n bytes are there, so it can overshoot by part of a line, and
  // truncate cuts the text to exactly n. With n = 0 the result is empty.
  QByteArray b;
  b.reserve(qsizetype(n));
  for (int i = 0; b.size() < n; ++i) b += "line " + QByteArray::number(i) + " of a text file\n";
  b.truncate(qsizetype(n));
  return b;
}

// ASSERT_ macros return from the function they stand in, which is why the helper is void. A
// failure here ends only the helper: the calling test is marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(data), data.size());
}

// An empty file and one that cannot be opened both give an empty array, so a test that expects an
// empty file has to check that it exists as well.
QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Makes a sparse file of `size` bytes with `tail` written at its very end.
void makeSparse(const QString& path, int64_t size, const QByteArray& tail) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Sets the length without writing data. The hole reads as zeros and takes hardly any disk space
  // where the file system supports sparse files.
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  // The tail must not be longer than size, or the offset would be negative. With a size of
  // 5368721465 and a tail of 41465 bytes the write starts at 5368680000.
  ASSERT_EQ(::pwrite(fd, tail.constData(), size_t(tail.size()), off_t(size - tail.size())), tail.size());
  ::close(fd);
}

// gtest builds a new fixture object for each test, so no files carry over, and QTemporaryDir
// removes the directory with the object. SetUp creates only src: a test that needs something in
// dest or temp beforehand makes that folder itself.
class FileControlTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString src() const { return dir.path() + "/src/"; }
  QString dest() const { return dir.path() + "/dest/"; }
  QString temp() const { return dir.path() + "/temp/"; }
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(src());
  }

  // The true after the destination folder makes this the sending side. The id is left empty, so
  // the object gets one of its own, which receiver() passes on.
  std::unique_ptr<TFileControl> sender(const QString& path, int32_t chunk = kChunk) {
    return std::make_unique<TFileControl>(true, false, chunk, "200", path, "100", temp(), "PC", "PC", "",
                                          "C:\\dest", true, 0, false, "", false);
  }
  // A receiver set up the way the file transfer does it from the sender's file information.
  std::unique_ptr<TFileControl> receiver(const TFileControl& s, const QString& mark, bool clipboard = false,
                                         const QString& name = "file.bin") {
    // The two id numbers change places because this is the other end. The sender's id is handed
    // over since the name differs here, and the temporary file is named after that id.
    auto r = std::make_unique<TFileControl>(true, clipboard, s.ChunkSize(), "100", name, "200", temp(), "PC", "PC",
                                            s.Id(), dest(), false, 0, false, "", false);
    r->setCompression(mark);
    // WriteChunk checks a chunk against the chunk count and the size, so both must be set before
    // the first write. Setting the count later would also clear the flags of chunks already
    // received.
    r->setTotalChunks(s.TotalChunks());
    r->setChecksum(s.Checksum());
    r->setSize(s.Size());
    return r;
  }
  // Every chunk of s, in order and compressed with mark, written into r; each write must
  // report the chunk's plain length.
  static void sendAllChunks(TFileControl& s, TFileControl& r, const QString& mark) {
    // Chunk numbers start at 1. An empty file has a count of 0, so nothing is sent for it.
    for (int32_t n = 1; n <= s.TotalChunks(); ++n) {
      QByteArray buf;
      int32_t plain = 0;
      QString err;
      s.GetChunk(buf, n, plain, err, "", mark);
      // The result is the length after unpacking, so it is compared with plain and not with
      // buf.size(). A failure leaves only this helper, which is why callers wrap it in
      // ASSERT_NO_FATAL_FAILURE.
      ASSERT_EQ(r.WriteChunk(buf, n, mark), plain);
    }
  }
};

// ---- chunk arithmetic -------------------------------------------------------------------------

struct ChunkCase {
  int64_t size;
  int32_t chunks;
  // The remainder of size divided by the chunk length, so it is 0 when the file fills its last
  // chunk. For 180000 bytes it is 0 although GetChunk returns 60000 for chunk 3, hence the
  // separate field below.
  int32_t lastChunkSize;
  int32_t lastChunkBytes;  // length GetChunk gives for the last chunk
};

class ChunkArithmetic : public FileControlTest, public ::testing::WithParamInterface<ChunkCase> {};

// The count rounds up: 1000000 / 60000 is 16 with 40000 left over, so there are 17 chunks and the
// last holds 40000 bytes.
TEST_P(ChunkArithmetic, CountsAndLastChunkLength) {
  const ChunkCase c = GetParam();
  const QString path = src() + "f.bin";
  writeFile(path, randomBytes(c.size, 7));
  auto s = sender(path);
  EXPECT_EQ(s->Size(), c.size);
  EXPECT_EQ(s->TotalChunks(), c.chunks);
  EXPECT_EQ(s->LastChunkSize(), c.lastChunkSize);
  EXPECT_EQ(s->TransferType(), TTSend);
  EXPECT_TRUE(s->FileExist());
  if (c.chunks == 0) return;
  QByteArray buf;
  int32_t plain = 0;
  QString err;
  EXPECT_EQ(s->GetChunk(buf, c.chunks, plain, err, "", ""), c.lastChunkBytes) << err.toStdString();
  EXPECT_EQ(plain, c.lastChunkBytes);
  EXPECT_EQ(buf, readFile(path).right(c.lastChunkBytes));
}

// The sizes lie one below, on and one above a chunk boundary, followed by an exact multiple and a
// size with an ordinary remainder.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkArithmetic,
                         ::testing::Values(ChunkCase{1, 1, 1, 1}, ChunkCase{59999, 1, 59999, 59999},
                                           ChunkCase{60000, 1, 60000, 60000}, ChunkCase{60001, 2, 1, 1},
                                           ChunkCase{180000, 3, 0, 60000}, ChunkCase{1000000, 17, 40000, 40000}));

// An empty file is a valid source. The constructor accepts it, and only the request for a chunk it
// does not have gives 0 and a message in err.
TEST_F(FileControlTest, EmptySourceHasNoChunksAndNoStream) {
  const QString path = src() + "empty.bin";
  writeFile(path, {});
  auto s = sender(path);
  EXPECT_EQ(s->TotalChunks(), 0);
  EXPECT_EQ(s->LastChunkSize(), 0);
  EXPECT_FALSE(s->FileLocked());
  // The MD5 of no bytes at all, in upper-case hex.
  EXPECT_EQ(s->Checksum(), "D41D8CD98F00B204E9800998ECF8427E");
  QByteArray buf;
  int32_t plain = 0;
  QString err;
  EXPECT_EQ(s->GetChunk(buf, 1, plain, err, "", ""), 0);
  EXPECT_FALSE(err.isEmpty());
}

TEST_F(FileControlTest, OnlyRegularFilesAreSent) {
  // Nobody has this pipe open for writing, so an ordinary blocking open for reading would hang the
  // test instead of failing it. The constructor has to learn the file type without waiting on the
  // pipe.
  ASSERT_EQ(::mkfifo(QFile::encodeName(src() + "pipe").constData(), 0600), 0);
  EXPECT_THROW(sender(src() + "pipe"), std::runtime_error);  // would block forever when read
  EXPECT_THROW(sender(DriveMapLocalToWire("/dev/zero")), std::runtime_error);
  EXPECT_THROW(sender(src()), std::runtime_error);
  EXPECT_THROW(sender(src() + "missing.bin"), std::runtime_error);
}

TEST_F(FileControlTest, DestinationThatIsNoRegularFileIsNotOpened) {
  QDir().mkpath(dest());
  ASSERT_EQ(::mkfifo(QFile::encodeName(dest() + "pipe").constData(), 0600), 0);
  QDir().mkpath(dest() + "folder");
  // Both entries are reported as existing and locked, so the name counts as taken although there
  // is no file content to resume from.
  for (const QString& name : {QString("pipe"), QString("folder")}) {
    TFileControl r(true, false, kChunk, "100", name, "200", temp(), "PC", "PC", "", dest(), false, 0, false, "", false);
    EXPECT_TRUE(r.FileExist());
    EXPECT_TRUE(r.FileLocked()) << name.toStdString();
  }
}

TEST_F(FileControlTest, MatchingSetChecksumSkipsTheSet) {
  const QString path = src() + "f.bin";
  writeFile(path, randomBytes(1000000, 3));
  auto s = sender(path);
  // Set 11 starts at byte (11 - 1) * 60000 = 600000. The file ends in chunk 17, so this set has
  // only 400000 bytes instead of 600000.
  const QString set11 = s->GetChechsumSet(11);
  EXPECT_EQ(set11, MD5HexOfBytes(readFile(path).mid(600000)));
  QByteArray buf("untouched");
  int32_t plain = -5;
  QString err;
  // A matching checksum means the peer already holds the set. GetChunk then returns the skipped
  // length as a negative number, leaves buf alone and moves the read position past the set, here
  // to the end of the file.
  EXPECT_EQ(s->GetChunk(buf, 11, plain, err, set11, ""), -400000);
  EXPECT_EQ(buf, QByteArray("untouched"));
  EXPECT_EQ(s->FileReadPosition(), 1000000);
  // A set checksum that differs gets the chunk itself.
  EXPECT_EQ(s->GetChunk(buf, 1, plain, err, "0123456789ABCDEF0123456789ABCDEF", ""), kChunk);
  // The sign tells the two answers apart: 60000 is one chunk delivered, -600000 is ten chunks
  // skipped.
  EXPECT_EQ(s->GetChunk(buf, 1, plain, err, s->GetChechsumSet(1), ""), -10 * kChunk);
}

// ---- round trips ------------------------------------------------------------------------------

struct RoundTripCase {
  const char* mark;
  int64_t size;
};

class RoundTrip : public FileControlTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, OutOfOrderAndDuplicateChunksRebuildTheFile) {
  const RoundTripCase c = GetParam();
  const QString mark = QString::fromLatin1(c.mark);
  const QString path = src() + "f.bin";
  // The parity of the size picks the content: even sizes get text, odd ones random bytes. The
  // check below that ZLIB shrinks a chunk relies on this, so a new row needs the right parity.
  const QByteArray content = (c.size % 2) ? randomBytes(c.size, 11) : textBytes(c.size);
  writeFile(path, content);
  auto s = sender(path);
  auto r = receiver(*s, mark);
  EXPECT_EQ(r->TransferType(), TTReceive);
  EXPECT_EQ(r->FileName(), dest() + "file.bin");
  EXPECT_EQ(r->TempFileName(), temp() + s->Id() + ".mrpf");

  std::vector<int32_t> order;
  // Chunks go from last to first and then the last one again, for 17 chunks 17, 16, down to 1, and
  // 17. The first write thus lands at the end of the file, so the receiver has to place chunks by
  // number and cannot append.
  for (int32_t n = s->TotalChunks(); n >= 1; --n) order.push_back(n);
  if (!order.empty()) order.push_back(order.front());  // one chunk arrives twice
  for (int32_t n : order) {
    QByteArray buf;
    int32_t plain = 0;
    QString err;
    const int32_t got = s->GetChunk(buf, n, plain, err, "", mark);
    ASSERT_GT(got, 0) << err.toStdString();
    if (mark == kCompressionZLIB && c.size % 2 == 0) {
      EXPECT_LT(buf.size(), plain);  // text compresses
    }
    ASSERT_EQ(r->WriteChunk(buf, n, mark), plain);
    EXPECT_TRUE(r->IsChunkReceived(n));
  }
  // The repeated chunk must not raise the count, or a transfer could look complete while a chunk
  // is still missing.
  EXPECT_EQ(r->ReceivedChunks(), s->TotalChunks());
  EXPECT_EQ(r->CalculateReceivedFileChecksum(), s->Checksum());
  r->ReleaseFile(false);
  // Without a mark the temporary file already holds the finished content and stays under its
  // temporary name. With a mark SaveFileFromMemory puts the content at the destination, and no
  // temporary file is left.
  if (mark.isEmpty()) {
    EXPECT_EQ(readFile(r->TempFileName()), content);
  } else {
    ASSERT_TRUE(r->SaveFileFromMemory(r->FileName()));
    EXPECT_EQ(readFile(r->FileName()), content);
    EXPECT_FALSE(QFile::exists(r->TempFileName()));
  }
}

INSTANTIATE_TEST_SUITE_P(Marks, RoundTrip,
                         ::testing::Values(RoundTripCase{"", 1000000}, RoundTripCase{"ZLIB", 1000000},
                                           RoundTripCase{"ZLIB", 654321}, RoundTripCase{"NCOMP", 654321},
                                           RoundTripCase{"", 0}, RoundTripCase{"ZLIB", 0}, RoundTripCase{"", 1},
                                           RoundTripCase{"ZLIB", 180000}));

TEST_F(FileControlTest, StreamedFileReplacesAnExistingDestination) {
  const QByteArray content = textBytes(150000);
  const QString path = src() + "f.txt";
  writeFile(path, content);
  QDir().mkpath(dest());
  writeFile(dest() + "f.txt", "old content");
  // One pass stores the file through the temporary folder, the other in memory. The last line of
  // the loop puts the old content back, so the second pass has something to replace too.
  for (bool clipboard : {false, true}) {
    auto s = sender(path);
    auto r = receiver(*s, kCompressionZLIB, clipboard, "f.txt");
    ASSERT_NO_FATAL_FAILURE(sendAllChunks(*s, *r, kCompressionZLIB));
    EXPECT_EQ(r->HasMemoryImage(), clipboard);
    r->ReleaseFile(false);
    const QString target = dest() + "f.txt";
    ASSERT_TRUE(r->SaveFileFromMemory(target)) << clipboard;
    EXPECT_EQ(readFile(target), content) << clipboard;
    EXPECT_FALSE(r->SaveFileFromMemory(target));  // handed on once
    writeFile(target, "old content");
  }
}

TEST_F(FileControlTest, CorruptedChunkIsCaughtByTheFileChecksum) {
  const QString path = src() + "f.bin";
  writeFile(path, randomBytes(200000, 5));
  auto s = sender(path);
  auto r = receiver(*s, "");
  for (int32_t n = 1; n <= s->TotalChunks(); ++n) {
    QByteArray buf;
    int32_t plain = 0;
    QString err;
    s->GetChunk(buf, n, plain, err, "", "");
    // XOR with a non-zero value is sure to change the byte, while the length stays valid, so
    // WriteChunk accepts the chunk and only a checksum can tell. The byte lies at file offset
    // 60000 + 100 = 60100.
    if (n == 2) buf[100] = char(buf[100] ^ 0x55);
    ASSERT_EQ(r->WriteChunk(buf, n, ""), buf.size());
  }
  EXPECT_NE(r->CalculateReceivedFileChecksum(), s->Checksum());
  // The set checksums tell which part differs.
  EXPECT_NE(r->GetChechsumSet(1), s->GetChechsumSet(1));
}

TEST_F(FileControlTest, EmptyFileIsCompleteWithoutChunks) {
  for (const QString& mark : {QString(), kCompressionZLIB}) {
    const QString path = src() + "empty.bin";
    writeFile(path, {});
    auto s = sender(path);
    // The mark is part of the name so that the two passes have different destinations, "empty.bin"
    // and "emptyZLIB.bin".
    auto r = receiver(*s, mark, false, "empty" + mark + ".bin");
    // No WriteChunk has run at this point, so the checksum has to come out right for a file that
    // never got a chunk.
    EXPECT_EQ(r->CalculateReceivedFileChecksum(), s->Checksum()) << mark.toStdString();
    r->ReleaseFile(false);
    if (!mark.isEmpty()) {
      ASSERT_TRUE(r->SaveFileFromMemory(r->FileName()));
      EXPECT_TRUE(QFile::exists(r->FileName()));
      EXPECT_EQ(QFileInfo(r->FileName()).size(), 0);
    } else {
      EXPECT_TRUE(QFile::exists(r->TempFileName()));
    }
  }
}

// ---- what a peer sends is checked before any write ------------------------------------------

struct BadChunkCase {
  const char* what;
  int32_t chunk;
  // Length before compression. In the ZLIB rows it is the length the chunk inflates to, not the
  // length that is passed to WriteChunk.
  int32_t bytes;
  const char* mark;
};

class BadChunk : public FileControlTest, public ::testing::WithParamInterface<BadChunkCase> {};

// Chunk 3 starts at 120000 of 130000 bytes, so it has room for 10000. A chunk of 10001 bytes is
// one too long, and one that inflates to 20000 would end at 140000.
TEST_P(BadChunk, IsRefusedAndNothingIsWritten) {
  const BadChunkCase c = GetParam();
  const QString path = src() + "f.bin";
  writeFile(path, randomBytes(130000, 9));  // 3 chunks, the last 10000 bytes
  auto s = sender(path);
  auto r = receiver(*s, QString::fromLatin1(c.mark));
  QByteArray data(c.bytes, 'x');
  if (QString::fromLatin1(c.mark) == kCompressionZLIB) {
    QByteArray packed;
    // A run of equal bytes packs into a very small buffer, so the received length looks harmless
    // and the limit has to hold for the inflated data.
    ASSERT_TRUE(CompressChunk(data, packed));
    data = packed;
  }
  EXPECT_EQ(r->WriteChunk(data, c.chunk, QString::fromLatin1(c.mark)), 0) << c.what;
  EXPECT_EQ(r->ReceivedChunks(), 0) << c.what;
  EXPECT_FALSE(r->IsChunkReceived(c.chunk)) << c.what;
  // The temporary file does not even exist, which shows that the refusal comes before the file is
  // created.
  EXPECT_FALSE(QFile::exists(r->TempFileName())) << c.what;
}

// Chunk 999999999 would start near 6 * 10^13, far beyond 32 bits. Offset arithmetic that wrapped
// around could bring it back inside the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadChunk,
    ::testing::Values(BadChunkCase{"chunk 0", 0, 100, ""}, BadChunkCase{"negative chunk", -1, 100, ""},
                      BadChunkCase{"past the last chunk", 4, 100, ""},
                      BadChunkCase{"huge chunk number", 999999999, 100, ""},
                      BadChunkCase{"longer than a chunk", 1, kChunk + 1, ""},
                      BadChunkCase{"last chunk running past the size", 3, 10001, ""},
                      BadChunkCase{"inflates past a chunk", 1, kChunk * 4, "ZLIB"},
                      BadChunkCase{"inflates past the size", 3, 20000, "ZLIB"}));

TEST_F(FileControlTest, ChunkSentPlainUnderTheZlibMarkIsStoredAsReceived) {
  // A sender whose compression failed sends the chunk as it is, under its mark.
  const QByteArray content = randomBytes(1000, 13);
  const QString path = src() + "f.bin";
  writeFile(path, content);
  auto s = sender(path);
  auto r = receiver(*s, kCompressionZLIB);
  // Random bytes are no zlib stream, so the receiver cannot inflate them and keeps them as they
  // came. The result is therefore their own length.
  EXPECT_EQ(r->WriteChunk(content, 1, kCompressionZLIB), content.size());
  EXPECT_EQ(r->CalculateReceivedFileChecksum(), s->Checksum());
}

TEST_F(FileControlTest, ChunkNumbersOutsideTheFileAreNotReceived) {
  const QString path = src() + "f.bin";
  writeFile(path, randomBytes(130000, 9));
  auto s = sender(path);
  auto r = receiver(*s, "");
  // For 130000 bytes the valid numbers are 1 to 3, so 0 and 4 are the nearest ones outside.
  EXPECT_FALSE(r->IsChunkReceived(0));
  EXPECT_FALSE(r->IsChunkReceived(s->TotalChunks() + 1));
  QByteArray buf;
  int32_t plain = 0;
  QString err;
  EXPECT_EQ(s->GetChunk(buf, s->TotalChunks() + 1, plain, err, "", ""), 0);
  EXPECT_FALSE(err.isEmpty());
  EXPECT_EQ(s->GetChunk(buf, 0, plain, err, "", ""), 0);
}

// ---- names from a peer ------------------------------------------------------------------------

struct NameCase {
  const char* name;
  // Tells whose path rules apply to the name: "PC" cuts at "\" and after a drive prefix such as
  // "C:", "MAC" cuts at "/".
  const char* device;
  const char* expected;  // nullptr: refused
};

class PeerFileName : public FileControlTest, public ::testing::WithParamInterface<NameCase> {};

// What remains after the last separator of the peer's system must be a usable single name on this
// machine. An empty rest, ".", ".." or one that contains "/" is refused with an exception, and no
// file appears in the destination.
TEST_P(PeerFileName, StaysInsideTheDestinationFolder) {
  const NameCase c = GetParam();
  const QString name = QString::fromUtf8(c.name);
  const QString device = QString::fromLatin1(c.device);
  if (!c.expected) {
    EXPECT_THROW(TFileControl(true, false, kChunk, "100", name, "200", temp(), device, "PC", "", dest(), false, 0,
                              false, "", false),
                 EUnsafeFileName)
        << c.name;
    EXPECT_TRUE(QDir(dest()).entryList(QDir::Files).isEmpty());
    return;
  }
  TFileControl r(true, false, kChunk, "100", name, "200", temp(), device, "PC", "", dest(), false, 0, false, "",
                 false);
  EXPECT_EQ(r.FileName(), dest() + QString::fromUtf8(c.expected)) << c.name;
  EXPECT_EQ(QFileInfo(r.FileName()).absolutePath() + "/", dest());
}

// "../../etc/passwd" from a PC has no "\" to cut at, so its "/" characters stay in the name and
// rule it out. "x\..\/../y" leaves "/../y" after the last "\" and fails for the same reason, while
// "C:\dir\" leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerFileName,
    ::testing::Values(NameCase{"a.txt", "PC", "a.txt"}, NameCase{"C:\\Users\\a\\report.txt", "PC", "report.txt"},
                      NameCase{"C:report.txt", "PC", "report.txt"}, NameCase{"/Users/a/b.txt", "MAC", "b.txt"},
                      NameCase{"..\\..\\evil.txt", "PC", "evil.txt"},
                      // "\" is an ordinary character in a name here: it cannot climb out.
                      NameCase{"..\\..\\evil.txt", "MAC", "..\\..\\evil.txt"},
                      NameCase{"../../etc/passwd", "PC", nullptr}, NameCase{"C:\\x\\..", "PC", nullptr},
                      NameCase{"C:\\x\\.", "PC", nullptr}, NameCase{"/Users/a/..", "MAC", nullptr},
                      NameCase{"dir/", "MAC", nullptr}, NameCase{"C:\\dir\\", "PC", nullptr},
                      NameCase{"", "PC", nullptr}, NameCase{"x\\..\\/../y", "PC", nullptr}));

TEST_F(FileControlTest, IdThatWouldLeaveTheTemporaryFolderIsRefused) {
  // The id becomes part of a file name in the temporary folder, so a separator in it could lead
  // the path elsewhere.
  for (const QString& id : {QString("../../x"), QString(".."), QString("a/b")}) {
    EXPECT_THROW(TFileControl(true, false, kChunk, "100", "a.txt", "200", temp(), "PC", "PC", id, dest(), false, 0,
                              false, "", false),
                 EUnsafeFileName)
        << id.toStdString();
  }
}

TEST_F(FileControlTest, ReceivingWithoutFoldersIsRefused) {
  // One folder at a time is left empty, which shows that each is needed on its own.
  EXPECT_THROW(TFileControl(true, false, kChunk, "100", "a.txt", "200", temp(), "PC", "PC", "", "", false, 0, false,
                            "", false),
               std::runtime_error);
  EXPECT_THROW(TFileControl(true, false, kChunk, "100", "a.txt", "200", "", "PC", "PC", "", dest(), false, 0, false,
                            "", false),
               std::runtime_error);
  // A clipboard file is assembled in memory and needs neither.
  EXPECT_NO_THROW(TFileControl(true, true, kChunk, "100", "a.txt", "200", "", "PC", "PC", "", "", false, 0, false, "",
                               false));
}

TEST_F(FileControlTest, DestinationOnThePeersDriveIsMappedOntoThisMachine) {
  const QString wireDest = DriveMapLocalToWire(dest());
  ASSERT_FALSE(wireDest.isEmpty());
  TFileControl r(true, false, kChunk, "100", "C:\\x\\a.txt", "200", temp(), "PC", "PC", "", wireDest, false, 0,
                 false, "", false);
  // DestPath keeps the form the peer sent, while FileName is the local path that gets opened. The
  // two must not be mixed up.
  EXPECT_EQ(r.DestPath(), wireDest);
  EXPECT_EQ(r.FileName(), dest() + "a.txt");
  // A drive that maps to nothing on this machine is an error, not a folder name taken literally.
  EXPECT_THROW(TFileControl(true, false, kChunk, "100", "a.txt", "200", temp(), "PC", "PC", "", "D:\\x\\", false, 0,
                            false, "", false),
               std::runtime_error);
}

// ---- ids --------------------------------------------------------------------------------------

TEST(MakeFileIDTest, HashesNameFolderAndIdSum) {
  // The hashed text is the name, the folder closed with the device's separator, and the sum of
  // both ids, here 1 + 2 = 3. The separator is added only where it is missing, so this line and
  // the next agree. Because it is a sum, both ends get the same id whichever number they put
  // first.
  EXPECT_EQ(MakeFileID("a.txt", "1", "2", "C:\\x", "PC"), MD5HexOfBytes("a.txtC:\\x\\3"));
  EXPECT_EQ(MakeFileID("a.txt", "1", "2", "C:\\x\\", "PC"), MD5HexOfBytes("a.txtC:\\x\\3"));
  EXPECT_EQ(MakeFileID("a.txt", "1", "2", "/x", "MAC"), MD5HexOfBytes("a.txt/x/3"));
  EXPECT_EQ(MakeFileID("a.txt", "1", "2", "", "PC"), MD5HexOfBytes("a.txt\\3"));
  EXPECT_EQ(MakeFileID("a", "123456789", "987654321", "C:\\", "PC"), MD5HexOfBytes("a" "C:\\" "1111111110"));
  // An id that is empty or not a number cannot be added up, so it throws instead of counting as 0.
  EXPECT_THROW(MakeFileID("a.txt", "", "2", "C:\\x", "PC"), std::invalid_argument);
  EXPECT_THROW(MakeFileID("a.txt", "1", "x2", "C:\\x", "PC"), std::invalid_argument);
}

TEST(MakeFileIDTest, NamesThatDifferOnlyOutsideAsciiGetDifferentIds) {
  const QStringList names = {QString::fromUtf8("日本.txt"), QString::fromUtf8("中国.txt"),
                             QString::fromUtf8("résumé.txt"), QString::fromUtf8("rèsumè.txt")};
  QSet<QString> ids;
  for (const QString& n : names) ids.insert(MakeFileID(n, "1", "2", "C:\\x", "PC"));
  EXPECT_EQ(ids.size(), names.size());
}

TEST_F(FileControlTest, BothRecordsOfOneFileHaveTheSameId) {
  const QString path = src() + "f.bin";
  writeFile(path, randomBytes(10, 1));
  auto s = sender(path);
  // The record gets the same name, folder and id numbers as sender() uses, so the two ids have to
  // be equal for one to be found by the other.
  TFileInfo info(true, "200", path, "C:\\dest", s->Size(), "100", false, "PC", "PC", false, false, false, "");
  EXPECT_EQ(info.Id(), s->Id());
  EXPECT_EQ(info.TransferType(), TTSend);
  EXPECT_EQ(s->Id().size(), 32);
  EXPECT_EQ(s->Id(), s->Id().toUpper());
}

// ---- storage ----------------------------------------------------------------------------------

TEST_F(FileControlTest, ChunkWrittenTwiceIsCountedOnce) {
  const QString path = src() + "f.bin";
  writeFile(path, randomBytes(130000, 2));
  auto s = sender(path);
  auto r = receiver(*s, "");
  QByteArray buf;
  int32_t plain = 0;
  QString err;
  s->GetChunk(buf, 2, plain, err, "", "");
  EXPECT_EQ(r->WriteChunk(buf, 2, ""), kChunk);
  // A repeated chunk is no error: it reports its full length again, and only the count shows that
  // it was known.
  EXPECT_EQ(r->WriteChunk(buf, 2, ""), kChunk);
  EXPECT_EQ(r->ReceivedChunks(), 1);
  // A restarted transfer clears the flags.
  r->setTotalChunks(3);
  EXPECT_FALSE(r->IsChunkReceived(2));
}

TEST_F(FileControlTest, LongerTemporaryFileOfAnEarlierAttemptIsCut) {
  const QString path = src() + "f.bin";
  writeFile(path, randomBytes(70000, 4));
  auto s = sender(path);
  QDir().mkpath(temp());
  // The leftover has the name the new transfer will use, since the id is the same. If it were not
  // cut to 70000 bytes, 130000 old ones would stay behind the new data and spoil the checksum.
  writeFile(temp() + s->Id() + ".mrpf", QByteArray(200000, 'z'));
  auto r = receiver(*s, "");
  for (int32_t n = 1; n <= 2; ++n) {
    QByteArray buf;
    int32_t plain = 0;
    QString err;
    s->GetChunk(buf, n, plain, err, "", "");
    ASSERT_GT(r->WriteChunk(buf, n, ""), 0);
  }
  EXPECT_TRUE(r->TempFileExist());
  EXPECT_EQ(r->CalculateReceivedFileChecksum(), s->Checksum());
}

TEST_F(FileControlTest, TemporaryFileIsNotOpenedThroughALink) {
  const QString path = src() + "f.bin";
  writeFile(path, randomBytes(100, 4));
  auto s = sender(path);
  QDir().mkpath(temp());
  const QString victim = dir.path() + "/victim.txt";
  writeFile(victim, "keep me");
  // QFile::link takes the target first and the link's name second. The link sits exactly where the
  // receiver would create its temporary file, so an open that followed it would write into the
  // victim.
  ASSERT_TRUE(QFile::link(victim, temp() + s->Id() + ".mrpf"));
  auto r = receiver(*s, "");
  QByteArray buf;
  int32_t plain = 0;
  QString err;
  s->GetChunk(buf, 1, plain, err, "", "");
  EXPECT_EQ(r->WriteChunk(buf, 1, ""), 0);
  EXPECT_EQ(readFile(victim), QByteArray("keep me"));
}

TEST_F(FileControlTest, SetCopiedFromAnExistingDestination) {
  const QByteArray content = randomBytes(1000000, 6);
  const QString path = src() + "f.bin";
  writeFile(path, content);
  QDir().mkpath(dest());
  writeFile(dest() + "file.bin", content);
  auto s = sender(path);
  auto r = receiver(*s, "");
  EXPECT_TRUE(r->FileExist());
  EXPECT_FALSE(r->FileLocked());
  // The receiver takes a set checksum from the existing destination. That is how both ends can
  // find out that a set is equal before sending it.
  EXPECT_EQ(r->GetChechsumSet(11), s->GetChechsumSet(11));
  // Copies the set into the temporary file and moves ActualChunk to the last chunk of that set: 10
  // here, then 17 for the shorter second set, which ends with the file.
  EXPECT_EQ(r->WriteFileSetChunkFromLocal(1), 600000);
  EXPECT_EQ(r->ActualChunk(), 10);
  EXPECT_EQ(r->WriteFileSetChunkFromLocal(11), 400000);
  EXPECT_EQ(r->ActualChunk(), 17);
  EXPECT_EQ(r->ReceivedChunks(), 0);  // set copies leave the flags alone
  EXPECT_EQ(r->CalculateReceivedFileChecksum(), s->Checksum());
}

TEST_F(FileControlTest, LockedSourceIsReportedAndNotOpened) {
  const QString path = src() + "f.bin";
  writeFile(path, randomBytes(1000, 4));
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so it conflicts with a second open of the
  // file even within the same process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto s = sender(path);
  EXPECT_TRUE(s->FileLocked());
  QByteArray buf;
  int32_t plain = 0;
  QString err;
  EXPECT_EQ(s->GetChunk(buf, 1, plain, err, "", ""), 0);
  ::close(fd);
  // Closing the only descriptor dropped the lock, so a new sender can open the file.
  EXPECT_FALSE(sender(path)->FileLocked());
}

TEST_F(FileControlTest, ClipboardFileIsAssembledInMemoryAndPublished) {
  const QByteArray content = textBytes(150000);
  const QString path = src() + "clip.txt";
  writeFile(path, content);
  auto s = sender(path);
  auto r = receiver(*s, kCompressionZLIB, true, "clip.txt");
  EXPECT_TRUE(r->TempFileName().isEmpty());
  ASSERT_NO_FATAL_FAILURE(sendAllChunks(*s, *r, kCompressionZLIB));
  EXPECT_TRUE(r->HasMemoryImage());
  EXPECT_EQ(r->CalculateReceivedFileChecksum(), s->Checksum());
  r->ReleaseFile(false);
  ASSERT_TRUE(r->SaveFileToMap());

  const QByteArray name = SharedFileMapName(r->Id()).toUtf8();
  EXPECT_EQ(name, "/Shared" + r->Id().toUtf8());
  // Opens the object by its name, as another process would. The mode argument has no effect
  // without O_CREAT.
  const int fd = ::shm_open(name.constData(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ASSERT_EQ(st.st_size, content.size());
  void* view = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  // QByteArray copies the mapped bytes, and this has to happen before munmap makes the view
  // invalid.
  EXPECT_EQ(QByteArray(static_cast<const char*>(view), content.size()), content);
  ::munmap(view, size_t(st.st_size));
  ::close(fd);
  EXPECT_TRUE(ReleaseSharedFileMap(r->Id()));
  // Releasing the map removes its name, so a later open fails.
  EXPECT_LT(::shm_open(name.constData(), O_RDONLY, 0), 0);
}

TEST(SharedFileMapNameTest, MakesTheNameFileSafe) {
  EXPECT_EQ(SharedFileMapName("ABC123"), "/SharedABC123");
  // "/", "\" and the space each become "_". The only slash left is the leading one, which a
  // portable shared memory name needs.
  EXPECT_EQ(SharedFileMapName("a/b\\c d"), "/Shareda_b_c_d");
}

// ---- sizes beyond 2 and 4 GiB -------------------------------------------------------------------

TEST_F(FileControlTest, ChunksNearTheEndOfAFileAbove4GiB) {
  // The cast comes before the shift because 5 << 30 does not fit into a 32-bit int. The size is
  // 5368721465, which makes 89478 full chunks and a last one of 41465 bytes.
  const int64_t size = (int64_t(5) << 30) + 12345;  // 5 GiB + 12345 bytes
  const int64_t chunks64 = size / kChunk + 1;
  ASSERT_LT(chunks64, INT32_MAX);
  const int32_t total = int32_t(chunks64);
  const int32_t last = int32_t(size % kChunk);

  // An existing destination: a sparse file with data at its end.
  QDir().mkpath(dest());
  const QByteArray tail = randomBytes(last, 8);
  makeSparse(dest() + "big.bin", size, tail);

  TFileControl r(true, false, kChunk, "100", "big.bin", "200", temp(), "PC", "PC", "BIGFILE", dest(), false, 0, false,
                 "", false);
  r.setTotalChunks(total);
  r.setSize(size);
  ASSERT_TRUE(r.FileExist());

  // The set at the last full ten chunks reaches the end exactly.
  const int32_t setStart = total - 4;
  // With 89479 chunks the set starts at chunk 89475, byte 89474 * 60000 = 5368440000. Five chunks
  // remain, 4 * 60000 + 41465 = 281465 bytes. The cast keeps the product in 64 bits.
  const int64_t setOffset = int64_t(setStart - 1) * kChunk;
  EXPECT_EQ(r.WriteFileSetChunkFromLocal(setStart), size - setOffset);
  EXPECT_EQ(r.ActualChunk(), total);

  // The chunk that straddles 2^32 lands at its 64-bit offset.
  const int32_t straddle = int32_t((int64_t(1) << 32) / kChunk) + 1;
  // 2^32 / 60000 is 71582, so chunk 71583 covers bytes 4294920000 up to 4294980000, with
  // 4294967296 inside. An offset kept in 32 bits would send part of it to the wrong place.
  const QByteArray data = randomBytes(kChunk, 12);
  EXPECT_EQ(r.WriteChunk(data, straddle, ""), kChunk);
  EXPECT_EQ(r.WriteChunk(tail, total, ""), last);
  EXPECT_EQ(r.FileWritePosition(), size);

  const int fd = ::open(QFile::encodeName(r.TempFileName()).constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ::fstat(fd, &st);
  EXPECT_EQ(st.st_size, size);
  QByteArray back(kChunk, '\0');
  ASSERT_EQ(::pread(fd, back.data(), size_t(kChunk), off_t(int64_t(straddle - 1) * kChunk)), kChunk);
  EXPECT_EQ(back, data);
  QByteArray backTail(last, '\0');
  ASSERT_EQ(::pread(fd, backTail.data(), size_t(last), off_t(size - last)), last);
  EXPECT_EQ(backTail, tail);
  ::close(fd);

  // The last set's checksum reads from the existing file at the right place.
  QByteArray lastSet(qsizetype(size - setOffset), '\0');
  // The existing file is zeros up to its tail, so the expected set is a zeroed buffer with the
  // tail at its end. The chunk written above went to the temporary file and does not change this
  // checksum.
  lastSet.replace(lastSet.size() - tail.size(), tail.size(), tail);
  EXPECT_EQ(r.GetChechsumSet(setStart), MD5HexOfBytes(lastSet));
  // A chunk past the end of the big file is still refused.
  EXPECT_EQ(r.WriteChunk(data, total + 1, ""), 0);
}

TEST_F(FileControlTest, SenderAddressesChunksOfAFileAbove2GiB) {
  // Just above 2 GiB: the sender reads the whole file once for its checksum, so the receiving
  // test above covers the range beyond 4 GiB.
  const int64_t size = (int64_t(2) << 30) + 70000;
  // The last chunk, 35793, starts at 2147520000, just above the largest 32-bit int, and has 33648
  // bytes. The random tail is longer than that, so a read from the hole could not match by chance.
  const QByteArray tail = randomBytes(70000, 21);
  makeSparse(src() + "big.bin", size, tail);
  auto s = sender(src() + "big.bin");
  EXPECT_EQ(s->Size(), size);
  const int32_t total = s->TotalChunks();
  EXPECT_EQ(int64_t(total), size / kChunk + 1);
  EXPECT_EQ(s->LastChunkSize(), int32_t(size % kChunk));
  QByteArray buf;
  int32_t plain = 0;
  QString err;
  ASSERT_EQ(s->GetChunk(buf, total, plain, err, "", ""), s->LastChunkSize()) << err.toStdString();
  EXPECT_EQ(buf, tail.right(s->LastChunkSize()));
  EXPECT_EQ(s->FileReadPosition(), size);
}

}  // namespace

// ---- what a peer declares or names ---------------------------------------------------------------

// A clipboard file may declare any size: the image takes room only for what really arrives,
// and the bytes that did arrive come out whole at their places.
TEST_F(FileControlTest, ClipboardImageOfAHugeDeclaredSizeHoldsOnlyWhatArrives) {
  // 2^40 bytes make 18325193 full chunks and 47776 bytes more. Only the first and the last chunk
  // are written, 107776 bytes in all.
  const int64_t declared = int64_t(1) << 40;
  const int64_t chunks = declared / kChunk + 1;
  ASSERT_LT(chunks, INT32_MAX);
  auto r = std::make_unique<TFileControl>(true, true, kChunk, "100", "clip.bin", "200", temp(), "PC", "PC",
                                          "0123456789ABCDEF0123456789ABCDEF", dest(), false, 0, false, "", false);
  r->setCompression(kCompressionNCOMP);
  r->setTotalChunks(int32_t(chunks));
  r->setSize(declared);
  const QByteArray first = randomBytes(kChunk, 8);
  const QByteArray last = randomBytes(declared % kChunk, 9);
  ASSERT_EQ(r->WriteChunk(first, 1, kCompressionNCOMP), kChunk);
  ASSERT_EQ(r->WriteChunk(last, int32_t(chunks), kCompressionNCOMP), last.size());
  EXPECT_TRUE(r->HasMemoryImage());
  // Nothing of the image shows in the temporary folder, and its room is what was written.
  EXPECT_TRUE(QDir(temp()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  // Entries here are links named after the descriptor numbers. QDir::System is needed because Qt
  // otherwise leaves out links whose target is no existing path, as with a file that has no name
  // in any folder.
  QDir fds("/proc/self/fd");
  int64_t held = -1;
  for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    struct stat st {};
    // The image is recognised by its declared length. The blocks counted by fstat are units of 512
    // bytes that are really in use, whatever the length says.
    if (::fstat(fd.toInt(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == declared)
      held = int64_t(st.st_blocks) * 512;
  }
  ASSERT_GE(held, 0) << "no image of the declared length";
  EXPECT_LT(held, int64_t(16) << 20);
}

TEST_F(FileControlTest, ClipboardImageRebuildsAFileSentOutOfOrder) {
  const QByteArray content = randomBytes(5 * kChunk + 17, 10);
  const QString path = src() + "clip.bin";
  writeFile(path, content);
  auto s = sender(path);
  auto r = receiver(*s, kCompressionZLIB, true, "clip.bin");
  // The file has 300017 bytes, so chunk 6 holds just 17 and comes first, before anything that lies
  // in front of it. Chunk 2 comes twice.
  for (int32_t n : {6, 2, 1, 5, 3, 4, 2}) {
    QByteArray buf;
    int32_t plain = 0;
    QString err;
    s->GetChunk(buf, n, plain, err, "", kCompressionZLIB);
    ASSERT_EQ(r->WriteChunk(buf, n, kCompressionZLIB), plain) << n;
  }
  EXPECT_EQ(r->CalculateReceivedFileChecksum(), s->Checksum());
  const QString copy = dest() + "copy.bin";
  QDir().mkpath(dest());
  ASSERT_TRUE(r->SaveFileFromMemory(copy));
  EXPECT_EQ(readFile(copy), content);
}

// A source confined to a folder is opened only where it really lies; what it reports (size,
// checksum) comes from that file.
TEST_F(FileControlTest, ConfinedSourceIsReadOnlyBelowItsFolder) {
  const QString offered = src() + "offered";
  const QString secret = dir.path() + "/private/secret.bin";
  QDir().mkpath(offered);
  QDir().mkpath(dir.path() + "/private");
  writeFile(offered + "/in.bin", randomBytes(70000, 11));
  writeFile(secret, randomBytes(5000, 12));
  ASSERT_EQ(::symlink("in.bin", QFile::encodeName(offered + "/link-in").constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(offered + "/link-out").constData()),
            0);
  // A relative target is resolved from the folder the link lies in, so this one leads from
  // src/offered up to the private folder.
  ASSERT_EQ(::symlink("../../private", QFile::encodeName(offered + "/dir-out").constData()), 0);
  auto confined = [&](const QString& path) {
    return std::make_unique<TFileControl>(false, true, kChunk, "200", path, "100", temp(), "PC", "PC", "", "",
                                          true, 0, false, "", false, offered);
  };
  // Three ways out: a link as the last part of the path, a link in the middle, and the plain path.
  // The first two begin with the offered folder, so comparing the path text alone would let them
  // through.
  for (const QString& out : {offered + "/link-out", offered + "/dir-out/secret.bin", secret})
    EXPECT_THROW(confined(out), std::runtime_error) << out.toStdString();
  auto s = confined(offered + "/link-in");
  EXPECT_EQ(s->Size(), 70000);
  EXPECT_EQ(s->TotalChunks(), 2);
  EXPECT_EQ(s->Checksum(), sender(offered + "/in.bin")->Checksum());
  EXPECT_FALSE(s->LastWriteTime().isEmpty());
  QByteArray buf;
  int32_t plain = 0;
  QString err;
  EXPECT_EQ(s->GetChunk(buf, 2, plain, err, "", ""), 10000);
  EXPECT_EQ(buf, readFile(offered + "/in.bin").mid(kChunk));
}

// A destination that is a link is no file to resume from: its target is neither read nor
// compared set by set.
TEST_F(FileControlTest, DestinationThatIsALinkIsNotResumedFrom) {
  const QByteArray content = randomBytes(700000, 13);
  const QString path = src() + "f.bin";
  writeFile(path, content);
  const QString victim = dir.path() + "/victim.bin";
  // The victim has the same content as the source. If the link were followed, the sets would match
  // and the transfer would quietly build on the link's target.
  writeFile(victim, content);
  QDir().mkpath(dest());
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(dest() + "file.bin").constData()), 0);
  auto s = sender(path);
  auto r = receiver(*s, "");
  EXPECT_FALSE(r->FileExist());
  // The call reports the full set length even though nothing comes from the link's target, so the
  // checksum below has to show what was stored.
  EXPECT_EQ(r->WriteFileSetChunkFromLocal(1), 600000);
  EXPECT_NE(r->CalculateReceivedFileChecksum(), MD5HexOfBytes(content.left(600000))) << "the link's target was copied";
}
