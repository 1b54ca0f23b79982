/*
 * Packs, unpacks and checks zip archives through libzip; each method opens its own archive handle
 * and gives it up before it returns. UnzipFiles first plans which entries to take and then writes
 * them one by one. ZipFolder queues the files, lets zip_close write them and hands the result to
 * VerifyZipFile. Unpacking and verifying both read through readEntry, each with its own sink for
 * the bytes. A failure, a std::exception included, comes back as false with the reason in
 * sReturnedError.
 */
#include "ipc/zip_class.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <memory>
#include <zip.h>

namespace {

QString zipError(zip_t* archive) { return QString::fromUtf8(zip_strerror(archive)); }

// A failed zip_open returns no archive to ask, only a number, so the text comes from a temporary
// zip_error_t. It is copied into the QString before zip_error_fini releases it.
QString openError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  const QString text = QString::fromUtf8(zip_error_strerror(&error));
  zip_error_fini(&error);
  return text;
}

// Gives the handle up with zip_discard, which writes nothing. An early return from ZipFolder
// therefore leaves no partly packed archive; only its explicit zip_close commits one.
struct ArchiveCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
  void operator()(zip_file_t* f) const {
    if (f) zip_fclose(f);
  }
};

// Taken as a wildcard, "*.*" would demand a dot and miss a name such as README, so it is treated
// as everything. Other masks must match the whole name without regard to case: "*.log" takes
// "A.LOG" but not "a.log.1".
QRegularExpression maskPattern(const QString& mask) {
  if (mask.isEmpty() || mask == QLatin1String("*.*") || mask == QLatin1String("*"))
    return QRegularExpression(QStringLiteral(".*"));
  return QRegularExpression(QRegularExpression::wildcardToRegularExpression(mask),
                            QRegularExpression::CaseInsensitiveOption);
}

Archive openArchive(const QString& path, int flags, QString& error) {
  int code = 0;
  zip_t* z = zip_open(QFile::encodeName(path).constData(), flags, &code);
  if (!z) error = openError(code);
  return Archive(z);
}

// Reads one entry through, handing the bytes to sink; false with the reason.
template <typename Sink>
bool readEntry(zip_t* archive, zip_uint64_t index, QString& error, Sink sink) {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) {
    error = zipError(archive);
    return false;
  }
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    // This also catches a checksum mismatch, which shows only once the data has been read to its
    // end. The sink already has the earlier bytes by then, so the caller must drop them.
    if (n < 0) {
      error = QString::fromUtf8(zip_file_strerror(file.get()));
      return false;
    }
    if (n == 0) return true;
    if (!sink(buffer, qint64(n))) {
      error = QStringLiteral("cannot write the unpacked file");
      return false;
    }
  }
}

}  // namespace

bool GF_ZipSupportsAes256() { return zip_encryption_method_supported(ZIP_EM_AES_256, 1) != 0; }

bool TZIP_CLASS::UnzipFiles(const QString& sZipFile, const QString& sDestFolder, QString& sReturnedError,
                            const QString& sMask, const QString& sPassword) {
  try {
    Archive archive = openArchive(sZipFile, ZIP_RDONLY | ZIP_CHECKCONS, sReturnedError);
    if (!archive) return false;
    if (!sPassword.isEmpty()) zip_set_default_password(archive.get(), sPassword.toUtf8().constData());
    const QRegularExpression pattern = maskPattern(sMask);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // First the plan: which entries land under which bare name.
    QList<QPair<zip_uint64_t, QString>> plan;
    QSet<QString> names;
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* raw = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
      if (!raw) continue;
      QString name = QString::fromUtf8(raw);
      if (name.endsWith(u'/')) continue;  // a folder entry
      // Must come before the cut at the last slash: "drv\x64/a.ppd" becomes "drv/x64/a.ppd" and
      // yields "a.ppd", while "drv\a.ppd" would otherwise keep its folder in the name.
      name.replace(u'\\', u'/');
      const QString bare = name.section(u'/', -1);
      if (bare.isEmpty() || bare == QLatin1String(".") || bare == QLatin1String("..")) continue;
      if (!pattern.match(bare).hasMatch()) continue;
      // Only names that passed the mask are compared, so a duplicate that the mask leaves out does
      // not refuse the archive.
      if (names.contains(bare)) {
        sReturnedError = QStringLiteral("the archive holds two files named %1").arg(bare);
        return false;
      }
      names.insert(bare);
      plan.append({zip_uint64_t(i), bare});
    }
    QDir().mkpath(sDestFolder);
    for (const auto& [index, bare] : plan) {
      // Written beside and renamed over: a file is there whole or not at all.
      QSaveFile out(QDir(sDestFolder).filePath(bare));
      if (!out.open(QIODevice::WriteOnly)) {
        sReturnedError = out.errorString();
        return false;
      }
      if (!readEntry(archive.get(), index, sReturnedError,
                     [&out](const char* data, qint64 n) { return out.write(data, n) == n; })) {
        // Drops the temporary file, so an existing file of that name stays as it was. Files
        // committed in earlier rounds remain in the folder.
        out.cancelWriting();
        return false;
      }
      if (!out.commit()) {
        sReturnedError = out.errorString();
        return false;
      }
      zip_uint8_t opsys = 0;
      zip_uint32_t attributes = 0;
      // Execute rights recorded by the packer travel along (the updater must be runnable).
      if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
          opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0100)) {
        // Possible only after commit, when the file exists under its final name. The Unix mode
        // sits in the upper 16 bits of the attributes, and 0100 is the owner's execute bit; the
        // rights set here amount to 0755.
        QFile::setPermissions(QDir(sDestFolder).filePath(bare),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
      }
    }
    sReturnedError.clear();
    return true;
  } catch (const std::exception& e) {
    sReturnedError = QString::fromLocal8Bit(e.what());
    return false;
  }
}

