// The bytes two file-transfer components exchange, pinned from literal text: every word in
// its field order with its flag encoding, the defaults a receiver gives missing or garbage
// fields, the chunk-packet header, the compression mark, and the replay of the parsers' fuzz
// corpus.

#include "engine/session/file_transfer_protocol.h"
#include "tests/engine/session/fuzz_file_transfer/file_transfer_fuzz_harness.h"
#include "tests/engine/session/fuzz_corpus_replay.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace MRTCFileTransferProtocol;
using W = TTransferWord;

// Each wire row is used in both directions: the builder must turn its command into the literal
// text, and the parser must turn that text back into an equal command. Rules that concern only
// reading, such as missing or odd fields, have their own table that goes through the parser alone.
// Chunk packets are bytes with a fixed-width header rather than fields between bars, so they are
// checked apart. The id below is shared by nearly all of these cases, and rows splice it into
// their expected text.
const QString kId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// Starts from a default command and lets the row change only the fields it names. The parsed text
// is later compared with this command, so a row should set only what its word carries: a value
// that is not in the text could not come back.
TTransferCommand command(W word, const std::function<void(TTransferCommand&)>& fill) {
  TTransferCommand c;
  c.word = word;
  fill(c);
  return c;
}

// The text is the whole command with its leading and closing bar; the name only labels a failure.
struct WireCase {
  const char* name;
  TTransferCommand command;
  QString text;
};

