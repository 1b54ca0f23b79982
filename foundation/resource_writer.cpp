#include "foundation/resource_writer.h"

#include "foundation/globals.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kBlockBytes = 1024 * 1024;
constexpr const char* kTempMark = ".part-";

std::mutex g_hookMutex;  // guards the three testing hooks below
QString g_resourceRoot = QStringLiteral(":/rcdata");
std::function<void(qint64)> g_blockHook;
std::function<void(int)> g_sleep;

QString resourceRoot() {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  return g_resourceRoot;
}

// Resource names are matched without regard to case.
QString resourcePath(const QString& name) {
  const QString root = resourceRoot();
  const QString exact = root + '/' + name;
  if (QFileInfo(exact).isFile()) return exact;
  const QStringList entries = QDir(root).entryList(QDir::Files);
  for (const QString& entry : entries) {
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return root + '/' + entry;
  }
  return {};
}

// Leftovers of writes that were cut short (their writer no longer runs).
void removeStaleParts(const QString& folder, const QString& fileName) {
  const QStringList parts = QDir(folder).entryList({"." + fileName + kTempMark + "*"}, QDir::Files | QDir::Hidden);
  for (const QString& part : parts) {
    const QString pidText = part.mid(fileName.size() + 1 + int(strlen(kTempMark))).section('-', 0, 0);
    bool ok = false;
    const qint64 pid = pidText.toLongLong(&ok);
    if (ok && pid != PlatformOS().currentPid() && PlatformOS().processExists(pid)) continue;
    if (ok && pid == PlatformOS().currentPid()) continue;
    QFile::remove(folder + part);
  }
}

QString errnoText(int code) { return QString::fromLocal8Bit(strerror(code)); }

bool writeAll(int fd, const char* data, qint64 size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size_t(size));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// Copies `source` into a fresh temporary file in `folder` and renames it to `target`.
// Returns an empty text on success, else the reason.
QString writeReplacing(QFile& source, const QString& folder, const QString& fileName) {
  const QString target = folder + fileName;
  const QString temp = folder + "." + fileName + kTempMark + QString::number(PlatformOS().currentPid()) + "-" +
                       QString::number(QRandomGenerator::global()->generate(), 16);
  const QByteArray nativeTemp = QFile::encodeName(temp);
  // A fresh name that must not exist and is never a link: nothing already in the
  // folder can redirect the write.
  const int fd = ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return errnoText(errno);
  std::function<void(qint64)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_blockHook;
  }
  qint64 total = 0;
  QString failure;
  for (;;) {
    const QByteArray block = source.read(kBlockBytes);
    if (block.isEmpty()) {
      if (!source.atEnd()) failure = source.errorString();
      break;
    }
    if (!writeAll(fd, block.constData(), block.size())) {
      failure = errnoText(errno);
      break;
    }
    total += block.size();
    if (hook) hook(total);
  }
  if (failure.isEmpty() && ::fsync(fd) != 0) failure = errnoText(errno);
  // Programs and libraries: executable, writable by the owner only.
  if (failure.isEmpty() && ::fchmod(fd, 0755) != 0) failure = errnoText(errno);
  ::close(fd);
  if (!failure.isEmpty()) {
    ::unlink(nativeTemp.constData());
    return failure;
  }
  const QByteArray nativeTarget = QFile::encodeName(target);
  if (::rename(nativeTemp.constData(), nativeTarget.constData()) != 0) {
    // The old copy cannot be replaced in place: move it aside as name + "_" + pid
    // and put the new one under the name.
    const QByteArray aside = QFile::encodeName(target + "_" + QString::number(PlatformOS().currentPid()));
    if (::rename(nativeTarget.constData(), aside.constData()) != 0 ||
        ::rename(nativeTemp.constData(), nativeTarget.constData()) != 0) {
      const int error = errno;
      ::unlink(nativeTemp.constData());
      return errnoText(error);
    }
  }
  return {};
}

