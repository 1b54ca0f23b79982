/*
 * Turns this machine's folders and its single drive into the text lines a peer reads, and supplies
 * the path, size, date and MD5 helpers around them. Incoming folder paths pass through
 * DriveMapWireToLocal before the disk is touched, and an empty result means the path has no place
 * here, so callers test for it. A listing asks GetDiskInfo for the drive line, or walks the folder
 * and drops names that would break a line. The file, text and byte digests all run through
 * TMD5Hasher, so they share one hex form. Nothing is kept between calls except the digest state
 * inside a hasher.
 */
#include "engine/core/file_list_lines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cmath>
#include <stdexcept>

namespace {

constexpr int64_t kOneGiB = 1073741824;

// The limit of 128 matters because isLetter also accepts letters outside ASCII, which cannot name
// a drive.
bool isDriveLetterPath(const QString& p) {
  return p.size() >= 2 && p.at(1) == QLatin1Char(':') && p.at(0).isLetter() && p.at(0).unicode() < 128;
}

QString hexUpper(const unsigned char* digest, unsigned int len) {
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(len)).toHex().toUpper());
}

// The bits add up: a write-protected file named ".a" gives 32 + 1 + 2 = 35, a folder named ".git"
// gives 16 + 2 = 18.
uint32_t attributesOf(const QFileInfo& fi) {
  uint32_t attr = 0;
  if (fi.isDir()) {
    attr |= FileListAttr::Directory;
  } else {
    attr |= FileListAttr::Archive;
    if (!(fi.permissions() & QFileDevice::WriteOwner)) attr |= FileListAttr::ReadOnly;
  }
  if (fi.fileName().startsWith(QLatin1Char('.'))) attr |= FileListAttr::Hidden;
  return attr;
}

QString driveDisplayName(const QString& drive, const TDiskInfo& info) {
  const QString label = info.VolumeLabel.isEmpty() ? QStringLiteral("Local Disk") : info.VolumeLabel;
  return label + QStringLiteral(" (") + drive + QLatin1Char(')');
}

// "*.*" matches every name on Windows, with or without a dot.
QStringList nameFiltersFor(const QString& mask) {
  if (mask.isEmpty() || mask == QLatin1String("*.*") || mask == QLatin1String("*")) return {};
  return {mask};
}

}  // namespace

// A bare "C:" becomes "/" and "c:tmp" becomes "/tmp", because a missing leading separator is
// added. The result is therefore either empty or absolute.
QString DriveMapWireToLocal(const QString& wirePath) {
  if (!isDriveLetterPath(wirePath)) return {};
  if (wirePath.at(0).toUpper() != QLatin1Char(kLocalDriveLetter)) return {};
  QString rest = wirePath.mid(2);
  rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!rest.startsWith(QLatin1Char('/'))) rest.prepend(QLatin1Char('/'));
  return rest;
}

// A backslash inside a local name is refused because on the way back it would turn into a
// separator and point at another path.
QString DriveMapLocalToWire(const QString& localPath) {
  if (!localPath.startsWith(QLatin1Char('/')) || localPath.contains(QLatin1Char('\\'))) return {};
  QString rest = localPath;
  rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return QString(QLatin1Char(kLocalDriveLetter)) + QLatin1Char(':') + rest;
}

// The result is empty when the path names another drive, so test it before opening anything.
QString LocalPathOf(const QString& path) { return isDriveLetterPath(path) ? DriveMapWireToLocal(path) : path; }

uint32_t FileAttributesOf(const QString& localPath) { return attributesOf(QFileInfo(localPath)); }

bool IsNameListable(const QString& name) {
  if (name.isEmpty()) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('|') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
        c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
      return false;
  }
  return true;
}