// One row per word (two for FileComplete and VerFFailed), each with its flags set so that a
// swapped encoding or field shows.
std::vector<WireCase> wireCases() {
  // The expected texts are written out by hand and never made by the builder, so a change to the
  // builder cannot move its own expectation. Fields a row leaves alone still show in the text at
  // their defaults, such as the chunk length 60000.
  return {
      {"ReceiveFile, flags 0 = true, size beyond 4 GiB",
       command(W::ReceiveFile,
               [](auto& c) {
                 c.fileName = "C:\\Data\\a.txt";
                 c.destPath = "D:\\In\\";
                 // Differs from the default attempt of 1, so a builder that wrote a constant here
                 // would fail.
                 c.attempt = 2;
                 // Above 4294967295, so a size squeezed through 32 bits would come out as another
                 // number.
                 c.size = 5000000000LL;
                 // The two flags get opposite values: true is written 0 and false 1, which gives
                 // 0|1 at the end. Equal values would hide a swap of the two.
                 c.onFileTransfer = true;
                 c.onClipboard = false;
               }),
       "|ReceiveFile|C:\\Data\\a.txt|D:\\In\\|2|60000|5000000000|0|1|"},
      {"SendMeFile",
       command(W::SendMeFile,
               [](auto& c) {
                 c.callerType = 'C';
                 c.fileName = "C:\\Data\\a.txt";
                 c.fileId = kId;
                 c.destPath = "D:\\In\\";
                 // The same encoding as ReceiveFile with the values turned round, so the text has
                 // 1|0 before the mark. The 1 ahead of 60000 is the default attempt, not a flag.
                 c.onFileTransfer = false;
                 c.onClipboard = true;
                 c.compression = "ZLIB";
               }),
       "|SendMeFile|C|C:\\Data\\a.txt|" + kId + "|D:\\In\\|1|60000|1|0|ZLIB|"},
      {"DCreated", command(W::DCreated, [](auto& c) { c.destPath = "D:\\In\\New\\"; }), "|DCreated|D:\\In\\New\\|"},
      {"FileLocked",
       command(W::FileLocked,
               [](auto& c) {
                 c.fileId = kId;
                 c.onFileTransfer = true;
               }),
       "|FileLocked|" + kId + "|0|"},
      {"InfoFile, locked 0 = held",
       command(W::InfoFile,
               [](auto& c) {
                 c.callerType = 'H';
                 c.fileId = kId;
                 // The numbers agree with each other: 1000000 bytes in chunks of 60000 make 16
                 // full chunks, or 960000 bytes, and a 17th of 40000.
                 c.totalChunks = 17;
                 c.checksum = "D41D8CD98F00B204E9800998ECF8427E";
                 c.size = 1000000;
                 c.lastChunkSize = 40000;
                 // Written as 0 right after the last chunk's size. The file-transfer flag further
                 // on is false and so written as 1, which keeps the two apart in the text.
                 c.locked = true;
                 c.attributes = 32;
                 c.onFileTransfer = false;
                 c.lastWriteTime = "20240229235959";
                 c.compression = "NCOMP";
               }),
       "|InfoFile|H|" + kId + "|17|D41D8CD98F00B204E9800998ECF8427E|1000000|40000|0|32|1|20240229235959|NCOMP|"},
      {"FileError", command(W::FileError, [](auto& c) { c.callerType = 'C', c.fileId = kId; }),
       "|FileError|C|" + kId + "|"},
      {"SendFile", command(W::SendFile, [](auto& c) { c.callerType = 'H', c.fileId = kId; }),
       "|SendFile|H|" + kId + "|"},
      {"SendMeChunk",
       command(W::SendMeChunk,
               [](auto& c) {
                 c.callerType = 'C';
                 c.fileId = kId;
                 c.chunk = 11;
                 c.checksum = "ABC";
               }),
       "|SendMeChunk|C|" + kId + "|11|ABC|"},
      {"ProgFile, flags 1 = true",
       command(W::ProgFile,
               [](auto& c) {
                 c.fileId = kId;
                 c.peerId = "100000001";
                 c.size = 6000000000LL;
                 c.fileName = "C:\\x.bin";
                 c.destPath = "C:\\";
                 c.direction = 'R';
                 c.bytesWritten = 60000;
                 c.bytesHeld = 120000;
                 // This word writes true as 1, the reverse of ReceiveFile, and its flags are not
                 // neighbours: the clipboard flag stands before the caller type and the
                 // file-transfer flag comes last.
                 c.onClipboard = true;
                 c.callerType = 'C';
                 c.msBetweenChunks = 7;
                 c.packetLength = 1234;
                 c.onFileTransfer = false;
               }),
       "|ProgFile|" + kId + "|100000001|6000000000|C:\\x.bin|C:\\|R|60000|120000|1|C|7|1234|0|"},
      {"Checkusum10OK",
       command(W::Checkusum10OK,
               [](auto& c) {
                 c.callerType = 'C';
                 c.fileId = kId;
                 c.chunk = 21;
               }),
       "|Checkusum10OK|C|" + kId + "|21|"},
      {"CheckingFile", command(W::CheckingFile, [](auto& c) { c.callerType = 'H', c.fileId = kId; }),
       "|CheckingFile|H|" + kId + "|"},
      {"FileComplete, long: 0 after the id",
       command(W::FileComplete,
               [](auto& c) {
                 c.callerType = 'C';
                 c.fileId = kId;
                 c.fileName = "D:\\In\\a.txt";
                 c.size = 5;
                 c.direction = 'R';
                 // True is 1 here as well, and the untouched clipboard flag gives the closing 0.
                 // The 0 straight after the id is the reason field, not a flag.
                 c.onFileTransfer = true;
               }),
       "|FileComplete|C|" + kId + "|0|D:\\In\\a.txt|5|R|1|0|"},
      {"FileComplete, short answer to IsVerifyEnded",
       command(W::FileComplete,
               [](auto& c) {
                 c.callerType = 'H';
                 c.fileId = kId;
                 // Ends the text after the id. The parser has to set this again from the missing
                 // fields, or the command read back would differ.
                 c.shortForm = true;
               }),
       "|FileComplete|H|" + kId + "|"},
      {"VerFFailed, destination in use = 0",
       command(W::VerFFailed,
               [](auto& c) {
                 c.callerType = 'H';
                 c.fileId = kId;
                 // In use is written as reason 0; the next row leaves this false and gets reason
                 // 1.
                 c.inUse = true;
                 c.fileName = "D:\\In\\a.txt";
                 c.size = 5;
                 c.direction = 'R';
                 c.onClipboard = true;
               }),
       "|VerFFailed|H|" + kId + "|0|D:\\In\\a.txt|5|R|0|1|"},
      {"VerFFailed, checksum = 1",
       command(W::VerFFailed,
               [](auto& c) {
                 c.callerType = 'H';
                 c.fileId = kId;
                 // The size is left unset to show that it is written as 0 and not as an empty
                 // field, and both flags come out as 0.
                 c.fileName = "a";
                 c.direction = 'S';
               }),
       "|VerFFailed|H|" + kId + "|1|a|0|S|0|0|"},
      {"IsVerifyEnded", command(W::IsVerifyEnded, [](auto& c) { c.callerType = 'C', c.fileId = kId; }),
       "|IsVerifyEnded|C|" + kId + "|"},
      {"StopTransferFile", command(W::StopTransferFile, [](auto& c) { c.fileId = kId; }), "|StopTransferFile|" + kId + "|"},
      {"STDDFI", command(W::STDDFI, [](auto& c) { c.fileId = kId; }), "|STDDFI|" + kId + "|"},
      {"STCLFI", command(W::STCLFI, [](auto& c) { c.fileId = kId; }), "|STCLFI|" + kId + "|"},
      {"STRECLI", command(W::STRECLI, [](auto& c) { c.fileId = kId; }), "|STRECLI|" + kId + "|"},
      {"SendMeDir",
       command(W::SendMeDir,
               [](auto& c) {
                 c.folder = "C:\\Data";
                 c.destPath = "D:\\In\\";
               }),
       "|SendMeDir|C:\\Data|D:\\In\\|"},
      {"RCPFILE",
       command(W::RCPFILE,
               [](auto& c) {
                 c.fileName = "C:\\Data\\a.txt";
                 c.device = "PC";
               }),
       "|RCPFILE|C:\\Data\\a.txt|PC|"},
  };
}