// True when `target` already is the copy a write would leave: a regular file of this
// process's user with one name only (no link to or from elsewhere), mode 0755 and the
// resource's bytes. Jobs that start a missing program every second then leave it alone
// instead of writing and syncing megabytes each pass. Checked on the opened file itself, so
// a name swapped meanwhile is not what gets judged. `source` is back at its start afterwards.
bool copyInPlaceMatches(QFile& source, const QString& target) {
  const QByteArray native = QFile::encodeName(target);
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
              (st.st_mode & 07777) == 0755 && qint64(st.st_size) == source.size();
  QByteArray mine(int(kBlockBytes), Qt::Uninitialized);
  while (same) {
    const QByteArray wanted = source.read(kBlockBytes);
    if (wanted.isEmpty()) {
      // Both at their end: the file holds no byte beyond the resource's.
      same = source.atEnd() && ::read(fd, mine.data(), 1) == 0;
      break;
    }
    qint64 got = 0;
    while (got < wanted.size()) {
      const ssize_t n = ::read(fd, mine.data() + got, size_t(wanted.size() - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    same = got == wanted.size() && std::memcmp(mine.constData(), wanted.constData(), size_t(got)) == 0;
  }
  ::close(fd);
  source.seek(0);
  return same;
}

void sleepMs(int ms) {
  std::function<void(int)> sleeper;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    sleeper = g_sleep;
  }
  if (sleeper) {
    sleeper(ms);
  } else {
    QThread::msleep(ulong(ms));
  }
}

}  // namespace

bool GF_ExtractResource(const QString& ResName, const QString& FileName, const QString& Folder) {
  const QString target = Folder + FileName;
  try {
    const QString path = resourcePath(ResName);
    QFile source(path);
    if (path.isEmpty() || !source.open(QIODevice::ReadOnly)) {
      GF_Log("[UN_GlobalFunction.GF_ExtractResource] " + ResName + " Resource EX " +
                 (path.isEmpty() ? QStringLiteral("Resource not found") : source.errorString()),
             true);
      return QFileInfo::exists(target);
    }
    if (copyInPlaceMatches(source, target)) return true;
    removeStaleParts(Folder, FileName);
    const QString failure = writeReplacing(source, Folder, FileName);
    if (!failure.isEmpty()) GF_Log("[UN_GlobalFunction.GF_ExtractResource] " + target + " File EX " + failure, true);
  } catch (const std::exception& e) {
    GF_Log("[UN_GlobalFunction.GF_ExtractResource] " + target + " File EX " + QString::fromLocal8Bit(e.what()), true);
  }
  return QFileInfo::exists(target);
}

bool GF_FileCannotBeRead(const QString& FileName) {
  if (FileName.isEmpty()) return true;
  // Held exclusively by another process: a shared open would be refused.
  if (PlatformOS().fileLock(FileName) == PlatformFileLock::Exclusive) return true;
  QFile file(FileName);
  if (!file.open(QIODevice::ReadOnly)) return true;
  char buffer[65535];
  const qint64 got = file.read(buffer, sizeof buffer);
  return got < 0;
}

bool GF_IsFileInUse(const QString& FileName, bool AlsoTryRead) {
  if (FileName.isEmpty()) return false;
  const PlatformFileLock lock = PlatformOS().fileLock(FileName);
  // Like an open that allows no sharing: anybody else's hold, or no open at all, fails it.
  const bool inUse = lock != PlatformFileLock::None;
  if (inUse && AlsoTryRead) return GF_FileCannotBeRead(FileName);
  return inUse;
}

void GF_WaitWhileFileLocked(const QString& FileName, int Tries) {
  if (!QFileInfo::exists(FileName)) return;
  for (int i = 0; i < Tries && GF_IsFileInUse(FileName, true); ++i) sleepMs(1000);
}

bool GF_DeleteFileForce(const QString& FileName) {
  if (FileName.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(FileName);
  if (::unlink(native.constData()) == 0) return true;
  const int error = errno;
  struct stat st;
  if ((error == EACCES || error == EPERM) && lstat(native.constData(), &st) == 0 && !S_ISLNK(st.st_mode) &&
      !(st.st_mode & S_IWUSR)) {
    if (::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) != 0) {
      GF_Log("[GF_DeleteFileForce] cannot make " + FileName + " writable: " + QString::fromLocal8Bit(strerror(errno)));
      return false;
    }
    if (::unlink(native.constData()) == 0) return true;
  }
  return false;
}

void GF_EstraiDLLOpenSSLTo(const QString& Folder, int OpenSSLMode, bool Force) {
  try {
    struct Library {
      const char* resource;
      const char* file;
      bool onlyMode2;
    };
    static const Library libraries[] = {
        {"Libeay", "libeay32.dll", false},
        {"SSLEAY", "ssleay32.dll", false},
        {"LIBSSL", "libssl-3-x64.dll", true},
        {"LIBCRIPTO", "libcrypto-3-x64.dll", true},
    };
    for (const Library& library : libraries) {
      if (library.onlyMode2 && OpenSSLMode != 2) continue;
      const QString file = QString::fromLatin1(library.file);
      if (!Force && QFileInfo::exists(Folder + file)) continue;
      // Programs here link the system's OpenSSL; a build that carries no such
      // resource has nothing to write.
      if (resourcePath(QString::fromLatin1(library.resource)).isEmpty()) continue;
      GF_Log("[GF_EstraiDLLOpenSSL] extract " + file);
      GF_ExtractResource(QString::fromLatin1(library.resource), file, Folder);
    }
  } catch (...) {
    GF_LogCurrentException("[GF_EstraiDLLOpenSSLTo]");
  }
}

void GF_EstraiDLLOpenSSL(bool Force) {
  const std::shared_ptr<const TGlobalState> state = GF_State();
  const QString folder = state && !state->GV_ProgramDataPath.isEmpty() ? state->GV_ProgramDataPath
                                                                       : PlatformOS().programDataFolder();
  GF_EstraiDLLOpenSSLTo(folder, state ? state->GV_OpenSSLMode : 2, Force);
}

void GF_SetResourceRootForTesting(const QString& root) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_resourceRoot = root.isEmpty() ? QStringLiteral(":/rcdata") : root;
}

void GF_SetExtractBlockHookForTesting(std::function<void(qint64)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_blockHook = std::move(hook);
}

void GF_SetFileWaitSleepForTesting(std::function<void(int)> sleepMs) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_sleep = std::move(sleepMs);
}
