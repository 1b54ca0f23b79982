#pragma once
// One file in a remote-printing transfer. The host sends a print file to the controller's
// printer in fixed 102400-byte chunks, each with its own MD5, over a data channel of its own;
// the same class holds the file on the receiving side while its chunks arrive.
//
// A chunk travels with its number and the chunk count written as three digits each, so a
// file of more than kMaxPrintChunks chunks cannot be described and is refused at creation
// (Error says so) instead of being sent with a header the receiver would misread.
//
// Not thread-safe: the session component guards its list of print files.

#include "engine/core/peer.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

class TTFileToPrint {
 public:
  static constexpr int32_t kPrintChunkSize = 102400;
  static constexpr int32_t kMaxPrintChunks = 999;

  // Receiving side when IDFile is given, sending side (opens FileName and a channel on the
  // peer) when it is empty. Check Error before using the object.
  TTFileToPrint(const TPeerRef& peer, const QString& IDFile, const QString& FileName, int64_t FileSize,
                int32_t ChunkTot);
  ~TTFileToPrint();
  TTFileToPrint(const TTFileToPrint&) = delete;
  TTFileToPrint& operator=(const TTFileToPrint&) = delete;

  // The bytes of chunk numchunk (from 1), its length, its MD5 and the percentage sent after
  // it; empty on failure.
  QByteArray GetChunk(int32_t numchunk, int32_t& size, QString& cheksum, int32_t& perc);
  // Writes a received chunk, reads it back and compares its MD5; true when it matches.
  bool WriteChunk(int32_t numchunk, const QString& chechksum, int32_t dataLenght, const QByteArray& data);
  // The last chunk written and verified (0 at the start).
  int32_t GetPosition() const { return _chunk; }
  static QString GetBufferChecksum(QIODevice& Stream);

  QString ID() const { return _id; }
  QString Title() const { return _Title; }
  void setTitle(const QString& v) { _Title = v; }
  QFile* FileR() const { return _FileR.get(); }
  // Receiving side: the file as assembled so far.
  const QByteArray& FileW() const { return _FileWData; }
  kovr_handle DC() const { return _DC; }
  TPeerRef Peer() const { return _peer.lock(); }
  int32_t Chunk_tot() const { return _chunk_tot; }
  QString Filename() const { return _filename; }
  QString Error() const { return _err; }
  QString Sender() const { return _Sender; }
  int64_t FileSize() const { return _FileSize; }

 private:
  QString _id;
  QString _Title;
  std::unique_ptr<QFile> _FileR;
  QByteArray _FileWData;
  bool _receiving = false;
  kovr_handle _DC = 0;
  std::weak_ptr<TPeer> _peer;  // not owned
  int32_t _chunk_tot = 0;
  int32_t _chunk = 0;
  QString _filename;
  QString _err;
  QString _Sender;
  int64_t _FileSize = 0;
};
