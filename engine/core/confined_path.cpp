#include "engine/core/confined_path.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define MORVANE_HAVE_OPENAT2 1
#endif

namespace MRTCConfinedPath {
namespace {

// More links than this on one path is a circle, as the kernel judges it.
constexpr int kMaxLinks = 40;

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

std::deque<std::string> splitParts(const std::string& path) {
  std::deque<std::string> parts;
  size_t from = 0;
  while (from <= path.size()) {
    const size_t cut = path.find('/', from);
    const std::string part = path.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (cut == std::string::npos) break;
    from = cut + 1;
  }
  return parts;
}

// The text of `path` below the text of `root`, split into names; false when it is not below.
bool partsBelow(const QString& root, const QString& path, std::deque<std::string>& parts) {
  if (!root.startsWith(QLatin1Char('/')) || !path.startsWith(QLatin1Char('/'))) return false;
  const std::deque<std::string> r = splitParts(QFile::encodeName(root).toStdString());
  std::deque<std::string> p = splitParts(QFile::encodeName(path).toStdString());
  if (p.size() < r.size()) return false;
  for (size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  p.erase(p.begin(), p.begin() + std::ptrdiff_t(r.size()));
  parts = std::move(p);
  return true;
}

struct TFd {
  int fd = -1;
  TFd() = default;
  explicit TFd(int f) : fd(f) {}
  TFd(TFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  TFd& operator=(TFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

struct TRoot {
  TFd fd;            // O_PATH of the real location
  std::string real;  // that location, links resolved
  bool isFile = false;
};

bool openRoot(const QString& root, TRoot& r, QString* error) {
  const QByteArray text = QFile::encodeName(root);
  char* real = ::realpath(text.constData(), nullptr);
  if (!real) {
    setError(error, root + ": " + errnoText(errno));
    return false;
  }
  r.real = real;
  std::free(real);
  r.fd = TFd(::open(r.real.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (r.fd.fd < 0 || ::fstat(r.fd.fd, &st) != 0) {
    setError(error, root + ": " + errnoText(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    setError(error, root + " is neither a folder nor a file");
    return false;
  }
  r.isFile = S_ISREG(st.st_mode);
  return true;
}

bool insideRoot(const std::string& target, const std::string& real) {
  if (real == "/") return true;
  return target == real || (target.size() > real.size() && target.compare(0, real.size(), real) == 0 &&
                            target[real.size()] == '/');
}

// The chain of folders from the root to what the names lead to, each held open (O_PATH), with
// the name each has in the one before it.
struct TChain {
  std::vector<TFd> fds;
  std::vector<std::string> names;
  bool missing = false;               // a name along the path does not exist (allowMissing)
  std::deque<std::string> unresolved;  // from the missing name on
  int back() const { return fds.back().fd; }
};

// Resolves `parts` below the root one name at a time. No name is opened for reading; a link
// is read where it lies and its target walked in its place, an absolute one only when it
// names a place below the root. With allowMissing, a name that does not exist ends the walk
// successfully with the rest left unresolved.
bool walk(const TRoot& r, std::deque<std::string> parts, bool allowMissing, TChain& chain, int& err) {
  chain.fds.clear();
  chain.names.clear();
  chain.fds.emplace_back(::fcntl(r.fd.fd, F_DUPFD_CLOEXEC, 0));
  chain.names.emplace_back();
  if (chain.back() < 0) {
    err = errno;
    return false;
  }
  int links = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (chain.fds.size() == 1) {
        err = EXDEV;
        return false;
      }
      chain.fds.pop_back();
      chain.names.pop_back();
      continue;
    }
    TFd fd(::openat(chain.back(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) {
      err = errno;
      if (err == ENOENT && allowMissing) {
        chain.missing = true;
        chain.unresolved = parts;
        chain.unresolved.push_front(part);
        return true;
      }
      return false;
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) {
      err = errno;
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        err = ELOOP;
        return false;
      }
      char buf[PATH_MAX];
      const ssize_t n = ::readlinkat(fd.fd, "", buf, sizeof buf);
      if (n <= 0 || size_t(n) >= sizeof buf) {
        err = n < 0 ? errno : ENAMETOOLONG;
        return false;
      }
      const std::string target(buf, size_t(n));
      std::deque<std::string> next;
      if (target.front() == '/') {
        if (!insideRoot(target, r.real)) {
          err = EXDEV;
          return false;
        }
        chain.fds.resize(1);
        chain.names.resize(1);
        next = splitParts(r.real == "/" ? target : target.substr(r.real.size()));
      } else {
        next = splitParts(target);
      }
      parts.insert(parts.begin(), next.begin(), next.end());
      continue;
    }
    if (!parts.empty() && !S_ISDIR(st.st_mode)) {
      err = ENOTDIR;
      return false;
    }
    chain.fds.push_back(std::move(fd));
    chain.names.push_back(part);
  }
  return true;
}

bool sameObject(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The end of the chain opened with `flags`: by its name in the folder before it (never
// following a link), then checked to be the very object the walk reached.
int reopen(const TRoot& r, const TChain& chain, int flags, int& err) {
  int fd = -1;
  if (chain.fds.size() >= 2) {
    fd = ::openat(chain.fds[chain.fds.size() - 2].fd, chain.names.back().c_str(), flags | O_NOFOLLOW);
  } else if (r.isFile) {
    fd = ::open(r.real.c_str(), flags | O_NOFOLLOW);
  } else {
    fd = ::openat(chain.back(), ".", flags);
  }
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (!sameObject(fd, chain.back())) {
    ::close(fd);
    err = EXDEV;
    return -1;
  }
  return fd;
}

#ifdef MORVANE_HAVE_OPENAT2
// The kernel's own resolution below the root; -1 with err, or -2 when it cannot judge.
int openat2Beneath(const TRoot& r, const std::deque<std::string>& parts, int flags, int& err) {
  std::string rel;
  for (const std::string& p : parts) rel += (rel.empty() ? "" : "/") + p;
  if (rel.empty()) rel = ".";
  struct open_how how {};
  how.flags = uint64_t(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, r.fd.fd, rel.c_str(), &how, sizeof how);
  if (fd >= 0) return int(fd);
  err = errno;
  // Not there, refused by a filter, or an absolute link it refuses on sight: walked here.
  if (err == ENOSYS || err == EPERM || err == EXDEV || err == E2BIG || err == EINVAL || err == EAGAIN) return -2;
  return -1;
}
#endif

bool prepare(const QString& root, const QString& path, TRoot& r, std::deque<std::string>& parts, QString* error) {
  if (!partsBelow(root, path, parts)) {
    setError(error, path + " is not below " + root);
    return false;
  }
  if (!openRoot(root, r, error)) return false;
  if (r.isFile && !parts.empty()) {
    setError(error, path + " is not the file " + root);
    return false;
  }
  return true;
}

}  // namespace

int OpenBeneath(const QString& root, const QString& path, int flags, QString* error) {
  TRoot r;
  std::deque<std::string> parts;
  if (!prepare(root, path, r, parts, error)) return -1;
  flags |= O_CLOEXEC | O_NOCTTY;
  int err = 0;
#ifdef MORVANE_HAVE_OPENAT2
  if (!r.isFile) {
    const int fd = openat2Beneath(r, parts, flags, err);
    if (fd >= 0) return fd;
    if (fd == -1) {
      setError(error, path + ": " + errnoText(err));
      return -1;
    }
  }
#endif
  TChain chain;
  if (!walk(r, parts, false, chain, err)) {
    setError(error, path + ": " + (err == EXDEV ? QStringLiteral("leads out of ") + root : errnoText(err)));
    return -1;
  }
  const int fd = reopen(r, chain, flags, err);
  if (fd < 0) setError(error, path + ": " + errnoText(err));
  return fd;
}

bool StatBeneath(const QString& root, const QString& path, TFacts& facts, QString* error) {
  TRoot r;
  std::deque<std::string> parts;
  if (!prepare(root, path, r, parts, error)) return false;
  TChain chain;
  int err = 0;
  if (!walk(r, parts, false, chain, err)) {
    setError(error, path + ": " + (err == EXDEV ? QStringLiteral("leads out of ") + root : errnoText(err)));
    return false;
  }
  struct stat st {};
  if (::fstat(chain.back(), &st) != 0) {
    setError(error, path + ": " + errnoText(errno));
    return false;
  }
  facts = TFacts{};
  facts.isDir = S_ISDIR(st.st_mode);
  facts.isFile = S_ISREG(st.st_mode);
  facts.size = (long long)st.st_size;
  facts.mtime = (long long)st.st_mtime;
  facts.mode = unsigned(st.st_mode);
  return true;
}

bool LeadsInside(const QString& root, const QString& path, QString* error) {
  std::deque<std::string> below;
  if (!partsBelow(root, path, below)) {
    setError(error, path + " is not below " + root);
    return false;
  }
  // A root still to be made is judged from the nearest folder of it that exists: nothing
  // below that one exists yet, so no link there can lead anywhere.
  QString base = root;
  while (!QFileInfo::exists(base) && !QFileInfo(base).isSymLink()) {
    const QString up = QFileInfo(base).path();
    if (up == base) break;
    base = up;
  }
  TRoot r;
  std::deque<std::string> parts;
  if (!prepare(base, path, r, parts, error)) return false;
  TChain chain;
  int err = 0;
  if (!walk(r, parts, true, chain, err)) {
    setError(error, path + ": " + (err == EXDEV ? QStringLiteral("leads out of ") + root : errnoText(err)));
    return false;
  }
  // What is still to be made is made by name below the last folder that exists: a ".."
  // there would climb out of it.
  for (const std::string& p : chain.unresolved)
    if (p == "..") {
      setError(error, path + " climbs out of a folder still to be made");
      return false;
    }
  struct stat st {};
  if (chain.missing && (::fstat(chain.back(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    setError(error, path + ": not a folder");
    return false;
  }
  return true;
}

bool ListBeneath(const QString& root, const QString& path, QStringList& names, QString* error) {
  const int fd = OpenBeneath(root, path, O_RDONLY | O_DIRECTORY, error);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    setError(error, path + ": " + errnoText(errno));
    ::close(fd);
    return false;
  }
  names.clear();
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names << QFile::decodeName(e->d_name);
  }
  ::closedir(dir);
  return true;
}

}  // namespace MRTCConfinedPath