// The first line goes in before any check, so the peer can match even a failed listing to the
// folder it asked for.
void ListDirectoryLines(const QString& Folder, const QString& Mask, QStringList& List) {
  List.append(Folder);
  if (Folder.isEmpty()) {
    const QString drive = QString(QLatin1Char(kLocalDriveLetter)) + QLatin1Char(':');
    const TDiskInfo info = GetDiskInfo(drive);
    List.append(QStringLiteral("D|") + drive + QLatin1Char('|') + QString::number(info.Capacity) +
                QLatin1Char('|') + QString::number(info.FreeSpace) + QLatin1Char('|') +
                QString::number(int(info.MediaType)) + QLatin1Char('|') + driveDisplayName(drive, info));
    return;
  }
  const QString local = DriveMapWireToLocal(Folder);
  if (local.isEmpty()) return;
  QDir dir(local);
  if (!dir.exists()) return;
  // Hidden brings in dot files; System brings in special files and broken links, which Qt
  // otherwise leaves out.
  dir.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  // Entries keep the order the file system returns, so a reader that needs an order must sort
  // them.
  dir.setSorting(QDir::Unsorted);
  const QStringList filters = nameFiltersFor(Mask);
  // Name filters apply to folders as well as files, since AllDirs is not set; a mask such as
  // "*.txt" hides most subfolders.
  if (!filters.isEmpty()) dir.setNameFilters(filters);
  const QFileInfoList entries = dir.entryInfoList();
  for (const QFileInfo& fi : entries) {
    const QString name = fi.fileName();
    if (!IsNameListable(name)) continue;
    const uint32_t attr = attributesOf(fi);
    // Folders report 0 instead of the size of their own directory record.
    const int64_t size = fi.isDir() ? 0 : int64_t(fi.size());
    List.append(QStringLiteral("F|") + name + QLatin1Char('|') +
                fi.lastModified().toLocalTime().toString(QStringLiteral("yyyyMMddhhmmss")) +
                QLatin1Char('|') + QString::number(attr) + QLatin1Char('|') + QString::number(size));
  }
}

TDiskInfo GetDiskInfo(const QString& Drive) {
  TDiskInfo info;
  // The added separator turns "C:" into "C:\", which maps to "/".
  const QString root = DriveMapWireToLocal(Drive + QLatin1Char('\\'));
  if (root.isEmpty()) {
    info.MediaType = dtNotExists;
    return info;
  }
  info.MediaType = dtFixed;
  struct statvfs vfs {};
  // On failure the drive still counts as fixed, with all sizes and cluster counts at zero.
  if (::statvfs(QFile::encodeName(root).constData(), &vfs) != 0) return info;  // not ready
  // statvfs counts blocks in f_frsize units; f_bsize stands in only when that field is zero.
  const uint64_t frsize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  info.BytesPerSector = 512;
  // Sectors are taken as 512 bytes, so a 4096-byte block gives 8 sectors per cluster.
  info.SectorsPerCluster = uint32_t(frsize >= 512 ? frsize / 512 : 1);
  // Cluster counts are capped to fit 32 bits. Capacity and FreeSpace below use the uncapped
  // values, so they stay right on large volumes.
  info.FreeClusters = uint32_t(std::min<uint64_t>(vfs.f_bavail, UINT32_MAX));
  info.TotalClusters = uint32_t(std::min<uint64_t>(vfs.f_blocks, UINT32_MAX));
  info.Capacity = int64_t(uint64_t(vfs.f_blocks) * frsize);
  info.FreeSpace = int64_t(uint64_t(vfs.f_bavail) * frsize);
  info.Serial = uint32_t(vfs.f_fsid & 0xFFFFFFFFu);
  // Padding to eight digits keeps the two halves equal: 0x1A2B3C becomes "001A-2B3C".
  const QString hex = QStringLiteral("%1").arg(info.Serial, 8, 16, QLatin1Char('0')).toUpper();
  info.SerialNumber = hex.left(4) + QLatin1Char('-') + hex.mid(4);
  const QStorageInfo storage(root);
  if (storage.isValid()) {
    info.VolumeLabel = storage.name();
    info.FileSystem = QString::fromLatin1(storage.fileSystemType());
  }
  return info;
}

