#include "platform/os/exe_version_record.h"

#include <QFile>
#include <QStringList>

#include <QSysInfo>

#include <algorithm>
#include <cstring>
#include <elf.h>

namespace {

// The section MORVANE_EXE_VERSION_RECORD puts the record in.
constexpr const char* kRecordSection = ".morvane_version";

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

// The bytes of the program's own record section. A program can carry other programs inside
// it (the main program carries its helpers as resources), and their records are somewhere in
// its file as well; only the section the linker made from the program's own declaration
// tells which record is its own. `section` stays empty when the ELF file has no such section;
// false when the file is not ELF or its section table cannot be read.
template <typename Ehdr, typename Shdr>
bool elfSection(const QByteArray& file, const char* name, QByteArray* section) {
  if (file.size() < qsizetype(sizeof(Ehdr))) return false;
  Ehdr header;
  std::memcpy(&header, file.constData(), sizeof header);
  if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) return false;
  const quint64 tableEnd = quint64(header.e_shoff) + quint64(header.e_shnum) * sizeof(Shdr);
  if (header.e_shoff == 0 || tableEnd > quint64(file.size())) return false;
  auto sectionAt = [&](int index) {
    Shdr sh;
    std::memcpy(&sh, file.constData() + header.e_shoff + quint64(index) * sizeof(Shdr), sizeof sh);
    return sh;
  };
  const Shdr names = sectionAt(header.e_shstrndx);
  if (quint64(names.sh_offset) + quint64(names.sh_size) > quint64(file.size())) return false;
  const QByteArray wanted(name);
  for (int i = 0; i < header.e_shnum; ++i) {
    const Shdr sh = sectionAt(i);
    if (sh.sh_name >= names.sh_size) continue;
    const char* start = file.constData() + names.sh_offset + sh.sh_name;
    const qsizetype room = qsizetype(names.sh_size - sh.sh_name);
    if (QByteArray(start, qstrnlen(start, size_t(room))) != wanted) continue;
    if (sh.sh_type == SHT_NOBITS || quint64(sh.sh_offset) + quint64(sh.sh_size) > quint64(file.size())) return false;
    *section = file.mid(qsizetype(sh.sh_offset), qsizetype(sh.sh_size));
    return true;
  }
  section->clear();
  return true;
}

bool ownRecordSection(const QByteArray& file, QByteArray* section) {
  if (file.size() < EI_NIDENT || !file.startsWith(QByteArray(ELFMAG, SELFMAG))) return false;
  // Programs of this machine: native byte order only.
  const bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
  if (file.at(EI_DATA) != (little ? ELFDATA2LSB : ELFDATA2MSB)) return false;
  if (file.at(EI_CLASS) == ELFCLASS64) return elfSection<Elf64_Ehdr, Elf64_Shdr>(file, kRecordSection, section);
  if (file.at(EI_CLASS) == ELFCLASS32) return elfSection<Elf32_Ehdr, Elf32_Shdr>(file, kRecordSection, section);
  return false;
}

PlatformExeVersion parseProgramFile(const QByteArray& file) {
  QByteArray section;
  if (ownRecordSection(file, &section)) return parseExeVersionRecord(section);
  return parseExeVersionRecord(file);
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
    PlatformExeVersion result = parseProgramFile(view);
    file.unmap(mapped);
    return result;
  }
  return parseProgramFile(file.readAll());
}
