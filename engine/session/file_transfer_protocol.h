#pragma once
// What two file-transfer components say to each other: the text commands that offer, ask
// for, pace, verify and end the transfer of one file, the binary chunk packet, and the
// constants both sides must agree on. Peer-facing: the bytes are pinned by tests, so a
// change that would break an older peer fails one.
//
// A text command is "|" + word + "|" + every field followed by "|". Each word has a fixed
// field order (kept in ONE table in the .cpp, used by the builder and the parser alike).
// Boolean fields use two opposite encodings, fixed per word: "0" means true in ReceiveFile,
// SendMeFile, InfoFile and FileLocked, "1" means true in FileComplete, VerFFailed and
// ProgFile. A parser compares a flag with the one value its word names; any other text counts
// as the other value. Sizes and byte counts are 64-bit decimals; a number field that is not a
// number takes the field's default (0, or 1 for an attempt, 60000 for a chunk length).
//
// Chunk packet (the payload of a '1' message): 48 ASCII bytes of header, then the data.
//   byte 1       caller type, 'C' or 'H'
//   bytes 2-33   file id, 32 characters
//   bytes 34-42  chunk number, 9 digits with leading zeros (the first chunk is 000000001)
//   bytes 43-48  data length, 6 digits with leading zeros
//   49 ...       the data, zlib-compressed when the file's mark is "ZLIB"
//
// Caller type: 'C' when the receiving side asked for the file on its own, 'H' when the
// sending side offered it with ReceiveFile. It picks the list a record lives in on each side:
// the receiving side keeps 'C' files in list 'Q' and 'H' files in 'R', the sending side the
// other way round.

#include "engine/core/file_control.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace MRTCFileTransferProtocol {

// Constants both sides share.
inline constexpr int32_t kChunkLength = 60000;
// Chunks of one set; a set checksum is asked only for files above kSetChunks chunks.
inline constexpr int32_t kSetChunks = 10;
// The data-length field has six digits; a chunk length a peer asks for must leave room for
// zlib's worst case growth inside it.
inline constexpr int32_t kMaxChunkLength = 900000;
inline constexpr int kChunkHeaderLength = 48;
inline constexpr int kFileIdLength = 32;
// Peers from this full version on, of device kind "PC", stream files (a compression mark)
// and have their chunks handled in arrival order.
inline constexpr int32_t kVersionStreaming = 40301002;
inline constexpr const char* kDevicePC = "PC";
inline constexpr const char* kDeviceMAC = "MAC";
// Folder below the platform's temporary folder for the temporary files of received files.
inline constexpr const char* kTempFolderName = "MorvaneRemoteTemp";
// Separator of the fields of a 'S' list line ("full path|size|destination folder").
inline constexpr char kListSeparator = '|';

inline constexpr char kCallerRequested = 'C';  // the receiving side asked for the file
inline constexpr char kCallerOffered = 'H';    // the sending side offered it
inline constexpr char kListQueue = 'Q';        // _FilesInQueue
inline constexpr char kListRequest = 'R';      // _RequestFile

// List of a caller type on each side.
inline char ReceivingSideList(char callerType) {
  return callerType == kCallerRequested ? kListQueue : callerType == kCallerOffered ? kListRequest : 0;
}
inline char SendingSideList(char callerType) {
  return callerType == kCallerRequested ? kListRequest : callerType == kCallerOffered ? kListQueue : 0;
}

enum class TTransferWord {
  None = 0,
  ReceiveFile,
  SendMeFile,
  DCreated,
  FileLocked,
  InfoFile,
  FileError,
  SendFile,
  SendMeChunk,
  ProgFile,
  Checkusum10OK,
  CheckingFile,
  FileComplete,
  VerFFailed,
  IsVerifyEnded,
  StopTransferFile,
  STDDFI,
  STCLFI,
  STRECLI,
  SendMeDir,
  RCPFILE,
  // Not text commands, but received from a peer and judged the same way.
  ChunkPacket,
  FilesToSend,
};