// Builder and parser are each held to the literal text, so the same mistake made in both cannot
// cancel out.
TEST(FileTransferProtocol, WritesEveryWordInItsFieldOrderAndReadsItBack) {
  for (const WireCase& w : wireCases()) {
    EXPECT_EQ(BuildTransferCommand(w.command), w.text) << w.name;
    const TTransferCommand back = ParseTransferCommand(w.text);
    EXPECT_TRUE(back == w.command) << w.name;
    // The words that name a file only come out the same through the short builder.
    const W fileOnly[] = {W::FileError, W::SendFile,         W::CheckingFile, W::IsVerifyEnded,
                          W::STDDFI,    W::StopTransferFile, W::STCLFI,       W::STRECLI};
    // The short builder takes just a word, a caller type and an id. The four stop words have no
    // caller type in their text, so their rows pass the unset one and it must not appear.
    // FileComplete qualifies only in its short form, because the long form has more fields than
    // this builder can be given.
    if (std::find(std::begin(fileOnly), std::end(fileOnly), w.command.word) != std::end(fileOnly) ||
        (w.command.word == W::FileComplete && w.command.shortForm)) {
      EXPECT_EQ(BuildFileWord(w.command.word, w.command.callerType, w.command.fileId), w.text) << w.name;
    }
  }
}

