/*
 * Cuts a print file into numbered chunks on the sending side and puts them back together in memory
 * on the receiving side. The constructor picks the side: a given id makes a receiver, an empty one
 * opens the file and then a channel on the peer. After that the sender calls GetChunk and the
 * receiver WriteChunk, and both place chunk n at (n - 1) * kPrintChunkSize, so the two must agree
 * on that size.
 */
#include "engine/core/file_to_print.h"

#include "engine/core/file_list_lines.h"

#include <QFileInfo>

TTFileToPrint::TTFileToPrint(const TPeerRef& peer, const QString& IDFile, const QString& FileName, int64_t FileSize,
                             int32_t ChunkTot)
    : _peer(peer), _chunk_tot(ChunkTot), _FileSize(FileSize) {
  if (peer) _Sender = peer->Id();
  if (!IDFile.isEmpty()) {
    _id = IDFile;
    _receiving = true;
    return;
  }
  if (FileName.isEmpty()) {
    _err = QStringLiteral("Void filename");
    return;
  }
  const QString local = LocalPathOf(FileName);
  if (local.isEmpty() || !QFileInfo(local).isFile()) {
    _err = QStringLiteral("File ") + FileName + QStringLiteral(" not exist");
    return;
  }
  if (!peer) {
    _err = QStringLiteral("Peer ") + _Sender + QStringLiteral(" not exist");
    return;
  }
  // Read-only: the printing application may still hold the file.
  auto file = std::make_unique<QFile>(local);
  if (!file->open(QIODevice::ReadOnly)) {
    _err = QStringLiteral("File ") + FileName + QStringLiteral(" not readable: ") + file->errorString();
    return;
  }
  // The size on disk replaces the caller's FileSize, so chunk count and percentages describe the
  // file actually opened.
  const int64_t size = file->size();
  // 250000 bytes make 2 full chunks and a remainder, so 3; an empty file makes 0.
  const int64_t chunks = size / kPrintChunkSize + ((size % kPrintChunkSize) > 0 ? 1 : 0);
  if (chunks > kMaxPrintChunks) {
    _err = QStringLiteral("File ") + FileName + QStringLiteral(" too large to print: ") + QString::number(size) +
           QStringLiteral(" bytes make ") + QString::number(chunks) + QStringLiteral(" chunks, at most ") +
           QString::number(kMaxPrintChunks) + QStringLiteral(" can be sent");
    return;
  }
  _filename = FileName;
  _FileR = std::move(file);
  _FileSize = size;
  _chunk_tot = int32_t(chunks);
  QString label;
  _DC = peer->CreateDataChannelOrdered(label, TMRTCDataChannelPriority::DCP_kVeryLow);
  _id = label;
}

TTFileToPrint::~TTFileToPrint() {
  _FileR.reset();
  _FileWData.clear();
  // The peer may already be gone; the channel is closed only while it still exists.
  if (const TPeerRef peer = _peer.lock(); peer && _DC) peer->CloseDataChannel(_DC);
}

QByteArray TTFileToPrint::GetChunk(int32_t numchunk, int32_t& size, QString& cheksum, int32_t& perc) {
  size = 0;
  perc = 0;
  cheksum.clear();
  if (!_FileR || numchunk < 1 || numchunk > _chunk_tot) return {};
  const int64_t offset = int64_t(numchunk - 1) * kPrintChunkSize;
  if (!_FileR->seek(offset)) return {};
  const QByteArray bytes = _FileR->read(kPrintChunkSize);
  if (bytes.isEmpty()) return {};
  size = int32_t(bytes.size());
  cheksum = MD5HexOfBytes(bytes);
  // pos() already stands after this chunk: for 250000 bytes the three chunks report 40, 81 and
  // 100.
  perc = _FileSize > 0 ? int32_t((_FileR->pos() * 100) / _FileSize) : 100;
  return bytes;
}

bool TTFileToPrint::WriteChunk(int32_t numchunk, const QString& chechksum, int32_t dataLenght, const QByteArray& data) {
  // The chunk number comes from the peer: it must be one of this file's chunks.
  if (!_receiving || numchunk < 1 || numchunk > std::max(_chunk_tot, 1) || numchunk > kMaxPrintChunks ||
      dataLenght < 0 || data.size() > kPrintChunkSize)
    return false;
  const int64_t offset = int64_t(numchunk - 1) * kPrintChunkSize;
  // Any gap before this chunk is filled with zeros, so chunks may arrive out of order.
  if (_FileWData.size() < offset + data.size())
    _FileWData.append(QByteArray(qsizetype(offset + data.size() - _FileWData.size()), '\0'));
  std::copy(data.constBegin(), data.constEnd(), _FileWData.begin() + offset);
  const QByteArray back = _FileWData.mid(qsizetype(offset), dataLenght);
  // On a mismatch the bytes stay in the buffer but _chunk does not move; sending the chunk again
  // overwrites the same range.
  if (MD5HexOfBytes(back) != chechksum) return false;
  _chunk = numchunk;
  return true;
}

// Hashes from the start whatever the current position, and leaves the stream at the point where
// reading stopped.
QString TTFileToPrint::GetBufferChecksum(QIODevice& Stream) {
  if (!Stream.isOpen() || !Stream.seek(0)) return {};
  TMD5Hasher hasher;
  while (!Stream.atEnd()) {
    const QByteArray part = Stream.read(1024 * 1024);
    if (part.isEmpty()) break;
    hasher.add(part);
  }
  return hasher.finishHex();
}
