#pragma once
// Remote printing between a host and its controller: the four text commands, the checks a
// receiver makes on what a peer offers or asks for, and the list of print files in flight.
//
// The host offers a spooled file ("|CRMFTP|" id "|" size "|" chunk count "|"); the controller
// asks for one chunk at a time ("|CSMFTP|" id "|" n "|"), gets it as a print-chunk packet on the
// file's own channel, and ends the file with "|ERFTP|" id "|" code "|" (O arrived whole, E error,
// A aborted); the host aborts every file of a controller with "|AFTP|". Peer-facing: pinned by
// tests from literal texts.
//
// A print id is the label of the file's channel: one letter or digit and the creation time as
// yyyymmddhhnnsszzz, 18 ASCII letters or digits in all. It is checked as such wherever it comes
// from a peer, since the controller's application keeps the file under a name made from it.

#include "engine/core/file_to_print.h"
#include "engine/session/text_command.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

namespace MRTCRemotePrint {

inline constexpr int32_t kChunkSize = TTFileToPrint::kPrintChunkSize;
inline constexpr int32_t kMaxChunks = TTFileToPrint::kMaxPrintChunks;
inline constexpr int kIdLength = 18;
// Documents of one host that may wait on a controller at a time; each is held until it is
// pulled and then shown, so a host that offers without end is refused beyond this.
inline constexpr int kMaxWaitingFilesOfHost = 16;
inline constexpr char kResultComplete = 'O';
inline constexpr char kResultError = 'E';
inline constexpr char kResultAborted = 'A';

bool IsValidPrintFileId(const QString& id);
// Chunks of a file of that size (the last one holds the rest).
int32_t ChunkCountFor(int64_t size);
// Bytes chunk n (from 1) of a file of that size holds; 0 when there is no such chunk.
int32_t ChunkLengthOf(int64_t size, int32_t chunk);

// "CRMFTP": valid only for a well-formed id, a size above 0 and the chunk count that size
// makes (at most kMaxChunks).
struct TPrintOffer {
  bool valid = false;
  QString id;
  int64_t size = 0;
  int32_t chunks = 0;
  QString error;
};
TPrintOffer ParsePrintOffer(const TTextCommand& command);

// "CSMFTP": a well-formed id and a chunk number from 1 to kMaxChunks.
struct TPrintChunkRequest {
  bool valid = false;
  QString id;
  int32_t chunk = 0;
  QString error;
};
TPrintChunkRequest ParsePrintChunkRequest(const TTextCommand& command);

// "ERFTP": a well-formed id and its one-letter code (any letter; O, E and A are known).
struct TPrintResult {
  bool valid = false;
  QString id;
  QChar code;
  QString error;
};
TPrintResult ParsePrintResult(const TTextCommand& command);

QString BuildPrintOffer(const QString& id, int64_t size, int32_t chunks);
QString BuildPrintChunkRequest(const QString& id, int32_t chunk);
QString BuildPrintResult(const QString& id, char code);
QString BuildPrintAbort();

}  // namespace MRTCRemotePrint

// The print files in flight on one side, in arrival order: on a host the files it offered,
// on a controller the files it was offered. Every operation takes the list's lock; a file
// taken out lives on while a task still holds it, and closes its channel when the last
// holder lets go.
class TFileToPrintList {
 public:
  using TFileRef = std::shared_ptr<TTFileToPrint>;

  // The first file with that id, or nothing.
  TFileRef GetFileToPrint(const QString& id) const;
  bool AddFileToPrint(const TFileRef& file);
  // Appends unless the file's sender already has `maxOfSender` files of the same direction
  // listed; false then.
  bool AddFileToPrintBounded(const TFileRef& file, int maxOfSender);
  // Searching from the end, takes the first file with that id out; its file name in fileName.
  bool RemoveFileToPrint(const QString& id, QString& fileName);
  // Takes every file of that peer out; returns them (for their ids).
  QList<TFileRef> RemoveFilesToPrintOfPeer(const QString& peerId, bool receiving);
  // The first file being received (controller side), or nothing.
  TFileRef FirstReceiving() const;
  QList<TFileRef> Snapshot() const;
  int CountSending() const;
  int Count() const;

  // True for a file this side receives (it holds no spooled file).
  static bool IsReceiving(const TTFileToPrint& file) { return file.FileR() == nullptr; }

 private:
  mutable std::mutex listLock_;
  QList<TFileRef> items_;
};
