// The data-channel framing as the bytes peers exchange: every sender's exact output,
// every received form taken apart, the version rules, and malformed input dropped.

#include "engine/core/datachannel_framing.h"
#include "engine/core/peer.h"
#include "tests/engine/core/fake_kovr_engine.h"
#include "tests/engine/core/recording_webrtc_client.h"

#include <gtest/gtest.h>

#include <functional>

using namespace MRTCFraming;

namespace {

// Cuts each int to one char, so bytes above 0x7f and zeros in the middle can be listed; a plain
// string literal turned into a QByteArray would end at its first zero. B({'4', 0, 'H', 0}) gives
// four bytes.
QByteArray B(std::initializer_list<int> bytes) {
  QByteArray out;
  for (int b : bytes) out.append(char(b));
  return out;
}

// Order matters at both ends: engine is a member, so its function table is installed before SetUp
// binds the library and creates the peer, and TearDown drops the peer while the functions are
// still bound.
class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BindEngineLibrary();
    peer = TPeer::Create(&client, "123456789", 0, "PC", TPeerType::TPType_Host);
  }
  void TearDown() override {
    peer.reset();
    UnbindEngineLibrary();
  }
  FakeKovrEngine engine;
  RecordingWebrtcClient client;
  TPeerRef peer;
};

// One sender call with the single message it must put on the wire, header byte included.
struct SendCase {
  const char* name;
  std::function<bool(TPeer&)> send;
  const char* channelPrefix;  // label prefix of the channel it must use
  // True when the message must go out through rtc_send_dataByte, false when through rtc_send_data.
  bool binary;
  QByteArray expected;
};

TEST_F(FramingTest, SendersWriteTheExactBytesOnTheirChannel) {
  // The payload is built without its type byte; SendFileToPrinter puts the '8' in front, as the
  // comparison near the end of this test shows.
  const QByteArray print = BuildPrintChunkPayload("A20260101120000000", 1, 2, "xy", "CK");
  const SendCase cases[] = {
      {"text", [](TPeer& p) { return p.SendDataToPeer(QString::fromUtf8("|Hi|\xc3\xa8|")); }, "DataChannel_", false,
       QByteArray("0|Hi|\xc3\xa8|")},
      {"chat", [](TPeer& p) { return p.SendChatMessage("ciao"); }, "DataChannel_", true, "5ciao"},
      {"icon", [](TPeer& p) { return p.SendIconToPeer(QByteArray("CUSTOM0304") + B({1, 2})); }, "DataChannel_", true,
       QByteArray("6CUSTOM0304") + B({1, 2})},
      {"clipboard has a second header byte", [](TPeer& p) { return p.SendClipboard(B({'H', 0, 'I', 0})); },
       "DataChannel_", true, B({'4', 0, 'H', 0, 'I', 0})},
      {"clipboard file list", [](TPeer& p) { return p.SendClipboardHDROP(EncodeClipboardFileList({"/a"})); },
       "DataChannel_", true, B({'9', '/', 0, 'a', 0, 0, 0, 0, 0})},
      {"desktop event", [](TPeer& p) { return p.SendDesktopEvent("|Mouse|Move|1|2|"); }, "DataChannelDE_", true,
       "3|Mouse|Move|1|2|"},
      {"file list lines end with CR LF", [](TPeer& p) { return p.SendFileListToPeer({"a", "b"}, 'L'); },
       "DataChannelFB_", false, "2La\r\nb\r\n"},
      {"file list of another device joined with #", [](TPeer& p) { return p.SendFileListToPeerOO({"a", "b", "c"}, 'R'); },
       "DataChannelFB_", false, "7Ra#b#c"},
      {"last clipboard piece", [](TPeer& p) { QString e; return p.SednClipboardEX(B({'x', 0}), true, e); },
       "DataChannel_", true, B({0x43, 0, 0x45, 0, 'x', 0})},
      {"middle clipboard piece", [](TPeer& p) { QString e; return p.SednClipboardEX(B({'x', 0}), false, e); },
       "DataChannel_", true, B({0x43, 0, 0x43, 0, 'x', 0})},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one peer and one engine, so the log is emptied to make the count of one
    // below belong to this send alone.
    engine.sent.clear();
    ASSERT_TRUE(c.send(*peer));
    ASSERT_EQ(engine.sent.size(), 1u);
    const auto& s = engine.sent[0];
    // The full label is the prefix followed by the id given to TPeer::Create, for example
    // DataChannelFB_123456789.
    EXPECT_EQ(engine.channels[s.channel].label, std::string(c.channelPrefix) + "123456789");
    EXPECT_EQ(s.binary, c.binary);
    EXPECT_EQ(s.bytes, c.expected);
  }
  // The print chunk and the file chunk go on the channel they are given.
  QString label;
  // A channel apart from the peer's own ones, so a sender that ignored its handle argument would
  // show up in the checks below.
  const kovr_handle extra = peer->CreateDataChannelOrdered(label, TMRTCDataChannelPriority::DCP_kVeryLow);
  engine.sent.clear();
  ASSERT_TRUE(peer->SendFileToPrinter(print, extra));
  ASSERT_TRUE(peer->SendDataToPeer(QByteArray("chunk"), extra));
  ASSERT_EQ(engine.sent.size(), 2u);
  EXPECT_EQ(engine.sent[0].channel, extra);
  EXPECT_FALSE(engine.sent[0].binary);
  // Reads as type 8, the 18-character id, chunk 001, count 002, data length 000002, the data xy
  // and the checksum CK.
  EXPECT_EQ(engine.sent[0].bytes, QByteArray("8A20260101120000000001002000002xyCK"));
  EXPECT_EQ(engine.sent[1].channel, extra);
  EXPECT_TRUE(engine.sent[1].binary);
  EXPECT_EQ(engine.sent[1].bytes, QByteArray("1chunk"));
}

