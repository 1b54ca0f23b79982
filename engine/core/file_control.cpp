/*
 * Moves one file of a transfer in numbered chunks, as the side that reads it or the side that
 * writes it. The TFileControl constructor prepares the side: a sender hashes its source and counts
 * chunks, a receiver prepares folders and opens an existing destination. WriteChunk stores data by
 * offset in a temporary file or a nameless image, within the size and chunk count set before; the
 * result is then hashed and saved or published. Checksums over ten chunks let equal stretches be
 * taken from local data instead of being sent. TFileInfo only describes a file and makes its id.
 */
#include "engine/core/file_control.h"

#include "engine/core/confined_path.h"

#include "foundation/txt_file_log.h"

#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_process.h"
#include "engine/core/mrtc_txt_log.h"
#include "engine/core/mrtc_utils.h"
#include "foundation/clock.h"
#include "platform/os/folder_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the memory of copying and hashing, whatever the file size.
constexpr int64_t kCopyBufferBytes = 1024 * 1024;
// GetChunk compares a checksum over this many chunks with one passed in, so whoever computes that
// one must cover the same number.
constexpr int kSetChunks = 10;

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Names this process published, removed again when the process ends.
struct TSharedMapRegistry {
  // Guards names, which saving and releasing may change from different threads.
  std::mutex lock;
  std::set<std::string> names;
  // Runs at a normal exit only. A killed process leaves its names behind, and SaveFileToMap
  // replaces such a leftover when it meets one.
  ~TSharedMapRegistry() {
    for (const std::string& n : names) ::shm_unlink(n.c_str());
  }
};
TSharedMapRegistry& sharedMaps() {
  static TSharedMapRegistry registry;
  return registry;
}

// Makes a folder with its missing parents; the new folders get `mode`.
bool makeFolder(const QString& path, QFileDevice::Permissions mode) {
  // A folder that is already there is accepted as it is, and its rights are left alone.
  if (QFileInfo(path).isDir()) return true;
  // The result is not looked at, since the isDir test after it decides; that also holds when
  // another process made the folder in the meantime.
  QDir().mkpath(path);
  if (!QFileInfo(path).isDir()) return false;
  if (!QFile::setPermissions(path, mode)) {
    GF_Log("[makeFolder] cannot set the rights of " + path, true);
    return false;
  }
  return true;
}

using MorvanePath::withSlash;

// Cuts after the last backslash or colon: "C:\a\b.txt" gives "b.txt". Without either, lastIndexOf
// gives -1 and the whole name stays.
QString bareNameForLog(const QString& fileName) {
  const int i = int(std::max(fileName.lastIndexOf(QLatin1Char('\\')), fileName.lastIndexOf(QLatin1Char(':'))));
  return fileName.mid(i + 1);
}

}  // namespace

// A file by descriptor with a position of its own; reads and writes at explicit offsets, so
// offsets beyond 4 GiB never pass through a 32-bit type.
struct TFileControl::TStream {
  // Owned: the destructor closes it. Every TStream here lives in a unique_ptr, since a copy would
  // close the same descriptor twice.
  int fd = -1;
  // Reads and writes do not depend on this. It is the progress that FileReadPosition and
  // FileWritePosition report, so code that skips or rereads bytes sets it by hand.
  int64_t pos = 0;
  ~TStream() {
    if (fd >= 0) ::close(fd);
  }
  int64_t size() const {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error("cannot read the file size: " + std::string(std::strerror(errno)));
    return int64_t(st.st_size);
  }
  // Reads up to len bytes at offset; returns what was read (short at the end of the file).
  int64_t readAt(int64_t offset, char* buf, int64_t len) { return moveAt(::pread, "read", offset, buf, len); }
  int64_t writeAt(int64_t offset, const char* buf, int64_t len) {
    return moveAt(::pwrite, "write", offset, buf, len);
  }

 private:
  // Repeats pread/pwrite until len bytes are moved or the file ends; an interrupted call is
  // repeated, any other failure throws.
  template <typename Io, typename Buf>
  int64_t moveAt(Io io, const char* what, int64_t offset, Buf buf, int64_t len) {
    int64_t done = 0;
    while (done < len) {
      const ssize_t n = io(fd, buf + done, size_t(len - done), off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string(what) + " error: " + std::string(std::strerror(errno)));
      }
      // The file has ended; the caller sees it as a result smaller than len.
      if (n == 0) break;
      done += n;
    }
    pos = offset + done;
    return done;
  }
};

namespace {

// MD5 of the first `size` bytes of an open file, as FileMD5Hex gives it for a path.
template <typename Stream>
QString streamMD5Hex(Stream& src, int64_t size) {
  TMD5Hasher hasher;
  // Never an empty buffer, even for an empty file.
  QByteArray buf(qsizetype(std::min<int64_t>(kCopyBufferBytes, std::max<int64_t>(size, 1))), Qt::Uninitialized);
  int64_t done = 0;
  while (done < size) {
    const int64_t got = src.readAt(done, buf.data(), std::min<int64_t>(buf.size(), size - done));
    // The file became shorter than the given size; the hash then covers what could be read.
    if (got <= 0) break;
    hasher.add(buf.constData(), got);
    done += got;
  }
  // Hashing is not progress of the transfer, so the position starts again at zero.
  src.pos = 0;
  return hasher.finishHex();
}

// A file without a name in `folder` (O_TMPFILE, or made and unlinked at once where the file
// system has no such files): gone with its last descriptor, seen by nobody meanwhile.
int namelessFile(const QString& folder) {
  const QByteArray dir = QFile::encodeName(folder.isEmpty() ? QDir::tempPath() : QDir::cleanPath(folder));
  int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // mkostemp writes the name it chose over the X characters, so the unlink below removes exactly
  // the file just made. The descriptor keeps the data reachable.
  QByteArray pattern = dir + "/mrimageXXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.constData());
  return fd;
}

}  // namespace