// What a receiver reads from fields a sender may have written otherwise than this program.
TEST(FileTransferProtocol, ReadsFlagsMissingAndGarbageFieldsByTheRuleOfEachWord) {
  // Each predicate looks only at the fields its row is about; the others are not checked.
  struct Case {
    const char* name;
    QString text;
    std::function<bool(const TTransferCommand&)> holds;
  } cases[] = {
      {"ReceiveFile: only 0 is true", "|ReceiveFile|a|D:\\|1|60000|5|x|0|",
       [](auto& c) { return !c.onFileTransfer && c.onClipboard; }},
      {"ReceiveFile: empty chunk length and attempt take 60000 and 1", "|ReceiveFile|a|D:\\|||5|0|0|",
       [](auto& c) { return c.chunkLength == 60000 && c.attempt == 1; }},
      {"SendMeFile: file-transfer flag true unless 1, clipboard only when 0",
       "|SendMeFile|C|a|" + kId + "|D:\\|1|60000|x|x||",
       [](auto& c) { return c.onFileTransfer && !c.onClipboard && c.compression.isEmpty(); }},
      {"SendMeFile: no mark field at all is no mark", "|SendMeFile|C|a|" + kId + "|D:\\|1|60000|1|0",
       [](auto& c) { return !c.onFileTransfer && c.onClipboard && c.compression.isEmpty(); }},
      {"FileLocked: a missing flag counts as true", "|FileLocked|" + kId + "|", [](auto& c) { return c.onFileTransfer; }},
      {"InfoFile: a size that is not a number is 0, a chunk count that is not one is marked",
       "|InfoFile|C|" + kId + "|x|sum|12ab|0|1|32|0||ZLIB|",
       [](auto& c) { return c.size == 0 && !c.totalChunksIsNumber && !c.locked && c.onFileTransfer; }},
      {"ProgFile that ends after its caller type: no timing, packet length or file-transfer flag",
       "|ProgFile|" + kId + "|1|10|n|d|R|5|10|1|C|",
       [](auto& c) {
         // The closing bar makes this text thirteen elements too, counting the empty one before
         // the first bar, but the last is empty and so the timing reads 0. The next row has 9 in
         // that place.
         return c.msBetweenChunks == 0 && c.packetLength == 0 && !c.onFileTransfer && c.onClipboard &&
                c.callerType == 'C';
       }},
      {"ProgFile with 13 elements: timing only", "|ProgFile|" + kId + "|1|10|n|d|S|5|10|0|H|9",
       [](auto& c) { return c.msBetweenChunks == 9 && c.packetLength == 0 && !c.onFileTransfer && c.direction == 'S'; }},
      {"ProgFile with 15 elements: every field", "|ProgFile|" + kId + "|1|10|n|d|X|5|10|0|H|9|77|1",
       [](auto& c) { return c.packetLength == 77 && c.onFileTransfer && c.direction == 'U'; }},
      {"VerFFailed: reason 0 is in use, anything else an error", "|VerFFailed|H|" + kId + "|2|a|5|R|1|1|",
       [](auto& c) { return !c.inUse && c.onClipboard; }},
      {"FileComplete with a reason is the long form", "|FileComplete|C|" + kId + "|0|a|5|R|1|0|",
       [](auto& c) { return !c.shortForm && c.size == 5; }},
      {"A caller type that is neither C nor H is none", "|SendFile|X|" + kId + "|",
       [](auto& c) { return c.callerType == 0; }},
      {"A text without the leading bar is no command", "SendFile|C|" + kId + "|",
       [](auto& c) { return c.word == W::None; }},
      {"An unknown word is no command", "|SendFiles|C|" + kId + "|", [](auto& c) { return c.word == W::None; }},
  };
  // These texts are not built again for comparison, since several cannot come back as they were: a
  // direction X, for instance, is read as U.
  for (const Case& c : cases) EXPECT_TRUE(c.holds(ParseTransferCommand(c.text))) << c.name;
}

