#pragma once
// One file in a chunked transfer between two engines, on either side (TFileControl), and the
// lighter record of the same file that the user interface shows (TFileInfo).
//
// Chunks are numbered from 1; chunk n covers the bytes from offset (n - 1) * ChunkSize, the
// last one may be shorter. A "set" is ten consecutive chunks; its checksum lets a receiver
// skip what it already holds. Checksums are MD5 digests as 32 upper-case hex digits.
// Every size and offset is 64-bit.
//
// Sending side: reads numbered chunks from the source file, plain or compressed ("ZLIB" =
// zlib stream at the default level, "NCOMP" = plain under a mark). With a ConfineRoot the
// source is opened only where it really lies below that folder (confined_path.h), and
// everything the peer is told about it comes from that one open file.
// Receiving side: writes chunks into a temporary file (TempPath + Id + ".mrpf"), or, for a
// clipboard file with a compression mark, into an image of the whole file that is then
// published as shared memory ("Shared" + Id). The image is a nameless sparse file in the
// temporary folder, written at each chunk's offset: a declared size costs only what arrives. A marked file that is not a clipboard file is
// assembled in its temporary file as well, so a large file never has to fit in memory;
// SaveFileFromMemory then moves that file into place.
//
// Paths: a path with a drive letter ("C:\...") is in the peers' form and is mapped onto this
// machine (see file_list_lines.h); FileName and DestPath keep the text as given.
//
// What a peer sends is checked before anything is written: chunk numbers must lie in
// 1..TotalChunks and a chunk must end inside Size; a received file name must be a bare name
// that stays inside the destination folder.
//
// Not thread-safe: the file transfer guards its lists of file controls with its own lock.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace MRTCTXTLog {
class TTxtFileLog;
}

enum TTRansferType { TTSend = 0, TTReceive = 1, TTUnknow = 2 };

enum TMRTCFileTrasnferStatus {
  FTS_Transferring = 0,
  FTS_Completed = 1,
  FTS_Verifying = 2,
  FTS_FileError = 3,
  FTS_Cancelled = 4,
  FTS_FileInUse = 5,
};

// Compression marks of chunks.
inline const QString kCompressionZLIB = QStringLiteral("ZLIB");
inline const QString kCompressionNCOMP = QStringLiteral("NCOMP");

// Raised by creation when a received name or id would leave its folder.
class EUnsafeFileName : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name of the shared memory a clipboard file is published under: "/Shared" + id with
// every character other than letters, digits, ".", "_" and "-" turned into "_". The reader
// (the clipboard helper) opens it with shm_open under the same name.
QString SharedFileMapName(const QString& id);
// Removes the published shared memory of a file (also done for all of them at exit).
bool ReleaseSharedFileMap(const QString& id);

// The bare name a receiver uses for a file name sent by a peer of kind deviceSource: the part
// after the last "\" or ":" for "PC", after the last "/" otherwise. Throws EUnsafeFileName
// when that part is empty, "." or "..", or still holds "/" (it would leave the folder).
QString SafeBareFileName(const QString& fileName, const QString& deviceSource);

// zlib helpers of the chunk marks.
bool CompressChunk(const QByteArray& in, QByteArray& out);
enum class TDecompressResult {
  Ok = 1,
  NotCompressed,  // not a zlib stream (a sender whose compression failed sends the chunk as is)
  TooLarge,       // a zlib stream that inflates beyond maxOutput bytes
};
TDecompressResult DecompressChunk(const QByteArray& in, int64_t maxOutput, QByteArray& out);

class TFileControl {
 public:
  TFileControl(bool OnfileTransfer, bool isOnClipboard, int32_t ChunkSize, const QString& IdDesktopcontrol,
               const QString& FileName, const QString& idFromTo, const QString& TempPath,
               const QString& DeviceSource, const QString& DeviceDest, const QString& id, const QString& DestPath,
               bool Local, int32_t nChunks, bool ActiveLog, const QString& LogPath, bool DebugMode,
               const QString& ConfineRoot = QString());
  ~TFileControl();
  TFileControl(const TFileControl&) = delete;
  TFileControl& operator=(const TFileControl&) = delete;

