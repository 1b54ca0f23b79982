/*
 * Helpers the transfer code shares: copying a record's state under its lock, converting and
 * comparing paths in local and wire form, and finishing a received file on disk. Path checks here
 * work on text alone and do not follow links. The three functions that change the disk return
 * false and fill the error text instead of throwing.
 */
#include "engine/session/file_transfer_internal.h"

#include "engine/core/file_list_lines.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

// Steady clock, so wall-clock changes cannot bend an interval; only differences between two values
// mean anything.
int64_t FileTransferNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The caller must already hold the record's lock, so that the fields copied belong to one moment.
TFileFacts FileFactsOfLocked(const TFileControl& f) {
  TFileFacts x;
  x.id = f.Id();
  x.idPeer = f.IdPeer();
  x.fileName = f.FileName();
  x.destPath = f.DestPath();
  x.compression = f.Compression();
  x.lastWriteTime = f.LastWriteTime();
  x.checksum = f.Checksum();
  x.tempFileName = f.TempFileName();
  x.size = f.Size();
  x.attribute = f.Attribute();
  x.attempts = f.TransferAttempts();
  x.totalChunks = f.TotalChunks();
  x.receivedChunks = f.ReceivedChunks();
  x.chunkSize = f.ChunkSize();
  x.transferType = f.TransferType();
  x.status = f.TransferStatus();
  x.onClipboard = f.OnClipboard();
  x.onFileTransfer = f.OnFileTrasnfer();
  x.stopped = f.StopToTransferFile();
  x.channel = f.DataChannel();
  return x;
}

// Takes the non-recursive record lock itself: a thread already holding it must call
// FileFactsOfLocked instead, or it deadlocks.
TFileFacts FileFactsOf(const TTransferRecordRef& r) {
  std::lock_guard<std::mutex> guard(r->lock);
  return FileFactsOfLocked(*r->file);
}

// A path without a leading slash passes through unchanged, as does a local path that the drive map
// cannot express.
QString WireOf(const QString& path) {
  if (!path.startsWith(QLatin1Char('/'))) return path;
  const QString wire = DriveMapLocalToWire(path);
  return wire.isEmpty() ? path : wire;
}

QString BareName(const QString& path) {
  // With no separator lastIndexOf gives -1, so the whole name is kept; "C:a.txt" gives "a.txt".
  const qsizetype cut = std::max({path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')),
                                  path.lastIndexOf(QLatin1Char(':'))});
  return path.mid(cut + 1);
}

QString WithTrailingSeparator(const QString& folder) {
  if (folder.isEmpty() || folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'))) return folder;
  // A backslash is the default: "/a/b" gains "/", while "C:" and mixed paths gain "\".
  const bool slashOnly = folder.contains(QLatin1Char('/')) && !folder.contains(QLatin1Char('\\'));
  return folder + (slashOnly ? QLatin1Char('/') : QLatin1Char('\\'));
}

namespace {

bool hasDotPart(const QString& path) {
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  for (const QString& part : p.split(QLatin1Char('/')))
    if (part == QLatin1String(".") || part == QLatin1String("..")) return true;
  return false;
}

QString localClean(const QString& path) {
  const QString local = LocalPathOf(path);
  if (local.isEmpty() || !local.startsWith(QLatin1Char('/'))) return {};
  return QDir::cleanPath(local);
}

}  // namespace

bool FolderInside(const QString& folder, const QString& root) {
  // Must precede localClean, whose cleanPath would silently resolve ".." and hide it.
  if (hasDotPart(folder) || hasDotPart(root)) return false;
  const QString f = localClean(folder);
  const QString r = localClean(root);
  if (f.isEmpty() || r.isEmpty()) return false;
  if (f == r) return true;
  // The added slash keeps "/a/bc" from counting as inside "/a/b"; the root "/" already ends in
  // one.
  return f.startsWith(r == QLatin1String("/") ? r : r + QLatin1Char('/'));
}

bool SetLastWriteTimeUtc(const QString& localFile, const QString& compact, QString& error) {
  auto field = [&compact](int from, int len, int fallback) {
    bool ok = false;
    const int v = compact.mid(from, len).toInt(&ok);
    return ok ? v : fallback;
  };
  // "20240305143000" becomes 2024-03-05 14:30:00 UTC. Missing or non-numeric parts take the
  // fallback, but year 0 is invalid in QDate, so text without a year is rejected below.
  const QDate date(field(0, 4, 0), field(4, 2, 1), field(6, 2, 1));
  const QTime time(field(8, 2, 1), field(10, 2, 1), field(12, 2, 1));
  const QDateTime when(date, time, Qt::UTC);
  if (!when.isValid()) {
    error = "not a date: " + compact;
    return false;
  }
  struct timespec times[2] {};
  // Leaves the access time untouched; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(when.toSecsSinceEpoch());
  if (::utimensat(AT_FDCWD, QFile::encodeName(localFile).constData(), times, 0) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  return true;
}

namespace {

// The umask read without changing it (umask() itself sets it, which would race with other
// threads creating files).
mode_t currentUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (!line.startsWith("Umask:")) continue;
      bool ok = false;
      // The kernel prints the mask in octal, hence base 8.
      const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
      if (ok) return mode_t(value);
    }
  }
  return 022;
}

}  // namespace

bool SetFolderDefaultAccess(const QString& localFile, QString& error) {
  // With a umask of 022 this gives 0644; execute bits are never set.
  if (::chmod(QFile::encodeName(localFile).constData(), 0666 & ~currentUmask()) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  return true;
}

bool MoveFileIntoPlace(const QString& from, const QString& to, QString& error) {
  const QByteArray src = QFile::encodeName(from);
  const QByteArray dst = QFile::encodeName(to);
  if (::rename(src.constData(), dst.constData()) == 0) return true;
  // Saved at once, because the calls below may overwrite errno before the message is built.
  const int err = errno;
  // rename cannot cross file systems, so the data is copied beside the target and renamed there;
  // the target name never shows a half-copied file.
  if (err == EXDEV) {
    const QString part = to + QStringLiteral(".mrpart");
    // QFile::copy refuses to overwrite, so a leftover part file would make it fail.
    QFile::remove(part);
    if (QFile::copy(from, part) && ::rename(QFile::encodeName(part).constData(), dst.constData()) == 0) {
      QFile::remove(from);
      return true;
    }
    QFile::remove(part);
  }
  error = QString::number(err) + " : " + QString::fromLocal8Bit(std::strerror(err));
  return false;
}
