/*
 * Gives a process a temporary folder closed to other accounts. The opening function first tries
 * the account's fixed name: missing parents are made, then the folder itself, and its owner and
 * mode are judged through one open descriptor. If that is refused, it turns to mkdtemp, first in
 * the wanted base and then in the system's temporary folder. Reasons for a refusal travel back as
 * text for the caller to log.
 */
#include "foundation/private_temp_folder.h"
#include "platform/os/folder_path.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

using MorvanePath::withSlash;

// The missing folders down to path, each made 0700; what exists is left as it is (the
// caller checks the last one itself).
bool makeMissingFolders(const QString& path, QString* reason) {
  // Rebuilds the path from the root, so it must be absolute: "/a/b/c" tries "/a", "/a/b" and
  // "/a/b/c" in turn.
  QString current;
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    current += u'/' + part;
    const QByteArray native = QFile::encodeName(current);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) continue;
    if (reason) *reason = QStringLiteral("cannot create %1: %2").arg(current, errorText(errno));
    return false;
  }
  return true;
}

}  // namespace

QString GF_PrivateTempFolderName(const QString& name) { return name + u'-' + QString::number(::geteuid()); }

bool GF_EnsurePrivateFolder(const QString& folder, QString* reason) {
  auto refuse = [reason](const QString& why) {
    if (reason) *reason = why;
    return false;
  };
  const QString clean = QDir::cleanPath(folder);
  // A relative name would land wherever the process happens to stand.
  if (clean.isEmpty() || !QDir::isAbsolutePath(clean)) return refuse(QStringLiteral("no absolute folder given: \"%1\"").arg(folder));
  // Only the parents are made here: "/tmp/a/b" gives "/tmp/a". For "/x" the slash is at 0 and
  // there is no parent to make.
  const qsizetype slash = clean.lastIndexOf(u'/');
  if (slash > 0 && !makeMissingFolders(clean.left(slash), reason)) return false;
  const QByteArray native = QFile::encodeName(clean);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
    return refuse(QStringLiteral("cannot create %1: %2").arg(clean, errorText(errno)));

  // Checked and set through one descriptor, so the folder checked is the folder changed. The
  // mode is set whatever the umask made of it.
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the lstat below may overwrite errno.
    const int error = errno;
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode))
      return refuse(QStringLiteral("%1 is a link, not a folder").arg(clean));
    if (error == ENOTDIR) return refuse(QStringLiteral("%1 is not a folder").arg(clean));
    return refuse(QStringLiteral("cannot open %1: %2").arg(clean, errorText(error)));
  }
  struct stat st {};
  // Stays empty while the checks pass. The owner is tested before the mode, since a root process
  // could otherwise change the mode of a folder that belongs to someone else.
  QString why;
  if (::fstat(fd, &st) != 0) {
    why = QStringLiteral("cannot read %1: %2").arg(clean, errorText(errno));
  } else if (st.st_uid != ::geteuid()) {
    why = QStringLiteral("%1 belongs to another account (uid %2)").arg(clean).arg(st.st_uid);
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    why = QStringLiteral("cannot close %1 to other accounts: %2").arg(clean, errorText(errno));
  }
  ::close(fd);
  // refuse returns false, so the result is true only when no reason was recorded.
  return why.isEmpty() || refuse(why);
}

TPrivateTempFolder GF_OpenPrivateTempFolder(const QString& base, const QString& name) {
  const QString systemTemp = withSlash(QDir::cleanPath(QDir::tempPath()));
  const QString root = base.isEmpty() || !QDir::isAbsolutePath(base) ? systemTemp : withSlash(QDir::cleanPath(base));
  const QString own = root + GF_PrivateTempFolderName(name);
  TPrivateTempFolder result;
  if (GF_EnsurePrivateFolder(own, &result.refusal)) {
    result.path = own + u'/';
    return result;
  }
  QStringList places{root};
  if (systemTemp != root) places << systemTemp;
  QString last;
  for (const QString& place : places) {
    if (!makeMissingFolders(place, &last)) continue;
    // mkdtemp writes the chosen name over the six X in this buffer, so the pattern must be a
    // modifiable array and afterwards holds the real folder name.
    QByteArray pattern = QFile::encodeName(place + GF_PrivateTempFolderName(name) + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(pattern.data())) {
      result.path = QFile::decodeName(pattern) + u'/';
      return result;
    }
    last = QStringLiteral("cannot make a fresh folder in %1: %2").arg(place, errorText(errno));
  }
  // Both reasons are kept: why the fixed name was refused, then why the last attempt at a fresh
  // folder failed.
  result.refusal += QStringLiteral("; ") + last;
  return result;
}
