/*
 * Translates between transfer commands held as structs and the bytes peers exchange, both the
 * "|"-separated text and the binary chunk packet. A constant table gives each text word its
 * spelling and field order. The builder walks a row to write the fields and the parser walks the
 * same row to read them, so a changed row changes both directions at once. fieldText and readField
 * are the two halves of one field's encoding and have to agree. No state is kept besides constant
 * tables built on first use. Unreadable text ends in default values or the word None, and an
 * unreadable packet comes back with an error text.
 */
#include "engine/session/file_transfer_protocol.h"

#include <algorithm>
#include <vector>

namespace MRTCFileTransferProtocol {

namespace {

// Every field a word can carry, with the encoding of the flags named after their rule:
// Zero = true is "0" (a parser takes only "0" as true), NotOne = written like Zero but a
// parser takes anything but "1" as true, One = true is "1".
enum class TField {
  // An entry stands for a member together with its encoding, which is why onFileTransfer has three
  // entries and onClipboard two. A new encoding needs a new entry, plus a case in both fieldText
  // and readField.
  CallerType,
  FileId,
  FileName,
  DestPath,
  Folder,
  Device,
  Compression,
  Checksum,
  LastWriteTime,
  PeerId,
  Direction,
  Attempt,
  ChunkLength,
  Size,
  TotalChunks,
  LastChunkSize,
  Attributes,
  Chunk,
  BytesWritten,
  BytesHeld,
  MsBetweenChunks,
  PacketLength,
  OnFileTransferZero,
  OnFileTransferNotOne,
  OnFileTransferOne,
  OnClipboardZero,
  OnClipboardOne,
  LockedZero,     // InfoFile: "0" = held by another process
  ReasonZero,     // FileComplete: always "0"
  ReasonInUse,    // VerFFailed: "0" = destination in use, "1" = check failed
};

// Index i in fields is element i + 2 of the split text, because element 0 is the empty text before
// the first bar and element 1 is the word.
struct TWordRow {
  TTransferWord word;
  const char* text;
  std::vector<TField> fields;
};

// The one table of field orders; the builder and the parser both read it.
const std::vector<TWordRow>& wordTable() {
  using F = TField;
  using W = TTransferWord;
  // Built once, on the first call, and constant afterwards, so threads may read it together. The
  // order of rows is free since lookups compare the word, but the order inside a row is the wire
  // format: inserting a field in the middle shifts each later field for a peer that uses the old
  // order.
  static const std::vector<TWordRow> table = {
      {W::ReceiveFile, "ReceiveFile",
       {F::FileName, F::DestPath, F::Attempt, F::ChunkLength, F::Size, F::OnFileTransferZero, F::OnClipboardZero}},
      {W::SendMeFile, "SendMeFile",
       {F::CallerType, F::FileName, F::FileId, F::DestPath, F::Attempt, F::ChunkLength, F::OnFileTransferNotOne,
        F::OnClipboardZero, F::Compression}},
      {W::DCreated, "DCreated", {F::DestPath}},
      {W::FileLocked, "FileLocked", {F::FileId, F::OnFileTransferNotOne}},
      {W::InfoFile, "InfoFile",
       {F::CallerType, F::FileId, F::TotalChunks, F::Checksum, F::Size, F::LastChunkSize, F::LockedZero,
        F::Attributes, F::OnFileTransferNotOne, F::LastWriteTime, F::Compression}},
      {W::FileError, "FileError", {F::CallerType, F::FileId}},
      {W::SendFile, "SendFile", {F::CallerType, F::FileId}},
      {W::SendMeChunk, "SendMeChunk", {F::CallerType, F::FileId, F::Chunk, F::Checksum}},
      {W::ProgFile, "ProgFile",
       {F::FileId, F::PeerId, F::Size, F::FileName, F::DestPath, F::Direction, F::BytesWritten, F::BytesHeld,
        F::OnClipboardOne, F::CallerType, F::MsBetweenChunks, F::PacketLength, F::OnFileTransferOne}},
      {W::Checkusum10OK, "Checkusum10OK", {F::CallerType, F::FileId, F::Chunk}},
      {W::CheckingFile, "CheckingFile", {F::CallerType, F::FileId}},
      {W::FileComplete, "FileComplete",
       {F::CallerType, F::FileId, F::ReasonZero, F::FileName, F::Size, F::Direction, F::OnFileTransferOne,
        F::OnClipboardOne}},
      {W::VerFFailed, "VerFFailed",
       {F::CallerType, F::FileId, F::ReasonInUse, F::FileName, F::Size, F::Direction, F::OnFileTransferOne,
        F::OnClipboardOne}},
      {W::IsVerifyEnded, "IsVerifyEnded", {F::CallerType, F::FileId}},
      {W::StopTransferFile, "StopTransferFile", {F::FileId}},
      {W::STDDFI, "STDDFI", {F::FileId}},
      {W::STCLFI, "STCLFI", {F::FileId}},
      {W::STRECLI, "STRECLI", {F::FileId}},
      {W::SendMeDir, "SendMeDir", {F::Folder, F::DestPath}},
      {W::RCPFILE, "RCPFILE", {F::FileName, F::Device}},
  };
  return table;
}

// The pointer stays valid for the life of the program because the table is static. None,
// ChunkPacket and FilesToSend have no row and give nullptr, which callers use as the test for "not
// a text command".
const TWordRow* rowOf(TTransferWord word) {
  for (const TWordRow& row : wordTable())
    if (row.word == word) return &row;
  return nullptr;
}

// The short FileComplete, the answer to IsVerifyEnded, has the caller type and the id only.
constexpr size_t kShortFileCompleteFields = 2;

// "0" comes out when the value equals the flag's zero side: true with trueIsZero, or false without
// it. So a true onClipboard is "0" under OnClipboardZero and "1" under OnClipboardOne.
QString flagText(bool value, bool trueIsZero) { return (value == trueIsZero) ? QStringLiteral("0") : QStringLiteral("1"); }

QString fieldText(const TTransferCommand& c, TField f) {
  switch (f) {
    // A missing caller type still yields an empty field rather than no field, so the fields after
    // it keep their positions.
    case TField::CallerType: return c.callerType ? QString(QLatin1Char(c.callerType)) : QString();
    case TField::FileId: return c.fileId;
    case TField::FileName: return c.fileName;
    case TField::DestPath: return c.destPath;
    case TField::Folder: return c.folder;
    case TField::Device: return c.device;
    case TField::Compression: return c.compression;
    case TField::Checksum: return c.checksum;
    case TField::LastWriteTime: return c.lastWriteTime;
    case TField::PeerId: return c.peerId;
    case TField::Direction: return QString(QLatin1Char(c.direction));
    case TField::Attempt: return QString::number(c.attempt);
    case TField::ChunkLength: return QString::number(c.chunkLength);
    case TField::Size: return QString::number(c.size);
    // Written empty when the count was not a number, so that reading the text back gives
    // totalChunksIsNumber false again instead of a real count of 0.
    case TField::TotalChunks: return c.totalChunksIsNumber ? QString::number(c.totalChunks) : QString();
    case TField::LastChunkSize: return QString::number(c.lastChunkSize);
    case TField::Attributes: return QString::number(c.attributes);
    case TField::Chunk: return QString::number(c.chunk);
    case TField::BytesWritten: return QString::number(c.bytesWritten);
    case TField::BytesHeld: return QString::number(c.bytesHeld);
    case TField::MsBetweenChunks: return QString::number(c.msBetweenChunks);
    case TField::PacketLength: return QString::number(c.packetLength);
    case TField::OnFileTransferZero:
    case TField::OnFileTransferNotOne: return flagText(c.onFileTransfer, true);
    case TField::OnFileTransferOne: return flagText(c.onFileTransfer, false);
    case TField::OnClipboardZero: return flagText(c.onClipboard, true);
    case TField::OnClipboardOne: return flagText(c.onClipboard, false);
    case TField::LockedZero: return flagText(c.locked, true);
    case TField::ReasonZero: return QStringLiteral("0");
    case TField::ReasonInUse: return flagText(c.inUse, true);
  }
  // Reached only by a value that is none of the enumerators, since each of them returns above.
  return {};
}

// The conversion fails on empty text, on stray characters and on overflow, and each of these gives
// the fallback. A minus sign is accepted, so code that needs a non-negative number has to check
// for it.
int64_t number64(const QString& s, int64_t fallback) {
  bool ok = false;
  const qlonglong v = s.toLongLong(&ok);
  return ok ? int64_t(v) : fallback;
}

// Text beyond 32 bits takes the fallback instead of being cut down: "3000000000" with fallback 0
// gives 0.
int32_t number32(const QString& s, int32_t fallback) {
  bool ok = false;
  const int v = s.toInt(&ok);
  return ok ? int32_t(v) : fallback;
}

// Stores one element in the member its field names. It has no way to report a failure: unreadable
// text turns into the field's default, and parsing goes on with the next field.
void readField(TTransferCommand& c, TField f, const QString& s) {
  switch (f) {
    case TField::CallerType:
      // The character is compared in full before it is narrowed to char, so one outside Latin-1
      // cannot turn into 'C' or 'H' by losing its upper byte.
      c.callerType = (!s.isEmpty() && (s.at(0) == QLatin1Char(kCallerRequested) || s.at(0) == QLatin1Char(kCallerOffered)))
                         ? char(s.at(0).unicode())
                         : 0;
      return;
    case TField::FileId: c.fileId = s; return;
    case TField::FileName: c.fileName = s; return;
    case TField::DestPath: c.destPath = s; return;
    case TField::Folder: c.folder = s; return;
    case TField::Device: c.device = s; return;
    case TField::Compression: c.compression = s; return;
    case TField::Checksum: c.checksum = s; return;
    case TField::LastWriteTime: c.lastWriteTime = s; return;
    case TField::PeerId: c.peerId = s; return;
    // The trip through the transfer type and back reduces an unknown letter such as 'X' to 'U',
    // the value an empty field also gets.
    case TField::Direction: c.direction = DirectionLetter(TransferTypeFromLetter(s.isEmpty() ? 'U' : char(s.at(0).unicode())));
      return;
    case TField::Attempt: c.attempt = number32(s, 1); return;
    case TField::ChunkLength: c.chunkLength = number32(s, kChunkLength); return;
    case TField::Size: c.size = number64(s, 0); return;
    // Keeps "not a number" apart from a genuine 0; both leave totalChunks at 0, and only
    // totalChunksIsNumber tells them apart.
    case TField::TotalChunks: {
      bool ok = false;
      const int v = s.toInt(&ok);
      c.totalChunks = ok ? v : 0;
      c.totalChunksIsNumber = ok;
      return;
    }
    case TField::LastChunkSize: c.lastChunkSize = number64(s, 0); return;
    case TField::Attributes: c.attributes = number32(s, 0); return;
    case TField::Chunk: c.chunk = number32(s, 0); return;
    case TField::BytesWritten: c.bytesWritten = number64(s, 0); return;
    case TField::BytesHeld: c.bytesHeld = number64(s, 0); return;
    case TField::MsBetweenChunks: c.msBetweenChunks = number64(s, 0); return;
    case TField::PacketLength: c.packetLength = number64(s, 0); return;
    // The three readings of this flag differ on unexpected text. An empty field is false here and
    // under OnFileTransferOne, but true under OnFileTransferNotOne.
    case TField::OnFileTransferZero: c.onFileTransfer = s == QLatin1String("0"); return;
    case TField::OnFileTransferNotOne: c.onFileTransfer = s != QLatin1String("1"); return;
    case TField::OnFileTransferOne: c.onFileTransfer = s == QLatin1String("1"); return;
    case TField::OnClipboardZero: c.onClipboard = s == QLatin1String("0"); return;
    case TField::OnClipboardOne: c.onClipboard = s == QLatin1String("1"); return;
    case TField::LockedZero: c.locked = s == QLatin1String("0"); return;
    // The text of this field is ignored, so inUse keeps its initial false.
    case TField::ReasonZero: return;
    case TField::ReasonInUse: c.inUse = s == QLatin1String("0"); return;
  }
}

// A missing field keeps the default a parser gives a field that is present but unreadable,
// so a short command reads as if the missing numbers were garbage.
void defaultField(TTransferCommand& c, TField f) {
  // Only these two members need work, because their initial values in TTransferCommand differ from
  // what readField makes of unreadable text: totalChunksIsNumber starts true and onFileTransfer
  // starts false. A new field whose two defaults differ needs a line here as well.
  if (f == TField::TotalChunks) c.totalChunksIsNumber = false;
  if (f == TField::OnFileTransferNotOne) c.onFileTransfer = true;
}

// Entries are upper case and include the dot, so a lookup has to bring its extension in that same
// form.
const QStringList& compressedExtensions() {
  static const QStringList list = {".ZIP", ".ZIPX", ".GZ",  ".TAR", ".7Z",  ".TGZ", ".ZPAQ", ".XZ",  ".JPG",
                                   ".LZH", ".BZ2",  ".ACE", ".UUE", ".JAR", ".RAR", ".ISO",  ".CAB", ".ARJ",
                                   ".MP4", ".AVI",  ".MP3", ".MOV", ".FLV", ".F4V", ".SWF",  ".MKV", ".WAV"};
  return list;
}

// Writes value as exactly `width` decimal digits; false when it does not fit.
bool appendDigits(QByteArray& out, int64_t value, int width) {
  // A negative number would put a minus sign among the digits, which readDigits rejects on the
  // other side.
  if (value < 0) return false;
  const QByteArray digits = QByteArray::number(qlonglong(value));
  if (digits.size() > width) return false;
  // Pads on the left: 42 at width 9 becomes seven zeros followed by "42".
  out.append(QByteArray(width - digits.size(), '0'));
  out.append(digits);
  return true;
}

// Reads exactly the digits of [from, from + width); -1 when any byte is not a digit.
int64_t readDigits(const QByteArray& bytes, int from, int width) {
  // The caller must have checked that from + width lies within the bytes. Signs and spaces are
  // rejected like any other non-digit, so a result of -1 can only mean failure.
  int64_t value = 0;
  for (int i = from; i < from + width; ++i) {
    const char ch = bytes.at(i);
    if (ch < '0' || ch > '9') return -1;
    value = value * 10 + (ch - '0');
  }
  return value;
}

}  // namespace

// Compares each member except elementCount, which only the parser fills in; a command built by
// hand can therefore equal the same command after parsing. A member added to the struct has to be
// added here too.
bool TTransferCommand::operator==(const TTransferCommand& o) const {
  return word == o.word && callerType == o.callerType && fileId == o.fileId && fileName == o.fileName &&
         destPath == o.destPath && folder == o.folder && device == o.device && compression == o.compression &&
         checksum == o.checksum && lastWriteTime == o.lastWriteTime && peerId == o.peerId &&
         direction == o.direction && attempt == o.attempt && chunkLength == o.chunkLength && size == o.size &&
         totalChunks == o.totalChunks && totalChunksIsNumber == o.totalChunksIsNumber &&
         lastChunkSize == o.lastChunkSize && attributes == o.attributes && chunk == o.chunk &&
         bytesWritten == o.bytesWritten && bytesHeld == o.bytesHeld && msBetweenChunks == o.msBetweenChunks &&
         packetLength == o.packetLength && onFileTransfer == o.onFileTransfer && onClipboard == o.onClipboard &&
         locked == o.locked && inUse == o.inUse && shortForm == o.shortForm && lines == o.lines;
}

QString WordText(TTransferWord word) {
  const TWordRow* row = rowOf(word);
  return row ? QString::fromLatin1(row->text) : QString();
}

TTransferWord WordFromText(const QString& text) {
  for (const TWordRow& row : wordTable())
    if (text == QLatin1String(row.text)) return row.word;
  return TTransferWord::None;
}

// Example: SendMeChunk with caller type 'C', id X, chunk 3 and checksum S gives
// "|SendMeChunk|C|X|3|S|". Fields are written without escaping, so none of them may contain "|".
QString BuildTransferCommand(const TTransferCommand& command) {
  const TWordRow* row = rowOf(command.word);
  if (!row) return {};
  size_t count = row->fields.size();
  // The short form is the first two fields of the same row, so the caller type and the id must
  // stay in front in the FileComplete row.
  if (command.word == TTransferWord::FileComplete && command.shortForm) count = kShortFileCompleteFields;
  QString text = QLatin1Char('|') + QLatin1String(row->text) + QLatin1Char('|');
  for (size_t i = 0; i < count; ++i) text += fieldText(command, row->fields[i]) + QLatin1Char('|');
  return text;
}

// Words whose row holds only the id, such as StopTransferFile, never look at callerType; callers
// pass 0 for them.
QString BuildFileWord(TTransferWord word, char callerType, const QString& fileId) {
  TTransferCommand c;
  c.word = word;
  c.callerType = callerType;
  c.fileId = fileId;
  // Matters for FileComplete alone: without it the word would go out with all eight fields, most
  // of them defaults.
  c.shortForm = true;
  return BuildTransferCommand(c);
}

// The returned word stays None until a row is found, so a caller can test the word before it looks
// at anything else.
TTransferCommand ParseTransferCommand(const QString& text) {
  TTransferCommand c;
  if (!text.startsWith(QLatin1Char('|'))) return c;
  // The closing bar adds an empty last element: "|DCreated|X|" splits into "", "DCreated", "X" and
  // "". Empty parts are kept, which is what holds the positions steady.
  const QStringList elements = text.split(QLatin1Char('|'));
  if (elements.size() < 2) return c;
  const TWordRow* row = rowOf(WordFromText(elements.at(1)));
  if (!row) return c;
  c.word = row->word;
  c.elementCount = int(elements.size());
  for (size_t i = 0; i < row->fields.size(); ++i) {
    const qsizetype at = qsizetype(i) + 2;
    // Elements beyond the row's fields are ignored, so a command with extra fields at its end
    // still reads.
    if (at < elements.size())
      readField(c, row->fields[i], elements.at(at));
    else
      defaultField(c, row->fields[i]);
  }
  if (c.word == TTransferWord::FileComplete)
    c.shortForm = elements.size() < 5 || (elements.size() == 5 && elements.at(4).isEmpty());
  return c;
}

bool IsValidFileId(const QString& id) {
  if (id.size() != kFileIdLength) return false;
  for (const QChar ch : id) {
    // Compared by code value instead of QChar::isDigit, which would also accept digits of other
    // scripts. Lower-case hex is refused.
    const ushort u = ch.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F'))) return false;
  }
  return true;
}

char DirectionLetter(TTRansferType transferType) {
  switch (transferType) {
    case TTSend: return 'S';
    case TTReceive: return 'R';
    default: return 'U';
  }
}

TTRansferType TransferTypeFromLetter(char letter) {
  if (letter == 'S') return TTSend;
  if (letter == 'R') return TTReceive;
  return TTUnknow;
}

QString StatusText(TMRTCFileTrasnferStatus status) {
  switch (status) {
    case FTS_Transferring: return QStringLiteral("Transferring");
    case FTS_Completed: return QStringLiteral("Completed");
    case FTS_Verifying: return QStringLiteral("Verifying");
    case FTS_FileError: return QStringLiteral("FileError");
    case FTS_Cancelled: return QStringLiteral("Cancelled");
    case FTS_FileInUse: return QStringLiteral("FileInUse");
  }
  // Covers a value that matches none of the cases above, for example one cast from a number.
  return QStringLiteral("Unknown");
}

bool IsAlreadyCompressedExtension(const QString& upperExtension) {
  return compressedExtensions().contains(upperExtension);
}

QString CompressionMarkFor(const QString& fileName, int32_t peerFullVersion, const QString& peerDevice) {
  // An older peer or another device kind gets no mark at all, which is different from "NCOMP".
  if (peerFullVersion < kVersionStreaming || peerDevice != QLatin1String(kDevicePC)) return {};
  // Only the last extension counts: "a.tar.gz" gives ".GZ". A dot in a folder name does no harm,
  // since "C:\a.b\file" gives ".B\FILE", which is not in the list, and the file is marked "ZLIB"
  // just as one without a dot is.
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot < 0 ? QString() : fileName.mid(dot).toUpper();
  return IsAlreadyCompressedExtension(ext) ? kCompressionNCOMP : kCompressionZLIB;
}

QByteArray BuildChunkPacket(char callerType, const QString& fileId, int32_t chunk, const QByteArray& data) {
  const QByteArray id = fileId.toUtf8();
  // Counted in UTF-8 bytes, not characters, because the header has room for exactly 32 bytes.
  if (id.size() != kFileIdLength) return {};
  QByteArray out;
  out.reserve(kChunkHeaderLength + data.size());
  out.append(callerType);
  out.append(id);
  // The order is fixed by the header layout: number first, then length. Chunk 7 with 1500 bytes
  // appends "000000007" and "001500". Data of 1000000 bytes or more does not fit six digits, and
  // the half-built packet is dropped for an empty result.
  if (!appendDigits(out, chunk, 9) || !appendDigits(out, data.size(), 6)) return {};
  out.append(data);
  return out;
}

TChunkPacket ParseChunkPacket(const QByteArray& payload) {
  TChunkPacket p;
  // Must come first: the reads below go up to byte 48 without checking bounds themselves. A packet
  // of exactly 48 bytes is accepted when its length field says 0.
  if (payload.size() < kChunkHeaderLength) {
    p.error = QStringLiteral("packet of %1 bytes is shorter than its header").arg(payload.size());
    return p;
  }
  p.callerType = payload.at(0);
  // Latin-1 maps one byte to one character, so the id comes out 32 characters long whatever the
  // bytes are. Whether it is a proper id is not decided here; IsValidFileId does that.
  p.fileId = QString::fromLatin1(payload.mid(1, kFileIdLength));
  const int64_t chunk = readDigits(payload, 1 + kFileIdLength, 9);
  const int64_t length = readDigits(payload, 1 + kFileIdLength + 9, 6);
  // The header fields are filled in before the checks, so a refused packet still carries what
  // could be read. An unreadable number, -1 from readDigits, shows as 0.
  p.chunk = int32_t(std::max<int64_t>(chunk, 0));
  p.declaredLength = int32_t(std::max<int64_t>(length, 0));
  const qsizetype dataLength = payload.size() - kChunkHeaderLength;
  if (chunk < 0 || length < 0) {
    p.error = QStringLiteral("header fields are not decimal");
    return p;
  }
  // Catches a packet that was cut short as well as one with bytes left over, so valid means the
  // data is exactly as long as declared.
  if (length != dataLength) {
    p.error = QStringLiteral("wrong packet %1<>%2").arg(dataLength).arg(length);
    return p;
  }
  p.data = payload.mid(kChunkHeaderLength);
  p.valid = true;
  return p;
}

}  // namespace MRTCFileTransferProtocol
