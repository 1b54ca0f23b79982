#include "platform/os/exe_version_record.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace {

// Built at run time so that this reader's own binary holds no record mark.
QByteArray mark(const char* reversedWord) {
  QByteArray word(reversedWord);
  std::reverse(word.begin(), word.end());
  return QByteArray("\x01") + word + QByteArray("\x02");
}

bool parseFour(const QString& text, int* a, int* b, int* c, int* d) {
  const QStringList parts = text.trimmed().split('.');
  if (parts.size() != 4) return false;
  int values[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].toInt(&ok);
    if (!ok || values[i] < 0) return false;
  }
  *a = values[0];
  *b = values[1];
  *c = values[2];
  *d = values[3];
  return true;
}

}  // namespace

PlatformExeVersion parseExeVersionRecord(const QByteArray& fileBytes) {
  PlatformExeVersion result;
  const QByteArray open = mark("NOISREV-EXE-VRM");
  const QByteArray close = mark("DNE-NOISREV-EXE-VRM");
  const qsizetype start = fileBytes.indexOf(open);
  if (start < 0) return result;
  const qsizetype bodyStart = start + open.size();
  const qsizetype end = fileBytes.indexOf(close, bodyStart);
  if (end < 0) return result;
  const QString body = QString::fromUtf8(fileBytes.mid(bodyStart, end - bodyStart));
  for (const QString& line : body.split('\n', Qt::SkipEmptyParts)) {
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) continue;
    result.strings.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
  if (!parseFour(result.strings.value("FileVersion"), &result.major, &result.minor,
                 &result.release, &result.build)) {
    result.major = result.minor = result.release = result.build = 0;
    return result;
  }
  if (!parseFour(result.strings.value("ProductVersion"), &result.productMajor,
                 &result.productMinor, &result.productRelease, &result.productBuild)) {
    result.productMajor = result.major;
    result.productMinor = result.minor;
    result.productRelease = result.release;
    result.productBuild = result.build;
  }
  result.valid = true;
  return result;
}

PlatformExeVersion readExeVersionRecord(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Programs are mapped rather than read whole; a record is a few hundred bytes
  // somewhere in the read-only data.
  const qint64 size = file.size();
  if (size <= 0) return {};
  uchar* mapped = file.map(0, size);
  if (mapped) {
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), size);
    PlatformExeVersion result = parseExeVersionRecord(view);
    file.unmap(mapped);
    return result;
  }
  return parseExeVersionRecord(file.readAll());
}