  // One chunk into Buffer (result > 0: bytes), or -(bytes of the set) when Cheksum10 equals
  // the local set checksum, or 0 on failure (ErrorMSG says why).
  int32_t GetChunk(QByteArray& Buffer, int32_t nChunk, int32_t& ChunkLenghtUbncompressed, QString& ErrorMSG,
                   const QString& Cheksum10, const QString& Compression);
  // MD5 of the set starting at nchunk; empty when it cannot be read. Throws when the source
  // stream is not open.
  QString GetChechsumSet(int32_t nchunk);
  // Stores one received chunk; the result is the number of bytes written (0 on failure).
  int32_t WriteChunk(const QByteArray& buff, int32_t nChunk, const QString& Comression);
  // Stores a set the sender reported as identical (copied from the existing destination, or
  // already in the temporary file of an earlier attempt).
  int32_t WriteFileSetChunkFromLocal(int32_t nChunk);
  // MD5 of everything received. Throws when the storage is not open (an empty file is
  // always complete).
  QString CalculateReceivedFileChecksum();
  bool IsChunkReceived(int32_t numChunk) const;
  bool SaveFileFromMemory(const QString& Filename);
  bool SaveFileToMap();
  void ReleaseFile(bool Complete);
  void SetFileTransferStatus(TMRTCFileTrasnferStatus status);
  void StopTransferFile() { _StopToTransferFile = true; }

  // Properties.
  QString FileName() const { return _FileName; }
  QString DestPath() const { return _DestPath; }
  QString TempFileName() const { return _TempFileName; }
  int32_t TotalChunks() const { return _TotalChunks; }
  void setTotalChunks(int32_t value);
  int64_t Size() const { return _Size; }
  void setSize(int64_t value);
  int32_t LastChunkSize() const { return _LastChunkSize; }
  QString Id() const { return _Id; }
  QString Checksum() const { return _Checksum; }
  void setChecksum(const QString& v) { _Checksum = v; }
  QString IdPeer() const { return _IdPeer; }
  QDateTime LastTimeData() const { return _LastTimeData; }
  int32_t ChunkAttempts() const { return _ChunkAttempts; }
  int32_t TransferAttempts() const { return _TransferAttempts; }
  void setTransferAttempts(int32_t v) { _TransferAttempts = v; }
  bool FileExist() const { return _FileExist; }
  bool TempFileExist() const { return _TempFileExist; }
  TTRansferType TransferType() const { return _TransferType; }
  TMRTCFileTrasnferStatus TransferStatus() const { return _TransferStatus; }
  bool FileLocked() const { return _FileLocked; }
  int32_t Attribute() const { return _Attribute; }
  void setAttribute(int32_t v) { _Attribute = v; }
  int32_t ChunkSize() const { return _ChunkSize; }
  QString DeviceSource() const { return _DeviceSource; }
  QString DeviceDest() const { return _DeviceDest; }
  bool StopToTransferFile() const { return _StopToTransferFile; }
  bool LogActive() const { return _LogActive; }
  void setLogActive(bool value);
  QString LogPath() const { return _LogPath; }
  void setLogPath(const QString& v) { _LogPath = v; }
  bool DebugOn() const { return _DebugOn; }
  void setDebugOn(bool v) { _DebugOn = v; }
  uint64_t DataChannel() const { return _DataChannel; }
  void setDataChannel(uint64_t v) { _DataChannel = v; }
  bool OnFileTrasnfer() const { return _OnFileTrasnfer; }
  QString LastWriteTime() const { return _LastWriteTime; }
  void setLastWriteTime(const QString& v) { _LastWriteTime = v; }
  bool OnClipboard() const { return _OnClipboard; }
  QString Compression() const { return _Compression; }
  void setCompression(const QString& v) { _Compression = v; }
  int32_t ReceivedChunks() const { return _ReceivedChunks; }
  QDateTime DateLastProgressSent() const { return _DateLastProgressSent; }
  void setDateLastProgressSent(const QDateTime& v) { _DateLastProgressSent = v; }
  QDateTime DateTineReceivePreviousChunk() const { return _DateTineReceivePreviousChunk; }
  void setDateTineReceivePreviousChunk(const QDateTime& v) { _DateTineReceivePreviousChunk = v; }
  int64_t MSecToReceiveLastChunk() const { return _MSecToReceiveLastChunk; }
  void setMSecToReceiveLastChunk(int64_t v) { _MSecToReceiveLastChunk = v; }
  int32_t SizeLastChunkSended() const { return _SizeLastChunkSended; }
  void setSizeLastChunkSended(int32_t v) { _SizeLastChunkSended = v; }
  int64_t BytesOfFileReceived() const { return _BytesOfFileReceived; }
  void setBytesOfFileReceived(int64_t v) { _BytesOfFileReceived = v; }
  int64_t FileReadPosition() const;
  int64_t FileWritePosition() const;
  QString IdDesktopControl() const { return _IdDesktopControl; }
  int32_t ActualChunk() const { return _ActualChunk; }
  // The local path of the file (mapped from FileName).
  QString LocalFileName() const { return _LocalFileName; }
  // The image of a clipboard file is being assembled.
  bool HasMemoryImage() const { return static_cast<bool>(_MFileW); }

 private:
  struct TStream;  // a file opened by descriptor, with its own position