TEST_F(FramingTest, SendersReportRefusalsAndTextSenderReturnsWhatWasSent) {
  // Makes both send functions of the fake return 0, which the senders have to pass on as false.
  engine.sendAccepts = false;
  EXPECT_FALSE(peer->SendDataToPeer(QString("x")));
  EXPECT_FALSE(peer->SendChatMessage("x"));
  EXPECT_FALSE(peer->SendDataToPeer(QByteArray("x"), 0));  // no channel
  QString error;
  EXPECT_FALSE(peer->SednClipboardEX(B({'x', 0}), true, error));
  EXPECT_FALSE(error.isEmpty());
  engine.sendAccepts = true;
  // The engine accepts again by now, so this refusal comes from the sender's own check of the
  // piece: one byte is half a UTF-16 unit.
  EXPECT_FALSE(peer->SednClipboardEX(B({'x'}), true, error)) << "an odd piece is not UTF-16LE";
  EXPECT_TRUE(peer->SednClipboardEX(B({'x', 0}), true, error));
  // The string held text after the refused send above, so an empty one here shows that an old
  // error does not linger.
  EXPECT_TRUE(error.isEmpty());
  // The returned text includes the type byte, so it equals the message on the channel and not the
  // argument.
  EXPECT_EQ(peer->SendDataToPeerC("|Ping|"), QString("0|Ping|"));
}

// One incoming message, the version its sender claims, and the client operation and payload it
// must lead to.
struct ReceiveCase {
  const char* name;
  QByteArray message;
  int32_t senderVersion;
  const char* op;  // nullptr: nothing reaches the client
  QByteArray data;
  // Left at 0 when the case does not check the list type; only the list of another device sets it.
  char listType = 0;
};

