/*
 * Converts data-channel messages to bytes and back. The Build functions put a type character and
 * its header in front of a payload, and ParseMessage takes that apart again into one
 * TParsedMessage. Clipboard text passes two layers: it is encoded for the peer's version first and
 * framed, whole or in pieces, second; on receipt the framing comes off first and the Decode
 * functions then read the data that is left. Nothing is kept between calls, so whatever depends on
 * the peer comes in as its full version number. A message that cannot be read comes back with
 * Kind::None and a reason, not as an exception.
 */
#include "engine/core/datachannel_framing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <QtEndian>

namespace MRTCFraming {

namespace {

// Reads a fixed-width decimal field; anything but digits gives 0, as an older
// sender's malformed number did.
int decimalField(const QByteArray& bytes, qsizetype offset, qsizetype width) {
  // The caller must have checked that offset + width lies inside the bytes. The widest field read
  // here has 6 digits, at most 999999, so the int cannot overflow.
  int value = 0;
  for (qsizetype i = offset; i < offset + width; ++i) {
    const char c = bytes[i];
    // One bad character voids the whole field: "01x" gives 0, not 1.
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// 7 in width 3 gives "007". A number wider than the field is not cut and would shift every field
// after it, so callers check the range first.
QByteArray zeroPadded(int value, int width) {
  return QByteArray::number(value).rightJustified(width, '0');
}

// kListUnreadable is left out on purpose of the test: ParseMessage uses it for a missing byte,
// which must not pass as a list type.
bool isListType(char c) {
  return c == kListShow || c == kListToDelete || c == kListDeleted || c == kListToSend;
}

TParsedMessage dropped(const QString& why) {
  TParsedMessage m;
  m.error = why;
  return m;
}

}  // namespace

QByteArray ToUtf16LE(const QString& text) {
  QByteArray out(text.size() * 2, Qt::Uninitialized);
  char* p = out.data();
  // Low byte first whatever the byte order of the machine: "A" becomes 41 00.
  for (qsizetype i = 0; i < text.size(); ++i) qToLittleEndian<quint16>(text[i].unicode(), p + 2 * i);
  return out;
}

QString FromUtf16LE(const QByteArray& bytes) {
  // The division drops an odd last byte: 5 bytes give 2 code units.
  const qsizetype units = bytes.size() / 2;
  QString out(units, Qt::Uninitialized);
  QChar* q = out.data();
  const char* p = bytes.constData();
  for (qsizetype i = 0; i < units; ++i) q[i] = QChar(qFromLittleEndian<quint16>(p + 2 * i));
  return out;
}

QByteArray BuildTextMessage(const QString& text) {
  return QByteArray(1, kTypeText) + text.toUtf8();
}

// Adds nothing but the type byte. A type with a longer header needs that header at the front of
// the payload already, as BuildPrintChunkPayload lays it out for '8'.
QByteArray BuildBinaryMessage(char type, const QByteArray& payload) {
  QByteArray out;
  out.reserve(payload.size() + 1);
  out.append(type);
  out.append(payload);
  return out;
}

QByteArray BuildClipboardMessage(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size() + 2);
  out.append(kTypeClipboard);
  // ParseMessage skips this second byte only for a sender version of at least
  // kVersionClipboardPieces.
  out.append('\0');
  out.append(text);
  return out;
}

QByteArray BuildFileListMessage(char listType, const QStringList& lines) {
  QByteArray out;
  out.append(kTypeFileList);
  out.append(listType);
  // Each line is closed by CR LF, the last one too; an empty list is just the two header bytes.
  for (const QString& line : lines) {
    out.append(line.toUtf8());
    out.append("\r\n", 2);
  }
  return out;
}

QByteArray BuildFileListMessageOO(char listType, const QStringList& lines) {
  QByteArray out;
  out.append(kTypeFileListFOO);
  out.append(listType);
  // Here the separator stands only between lines: "a" and "b" as list type 'L' give "7La#b".
  out.append(lines.join(QLatin1Char('#')).toUtf8());
  return out;
}

QByteArray BuildClipboardPiece(const QByteArray& utf16Piece, bool last) {
  QByteArray out;
  out.reserve(utf16Piece.size() + 4);
  // The header is "CE" or "CC" in UTF-16LE, 43 00 45 00 for the last piece. ParseMessage removes
  // the first two bytes and DecodeClipboardPiece reads the flag from the other two.
  out.append(kTypeClipboardPiece);
  out.append('\0');
  out.append(last ? 'E' : 'C');
  out.append('\0');
  out.append(utf16Piece);
  return out;
}

QByteArray BuildPrintChunkPayload(const QString& fileId, int chunk, int chunkCount,
                                  const QByteArray& data, const QString& checksum) {
  // Measured in bytes, because the parser cuts the id by byte offset; 18 characters outside ASCII
  // take more than 18 bytes and are refused.
  const QByteArray id = fileId.toUtf8();
  if (id.size() != kPrintIdLength || chunk < 0 || chunk > 999 || chunkCount < 0 ||
      chunkCount > 999 || data.size() > 999999)
    return {};
  QByteArray out;
  out.reserve(kPrintHeaderLength + data.size() + checksum.size());
  // Chunk 2 of 5 with 1200 bytes has the header id, "002", "005", "001200". The checksum has no
  // length of its own: it is whatever follows the data.
  out.append(id);
  out.append(zeroPadded(chunk, 3));
  out.append(zeroPadded(chunkCount, 3));
  out.append(zeroPadded(int(data.size()), 6));
  out.append(data);
  out.append(checksum.toUtf8());
  return out;
}

QList<QByteArray> SplitClipboardPieces(const QByteArray& utf16) {
  QList<QByteArray> pieces;
  if (utf16.isEmpty()) {
    // The last piece carries the end flag, so an empty text still needs one piece to be sent.
    pieces.append(QByteArray());
    return pieces;
  }
  // The piece size is even, so no code unit is cut in two. 130000 bytes give pieces of 63000,
  // 63000 and 4000.
  for (qsizetype pos = 0; pos < utf16.size(); pos += kClipboardPieceBytes)
    pieces.append(utf16.mid(pos, kClipboardPieceBytes));
  return pieces;
}

bool PeerTakesClipboardPieces(int32_t peerFullVersion) {
  return peerFullVersion >= kVersionClipboardPieces;
}

bool PeerTakesClipboardFileList(int32_t peerFullVersion) {
  // Strictly above the threshold, the same test EncodeClipboardText and DecodeClipboardText make;
  // a peer exactly at it still uses UTF-8.
  return peerFullVersion > kVersionUtf8Clipboard;
}

QByteArray EncodeClipboardText(const QString& text, int32_t peerFullVersion) {
  if (peerFullVersion > kVersionUtf8Clipboard) return ToUtf16LE(text);
  return text.toUtf8();
}

QString DecodeClipboardText(const QByteArray& payload, int32_t peerFullVersion) {
  // An odd number of bytes cannot be UTF-16LE: a peer that sent UTF-8 anyway.
  if (peerFullVersion > kVersionUtf8Clipboard && payload.size() % 2 == 0)
    return FromUtf16LE(payload);
  return QString::fromUtf8(payload);
}

QByteArray EncodeClipboardFileList(const QStringList& paths) {
  QString list;
  for (const QString& p : paths) {
    list += p;
    list += QChar(0);
  }
  // This NUL closes the list, after the one that closes the last path. An empty list is this
  // single NUL.
  list += QChar(0);
  return ToUtf16LE(list);
}

QStringList DecodeClipboardFileList(const QByteArray& payload) {
  const QString list =
      payload.size() % 2 == 0 ? FromUtf16LE(payload) : QString::fromUtf8(payload);
  // The main programs send the copied files as their file-list message ("numfiles",
  // "file0" {"filename", ...}, ...); the viewer control's own sender the bare paths.
  if (list.startsWith(u'{')) {
    const QJsonDocument document = QJsonDocument::fromJson(list.toUtf8());
    if (!document.isObject()) return {};
    const QJsonObject object = document.object();
    QStringList paths;
    // Going through a string accepts the count as a JSON number or as text; a missing or
    // unreadable one becomes 0 and gives no paths.
    const qsizetype count = object.value(QStringLiteral("numfiles")).toVariant().toString().toLongLong();
    // Bounded by the members present, whatever "numfiles" claims.
    for (qsizetype i = 0; i < qMin<qsizetype>(count, object.size()); ++i) {
      const QString name =
          object.value(QStringLiteral("file") + QString::number(i)).toObject().value(QStringLiteral("filename")).toString();
      // A missing entry, or one that is not an object, yields an empty name and is passed over.
      if (!name.isEmpty()) paths << name;
    }
    return paths;
  }
  // The closing NULs leave empty parts at the end, which are not paths.
  return list.split(QChar(0), Qt::SkipEmptyParts);
}

TClipboardPiece DecodeClipboardPiece(const QByteArray& rest) {
  TClipboardPiece piece;
  // At least one whole code unit is needed for the flag read below. A flag with nothing after it
  // is valid and carries an empty text.
  if (rest.size() < 2 || rest.size() % 2 != 0) return piece;
  const QString all = FromUtf16LE(rest);
  const QChar flag = all[0];
  if (flag != QLatin1Char('E') && flag != QLatin1Char('C')) return piece;
  piece.valid = true;
  piece.last = flag == QLatin1Char('E');
  piece.text = all.mid(1);
  return piece;
}

TParsedMessage ParseMessage(const QByteArray& message, int32_t senderFullVersion) {
  using Kind = TParsedMessage::Kind;
  if (message.isEmpty()) return dropped(QStringLiteral("empty message"));
  TParsedMessage m;
  const char type = message[0];
  switch (type) {
    case kTypeText:
      m.kind = Kind::Text;
      m.text = QString::fromUtf8(message.constData() + 1, message.size() - 1);
      return m;
    case kTypeFileChunk:
      m.kind = Kind::FileChunk;
      m.data = message.mid(1);
      return m;
    case kTypeFileList: {
      // A lone type byte has no list type; it becomes an empty FilesList marked kListUnreadable.
      const char listType = message.size() > 1 ? message[1] : kListUnreadable;
      if (isListType(listType)) {
        m.listType = listType;
        m.data = message.mid(2);
        m.kind = listType == kListShow       ? Kind::FilesList
                 : listType == kListToDelete ? Kind::FilesToDelete
                 : listType == kListDeleted  ? Kind::FilesDeleted
                                             : Kind::FilesToSend;
      } else {
        // A list without a type (an older sender): the first byte is part of the list.
        m.kind = Kind::FilesList;
        m.listType = listType;
        m.data = message.mid(1);
      }
      return m;
    }
    case kTypeDesktopEvent:
      m.kind = Kind::DesktopEvent;
      m.data = message.mid(1);
      return m;
    case kTypeClipboard: {
      const qsizetype header = senderFullVersion >= kVersionClipboardPieces ? 2 : 1;
      if (message.size() < header) return dropped(QStringLiteral("clipboard message without header"));
      m.kind = Kind::Clipboard;
      m.data = message.mid(header);
      return m;
    }
    case kTypeChat:
      m.kind = Kind::Chat;
      m.data = message.mid(1);
      return m;
    case kTypeIcon:
      m.kind = Kind::CustomScreenIcon;
      m.data = message.mid(1);
      return m;
    case kTypeFileListFOO: {
      // List types are ASCII letters; a missing or non-ASCII byte cannot be one.
      const char listType =
          message.size() > 1 && uchar(message[1]) < 0x80 ? message[1] : kListUnreadable;
      if (listType == kListUnreadable) return dropped(QStringLiteral("file list without list type"));
      m.kind = Kind::FilesListFOO;
      m.listType = listType;
      m.data = message.mid(2);
      return m;
    }
    case kTypePrintChunk: {
      // Counted without the type byte, like the field offsets below: id at 0, chunk at 18, count
      // at 21, data length at 24, data at 30.
      const qsizetype restSize = message.size() - 1;
      if (restSize < kPrintHeaderLength)
        return dropped(QStringLiteral("print chunk shorter than its header: %1 bytes").arg(restSize));
      const QByteArray rest = message.mid(1);
      const int length = decimalField(rest, 24, 6);
      // The length is the sender's claim. With 50 bytes after the type and a claimed 25, 30 + 25
      // is beyond 50 and the message is dropped.
      if (qsizetype(kPrintHeaderLength) + length > restSize)
        return dropped(QStringLiteral("print chunk data length %1 beyond its end (%2 bytes)")
                           .arg(length)
                           .arg(restSize - kPrintHeaderLength));
      m.kind = Kind::FileToPrint;
      m.fileId = QString::fromUtf8(rest.constData(), kPrintIdLength);
      m.chunk = decimalField(rest, 18, 3);
      m.chunkCount = decimalField(rest, 21, 3);
      m.dataLength = length;
      m.data = rest.mid(kPrintHeaderLength, length);
      m.checksum = QString::fromUtf8(rest.mid(kPrintHeaderLength + length));
      return m;
    }
    case kTypeClipboardHDROP:
      m.kind = Kind::ClipboardHDROP;
      m.data = message.mid(1);
      return m;
    case kTypeClipboardPiece:
      if (message.size() < 2) return dropped(QStringLiteral("clipboard piece without header"));
      m.kind = Kind::ClipboardPiece;
      m.data = message.mid(2);
      return m;
    default:
      return dropped(QStringLiteral("unknown message type %1").arg(int(uchar(type))));
  }
}

}  // namespace MRTCFraming