QString SharedFileMapName(const QString& id) {
  QString safe;
  safe.reserve(id.size());
  for (const QChar c : id) {
    // A shared memory name has one slash, at its start, so any character outside this set becomes
    // an underscore: "a/b" gives "/Shareda_b". The test for values below 128 is needed because
    // isLetterOrNumber accepts letters of other scripts too.
    const bool ok = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('.') || c == QLatin1Char('_') ||
                    c == QLatin1Char('-');
    safe.append(ok ? c : QLatin1Char('_'));
  }
  return QStringLiteral("/Shared") + safe;
}

bool ReleaseSharedFileMap(const QString& id) {
  const std::string name = SharedFileMapName(id).toStdString();
  {
    std::lock_guard<std::mutex> guard(sharedMaps().lock);
    // Forgotten first, so that the end of this process does not remove the name once more after
    // somebody else has taken it.
    sharedMaps().names.erase(name);
  }
  // Only the name goes: whoever has the memory mapped keeps it until unmapping. False also when
  // there was no such name.
  return ::shm_unlink(name.c_str()) == 0;
}

QString SafeBareFileName(const QString& fileName, const QString& deviceSource) {
  // The separator depends on the sending device: for "PC" the name starts after the last backslash
  // or colon, otherwise after the last slash. "C:\docs\a.txt" from a PC gives "a.txt". Without a
  // separator the cut stays -1 and the whole name is taken.
  int cut = -1;
  if (deviceSource == QLatin1String("PC"))
    cut = int(std::max(fileName.lastIndexOf(QLatin1Char('\\')), fileName.lastIndexOf(QLatin1Char(':'))));
  else
    cut = int(fileName.lastIndexOf(QLatin1Char('/')));
  const QString bare = fileName.mid(cut + 1);
  // A path ending in its separator leaves an empty name. The slash test matters for "PC" names,
  // where a slash was not a cutting point but would still be a folder separator here; a NUL would
  // end the path early in system calls.
  if (bare.isEmpty() || bare == QLatin1String(".") || bare == QLatin1String("..") || bare.contains(QLatin1Char('/')) ||
      bare.contains(QChar(0)))
    throw EUnsafeFileName(("Unsafe file name from peer: \"" + fileName + "\"").toStdString());
  return bare;
}