TEST_F(FramingTest, ReceivedMessagesReachTheirOperation) {
  const ReceiveCase cases[] = {
      {"text", QByteArray("0|Hi|"), 40600001, "ReceiveData", QByteArray("|Hi|")},
      {"file chunk", QByteArray("1abc"), 40600001, "ReceiveDataByte", "abc"},
      {"list to show", QByteArray("2Lx\r\n"), 40600001, "ReceiveFilesList", "x\r\n"},
      {"list to delete", QByteArray("2Rx"), 40600001, "ReceiveFilesToDelete", "x"},
      {"list deleted", QByteArray("2Dx"), 40600001, "ReceiveFilesDeleted", "x"},
      {"list to send", QByteArray("2Sx"), 40600001, "ReceiveFilesToSend", "x"},
      {"list without type keeps its first byte", QByteArray("2C:\\x"), 40600001, "ReceiveFilesList", "C:\\x"},
      {"empty list", QByteArray("2"), 40600001, "ReceiveFilesList", ""},
      {"desktop event", QByteArray("3|Key|"), 40600001, "ReceiveDesktopEvent", "|Key|"},
      {"clipboard from 40504005 drops two bytes", QByteArray("4xHI"), 40504005, "ReceiveClipboard", "HI"},
      {"clipboard from 40504004 drops one byte", QByteArray("4xHI"), 40504004, "ReceiveClipboard", "xHI"},
      {"clipboard header only", QByteArray("4"), 40504005, nullptr, ""},
      {"chat", QByteArray("5ciao"), 40600001, "ReceiveChatMessage", "ciao"},
      {"icon", QByteArray("6CUSTOM0101"), 40600001, "ReceiveCustomScreenIcon", "CUSTOM0101"},
      {"list of another device", QByteArray("7Ra#b"), 40600001, "ReceiveFilesListFOO", "a#b", 'R'},
      {"list of another device without type", QByteArray("7"), 40600001, nullptr, ""},
      {"list of another device typed X", QByteArray("7Xa"), 40600001, nullptr, ""},
      {"list of another device with non-ASCII type", B({'7', 0xc3, 0xa8}), 40600001, nullptr, ""},
      {"clipboard file list", B({'9', 'a', 0, 0, 0}), 40600001, "ReceiveClipboardHDROP", B({'a', 0, 0, 0})},
      {"clipboard piece", B({0x43, 0, 0x45, 0, 'x', 0}), 40600001, "ReceiveClipboardEX", B({0x45, 0, 'x', 0})},
      {"clipboard piece without header", QByteArray("C"), 40600001, nullptr, ""},
      {"empty message", QByteArray(), 40600001, nullptr, ""},
      {"unknown type", QByteArray("Zabc"), 40600001, nullptr, ""},
      {"NUL type", B({0, 1, 2}), 40600001, nullptr, ""},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    client.calls.clear();
    // The version stays on the shared peer from one case to the next, so it is set before each
    // delivery. It decides the clipboard header: 4xHI yields HI from 40504005 but xHI from
    // 40504004.
    peer->SetFullversionRemote(c.senderVersion);
    engine.deliver(peer->DataChannel(), c.message);
    const auto calls = client.received();
    if (!c.op) {
      // A dropped message must leave no trace at the client, not even a call with empty data.
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, QString(c.op));
    // Plain text reaches the client as a QString, while the other operations are compared by their
    // bytes.
    if (calls[0].op == "ReceiveData") {
      EXPECT_EQ(calls[0].text.toUtf8(), c.data);
    } else {
      EXPECT_EQ(calls[0].data, c.data);
    }
    if (c.listType) {
      EXPECT_EQ(calls[0].listType, c.listType);
    }
  }
}

// One print chunk and what its header must be read as. The header takes 30 bytes after the '8': 18
// for the id, 3 for the chunk number, 3 for the count and 6 for the data length. The data follows,
// and whatever is left is the checksum.
struct PrintCase {
  const char* name;
  QByteArray rest;  // after the '8'
  // False when the chunk must be dropped whole; the fields after it are then not looked at.
  bool delivered = false;
  int chunk = 0, count = 0, length = 0;
  QByteArray data{};
  QString checksum{};
};

