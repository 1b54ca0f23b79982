/*
 * Deletes a file, lifting a missing owner-write permission only after a plain removal has failed.
 */
#include "foundation/file_helpers.h"

#include <QFile>
#include <QFileInfo>

bool ForceDeleteFile(const QString& fileName) {
  if (fileName.isEmpty()) return false;
  QFile file(fileName);
  if (file.remove()) return true;
  const QFileInfo info(fileName);
  // setPermissions would follow a link and change its target, so links stop here.
  if (!info.exists() || info.isSymLink() || info.isDir()) return false;
  if (info.permission(QFileDevice::WriteOwner)) return false;
  if (!file.setPermissions(file.permissions() | QFileDevice::WriteOwner)) return false;
  return file.remove();
}
