/*
 * Checks on real files in a temporary folder that ForceDeleteFile removes plain and read-only
 * files, reports failure when there is nothing to delete, and treats a link as the thing to
 * delete.
 */
#include "foundation/file_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(FileHelpers, ForceDeleteFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString plain = dir.filePath(QStringLiteral("plain.txt"));
  const QString readOnly = dir.filePath(QStringLiteral("ro.txt"));
  for (const QString& path : {plain, readOnly}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Takes away write permission, which on some platforms is enough to make an ordinary delete
  // fail.
  QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
  EXPECT_TRUE(ForceDeleteFile(plain));
  EXPECT_TRUE(ForceDeleteFile(readOnly));
  EXPECT_FALSE(QFile::exists(plain));
  EXPECT_FALSE(QFile::exists(readOnly));
  EXPECT_FALSE(ForceDeleteFile(dir.filePath(QStringLiteral("missing.txt"))));
  EXPECT_FALSE(ForceDeleteFile(QString()));
}

TEST(FileHelpers, ForceDeleteRemovesALinkNotItsTarget) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString target = dir.filePath(QStringLiteral("target.txt"));
  const QString link = dir.filePath(QStringLiteral("link.txt"));
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QFile::link(target, link));
  EXPECT_TRUE(ForceDeleteFile(link));
  // QFile::exists follows links, so the check names the target itself.
  EXPECT_TRUE(QFile::exists(target));
}