// For 007009000003abcSUM after the id, chunk 7 of 9 has 3 data bytes, abc, and SUM remains as
// checksum. A field with a sign or a letter counts as 0, so +00002 gives no data and leaves abS as
// the checksum. A length of 4 with three bytes left drops the message, as does a header of 29
// bytes.
TEST_F(FramingTest, PrintChunksAreCutByTheirHeaderAndNeverReadPastTheEnd) {
  const QByteArray id = "b20260101120000123";
  const PrintCase cases[] = {
      {"whole chunk", id + "007009000003abcSUM", true, 7, 9, 3, "abc", "SUM"},
      {"no data: checksum right after the header", id + "001001000000SUM", true, 1, 1, 0, "", "SUM"},
      {"no checksum", id + "001001000002ab", true, 1, 1, 2, "ab", ""},
      {"numbers that are not digits read as 0", id + "0x1-01000002abS", true, 0, 0, 2, "ab", "S"},
      {"length that is not digits reads as 0", id + "001001+00002abS", true, 1, 1, 0, "", "abS"},
      {"length beyond the end", id + "001001000004abc", false},
      {"length far beyond the end", id + "001001999999abc", false},
      {"header cut short", id + "00100100000", false},
      {"only the id", id, false},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    client.calls.clear();
    engine.deliver(peer->DataChannel(), QByteArray("8") + c.rest);
    const auto calls = client.received();
    if (!c.delivered) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, QString("ReceiveFileToPrint"));
    EXPECT_EQ(calls[0].text, QString::fromUtf8(id));
    EXPECT_EQ(calls[0].chunk, c.chunk);
    EXPECT_EQ(calls[0].chunkCount, c.count);
    EXPECT_EQ(calls[0].dataLength, c.length);
    EXPECT_EQ(calls[0].data, c.data);
    EXPECT_EQ(calls[0].checksum, c.checksum);
  }
}

// The fields have fixed widths, so a value that does not fit gives an empty payload instead of
// shifting the fields after it: an id that is not 18 characters long, chunk 1000 in three digits,
// or 1000000 data bytes in six.
TEST(FramingBuilders, PrintChunkPayloadRefusesWhatItsFieldsCannotHold) {
  EXPECT_EQ(BuildPrintChunkPayload("A20260101120000000", 3, 12, "d", "c"),
            QByteArray("A20260101120000000003012000001dc"));
  EXPECT_TRUE(BuildPrintChunkPayload("short", 1, 1, "d", "c").isEmpty());
  EXPECT_TRUE(BuildPrintChunkPayload("A20260101120000000", 1000, 1, "d", "c").isEmpty());
  EXPECT_TRUE(BuildPrintChunkPayload("A20260101120000000", 1, 1, QByteArray(1000000, 'x'), "c").isEmpty());
}

struct PieceCase {
  int textBytes;
  std::vector<int> pieceSizes;
};

// An empty text still gives one empty piece, and exactly 63000 bytes give one piece with no empty
// one after it. 63002 bytes become 63000 and 2. The limit is even, so a cut falls between UTF-16
// units.
TEST(FramingBuilders, LongClipboardTextsAreCutIn63000BytePieces) {
  const PieceCase cases[] = {{0, {0}}, {2, {2}}, {63000, {63000}}, {63002, {63000, 2}}, {126002, {63000, 63000, 2}}};
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.textBytes);
    const auto pieces = SplitClipboardPieces(QByteArray(c.textBytes, 'a'));
    // Has to stop the test on a mismatch, because the loop below indexes pieces by the expected
    // count.
    ASSERT_EQ(pieces.size(), qsizetype(c.pieceSizes.size()));
    for (size_t i = 0; i < c.pieceSizes.size(); ++i) EXPECT_EQ(pieces[qsizetype(i)].size(), c.pieceSizes[i]);
  }
}

struct EncodingCase {
  int32_t version;
  QByteArray bytes;
};

// The switch lies between 40301001 and 40301002: up to the first, the text travels as UTF-8 (68 c3
// a8), from the second on as UTF-16LE (68 00 e8 00). Both directions use the same rule, so a text
// survives the round trip.
TEST(ClipboardEncoding, EachPeerVersionGetsTheEncodingItReads) {
  const QString text = QString::fromUtf8("h\xc3\xa8");
  const EncodingCase cases[] = {
      {40301000, QByteArray("h\xc3\xa8")},
      {40301001, QByteArray("h\xc3\xa8")},
      {40301002, B({'h', 0, 0xe8, 0})},
      {40504005, B({'h', 0, 0xe8, 0})},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(EncodeClipboardText(text, c.version), c.bytes);
    EXPECT_EQ(DecodeClipboardText(c.bytes, c.version), text);
  }
  // Each pair checks the last version without the feature and the first one with it.
  EXPECT_FALSE(PeerTakesClipboardPieces(40504004));
  EXPECT_TRUE(PeerTakesClipboardPieces(40504005));
  EXPECT_FALSE(PeerTakesClipboardFileList(40301001));
  EXPECT_TRUE(PeerTakesClipboardFileList(40301002));
}