bool CompressChunk(const QByteArray& in, QByteArray& out) {
  // The largest size zlib may need for this input, so the output cannot run out of room. compress2
  // replaces it with the size really used. On failure out stays untouched.
  uLongf bound = compressBound(uLong(in.size()));
  QByteArray buf(qsizetype(bound), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(buf.data()), &bound, reinterpret_cast<const Bytef*>(in.constData()),
                uLong(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return false;
  buf.resize(qsizetype(bound));
  out = buf;
  return true;
}

TDecompressResult DecompressChunk(const QByteArray& in, int64_t maxOutput, QByteArray& out) {
  z_stream zs {};
  if (inflateInit(&zs) != Z_OK) return TDecompressResult::NotCompressed;
  // One byte more than allowed tells a chunk that just fits from one that is too long: with a
  // limit of 100, output of 100 passes and 101 is TooLarge, and no more than that is ever
  // unpacked.
  QByteArray buf(qsizetype(maxOutput + 1), Qt::Uninitialized);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  zs.avail_in = uInt(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(buf.data());
  zs.avail_out = uInt(buf.size());
  // All input and all the room are given at once, so only Z_STREAM_END means a complete stream;
  // cut or foreign data ends with another code.
  const int rc = inflate(&zs, Z_FINISH);
  const int64_t produced = int64_t(zs.total_out);
  inflateEnd(&zs);
  // Tested before the code, because output that fills the buffer can also end without Z_STREAM_END
  // and would pass for NotCompressed, which WriteChunk treats as plain data.
  if (produced > maxOutput) return TDecompressResult::TooLarge;
  if (rc != Z_STREAM_END) return TDecompressResult::NotCompressed;
  buf.resize(qsizetype(produced));
  out = buf;
  return TDecompressResult::Ok;
}

// ---------------------------------------------------------------------------------------------
// TFileControl

TFileControl::TFileControl(bool OnfileTransfer, bool isOnClipboard, int32_t ChunkSize, const QString& IdDesktopcontrol,
                           const QString& FileName, const QString& idFromTo, const QString& TempPath,
                           const QString& DeviceSource, const QString& DeviceDest, const QString& id,
                           const QString& DestPath, bool Local, int32_t /*nChunks*/, bool ActiveLog,
                           const QString& LogPath, bool DebugMode, const QString& ConfineRoot) {
  // The chunk count below divides by this, and every buffer length comes from it.
  if (ChunkSize < 1) throw std::invalid_argument("chunk size must be at least 1 byte");
  _OnFileTrasnfer = OnfileTransfer;
  _ChunkSize = ChunkSize;
  _IdDesktopControl = IdDesktopcontrol;
  _LogPath = LogPath;
  _DebugOn = DebugMode;
  _FileName = FileName;
  _IdPeer = idFromTo;
  _DestPath = DestPath;
  _DeviceSource = DeviceSource;
  _DeviceDest = DeviceDest;
  _OnClipboard = isOnClipboard;
  _LastTimeData = MorvaneClock::now();
  _DateLastProgressSent = _LastTimeData;
  _DateTineReceivePreviousChunk = QDateTime::fromMSecsSinceEpoch(0);
  _TransferStatus = FTS_Transferring;
  _TotalChunks = 1;
  _ChunkAttempts = 1;
  _TransferAttempts = 1;
  setLogActive(ActiveLog);

  const QString bare = bareNameForLog(FileName);
  if (!id.isEmpty()) {
    _Id = id;
    log("[TFileControl.create] ID FIle passed <" + bare + "> " + _Id);
  } else {
    // TFileInfo passes the same fields in the same order; keep both calls alike, so that both
    // objects describe a file by the same id.
    _Id = MakeFileID(FileName, idFromTo, IdDesktopcontrol, DestPath, DeviceDest);
    log("[TFileControl]:create ID FIle created <" + bare + "> -IdFromT: " + idFromTo + " -DesktopControl: " +
        IdDesktopcontrol + " -Id: " + _Id + " -DestPath: " + DestPath + " -DeviceSource: " + DeviceSource +
        " -DeviceDest:" + DeviceDest);
  }

  if (Local) {
    _FileExist = true;
    _TransferType = TTSend;
    _LocalFileName = LocalPathOf(FileName);
    if (_LocalFileName.isEmpty())
      throw std::runtime_error(("File " + FileName + " is not on this computer's drive").toStdString());
    // Only regular files: a device or a pipe named by a peer ("C:\dev\zero") would never end.
    struct stat st {};
    if (!ConfineRoot.isEmpty()) {
      // Opened once, where it really lies; checksum, size and data all come from this file.
      QString why;
      // Without O_NONBLOCK, opening a pipe for reading would wait until somebody writes to it.
      // This way the open returns and the regular-file test refuses the pipe.
      const int fd = MRTCConfinedPath::OpenBeneath(ConfineRoot, _LocalFileName, O_RDONLY | O_NONBLOCK, &why);
      if (fd < 0) throw std::runtime_error(("File " + FileName + " refused: " + why).toStdString());
      _FileToRead = std::make_unique<TStream>();
      // Handed to the member before the checks: if one of them throws, the member is destroyed and
      // the descriptor closed with it.
      _FileToRead->fd = fd;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error(("File " + FileName + " is not a regular file").toStdString());
      _Checksum = streamMD5Hex(*_FileToRead, int64_t(st.st_size));
      // Worked out from the open file's own facts, since a lookup by path might find another file
      // by now. A file its owner may not write is Archive plus ReadOnly.
      _Attribute = int32_t(FileListAttr::Archive);
      if (!(st.st_mode & S_IWUSR)) _Attribute |= int32_t(FileListAttr::ReadOnly);
      if (bareNameForLog(FileName).startsWith(QLatin1Char('.'))) _Attribute |= int32_t(FileListAttr::Hidden);
      _LastWriteTime = QDateTime::fromSecsSinceEpoch(qint64(st.st_mtime), Qt::UTC).toString(QStringLiteral("yyyyMMddhhmmss"));
      _Size = int64_t(st.st_size);
    } else {
      if (::stat(QFile::encodeName(_LocalFileName).constData(), &st) != 0)
        throw std::runtime_error(("File " + FileName + " not found: " + errnoText(errno)).toStdString());
      if (!S_ISREG(st.st_mode)) throw std::runtime_error(("File " + FileName + " is not a regular file").toStdString());
      _Checksum = FileMD5Hex(_LocalFileName);
      _Attribute = int32_t(FileAttributesOf(_LocalFileName));
      const QFileInfo fi(_LocalFileName);
      // A file that vanished since the stat gets -1 and is handled below like an empty one: no
      // chunks and no stream.
      _Size = fi.exists() ? int64_t(fi.size()) : -1;
    }
    if (_Size < 1) {
      _TotalChunks = 0;
      _LastChunkSize = 0;
    } else if (_Size > _ChunkSize) {
      // With chunks of 100 bytes, a file of 250 gives 2 whole chunks and a rest of 50, so 3 chunks
      // with a last one of 50. A file of 200 gives 2 chunks and a rest of 0, which GetChunk reads
      // as a last chunk of full size.
      const int64_t chunks = _Size / _ChunkSize;
      _LastChunkSize = int32_t(_Size % _ChunkSize);
      const int64_t total = chunks + (_LastChunkSize > 0 ? 1 : 0);
      // Chunk numbers are 32-bit throughout, so a higher count could not be addressed.
      if (total > INT32_MAX) throw std::runtime_error(("File " + FileName + " has too many chunks").toStdString());
      _TotalChunks = int32_t(total);
    } else {
      _TotalChunks = 1;
      _LastChunkSize = int32_t(_Size);
    }
    // The lock is only a probe. A shared lock is refused with EWOULDBLOCK while somebody holds an
    // exclusive one; other failures do not count as locked, and a lock obtained is given back at
    // once.
    if (_FileToRead) {
      // The confined file stays the one opened above; a lock on it is asked of that file.
      if (_Size >= 1 && ::flock(_FileToRead->fd, LOCK_SH | LOCK_NB) != 0) _FileLocked = errno == EWOULDBLOCK;
      else if (_Size >= 1) ::flock(_FileToRead->fd, LOCK_UN);
      // A locked source keeps no stream, so GetChunk answers with "stream not open".
      if (_FileLocked || _Size < 1) _FileToRead.reset();
    } else if (_Size >= 1) {
      _FileLocked = IsFileLocked(_LocalFileName);
      if (!_FileLocked) {
        const int fd = ::open(QFile::encodeName(_LocalFileName).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          // A file that is there but cannot be opened is reported like a locked one.
          _FileLocked = true;
        } else {
          _FileToRead = std::make_unique<TStream>();
          _FileToRead->fd = fd;
        }
      }
    }
  } else {
    _TransferType = TTReceive;
    _TempFolder = TempPath;
    // A clipboard file gets neither a destination nor a temporary name here; with a compression
    // set, its chunks go to the nameless image instead.
    if (!_OnClipboard) {
      // An empty folder would mean the current or the root folder: never a place to write to.
      if (DestPath.isEmpty()) throw std::runtime_error("No destination folder for " + FileName.toStdString());
      if (TempPath.isEmpty()) throw std::runtime_error("No temporary folder for " + FileName.toStdString());
      const QString localDest = LocalPathOf(DestPath);
      if (localDest.isEmpty())
        throw std::runtime_error(("Destination folder " + DestPath + " is not on this computer's drive").toStdString());
      const QString destFolder = withSlash(localDest);
      if (!makeFolder(destFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther))
        throw std::runtime_error(("Cannot create folder " + destFolder).toStdString());
      const QString name = SafeBareFileName(FileName, DeviceSource);
      // From here on _FileName is the local destination and no longer the name the peer gave. The
      // id was made from the original name above, so this must stay after it.
      _FileName = destFolder + name;
      _LocalFileName = _FileName;
      // The id names the temporary file: it must not lead out of the temporary folder.
      if (_Id == QLatin1String(".") || _Id == QLatin1String("..") || _Id.contains(QLatin1Char('/')) ||
          _Id.contains(QChar(0)))
        throw EUnsafeFileName(("Unsafe file id from peer: \"" + _Id + "\"").toStdString());
      const QString tempFolder = withSlash(TempPath);
      // Temporary files of a user are nobody else's business: the folder is the owner's only.
      if (!makeFolder(tempFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw std::runtime_error(("Cannot create folder " + tempFolder).toStdString());
      // The name depends only on folder and id, so a later attempt with the same id finds what an
      // earlier one had received.
      _TempFileName = tempFolder + _Id + QStringLiteral(".mrpf");
      // A destination that is a link is not a file to resume from: reading it would read
      // whatever it points at, and the finished file replaces the link, not its target.
      struct stat existing {};
      if (::lstat(QFile::encodeName(_FileName).constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        _FileExist = true;
        _FileLocked = IsFileInUse(_FileName);
        if (!_FileLocked) {
          // Not waiting on a pipe, and nothing but a regular file is read or replaced.
          const int fd =
              ::open(QFile::encodeName(_FileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
          struct stat st {};
          if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            // A folder, pipe or device in the place of the destination is reported as locked and
            // gets no stream to read from.
            _FileLocked = true;
          } else if (fd < 0) {
            _FileLocked = true;
          } else {
            // The old destination is opened for reading only. Its matching stretches are copied
            // into the temporary file, and the file itself stays as it is until the finished one
            // replaces it.
            _FileToRead = std::make_unique<TStream>();
            _FileToRead->fd = fd;
          }
        }
      }
    }
  }
  _Chunks.clear();
}

// Closes the streams but leaves the temporary file on disk, where openWriteStream can pick it up
// for a later object with the same id.
TFileControl::~TFileControl() { ReleaseFile(true); }

void TFileControl::log(const QString& text, bool forced) {
  if (_LogActive && _logControl && (forced || _DebugOn)) _logControl->Log(text);
}

void TFileControl::setLogActive(bool value) {
  _LogActive = value;
  // The log is made once and kept when logging is switched off, so switching it on again goes on
  // with the same one.
  if (value && !_LogPath.isEmpty() && !_logControl)
    _logControl = std::make_unique<MRTCTXTLog::TTxtFileLog>(_LogPath + QStringLiteral("TControlPC"),
                                                            QStringLiteral(".log"), true);
}

void TFileControl::setTotalChunks(int32_t value) {
  _TotalChunks = value;
  // The count comes from the peer: flags grow with the chunks actually written instead of
  // being allocated for the whole count up front.
  _Chunks.clear();
}

void TFileControl::setSize(int64_t value) {
  _Size = value;
  if (_FileToWrite && !_TempFileName.isEmpty() && QFileInfo::exists(_TempFileName)) {
    const int64_t current = _FileToWrite->size();
    // The file may be open already, with a tail from an earlier attempt. The tail has to go
    // because the final checksum covers the whole stored length. When the file is opened later,
    // openWriteStream makes the same cut.
    if (current > value && value >= 0) {
      if (::ftruncate(_FileToWrite->fd, off_t(value)) == 0)
        log("[SetSize] new Temp file size " + QString::number(value) + " " + QString::number(_FileToWrite->size()));
    }
  }
}

int64_t TFileControl::FileReadPosition() const { return _FileToRead ? _FileToRead->pos : 0; }
int64_t TFileControl::FileWritePosition() const { return _FileToWrite ? _FileToWrite->pos : 0; }

// What chunks and checksums are read from: the existing file if there is one, otherwise what has
// been received so far. Null when that stream is not open, so callers check it.
TFileControl::TStream* TFileControl::sourceStream() const { return _FileExist ? _FileToRead.get() : _FileToWrite.get(); }

// Both conditions are needed: a clipboard file without compression, and a compressed file that is
// not from the clipboard, go to the temporary file.
bool TFileControl::useMemoryImage() const { return !_Compression.isEmpty() && _OnClipboard; }

// Chunks are numbered from 1, so an empty file with 0 chunks has no valid number.
bool TFileControl::chunkInRange(int32_t nChunk) const { return nChunk >= 1 && nChunk <= _TotalChunks; }

void TFileControl::requireChunkInRange(int32_t nChunk) const {
  if (!chunkInRange(nChunk))
    throw std::runtime_error(("chunk " + QString::number(nChunk) + " is outside 1.." + QString::number(_TotalChunks))
                                 .toStdString());
}

void TFileControl::openImage() {
  // Later chunks find the image already open; WriteChunk calls this each time.
  if (_MFileW) return;
  if (!_TempFolder.isEmpty()) makeFolder(withSlash(_TempFolder), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                      QFileDevice::ExeOwner);
  const int fd = namelessFile(_TempFolder);
  if (fd < 0) throw std::runtime_error(("cannot make the image of " + _Id + ": " + errnoText(errno)).toStdString());
  // Kept in a local until it has its size: if that fails, the descriptor is closed and _MFileW
  // stays null, so no half-made image is used.
  auto image = std::make_unique<TStream>();
  image->fd = fd;
  // Its length is the declared size from the start, holes where nothing arrived yet: only
  // what is written takes room.
  if (_Size > 0 && ::ftruncate(fd, off_t(_Size)) != 0)
    throw std::runtime_error(("cannot size the image of " + _Id + ": " + errnoText(errno)).toStdString());
  _MFileW = std::move(image);
}

void TFileControl::openWriteStream() {
  if (_FileToWrite) return;
  // The constructor gives a temporary name only to a receiving file that is not from the
  // clipboard, so this also stops a sender from writing.
  if (_TempFileName.isEmpty()) throw std::runtime_error("no temporary file");
  const QByteArray path = QFile::encodeName(_TempFileName);
  // Never through a link: the temporary name is predictable.
  int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    _TempFileExist = true;
  } else if (errno == ENOENT) {
    // O_EXCL makes the call fail if somebody created the name since the first open, instead of
    // taking over that file. Only the owner may read it.
    fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) throw std::runtime_error(("cannot open " + _TempFileName + ": " + errnoText(errno)).toStdString());
  _FileToWrite = std::make_unique<TStream>();
  _FileToWrite->fd = fd;
  // A file from an earlier attempt may be longer than this one.
  if (_Size >= 0 && _FileToWrite->size() > _Size) {
    if (::ftruncate(fd, off_t(_Size)) != 0)
      throw std::runtime_error(("cannot cut " + _TempFileName + ": " + errnoText(errno)).toStdString());
  }
}

// The result has three meanings. Above zero it is a count of bytes for the chunk in Buffer; below
// zero it says that this many bytes from the chunk on match Cheksum10, and Buffer is not touched;
// zero with ErrorMSG set is a failure. No std::exception leaves the method.
int32_t TFileControl::GetChunk(QByteArray& Buffer, int32_t nChunk, int32_t& ChunkLenghtUbncompressed,
                               QString& ErrorMSG, const QString& Cheksum10, const QString& Compression) {
  ErrorMSG.clear();
  ChunkLenghtUbncompressed = 0;
  _ChunkAttempts = 1;
  _LastTimeData = MorvaneClock::now();
  _ActualChunk = nChunk;
  try {
    requireChunkInRange(nChunk);
    TStream* src = sourceStream();
    if (!src) throw std::runtime_error("stream not open");
    const int64_t offset = chunkOffset(nChunk);
    if (!Cheksum10.isEmpty()) {
      const QString local = GetChechsumSet(nChunk);
      // An empty local checksum means none could be made. Cheksum10 is not empty here, so the two
      // cannot match by accident.
      if (local == Cheksum10) {
        const int64_t remain = src->size() - offset;
        // Ten chunks, or what is left: with chunks of 1000 bytes and 4500 bytes after the offset,
        // the result is -4500.
        const int64_t L = std::max<int64_t>(0, std::min<int64_t>(int64_t(kSetChunks) * _ChunkSize, remain));
        // The skipped bytes count as read, so the reported position moves on as if they had been
        // sent.
        src->pos = offset + L;
        return -int32_t(L);
      }
    }
    // Only the last chunk may be shorter. A _LastChunkSize of 0 means that the size divided evenly
    // and the last chunk is a full one.
    const int32_t len = (_LastChunkSize > 0 && nChunk >= _TotalChunks) ? _LastChunkSize : _ChunkSize;
    // Filled with zeros, so after a short read the rest of the chunk holds defined bytes.
    QByteArray chunk(len, '\0');
    const int64_t read = src->readAt(offset, chunk.data(), len);
    ChunkLenghtUbncompressed = len;
    if (Compression.isEmpty()) {
      Buffer = chunk;
      return int32_t(read);
    }
    if (Compression == kCompressionZLIB) {
      QByteArray packed;
      // If packing fails, the plain chunk goes out under the same compression name; WriteChunk
      // keeps data that does not unpack as it is, so the receiver still gets the right bytes.
      Buffer = CompressChunk(chunk, packed) ? packed : chunk;
      return int32_t(Buffer.size());
    }
    if (Compression == kCompressionNCOMP) {
      Buffer = chunk;
      return int32_t(Buffer.size());
    }
    return int32_t(Buffer.size());
  } catch (const std::exception& e) {
    ErrorMSG = QString::fromUtf8(e.what());
    return 0;
  }
}

// Hashes up to ten chunks starting at this one. An empty result stands for no checksum: nothing
// lies at the offset, the data reads short, or reading failed. Only a missing stream throws,
// before the try block, so a caller has to handle that.
QString TFileControl::GetChechsumSet(int32_t nchunk) {
  _ChunkAttempts = 1;
  _LastTimeData = MorvaneClock::now();
  TStream* src = sourceStream();
  if (!src) throw std::runtime_error("stream not open");
  // readAt moves the position, and comparing is not progress, so it is put back at the end, after
  // a failure too.
  const int64_t remembered = src->pos;
  QString result;
  try {
    const int64_t offset = chunkOffset(std::max(nchunk, 1));
    // An existing file counts with its real size, a partly received one with its declared size. A
    // stretch that reaches past what is on disk then reads short and gives no checksum.
    const int64_t available = (src == _FileToRead.get()) ? src->size() - offset : _Size - offset;
    const int64_t L = std::min<int64_t>(int64_t(kSetChunks) * _ChunkSize, available);
    if (L > 0) {
      TMD5Hasher hasher;
      QByteArray buf(qsizetype(std::min<int64_t>(kCopyBufferBytes, L)), Qt::Uninitialized);
      int64_t done = 0;
      while (done < L) {
        const int64_t want = std::min<int64_t>(buf.size(), L - done);
        const int64_t got = src->readAt(offset + done, buf.data(), want);
        if (got != want) break;
        hasher.add(buf.constData(), got);
        done += got;
      }
      // Only a stretch read completely has a checksum; one over fewer bytes would describe
      // something else.
      if (done == L) result = hasher.finishHex();
    }
  } catch (...) {
    GF_LogCurrentException("[TFileControl.GetChechsumSet]");
    result.clear();
  }
  src->pos = remembered;
  return result;
}

// Returns the bytes stored, counted after unpacking, or 0 when the chunk is refused or fails. The
// order matters: number, unpacked size and place in the file are checked before any storage is
// opened, so a refused chunk creates no file.
int32_t TFileControl::WriteChunk(const QByteArray& buff, int32_t nChunk, const QString& Comression) {
  _ChunkAttempts = 1;
  _LastTimeData = MorvaneClock::now();
  // A chunk number and length come from the peer: both are checked before anything is
  // allocated or written.
  if (!chunkInRange(nChunk)) {
    log("[WriteChunk] " + _Id + " Error chunk " + QString::number(nChunk) + " outside 1.." +
            QString::number(_TotalChunks),
        true);
    return 0;
  }
  const int64_t offset = chunkOffset(nChunk);
  QString step;
  try {
    QByteArray data = buff;
    if (!Comression.isEmpty()) {
      step = " Decompress " + Comression + " ";
      if (Comression == kCompressionZLIB) {
        QByteArray plain;
        // One chunk size is the most a chunk may unpack to, so a small message cannot claim more
        // memory than that.
        const TDecompressResult unpacked = DecompressChunk(buff, _ChunkSize, plain);
        // Data that does not unpack is kept as received, since CompressChunk may have failed at
        // the sender and the plain bytes been sent. The size test below applies to it as well.
        if (unpacked == TDecompressResult::Ok) data = plain;
        if (unpacked == TDecompressResult::TooLarge) {
          log("[WriteChunk] " + _Id + " Error chunk " + QString::number(nChunk) + " inflates beyond " +
                  QString::number(_ChunkSize) + " bytes",
              true);
          return 0;
        }
      }
    }
    // A negative size counts as 0, so no data fits before the real size is set. With a size of
    // 250, a chunk of 100 bytes at offset 200 is refused.
    if (data.size() > _ChunkSize || offset + data.size() > std::max<int64_t>(_Size, 0)) {
      log("[WriteChunk] " + _Id + " Error chunk " + QString::number(nChunk) + " of " + QString::number(data.size()) +
              " bytes does not fit the file of " + QString::number(_Size) + " bytes",
          true);
      return 0;
    }
    if (useMemoryImage()) openImage();
    else openWriteStream();
    _ActualChunk = nChunk;
    int64_t written = 0;
    if (_MFileW) {
      step = " write image ";
      written = _MFileW->writeAt(offset, data.constData(), data.size());
    } else {
      step = " write file ";
      written = _FileToWrite->writeAt(offset, data.constData(), data.size());
    }
    if (written == data.size()) {
      step = " set chunk received  ";
      // Grows to the highest chunk written so far: if chunk 5 comes first there are five flags,
      // four of them false.
      if (_Chunks.size() < size_t(nChunk)) _Chunks.resize(size_t(nChunk), false);
      // A chunk that arrives twice is written again but counted once, so _ReceivedChunks is not
      // raised by repeats.
      if (!_Chunks[size_t(nChunk - 1)]) {
        _Chunks[size_t(nChunk - 1)] = true;
        ++_ReceivedChunks;
      }
      return int32_t(written);
    }
    log("[WriteChunk] " + _Id + " Error not writed all bytes of chunk " + QString::number(data.size()) + " <> " +
            QString::number(written),
        true);
    // An incomplete chunk is not marked, so IsChunkReceived does not report it on the strength of
    // this write.
    return int32_t(written);
  } catch (const std::exception& e) {
    log("[WriteChunk] " + _Id + " " + QString::number(nChunk) + " -" + step + " ex: " + QString::fromUtf8(e.what()),
        true);
    return 0;
  }
}

// The counterpart of a negative answer from GetChunk: ten chunks are known to be the same and need
// not be sent. They are copied from the existing destination into the temporary file; without such
// a file they are in the temporary file already and only the position moves. Returns the bytes
// covered, 0 on failure.
int32_t TFileControl::WriteFileSetChunkFromLocal(int32_t nChunk) {
  _ChunkAttempts = 1;
  _LastTimeData = MorvaneClock::now();
  _ActualChunk = nChunk;
  try {
    requireChunkInRange(nChunk);
    const int64_t offset = chunkOffset(nChunk);
    int64_t L = int64_t(kSetChunks) * _ChunkSize;
    openWriteStream();
    if (_FileExist) {
      if (!_FileToRead) throw std::runtime_error("existing file not open");
      // Limited by the existing file and by the declared size: with 5000 bytes on disk, 3000
      // declared and an offset of 1000, 2000 bytes are copied. An offset beyond either end gives
      // 0.
      const int64_t remain = std::max<int64_t>(0, std::min(_FileToRead->size(), std::max<int64_t>(_Size, 0)) - offset);
      if (remain < L) {
        L = remain;
        _ActualChunk = _TotalChunks;
      } else {
        // The last chunk of the set is the current one now: starting at 11, that is 20.
        _ActualChunk = nChunk + kSetChunks - 1;
      }
      QByteArray buf(qsizetype(std::min<int64_t>(kCopyBufferBytes, std::max<int64_t>(L, 1))), Qt::Uninitialized);
      int64_t done = 0;
      while (done < L) {
        const int64_t want = std::min<int64_t>(buf.size(), L - done);
        const int64_t got = _FileToRead->readAt(offset + done, buf.data(), want);
        if (got <= 0) break;
        const int64_t put = _FileToWrite->writeAt(offset + done, buf.constData(), got);
        // Counts what was really written. A short read or write ends the loop, and the smaller
        // result tells the caller.
        done += put;
        if (put != got) break;
      }
      _FileToRead->pos = offset + done;
      return int32_t(done);
    }
    const int64_t remain = std::max<int64_t>(0, _Size - offset);
    if (remain < L) {
      L = remain;
      _ActualChunk = _TotalChunks;
    } else {
      _ActualChunk = nChunk + kSetChunks - 1;
    }
    // Nothing is written here; the position moves past the stretch so that progress includes it.
    _FileToWrite->pos = offset + L;
    return int32_t(L);
  } catch (const std::exception& e) {
    log("[WriteFile10ChunkFromLocal] ex: " + QString::fromUtf8(e.what()), true);
    return 0;
  }
}

QString TFileControl::CalculateReceivedFileChecksum() {
  _ChunkAttempts = 1;
  _LastTimeData = MorvaneClock::now();
  // An empty file has no chunk that would have opened its storage, and is complete as it is.
  if (_Size == 0 && !_MFileW && !_FileToWrite) {
    if (useMemoryImage()) openImage();
    else openWriteStream();
  }
  TStream* const received = _MFileW ? _MFileW.get() : _FileToWrite.get();
  if (!received) throw std::runtime_error("stream not open");
  // Hashes the stored length, not the declared one, so missing or surplus bytes show up as a
  // different checksum.
  return streamMD5Hex(*received, received->size());
}

bool TFileControl::IsChunkReceived(int32_t numChunk) const {
  // _Chunks reaches only to the highest chunk written, so a valid number beyond its end simply has
  // not arrived.
  if (numChunk < 1 || numChunk > _TotalChunks || size_t(numChunk) > _Chunks.size()) return false;
  return _Chunks[size_t(numChunk - 1)];
}

bool TFileControl::SaveFileFromMemory(const QString& Filename) {
  const QString target = LocalPathOf(Filename);
  if (_MFileW) {
    // Written beside the target and renamed over it, so a failed write leaves the old file.
    QSaveFile out(target);
    bool ok = out.open(QIODevice::WriteOnly);
    const int64_t size = ok ? _MFileW->size() : 0;
    QByteArray buf(qsizetype(std::min<int64_t>(kCopyBufferBytes, std::max<int64_t>(size, 1))), Qt::Uninitialized);
    for (int64_t done = 0; ok && done < size;) {
      const int64_t got = _MFileW->readAt(done, buf.data(), std::min<int64_t>(buf.size(), size - done));
      // An image that ends early or a short write makes the save fail; without the commit,
      // QSaveFile discards what it wrote.
      ok = got > 0 && out.write(buf.constData(), got) == got;
      done += got;
    }
    if (!ok || !out.commit()) {
      log("[SaveFileFromMemory] to " + Filename + " EX " + out.errorString());
      return false;
    }
    // Released only after success, so the save can be tried again after a failure.
    _MFileW.reset();
    return true;
  }
  // A marked file that is not a clipboard file was assembled in its temporary file: that
  // file is the image, and it moves into place.
  if (_Compression.isEmpty() || _OnClipboard || _TempFileName.isEmpty() || !QFileInfo::exists(_TempFileName))
    return false;
  // Closed before the file is moved. If the move fails the file keeps its name, and
  // openWriteStream can open it again.
  _FileToWrite.reset();
  // rename replaces an existing target in one step; across file systems the copy goes beside
  // the target first.
  if (::rename(QFile::encodeName(_TempFileName).constData(), QFile::encodeName(target).constData()) == 0) return true;
  // Kept at once, because the calls below may change errno before it is logged.
  const int renameErr = errno;
  if (renameErr == EXDEV) {
    // Beside the target means on the same file system, so the second rename can replace the target
    // in one step.
    const QString part = target + QStringLiteral(".mrpart");
    // QFile::copy does not overwrite, so a leftover from an earlier try would block it.
    QFile::remove(part);
    if (QFile::copy(_TempFileName, part) &&
        ::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) == 0) {
      // The received data is removed only once the target is in place.
      QFile::remove(_TempFileName);
      return true;
    }
    QFile::remove(part);
  }
  log("[SaveFileFromMemory] to " + Filename + " EX " + errnoText(renameErr));
  return false;
}

bool TFileControl::SaveFileToMap() {
  // Only a file gathered in the image can be published; one in a temporary file is delivered by
  // SaveFileFromMemory.
  if (!_MFileW) return false;
  const std::string name = SharedFileMapName(_Id).toStdString();
  const int64_t size = _MFileW->size();
  // O_EXCL ensures a new object. Reusing the old one would change its size and content under a
  // reader that still has it mapped, while after shm_unlink such a reader keeps the old data.
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    // An earlier copy of the same file: the new one takes its place.
    ::shm_unlink(name.c_str());
    fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  }
  if (fd < 0) return false;
  try {
    if (::ftruncate(fd, off_t(size)) != 0) throw std::runtime_error(std::strerror(errno));
    log("[SaveFileToMap] ReadBuffer " + QString::number(size));
    // mmap refuses a length of 0, so an empty file is published as an empty object without a
    // mapping.
    if (size > 0) {
      void* view = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (view == MAP_FAILED) {
        ::close(fd);
        ::shm_unlink(name.c_str());
        return false;
      }
      log("[SaveFileToMap] CopyMemory ");
      // Read straight into the mapping, so no second copy of the file is held in memory.
      const int64_t copied = _MFileW->readAt(0, static_cast<char*>(view), size);
      ::munmap(view, size_t(size));
      // Thrown after the unmapping; the handler below closes the descriptor and takes the name
      // back, so no partly filled object stays published.
      if (copied != size) throw std::runtime_error("the image is shorter than the file");
    }
  } catch (const std::exception& e) {
    log("[SaveFileToMap] hMapFile EX " + QString::fromUtf8(e.what()));
    ::close(fd);
    ::shm_unlink(name.c_str());
    return false;
  }
  ::close(fd);
  // The memory stays published under its name until released or until this process ends.
  std::lock_guard<std::mutex> guard(sharedMaps().lock);
  // Registered last, so the registry holds only names whose content is complete.
  sharedMaps().names.insert(name);
  return true;
}

void TFileControl::ReleaseFile(bool Complete) {
  _FileToRead.reset();
  _FileToWrite.reset();
  // With Complete false the image stays, and it can still be hashed, saved or published after the
  // file streams are closed.
  if (Complete) _MFileW.reset();
}

void TFileControl::SetFileTransferStatus(TMRTCFileTrasnferStatus status) {
  _TransferStatus = status;
  _LastTimeData = MorvaneClock::now();
}

// ---------------------------------------------------------------------------------------------
// TFileInfo

TFileInfo::TFileInfo(bool OnFileTrasnfer, const QString& idDesktopControl, const QString& NameFile,
                     const QString& DestPath, int64_t size, const QString& Host, bool Receive,
                     const QString& DeviceSource, const QString& DeviceDest, bool OnClipboard, bool DebugMode,
                     bool ActiveLog, const QString& PathLog)
    : _FileName(NameFile),
      _DestPath(DestPath),
      _Size(size),
      _Host(Host),
      _LogPath(PathLog),
      _DebugOn(DebugMode),
      _DeviceSource(DeviceSource),
      _DeviceDest(DeviceDest),
      _OnFileTrasnfer(OnFileTrasnfer),
      _OnClipboard(OnClipboard),
      _idDesktopCotnrol(idDesktopControl) {
  // Comes before the first log line, which would be lost otherwise; it needs _LogPath, set by the
  // initializer list.
  setLogActive(ActiveLog);
  _Id = MakeFileID(NameFile, Host, idDesktopControl, DestPath, DeviceDest);
  log("[TFileInfo]:create ID FIle created " + bareNameForLog(NameFile) + "> -IdFromTo :" + Host +
      " -DesktopControl: " + idDesktopControl + " - ID:" + _Id + " -DestPath: " + DestPath +
      " -DeviceDest:" + DeviceDest);
  _TransferType = Receive ? TTReceive : TTSend;
}

// Defined here, where TTxtFileLog is a complete type, as unique_ptr needs in order to delete it.
TFileInfo::~TFileInfo() = default;

void TFileInfo::setLogActive(bool value) {
  _LogActive = value;
  if (value && !_LogPath.isEmpty() && !_logControl)
    _logControl = std::make_unique<MRTCTXTLog::TTxtFileLog>(_LogPath + QStringLiteral("TFileInfo"),
                                                            QStringLiteral(".log"), true);
}

void TFileInfo::log(const QString& text, bool forced) {
  // Without DebugMode only forced lines are written.
  if (_LogActive && _logControl && (forced || _DebugOn)) _logControl->Log(text);
}
