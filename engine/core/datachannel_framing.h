#pragma once
// The framing of every data-channel message two engines exchange besides audio and
// video: byte 0 is an ASCII type character, then a header that depends on the type,
// then the payload. Builders for each type and one parser that takes a received
// message apart without ever reading past its end. Peer-facing: a change here breaks
// older peers, so the bytes are pinned by tests.
//
// Clipboard text encoding, the one rule both sides follow:
// - a peer whose full version is above 40301001 gets, and sends, UTF-16LE;
//   a peer at or below 40301001 UTF-8 (that is what such peers read and write);
// - a '4' message from a peer of 40504005 or higher has two header bytes ('4' and
//   one more the receiver skips); this program writes 0x34 0x00, the '4' in UTF-16LE,
//   like the "CE"/"CC" headers;
// - clipboard file lists ('9') are UTF-16LE with a NUL after each path and one more.
// The decoders also read a UTF-8 payload from a peer that should have sent UTF-16LE
// when the bytes cannot be UTF-16LE (odd length), so such texts stay readable.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace MRTCFraming {

// Type characters (byte 0 of a message).
inline constexpr char kTypeText = '0';
inline constexpr char kTypeFileChunk = '1';
inline constexpr char kTypeFileList = '2';
inline constexpr char kTypeDesktopEvent = '3';
inline constexpr char kTypeClipboard = '4';
inline constexpr char kTypeChat = '5';
inline constexpr char kTypeIcon = '6';
inline constexpr char kTypeFileListFOO = '7';
inline constexpr char kTypePrintChunk = '8';
inline constexpr char kTypeClipboardHDROP = '9';
inline constexpr char kTypeClipboardPiece = 'C';

// List types of '2' and '7' messages.
inline constexpr char kListShow = 'L';
inline constexpr char kListToDelete = 'R';
inline constexpr char kListDeleted = 'D';
inline constexpr char kListToSend = 'S';
inline constexpr char kListUnreadable = 'X';

// Full-version thresholds of the peer.
inline constexpr int32_t kVersionUtf8Clipboard = 40301001;  // at or below: UTF-8 clipboard text
inline constexpr int32_t kVersionSerialChunks = 40301002;   // file chunks handled in order
inline constexpr int32_t kVersionClipboardPieces = 40504005;  // "CE"/"CC" pieces, 2-byte '4'

// Size of one piece of a long clipboard text, and of the one '4' message older peers get.
inline constexpr int kClipboardPieceBytes = 63000;
// Upper bound of a text gathered from pieces; a peer that sends more loses the text.
inline constexpr qsizetype kClipboardCacheMaxBytes = qsizetype(64) * 1024 * 1024;
// A sender gives a piece up after 3000 ms of retries and then abandons the whole text.
// A piece that comes more than this long after the previous one therefore starts a new
// text: what was gathered before belongs to an abandoned one. A sender that abandoned a
// text waits this long before it starts the next one to that peer.
inline constexpr qint64 kClipboardPieceGapMs = 4000;

// Print chunk ('8') header: id, chunk number, chunk count, data length.
inline constexpr int kPrintIdLength = 18;
inline constexpr int kPrintHeaderLength = 30;

// Builders: each returns the whole message, type character included.
QByteArray BuildTextMessage(const QString& text);                      // '0' + UTF-8
QByteArray BuildBinaryMessage(char type, const QByteArray& payload);  // type + payload
QByteArray BuildClipboardMessage(const QByteArray& text);             // '4' 0x00 + bytes
QByteArray BuildFileListMessage(char listType, const QStringList& lines);    // '2'
QByteArray BuildFileListMessageOO(char listType, const QStringList& lines);  // '7'
QByteArray BuildClipboardPiece(const QByteArray& utf16Piece, bool last);     // "CE"/"CC"
// The payload of a '8' message (everything after the '8'); empty when the id is not 18
// characters, a number does not fit its field or the data is over 999999 bytes.
QByteArray BuildPrintChunkPayload(const QString& fileId, int chunk, int chunkCount,
                                  const QByteArray& data, const QString& checksum);

// Cuts UTF-16LE bytes into pieces of kClipboardPieceBytes (the last shorter); an empty
// text is one empty piece.
QList<QByteArray> SplitClipboardPieces(const QByteArray& utf16);

// Clipboard text and file lists in the encoding the peer of that full version uses.
QByteArray EncodeClipboardText(const QString& text, int32_t peerFullVersion);
QString DecodeClipboardText(const QByteArray& payload, int32_t peerFullVersion);
QByteArray EncodeClipboardFileList(const QStringList& paths);
QStringList DecodeClipboardFileList(const QByteArray& payload);
// Which clipboard sender a peer of that full version gets.
bool PeerTakesClipboardPieces(int32_t peerFullVersion);
bool PeerTakesClipboardFileList(int32_t peerFullVersion);

// UTF-16LE bytes <-> text, code unit by code unit, so a surrogate pair cut between two
// pieces joins up again. Odd trailing bytes are not part of any code unit.
QByteArray ToUtf16LE(const QString& text);
QString FromUtf16LE(const QByteArray& bytes);

// One received message taken apart.
struct TParsedMessage {
  enum class Kind {
    None = 0,  // dropped; `error` says why (empty for an unknown type)
    Text,
    FileChunk,
    FilesList,
    FilesToDelete,
    FilesDeleted,
    FilesToSend,
    FilesListFOO,
    DesktopEvent,
    Clipboard,
    ClipboardPiece,
    ClipboardHDROP,
    Chat,
    CustomScreenIcon,
    FileToPrint,
  };
  Kind kind = Kind::None;
  char listType = 0;  // '2' and '7'
  QString text;       // '0'
  QByteArray data;    // payload after the header
  // '8'
  QString fileId;
  int chunk = 0;
  int chunkCount = 0;
  int dataLength = 0;
  QString checksum;
  QString error;
};

// Takes a received message apart; the sender's full version decides the '4' header.
TParsedMessage ParseMessage(const QByteArray& message, int32_t senderFullVersion);

// A "CE"/"CC" piece after its 2 header bytes were dropped: flag character, then text.
struct TClipboardPiece {
  bool valid = false;
  bool last = false;
  QString text;
};
TClipboardPiece DecodeClipboardPiece(const QByteArray& rest);

}  // namespace MRTCFraming