bool TZIP_CLASS::ZipFolder(const QString& sFolderToZip, const QString& sZipFile, QString& sReturnedError,
                           const QString& sMask, int iStorePath, const QString& sPassword) {
  try {
    // Asked before the old archive is removed, so this refusal leaves it in place.
    if (!sPassword.isEmpty() && !GF_ZipSupportsAes256()) {
      sReturnedError = QStringLiteral("this zip library cannot encrypt with AES-256");
      return false;
    }
    QFile::remove(sZipFile);
    Archive archive = openArchive(sZipFile, ZIP_CREATE | ZIP_TRUNCATE, sReturnedError);
    if (!archive) return false;
    const QRegularExpression pattern = maskPattern(sMask);
    // Without the Subdirectories flag only the files directly in the folder are packed.
    QDirIterator it(sFolderToZip, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
      const QString path = it.next();
      const QFileInfo info(path);
      if (!pattern.match(info.fileName()).hasMatch()) continue;
      if (QFileInfo(path).absoluteFilePath() == QFileInfo(sZipFile).absoluteFilePath()) continue;
      // Only names the file; libzip reads its contents during zip_close, so the file must still be
      // there then. The length -1 means up to the end of the file.
      zip_source_t* source = zip_source_file(archive.get(), QFile::encodeName(path).constData(), 0, -1);
      if (!source) {
        sReturnedError = zipError(archive.get());
        return false;
      }
      QString stored = info.fileName();
      // The full path is stored without its leading slashes: "/var/log/a.txt" becomes
      // "var/log/a.txt".
      if (iStorePath != 0) {
        stored = info.absoluteFilePath();
        while (stored.startsWith(u'/')) stored.remove(0, 1);
      }
      const zip_int64_t index = zip_file_add(archive.get(), stored.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) {
        // The archive takes ownership of the source only when the add succeeds, so after a failure
        // it must be freed here.
        zip_source_free(source);
        sReturnedError = zipError(archive.get());
        return false;
      }
      zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
      // An executable file gets 0100755 (regular file plus rights) in the upper half, which is
      // where UnzipFiles looks for the execute bit.
      zip_file_set_external_attributes(archive.get(), zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                       zip_uint32_t(0100000 | (info.isExecutable() ? 0755 : 0644)) << 16);
      if (!sPassword.isEmpty() &&
          zip_file_set_encryption(archive.get(), zip_uint64_t(index), ZIP_EM_AES_256, sPassword.toUtf8().constData()) != 0) {
        sReturnedError = zipError(archive.get());
        return false;
      }
    }
    // zip_close frees the handle when it succeeds, so the smart pointer must let go first or the
    // handle would be freed twice.
    zip_t* raw = archive.release();
    if (zip_close(raw) != 0) {
      // After a failed close the handle is still ours. The message lives in it and has to be read
      // before the discard.
      sReturnedError = zipError(raw);
      zip_discard(raw);
      return false;
    }
    // When no file matched the mask, libzip leaves no archive behind, and this check then reports
    // the missing file.
    return VerifyZipFile(sZipFile, sReturnedError, false, sPassword);
  } catch (const std::exception& e) {
    sReturnedError = QString::fromLocal8Bit(e.what());
    return false;
  }
}

bool TZIP_CLASS::VerifyZipFile(const QString& sZipFileFullPath, QString& sReturnedError, bool bCompareNumFiles,
                               const QString& sPassword) {
  Q_UNUSED(bCompareNumFiles);
  try {
    if (!QFileInfo::exists(sZipFileFullPath)) {
      sReturnedError = QStringLiteral("The zip file does not exist. Unable to verify");
      return false;
    }
    Archive archive = openArchive(sZipFileFullPath, ZIP_RDONLY | ZIP_CHECKCONS, sReturnedError);
    if (!archive) return false;
    if (!sPassword.isEmpty()) zip_set_default_password(archive.get(), sPassword.toUtf8().constData());
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      // The sink throws the bytes away; reading to the end is what makes libzip compare the
      // checksum.
      if (!readEntry(archive.get(), zip_uint64_t(i), sReturnedError, [](const char*, qint64) { return true; }))
        return false;
    }
    sReturnedError.clear();
    return true;
  } catch (const std::exception& e) {
    sReturnedError = QString::fromLocal8Bit(e.what());
    return false;
  }
}