  void log(const QString& text, bool forced = false);
  TStream* sourceStream() const;
  bool useMemoryImage() const;
  void openWriteStream();
  void openImage();
  bool chunkInRange(int32_t nChunk) const;
  // Throws when nChunk is not 1..TotalChunks.
  void requireChunkInRange(int32_t nChunk) const;
  int64_t chunkOffset(int32_t nChunk) const { return (int64_t(nChunk) - 1) * int64_t(_ChunkSize); }

  QString _IdDesktopControl;
  QString _FileName;
  QString _LocalFileName;
  QString _DestPath;
  QString _TempFileName;
  int32_t _ActualChunk = 0;
  int32_t _TotalChunks = 1;
  int64_t _Size = 0;
  int32_t _LastChunkSize = 0;
  QString _Id;
  QString _Checksum;
  QString _IdPeer;
  QDateTime _LastTimeData;
  int32_t _ChunkAttempts = 1;
  int32_t _TransferAttempts = 1;
  bool _FileExist = false;
  bool _TempFileExist = false;
  TTRansferType _TransferType = TTUnknow;
  TMRTCFileTrasnferStatus _TransferStatus = FTS_Transferring;
  bool _FileLocked = false;
  int32_t _Attribute = 0;
  int32_t _ChunkSize = 0;
  QString _DeviceSource;
  QString _DeviceDest;
  bool _StopToTransferFile = false;
  bool _LogActive = false;
  QString _LogPath;
  bool _DebugOn = false;
  uint64_t _DataChannel = 0;
  bool _OnFileTrasnfer = false;
  QString _LastWriteTime;
  bool _OnClipboard = false;
  QString _Compression;
  int32_t _ReceivedChunks = 0;
  QDateTime _DateLastProgressSent;
  QDateTime _DateTineReceivePreviousChunk;
  int64_t _MSecToReceiveLastChunk = 0;
  int32_t _SizeLastChunkSended = 0;
  int64_t _BytesOfFileReceived = 0;

  std::unique_ptr<TStream> _FileToRead;
  std::unique_ptr<TStream> _FileToWrite;
  std::unique_ptr<TStream> _MFileW;  // the nameless image of a clipboard file
  QString _TempFolder;
  std::vector<bool> _Chunks;  // true = received; grows with the chunks written
  std::unique_ptr<MRTCTXTLog::TTxtFileLog> _logControl;
};

class TFileInfo {
 public:
  TFileInfo(bool OnFileTrasnfer, const QString& idDesktopControl, const QString& NameFile, const QString& DestPath,
            int64_t size, const QString& Host, bool Receive, const QString& DeviceSource, const QString& DeviceDest,
            bool OnClipboard, bool DebugMode, bool ActiveLog, const QString& PathLog);
  ~TFileInfo();

  QString Id() const { return _Id; }
  QString FileName() const { return _FileName; }
  QString DestPath() const { return _DestPath; }
  void setDestPath(const QString& v) { _DestPath = v; }
  int64_t Size() const { return _Size; }
  QString Host() const { return _Host; }
  bool TransferComplete() const { return _TransferComplete; }
  void setTransferComplete(bool v) { _TransferComplete = v; }
  bool TransferStopped() const { return _TransferStopped; }
  void setTransferStopped(bool v) { _TransferStopped = v; }
  TTRansferType TransferType() const { return _TransferType; }
  int32_t Progress() const { return _Progress; }
  void setProgress(int32_t v) { _Progress = v; }
  int32_t Attempt() const { return _Attempt; }
  void setAttempt(int32_t v) { _Attempt = v; }
  bool LogActive() const { return _LogActive; }
  void setLogActive(bool value);
  QString LogPath() const { return _LogPath; }
  bool DebugOn() const { return _DebugOn; }
  QString DeviceSource() const { return _DeviceSource; }
  QString DeviceDest() const { return _DeviceDest; }
  bool OnFileTrasnfer() const { return _OnFileTrasnfer; }
  bool OnClipboard() const { return _OnClipboard; }
  QString IdDesktopControl() const { return _idDesktopCotnrol; }
  // A file a peer asked for by name is read only below this folder (empty: anywhere).
  QString ConfineRoot() const { return _ConfineRoot; }
  void setConfineRoot(const QString& v) { _ConfineRoot = v; }

 private:
  void log(const QString& text, bool forced = false);

  QString _ConfineRoot;
  QString _Id;
  QString _FileName;
  QString _DestPath;
  int64_t _Size = 0;
  QString _Host;
  bool _TransferComplete = false;
  bool _TransferStopped = false;
  TTRansferType _TransferType = TTUnknow;
  int32_t _Progress = 0;
  int32_t _Attempt = 0;
  bool _LogActive = false;
  QString _LogPath;
  bool _DebugOn = false;
  QString _DeviceSource;
  QString _DeviceDest;
  bool _OnFileTrasnfer = false;
  bool _OnClipboard = false;
  QString _idDesktopCotnrol;
  std::unique_ptr<MRTCTXTLog::TTxtFileLog> _logControl;
};
