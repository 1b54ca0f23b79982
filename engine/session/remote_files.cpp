/*
 * Turns the text of remote file messages into lists and entries, and deletes, renames and creates
 * files and folders on this computer. A path from a peer goes through LocalTargetOf before any
 * disk call, and an empty result stops the operation; HostFormOf goes the other way, from local
 * paths to the peer's form. The disk operations return a failure value and fill error, which they
 * leave untouched on success. No state is kept between calls.
 */
#include "engine/session/remote_files.h"

#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_utils.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MRTCRemoteFiles {

namespace {

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Looks at the name itself, so a symbolic link whose target is gone still counts as taken.
bool existsNoFollow(const QString& local) {
  struct stat st {};
  return ::lstat(QFile::encodeName(local).constData(), &st) == 0;
}

// A folder path without the separators after it (the root stays the root).
QString withoutTrailingSeparators(const QString& path) {
  QString p = path;
  while (p.size() > 1 && (p.endsWith(QLatin1Char('\\')) || p.endsWith(QLatin1Char('/')))) {
    if (p.size() == 3 && p.at(1) == QLatin1Char(':')) break;  // "C:\"
    p.chop(1);
  }
  return p;
}

}  // namespace

QStringList SplitListLines(const QByteArray& utf8) {
  QString text = QString::fromUtf8(utf8);
  if (text.isEmpty()) return {};
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QStringList lines = text.split(QLatin1Char('\n'));
  // A closing line break leaves one empty piece: "a\r\nb\r\n" gives "a", "b" and "", and only that
  // last one goes. Blank lines in between stay.
  if (lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QStringList SplitHashList(const QByteArray& utf8) {
  const QString text = QString::fromUtf8(utf8);
  // Splitting an empty text would give one empty entry instead of none.
  if (text.isEmpty()) return {};
  return text.split(QLatin1Char(kHashSeparator));
}

TDeleteEntry DeleteEntryOf(const QString& text) {
  TDeleteEntry e;
  e.folder = text.startsWith(QLatin1Char(kFolderMark));
  e.path = e.folder ? text.mid(1) : text;
  return e;
}

QList<TDeleteEntry> ParseDeleteRequest(const QString& argument) {
  QList<TDeleteEntry> entries;
  const QStringList pieces = argument.split(QLatin1Char(kEntrySeparator));
  // The limit counts pieces before the empty ones are skipped, so an empty piece uses up a place;
  // pieces beyond it are ignored.
  for (qsizetype i = 0; i < pieces.size() && i < kMaxDeleteEntries; ++i) {
    const TDeleteEntry entry = DeleteEntryOf(pieces[i]);
    if (!entry.path.isEmpty()) entries << entry;
  }
  return entries;
}

QString JoinDeletedFiles(const QStringList& paths) { return paths.join(QLatin1Char(kEntrySeparator)); }

QStringList SplitDeletedFiles(const QString& argument) {
  QStringList out;
  const QStringList pieces = argument.split(QLatin1Char(kEntrySeparator));
  for (qsizetype i = 0; i < pieces.size() && i < kMaxDeleteEntries; ++i)
    if (!pieces[i].isEmpty()) out << pieces[i];
  return out;
}

QString LocalTargetOf(const QString& peerPath) {
  const QString local = LocalPathOf(peerPath);
  // Only absolute paths pass, since a relative one would depend on the working directory. Callers
  // take the empty result as a refusal.
  if (!local.startsWith(QLatin1Char('/'))) return {};
  return local;
}

QString HostFormOf(const QString& path, const QString& hostDevice) {
  if (hostDevice.compare(QLatin1String("PC"), Qt::CaseInsensitive) != 0) return path;
  // The mark counts only with a "/" right after it, so a relative name that merely begins with
  // that character is returned unchanged.
  const bool marked = path.startsWith(QLatin1Char(kFolderMark)) && path.mid(1).startsWith(QLatin1Char('/'));
  const QString bare = marked ? path.mid(1) : path;
  if (!bare.startsWith(QLatin1Char('/'))) return path;
  const QString wire = DriveMapLocalToWire(bare);
  if (wire.isEmpty()) return path;
  return marked ? QLatin1Char(kFolderMark) + wire : wire;
}

QStringList HostFormOf(const QStringList& paths, const QString& hostDevice) {
  QStringList out;
  out.reserve(paths.size());
  for (const QString& p : paths) out << HostFormOf(p, hostDevice);
  return out;
}

bool DeleteEntry(const TDeleteEntry& entry, QString& error) {
  const QString local = LocalTargetOf(entry.path);
  if (local.isEmpty()) {
    error = QStringLiteral("not a path on this computer");
    return false;
  }
  if (entry.folder) {
    struct stat st {};
    // lstat does not follow links, so a link to a folder is refused here; sent as a file entry, it
    // is unlinked and its target stays.
    if (::lstat(QFile::encodeName(local).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = QStringLiteral("no such folder");
      return false;
    }
    if (!DeleteDirectoryTree(local)) {
      error = QStringLiteral("the folder could not be deleted whole");
      return false;
    }
    return true;
  }
  struct stat st {};
  const QByteArray name = QFile::encodeName(local);
  if (::lstat(name.constData(), &st) != 0) {
    error = QStringLiteral("no such file");
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = QStringLiteral("a folder, not a file");
    return false;
  }
  if (::unlink(name.constData()) != 0) {
    error = errnoText(errno);
    return false;
  }
  return true;
}

bool RenameEntry(const QString& oldPath, const QString& newPath, QString& error) {
  const QString from = LocalTargetOf(oldPath);
  const QString to = LocalTargetOf(newPath);
  if (from.isEmpty() || to.isEmpty()) {
    error = QStringLiteral("not a path on this computer");
    return false;
  }
  const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
  // A rename never replaces what the new name already holds: that would lose it.
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
  // These two codes mean the flag or the call is not supported; any other, such as EEXIST for a
  // taken name, is final.
  if (errno != EINVAL && errno != ENOSYS) {
    error = errnoText(errno);
    return false;
  }
  // A file system without that flag: the same check, with a short window.
  if (existsNoFollow(to)) {
    error = errnoText(EEXIST);
    return false;
  }
  if (::rename(a.constData(), b.constData()) != 0) {
    error = errnoText(errno);
    return false;
  }
  return true;
}

QString CreateFolderNumbered(const QString& requested, QString& error) {
  // With the separator left on, the number would name a child: "C:\Data\" would become "C:\Data\1"
  // instead of "C:\Data1".
  const QString base = withoutTrailingSeparators(requested);
  const QString local = LocalTargetOf(base);
  if (local.isEmpty()) {
    error = QStringLiteral("not a path on this computer");
    return {};
  }
  QString candidate = base;
  QString candidateLocal = local;
  // Both forms get the same number, so the returned peer path names the folder made on disk. If
  // "Data" and "Data1" exist, the result is "Data2".
  for (qint64 n = 1; existsNoFollow(candidateLocal); ++n) {
    candidate = base + QString::number(n);
    candidateLocal = local + QString::number(n);
  }
  // mkpath also creates missing parent folders.
  if (!QDir().mkpath(candidateLocal)) {
    error = QStringLiteral("cannot create ") + candidateLocal;
    return {};
  }
  return candidate;
}

}  // namespace MRTCRemoteFiles