QString FormatSizeText(int64_t Bytes) {
  QLocale locale = QLocale::system();
  // Sizes are always shown with thousands grouped, whatever the locale's default.
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  if (Bytes < 0) Bytes = 0;
  if (Bytes <= kOneGiB) {
    // A started kilobyte counts as a whole one: 1 byte shows 1 KB and 1025 bytes show 2 KB.
    const int64_t kb = Bytes / 1024 + ((Bytes % 1024) ? 1 : 0);
    return locale.toString(qlonglong(kb)) + QStringLiteral(" KB");
  }
  // Rounds to the nearest whole number, halves upward: 1.5 GiB shows 2 GB, while one byte over 1
  // GiB shows 1 GB.
  const int64_t gb = int64_t(std::llround(double(Bytes) / double(kOneGiB)));
  return locale.toString(qlonglong(gb)) + QStringLiteral(" GB");
}

// "20240131154500" becomes "31/01/2024 15:45"; the seconds are dropped. The separators stay even
// when the input is too short.
QString FormatCompactDate(const QString& Value) {
  return Value.mid(6, 2) + QLatin1Char('/') + Value.mid(4, 2) + QLatin1Char('/') + Value.mid(0, 4) +
         QLatin1Char(' ') + Value.mid(8, 2) + QLatin1Char(':') + Value.mid(10, 2);
}

QString MAC_ExtractFileName(const QString& S) {
  const int i = int(S.lastIndexOf(QLatin1Char('/')));
  return i < 0 ? S : S.mid(i + 1);
}

// Keeps the final "/", so this result followed by MAC_ExtractFileName gives back S.
QString MAC_ExtractFilePath(const QString& S) {
  const int i = int(S.lastIndexOf(QLatin1Char('/')));
  return i < 0 ? QString() : S.left(i + 1);
}

bool MAC_IsPathDelimiter(const QString& S, int Index) {
  if (Index < 1 || Index > S.size()) return false;
  return S.at(Index - 1) == QLatin1Char('/');
}

QString MAC_IncludeTrailingPathDelimiter(const QString& S) {
  return S.endsWith(QLatin1Char('/')) ? S : S + QLatin1Char('/');
}

// Removes one "/" at most, so "/" itself becomes empty.
QString MAC_ExcludeTrailingPathDelimiter(const QString& S) {
  return S.endsWith(QLatin1Char('/')) ? S.left(S.size() - 1) : S;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without "/" gives an empty text.
QString MAC_ExtractFileDir(const QString& S) {
  int i = int(S.lastIndexOf(QLatin1Char('/')));
  if (i < 0) return {};
  // A "/" right after another "/" (the root "/" of "//x", for instance) stays.
  if (i > 0 && S.at(i - 1) == QLatin1Char('/')) return S.left(i + 1);
  if (i == 0) return S.left(1);
  return S.left(i);
}

QString FileMD5Hex(const QString& FileName) {
  QFile f(FileName);
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error(("Cannot open file " + FileName + ": " + f.errorString()).toStdString());
  TMD5Hasher hasher;
  QByteArray buf(1024 * 1024, Qt::Uninitialized);
  for (;;) {
    const qint64 n = f.read(buf.data(), buf.size());
    // Throwing here keeps the digest of a partly read file from passing as the real one.
    if (n < 0) throw std::runtime_error(("Cannot read file " + FileName).toStdString());
    if (n == 0) break;
    hasher.add(buf.constData(), n);
  }
  return hasher.finishHex();
}

QString StringMD5Hex(const QString& Text) {
  QByteArray ascii;
  ascii.reserve(Text.size());
  for (const QChar c : Text) ascii.append(c.unicode() > 127 ? '?' : char(c.unicode()));
  return MD5HexOfBytes(ascii);
}

QString MD5HexOfBytes(const QByteArray& bytes) {
  TMD5Hasher hasher;
  hasher.add(bytes);
  return hasher.finishHex();
}

TMD5Hasher::TMD5Hasher() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here; freeing
    // null is allowed.
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("MD5 is not available");
  }
  _ctx = ctx;
}

TMD5Hasher::~TMD5Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(_ctx)); }

void TMD5Hasher::add(const char* data, int64_t length) {
  if (length > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(_ctx), data, size_t(length));
}

QString TMD5Hasher::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(_ctx), digest, &len);
  return hexUpper(digest, len);
}