// The word as it travels ("ReceiveFile"), empty for None and the two non-text kinds.
QString WordText(TTransferWord word);
// The word of a command word text (case-sensitive, as peers write them); None when unknown.
TTransferWord WordFromText(const QString& text);

// One transfer command with every field any word carries; a word uses the fields its table
// row names, the others keep their defaults.
struct TTransferCommand {
  TTransferWord word = TTransferWord::None;
  char callerType = 0;        // 'C', 'H', or 0 when the field is missing or not one of them
  QString fileId;
  QString fileName;           // ReceiveFile/SendMeFile/ProgFile/FileComplete/VerFFailed; RCPFILE path
  QString destPath;
  QString folder;             // SendMeDir
  QString device;             // RCPFILE
  QString compression;
  QString checksum;           // InfoFile: MD5 of the whole file; SendMeChunk: of the set
  QString lastWriteTime;      // "yyyymmddhhnnss" UTC, may be empty
  QString peerId;             // ProgFile
  char direction = 'U';       // 'S', 'R' or 'U'
  int32_t attempt = 1;
  int32_t chunkLength = kChunkLength;
  int64_t size = 0;
  int32_t totalChunks = 0;
  bool totalChunksIsNumber = true;
  int64_t lastChunkSize = 0;
  int32_t attributes = 0;
  int32_t chunk = 0;
  int64_t bytesWritten = 0;   // ProgFile
  int64_t bytesHeld = 0;      // ProgFile
  int64_t msBetweenChunks = 0;
  int64_t packetLength = 0;
  bool onFileTransfer = false;
  bool onClipboard = false;
  bool locked = false;        // InfoFile: the source is held by another process
  bool inUse = false;         // VerFFailed reason "0"; FileComplete carries "0" here
  bool shortForm = false;     // FileComplete with caller type and id only
  int elementCount = 0;       // elements after splitting at "|" (element 0 empty, 1 the word)
  QStringList lines;          // FilesToSend: the lines of the list

  bool operator==(const TTransferCommand& o) const;
};

// Builds the text of a command from its fields; empty for a word that is not a text command.
QString BuildTransferCommand(const TTransferCommand& command);
// The text of a word that names a file only: by caller type and id (SendFile, FileError,
// CheckingFile, the short FileComplete, ...) or by id alone (the stop words, STRECLI).
QString BuildFileWord(TTransferWord word, char callerType, const QString& fileId);
// Takes a received text command apart. Word None when it does not start with "|" + a
// transfer word + "|". Never reads past the text; missing fields keep their defaults.
TTransferCommand ParseTransferCommand(const QString& text);

// Upper-case 32-hex-digit file id (what MakeFileID produces); anything else is refused,
// since an id ends up in a packet header of fixed width and in a temporary file name.
bool IsValidFileId(const QString& id);

// 'S', 'R', 'U' for a transfer direction, and back.
char DirectionLetter(TTRansferType transferType);
TTRansferType TransferTypeFromLetter(char letter);
// "Transferring", "Completed", ... for log lines.
QString StatusText(TMRTCFileTrasnferStatus status);

// The compression mark the receiving side asks for: empty unless the sending peer streams
// (full version at least kVersionStreaming and device kind "PC"); then "NCOMP" for a file
// whose extension (upper-cased) names an already compressed format, "ZLIB" otherwise.
QString CompressionMarkFor(const QString& fileName, int32_t peerFullVersion, const QString& peerDevice);
bool IsAlreadyCompressedExtension(const QString& upperExtension);

// The chunk packet (payload after the '1'); empty when a field does not fit its width.
QByteArray BuildChunkPacket(char callerType, const QString& fileId, int32_t chunk, const QByteArray& data);

struct TChunkPacket {
  bool valid = false;   // header well formed and its length equals the data's
  char callerType = 0;
  QString fileId;
  int32_t chunk = 0;
  int32_t declaredLength = 0;
  QByteArray data;
  QString error;        // why it is not valid
};
TChunkPacket ParseChunkPacket(const QByteArray& payload);

}  // namespace MRTCFileTransferProtocol