TEST(ClipboardEncoding, Utf8FromAPeerThatShouldSendUtf16StaysReadable) {
  // Three bytes cannot be whole UTF-16 units, so the text has to be read as UTF-8 despite the
  // version.
  EXPECT_EQ(DecodeClipboardText(QByteArray("abc"), 40600001), QString("abc"));
  // The explicit length of 7 keeps the zeros: each path ends with one, and a further zero closes
  // the list.
  EXPECT_EQ(DecodeClipboardFileList(QByteArray("/a\0/b\0\0", 7)), QStringList({"/a", "/b"}));
  EXPECT_EQ(DecodeClipboardFileList(EncodeClipboardFileList({".\\folder", "C:\\a.txt"})),
            QStringList({".\\folder", "C:\\a.txt"}));
}

// The main programs send a copy's files as their file-list message, UTF-16: the paths of that
// list are what the receiving host may later fetch, and nothing else it names.
TEST(ClipboardEncoding, TheMainProgramsFileListMessageGivesItsPaths) {
  // The raw string keeps both backslashes, which JSON then reads as one. file1 has no filename and
  // is skipped; file7 comes after a gap in the numbering and is left out, although numfiles says
  // 9.
  const QString message = QStringLiteral(
      R"({"command":"CLIPCHANGE","numfiles":"9","file0":{"filename":"/home/u/a b.txt","type":"F","fSize":"3"},)"
      R"("file1":{"type":"F","fSize":"4"},"file2":{"filename":"C:\\docs\\c.bin","fSize":"5"},)"
      R"("file7":{"filename":"/etc/shadow","fSize":"1"}})");
  EXPECT_EQ(DecodeClipboardFileList(ToUtf16LE(message)), QStringList({"/home/u/a b.txt", "C:\\docs\\c.bin"}));
  // Text that opens like the message but does not parse gives no paths; it is not taken for a path
  // itself.
  EXPECT_TRUE(DecodeClipboardFileList(ToUtf16LE(QStringLiteral("{not json"))).isEmpty());
}

TEST(ClipboardEncoding, SurrogatePairCutBetweenPiecesJoinsUp) {
  // 31499 letters, the two units of the surrogate pair and the z make 31502 units, or 63004 bytes.
  // The cut at 63000 bytes falls after unit 31500, between the two halves of the pair.
  const QString text = QString(31499, QChar('a')) + QString::fromUtf8("\xf0\x9f\x98\x80") + "z";
  const QByteArray utf16 = ToUtf16LE(text);
  const auto pieces = SplitClipboardPieces(utf16);
  ASSERT_EQ(pieces.size(), 2);
  QString joined;
  // Every piece is decoded on its own, so a lone surrogate half at its edge must come through
  // unchanged for the pair to meet again in joined.
  for (const QByteArray& p : pieces) joined += FromUtf16LE(p);
  EXPECT_EQ(joined, text);
}

// The input is the piece without its C header: two flag bytes, then the text. E marks the last
// piece and C one with more to follow; another flag, an odd length or no bytes at all make it
// invalid. A flag with no text behind it is still valid.
TEST(ClipboardEncoding, PieceFlagIsCheckedAndOddPiecesAreMalformed) {
  EXPECT_TRUE(DecodeClipboardPiece(B({'E', 0})).valid);
  EXPECT_TRUE(DecodeClipboardPiece(B({'E', 0})).last);
  EXPECT_FALSE(DecodeClipboardPiece(B({'C', 0, 'x', 0})).last);
  EXPECT_FALSE(DecodeClipboardPiece(B({'Q', 0, 'x', 0})).valid);
  EXPECT_FALSE(DecodeClipboardPiece(B({'E', 0, 'x'})).valid);
  EXPECT_FALSE(DecodeClipboardPiece(QByteArray()).valid);
}

}  // namespace
