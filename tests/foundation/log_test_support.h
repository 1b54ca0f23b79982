#pragma once
// Shared pieces of the text-log tests: both logs write through one writer, so their files are
// read back the same way.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QTime>

namespace logtest {

// Every log file starts with a UTF-8 byte-order mark.
inline const QByteArray kBom("\xEF\xBB\xBF", 3);

// The whole file; empty when it is missing.
inline QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

inline QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

}  // namespace logtest
