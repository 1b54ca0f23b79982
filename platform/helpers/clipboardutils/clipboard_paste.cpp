/*
 * Takes the list of files a peer offers for pasting, gives each a local path, and copies the
 * contents out of shared memory as they become available. ReadFileList() must succeed first, since
 * the other methods work on the list it stores. TakeUnrequested() then hands out the files still
 * to be asked for, StoreShared() writes one published file and marks it arrived, and the two list
 * builders turn the local paths into clipboard formats.
 */
#include "platform/helpers/clipboardutils/clipboard_paste.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/json_message.h"
#include "foundation/pipe_protocol.h"

using MorvaneJson::Json;
namespace P = PipeProtocol;

namespace ClipboardUtils {

namespace {

// Copies in slices, so a large file never needs a second copy in memory.
constexpr qint64 kWriteSliceBytes = 4 * 1024 * 1024;

// Closes a descriptor and unmaps a view whichever way the copy ends.
struct MappedShared {
  // The starting values mean "nothing to release", so an early return at any step frees just what
  // was acquired. MAP_FAILED is used because mmap does not report failure as null.
  int fd = -1;
  void* view = MAP_FAILED;
  size_t length = 0;
  ~MappedShared() {
    if (view != MAP_FAILED) ::munmap(view, length);
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Cuts at the last separator of either kind, as the path may come from another system:
// "C:\docs\a.txt" and "docs/a.txt" both give "a.txt". A path ending in a separator gives an empty
// result, which callers treat as unusable.
QString GF_SafeBareName(const QString& remotePath) {
  const qsizetype cut = qMax(remotePath.lastIndexOf(u'\\'), remotePath.lastIndexOf(u'/'));
  QString name = remotePath.mid(cut + 1);
  // A name of control characters alone, or one that means a folder, is no file name here.
  name.remove(QChar(u'\0'));
  // Checked after the removal, so a ".." with a NUL inside is refused as well.
  if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return {};
  return name;
}

TClipboardPaste::TClipboardPaste(const QString& peerId, const QString& folder) : peerId_(peerId), folder_(folder) {}

// Builds the new list aside and replaces files_ only at the end, so a refused message leaves the
// earlier list as it was. A true result may still come with text in error, naming the entries left
// out.
bool TClipboardPaste::ReadFileList(const QByteArray& message, QString* error) {
  const auto json = MorvaneJson::parseObject(message);
  if (!json) {
    if (error) *error = QStringLiteral("the file list is not a JSON object");
    return false;
  }
  const QString peer = MorvaneJson::text(*json, "PeerID");
  if (peer != peerId_) {
    if (error) *error = QStringLiteral("the file list is for ") + peer + QStringLiteral(", not for ") + peerId_;
    return false;
  }
  QStringList skipped;
  QList<TPasteFile> files;
  QSet<QString> usedNames;
  const qint64 count = MorvaneJson::number(*json, "numfiles", 0);
  // Bounded by the members present, whatever "numfiles" claims.
  const qint64 last = qMin<qint64>(count, qint64(json->size()));
  // Entries are numbered from 1; gaps and entries that are not objects are passed over without
  // being reported.
  for (qint64 i = 1; i <= last; ++i) {
    const Json* entry = MorvaneJson::member(*json, "file" + std::to_string(i));
    if (!entry || !entry->is_object()) continue;
    TPasteFile file;
    file.id = MorvaneJson::text(*entry, "id");
    file.fullName = MorvaneJson::text(*entry, "fullname");
    file.size = MorvaneJson::number(*entry, "size", 0);
    file.lastWrite = MorvaneJson::text(*entry, "lastwrite");
    file.name = GF_SafeBareName(file.fullName.isEmpty() ? MorvaneJson::text(*entry, "name") : file.fullName);
    if (file.id.isEmpty() || file.fullName.isEmpty() || file.name.isEmpty()) {
      skipped << QStringLiteral("file%1").arg(i);
      continue;
    }
    // A second file of the same name waits in a subfolder of its own, so both arrive.
    QString place = folder_;
    // Three files named a.txt become a.txt, 2/a.txt and 3/a.txt below the paste folder.
    for (int n = 2; usedNames.contains(QDir(place).filePath(file.name)); ++n)
      place = QDir(folder_).filePath(QString::number(n));
    file.localPath = QDir(place).filePath(file.name);
    usedNames.insert(file.localPath);
    files.append(file);
  }
  if (error) *error = skipped.isEmpty() ? QString() : QStringLiteral("left out: ") + skipped.join(u' ');
  if (files.isEmpty()) {
    if (error) *error = QStringLiteral("the file list holds no usable file ") + *error;
    return false;
  }
  files_ = files;
  return true;
}

// Also true before any list was read, since nothing is missing then.
bool TClipboardPaste::AllArrived() const { return MissingCount() == 0; }

int TClipboardPaste::MissingCount() const {
  int missing = 0;
  for (const TPasteFile& f : files_) missing += f.arrived ? 0 : 1;
  return missing;
}

// Marks the files as it returns copies of them, so a second call does not ask for the same file
// again.
QList<TPasteFile> TClipboardPaste::TakeUnrequested() {
  QList<TPasteFile> out;
  for (TPasteFile& f : files_) {
    if (f.requested || f.arrived) continue;
    f.requested = true;
    out.append(f);
  }
  return out;
}

// A shared name is the fixed prefix followed by the file's id; -1 means the prefix or the id does
// not match.
int TClipboardPaste::indexOfShared(const QString& sharedName) const {
  const QString prefix = QString::fromLatin1(P::kSharedFilePrefix);
  if (!sharedName.startsWith(prefix)) return -1;
  const QString id = sharedName.mid(prefix.size());
  for (int i = 0; i < files_.size(); ++i)
    if (files_.at(i).id == id) return i;
  return -1;
}

// The pointer leads into files_ and must not be kept across a new ReadFileList().
const TPasteFile* TClipboardPaste::FileOfShared(const QString& sharedName) const {
  const int i = indexOfShared(sharedName);
  return i < 0 ? nullptr : &files_.at(i);
}

// Maps the published memory read-only, writes it to the file's local path and returns its size. A
// failure leaves the file unarrived, so the call can be repeated.
std::optional<qint64> TClipboardPaste::StoreShared(const QString& sharedName, QString* error) {
  const int index = indexOfShared(sharedName);
  if (index < 0) {
    if (error) *error = QStringLiteral("no file of this paste is published as ") + sharedName;
    return std::nullopt;
  }
  TPasteFile& file = files_[index];
  // A repeated announcement does not write again; it reports the size now on disk.
  if (file.arrived) return QFileInfo(file.localPath).size();
  auto fail = [&](const QString& why) -> std::optional<qint64> {
    if (error) *error = why;
    return std::nullopt;
  };

  MappedShared shared;
  const QByteArray shmName = P::shmNameOfMapping(sharedName).toUtf8();
  shared.fd = ::shm_open(shmName.constData(), O_RDONLY, 0);
  if (shared.fd < 0) return fail(QStringLiteral("cannot open ") + QString::fromUtf8(shmName) + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(shared.fd, &st) != 0) return fail(QStringLiteral("cannot read the size of ") + QString::fromUtf8(shmName));
  const qint64 size = qint64(st.st_size);
  // mmap refuses a length of 0, so an empty file skips the mapping; the write loop then does
  // nothing and commit() still creates the file.
  if (size > 0) {
    shared.length = size_t(size);
    shared.view = ::mmap(nullptr, shared.length, PROT_READ, MAP_SHARED, shared.fd, 0);
    if (shared.view == MAP_FAILED) return fail(QStringLiteral("cannot map ") + QString::fromUtf8(shmName) + ": " + std::strerror(errno));
  }

  const QString place = QFileInfo(file.localPath).absolutePath();
  if (!QDir().mkpath(place)) return fail(QStringLiteral("cannot make the folder ") + place);
  // Asks for owner-only access to the paste folder before content is written into it.
  QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // QSaveFile writes to a temporary file and renames it on commit(), so a broken copy does not
  // appear under the final name.
  QSaveFile out(file.localPath);
  if (!out.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write ") + file.localPath + ": " + out.errorString());
  const char* bytes = static_cast<const char*>(shared.view);
  for (qint64 done = 0; done < size;) {
    // A file of 10 MiB is written as 4, 4 and 2 MiB.
    const qint64 slice = qMin(kWriteSliceBytes, size - done);
    if (out.write(bytes + done, slice) != slice) {
      out.cancelWriting();
      return fail(QStringLiteral("cannot write ") + file.localPath + ": " + out.errorString());
    }
    done += slice;
  }
  if (!out.commit()) return fail(QStringLiteral("cannot write ") + file.localPath + ": " + out.errorString());
  // Twelve digits, exact to the minute and read as local time. Text that does not parse leaves the
  // time of writing in place.
  const QDateTime written = QDateTime::fromString(file.lastWrite, QStringLiteral("yyyyMMddHHmm"));
  if (written.isValid()) {
    // Stamped after commit(), because setFileTime() needs an open file and later writing would
    // change the time again. A failure here does not fail the paste.
    QFile stamped(file.localPath);
    if (stamped.open(QIODevice::ReadWrite)) stamped.setFileTime(written, QFileDevice::FileModificationTime);
  }
  file.arrived = true;
  return size;
}

// Encoded, so a space in a name becomes %20, with CR LF after each entry as the text/uri-list
// format requires. Files that have not arrived are listed too.
QByteArray TClipboardPaste::UriList() const {
  QByteArray list;
  for (const TPasteFile& f : files_) list += QUrl::fromLocalFile(f.localPath).toEncoded() + "\r\n";
  return list;
}

// The first line names the action and each further line holds one file; there is no line break at
// the end.
QByteArray TClipboardPaste::GnomeCopiedFiles() const {
  QByteArray list = "copy";
  for (const TPasteFile& f : files_) list += "\n" + QUrl::fromLocalFile(f.localPath).toEncoded();
  return list;
}

}  // namespace ClipboardUtils