// The header is 1 byte of caller type, 32 of id, 9 digits of chunk number and 6 of length, 48 in
// all, with the data straight after it.
TEST(FileTransferProtocol, ChunkPacketHeaderIsFortyEightDigitsAndIdBytes) {
  const QByteArray packet = BuildChunkPacket('C', kId, 17, "hello");
  // Numbers are padded with zeros on the left: chunk 17 becomes 000000017 and the five bytes of
  // data give 000005.
  EXPECT_EQ(packet, "C" + kId.toLatin1() + "000000017" + "000005" + "hello");
  // An id of another length would shift every field behind it, so no packet is built at all.
  EXPECT_TRUE(BuildChunkPacket('C', "short", 1, "x").isEmpty());
  // One million is the smallest length that needs a seventh digit.
  EXPECT_TRUE(BuildChunkPacket('C', kId, 1, QByteArray(1000000, 'x')).isEmpty()) << "length field has six digits";

  // The length field must match the data exactly, so the rows miss it by one on either side. A
  // packet with no data is still valid when its length says 0.
  struct Case {
    const char* name;
    QByteArray payload;
    bool valid;
  } cases[] = {
      {"well formed", packet, true},
      {"exactly the header, length 0", "H" + kId.toLatin1() + "000000003000000", true},
      {"length field one more than the data", "C" + kId.toLatin1() + "000000001000006hello", false},
      {"length field one less than the data", "C" + kId.toLatin1() + "000000001000004hello", false},
      {"chunk number not decimal", "C" + kId.toLatin1() + "00000000x000005hello", false},
      {"shorter than the header", "C" + kId.toLatin1() + "0001", false},
  };
  for (const Case& c : cases) {
    const TChunkPacket p = ParseChunkPacket(c.payload);
    EXPECT_EQ(p.valid, c.valid) << c.name << " " << p.error.toStdString();
    if (!c.valid) {
      // A refused packet has to say why.
      EXPECT_FALSE(p.error.isEmpty()) << c.name;
    }
  }
  const TChunkPacket p = ParseChunkPacket(packet);
  EXPECT_EQ(p.callerType, 'C');
  EXPECT_EQ(p.fileId, kId);
  EXPECT_EQ(p.chunk, 17);
  EXPECT_EQ(p.data, QByteArray("hello"));
}

// Version 40301002 is enough for a mark and 40301001 is not: the same notes.txt gets ZLIB from the
// first and an empty mark from the second. A MAC peer gets an empty mark even at 40600001.
// Otherwise the extension decides, whatever its case: rar, jpg and Mkv give NCOMP, while png, txt
// and a name without an extension give ZLIB.
TEST(FileTransferProtocol, CompressionMarkByPeerVersionDeviceAndExtension) {
  struct Case {
    const char* file;
    int32_t version;
    const char* device;
    QString mark;
  } cases[] = {
      {"C:\\a\\archive.rar", 40301002, "PC", "NCOMP"}, {"C:\\a\\notes.txt", 40301002, "PC", "ZLIB"},
      {"C:\\a\\photo.jpg", 40600001, "PC", "NCOMP"},  {"C:\\a\\photo.png", 40600001, "PC", "ZLIB"},
      {"C:\\a\\MOVIE.Mkv", 40600001, "PC", "NCOMP"},  {"C:\\a\\no_extension", 40600001, "PC", "ZLIB"},
      {"C:\\a\\notes.txt", 40301001, "PC", ""},       {"/a/notes.txt", 40600001, "MAC", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompressionMarkFor(c.file, c.version, c.device), c.mark) << c.file << " " << c.version;
}

TEST(FileTransferProtocol, FileIdsAreThirtyTwoUpperCaseHexDigits) {
  EXPECT_TRUE(IsValidFileId(kId));
  // Each value breaks the rule in its own way: empty, lower case, one digit short, one too many,
  // and two with characters that are no hex digits. Those last two are kept at 32 characters, so
  // that a check of the length alone would let them through.
  for (const QString& bad : {QString(), kId.toLower(), kId.left(31), kId + "0", QString("../../etc/passwd").leftJustified(32, 'A'),
                             QString(kId).replace(5, 1, "/")})
    EXPECT_FALSE(IsValidFileId(bad)) << bad.toStdString();
}

// Runs each corpus input through the fuzz harness in an ordinary test build, with broken promises
// handed to the replay's own recorder.
TEST(FileTransferProtocol, FuzzCorpusReplaysWithoutViolation) {
  FuzzCorpusReplay::ReplayCorpus("tests/engine/session/fuzz_file_transfer/corpus", [](const QByteArray& bytes) {
    // Pointer and size are passed together, so zero bytes inside an input count as data and do not
    // end it.
    FileTransferFuzz::RunOne(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                             &FuzzCorpusReplay::RecordViolation);
  });
}

}  // namespace
