#pragma once
// TZIP_CLASS: the zip archives of the program over libzip: unpacking the update and printer-
// driver packages, packing the log export, and checking an archive. Created for one job and
// dropped after it; no state between jobs.
//
// Unpacking writes every file directly into the destination folder under its bare name (the
// folders inside the archive are not used, which also keeps every file inside the destination).
// Two entries with one bare name would silently overwrite each other, so such an archive is
// refused before anything is written.

#include <QString>

class TZIP_CLASS {
 public:
  // Files matching sMask ("*.*" = all) into sDestFolder; false with sReturnedError.
  bool UnzipFiles(const QString& sZipFile, const QString& sDestFolder, QString& sReturnedError,
                  const QString& sMask = QStringLiteral("*.*"), const QString& sPassword = QString());
  // The files of sFolderToZip matching sMask into sZipFile (replaced when present); stored
  // names by iStorePath: 0 the bare name, 1 and 2 the full path. With a password every file is
  // encrypted with AES-256. Ends with VerifyZipFile.
  bool ZipFolder(const QString& sFolderToZip, const QString& sZipFile, QString& sReturnedError,
                 const QString& sMask = QStringLiteral("*.*"), int iStorePath = 0, const QString& sPassword = QString());
  // Opens the archive and reads every entry through (checksums, password); false with the
  // reason. bCompareNumFiles is accepted and not used.
  bool VerifyZipFile(const QString& sZipFileFullPath, QString& sReturnedError, bool bCompareNumFiles = false,
                     const QString& sPassword = QString());
};

// Whether this libzip can write AES-256 archives.
bool GF_ZipSupportsAes256();
