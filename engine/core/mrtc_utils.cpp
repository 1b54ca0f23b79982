/*
 * Builds mouse-cursor records, follows the current cursor against them, and supplies the file-id,
 * folder and time helpers. InitStandardCursors has to run first: UpdateCursorState and
 * GetCursorInfoByName copy their records out of the global table it fills. BuildCursorRecord draws
 * the picture for standard and unknown shapes alike. The two folder routines first turn the given
 * path into a local one and then work on the local file system.
 */
#include "engine/core/mrtc_utils.h"

#include "foundation/txt_file_log.h"

#include "engine/core/file_list_lines.h"
#include "engine/core/mrtc_global_vars.h"
#include "engine/core/standard_cursor_images.h"
#include "foundation/program_version.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

// The first entry becomes GV_DefaultCursor, so OCR_NORMAL must stay on top. InitStandardCursors
// repeats the count of 13.
const TStandardCursorId kStandardCursorIds[13] = {
    {"OCR_NORMAL", 32512},   {"OCR_IBEAM", 32513},   {"OCR_WAIT", 32514},   {"OCR_CROSS", 32515},
    {"OCR_UP", 32516},       {"OCR_SIZENWSE", 32642}, {"OCR_SIZENESW", 32643}, {"OCR_SIZEWE", 32644},
    {"OCR_SIZENS", 32645},   {"OCR_SIZEALL", 32646}, {"OCR_NO", 32648},     {"OCR_HAND", 32649},
    {"OCR_APPSTARTING", 32650},
};

namespace {

struct CursorValue {
  const char* name;
  int32_t value;
};

// Cursor names and the screen-cursor values the viewer shows for them.
constexpr CursorValue kCursorValues[] = {
    {"OCR_NORMAL", 0},       {"OCR_IBEAM", -4},      {"OCR_WAIT", -11},     {"OCR_CROSS", -3},
    {"OCR_UP", -10},         {"OCR_SIZENWSE", -8},   {"OCR_SIZENESW", -6},  {"OCR_SIZEWE", -9},
    {"OCR_SIZENS", -7},      {"OCR_SIZEALL", -22},   {"OCR_NO", -18},       {"OCR_HAND", -21},
    {"OCR_APPSTARTING", -19}, {"OCR_HELP", -20},     {"OCR_ARROW", -2},     {"OCR_SIZE", -22},
    {"OCR_DRAG", -12},       {"OCR_NODROP", -13},    {"OCR_HSPLIT", -14},   {"OCR_VSPLIT", -15},
    {"OCR_MULTIDRAG", -16},  {"OCR_SQLWAIT", -17},   {"OCR_NONE", -1},
};

const QColor kTransparentKey(128, 0, 128);

bool isDrivePath(const QString& p) {
  return p.size() >= 2 && p.at(1) == QLatin1Char(':') && p.at(0).isLetter();
}

// Walks one tree under three paths: the local one to read, the shown one and the destination.
// shownFolder must end with its separator and destFolder must not: from "C:\Data\" and
// "D:\In\Data", the sub-folder "sub" is walked with "C:\Data\sub\" and "D:\In\Data\sub". A folder
// without files adds no line.
void listFilesWalk(const QString& localFolder, const QString& shownFolder, QChar shownSep,
                   const QString& destFolder, QStringList& list, QChar separator) {
  QDir dir(localFolder);
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo& fi : entries) {
    const QString name = fi.fileName();
    // A separator inside a name would add a field to the line. A folder skipped here is left out
    // with everything below it.
    if (!IsNameListable(name) || name.contains(separator)) continue;
    if (fi.isDir()) {
      if (fi.isSymLink()) continue;  // a linked folder may lead outside the tree or in a circle
      listFilesWalk(fi.filePath(), shownFolder + name + shownSep, shownSep, destFolder + QLatin1Char('\\') + name,
                    list, separator);
    } else {
      list.append(shownFolder + name + separator + QString::number(fi.size()) + separator + destFolder);
    }
  }
}

}  // namespace

void InitStandardCursors() {
  GV_StandardCursors.clear();
  GV_StandardCursors.resize(13);
  for (int i = 0; i < 13; ++i) {
    TScreenInfoIcon& rec = GV_StandardCursors[size_t(i)];
    const QString name = QString::fromLatin1(kStandardCursorIds[i].name);
    // The picture the viewer shows for a resting standard cursor.
    BuildCursorRecord(rec, name, TCursorHandle(kStandardCursorIds[i].ocr), false, StandardCursorImage(name));
    // BuildCursorRecord clears the name when it fails, and lookups by name depend on it.
    rec.Name = name;  // kept even when the picture could not be made
  }
  GV_DefaultCursor = GV_StandardCursors[0];
  GV_DefaultCursor.Position = QPoint(0, 0);
  GV_DefaultCursor.Changed = true;
  GV_DefaultCursor.IconChanged = false;
  GV_DefaultCursor.HIconCreated = false;
  GV_DefaultCursor.Custom = false;
}

// GV_DefaultCursor is a separate copy and survives this; GetCursorInfoByName then returns it for
// any name.
void FreeStandardCursors() { GV_StandardCursors.clear(); }

TScreenInfoIcon GetCursorInfoByName(const QString& name) {
  for (const TScreenInfoIcon& rec : GV_StandardCursors)
    if (rec.Name == name) return rec;
  return GV_DefaultCursor;
}

// The match is case-sensitive. The result cannot be turned back into a name: OCR_SIZE and
// OCR_SIZEALL both give -22, and 0 means OCR_NORMAL as well as unknown.
int32_t CursorNameToCursor(const QString& name) {
  for (const CursorValue& row : kCursorValues)
    if (name == QLatin1String(row.name)) return row.value;
  return 0;
}

// The caller passes the same record on every call, since it holds the last state seen. The flags
// describe this call only and are cleared even when the read fails.
bool UpdateCursorState(TScreenInfoIcon& state, ICursorSource& source) {
  state.Changed = false;
  state.IconChanged = false;
  state.Custom = false;
  // Copying a table record over state below replaces its position too, so the old one is kept
  // here.
  const QPoint remembered = state.Position;
  TCursorSnapshot snap;
  if (!source.readCursor(snap)) return false;
  // The shape is rebuilt when the handle differs, when the cursor has just been hidden, or when it
  // has just reappeared. Otherwise only the position is compared.
  if (snap.handle != state.Cur || (!snap.showing && !state.hidden) || (snap.showing && state.hidden)) {
    if (snap.showing) {
      bool found = false;
      for (const TScreenInfoIcon& rec : GV_StandardCursors) {
        if (rec.Cur == snap.handle || (!snap.standardName.isEmpty() && rec.Name == snap.standardName)) {
          state = rec;
          // The source's handle may differ from the table's when the match was by name. Storing it
          // makes the next comparison equal; with the table's handle each call would report a new
          // shape.
          state.Cur = snap.handle;
          state.Custom = false;
          found = true;
          break;
        }
      }
      if (!found) {
        TScreenInfoIcon rec;
        BuildCursorRecord(rec, QStringLiteral("CUSTOM"), snap.handle, true, snap.iconInfo);
        state = rec;
        state.Custom = true;
      }
      state.hidden = false;
    } else {
      // A hidden cursor carries the default picture, but keeps the handle just read for the next
      // comparison.
      state = GV_DefaultCursor;
      state.Cur = snap.handle;
      state.Custom = false;
      state.hidden = true;
    }
    state.Changed = true;
    state.IconChanged = true;
    state.HIconCreated = false;
  }
  // The old position goes back first, so that only real movement counts. Movement alone sets
  // Changed and leaves IconChanged false, which tells it apart from a new shape.
  state.Position = remembered;
  if (snap.position != remembered) {
    state.Position = snap.position;
    state.Changed = true;
  }
  return true;
}

// On failure Name and Img end up empty while Cur, Custom and IconInfo stay set. Position, hidden
// and the change flags are not touched.
void BuildCursorRecord(TScreenInfoIcon& record, const QString& name, TCursorHandle cursor, bool custom,
                       const TCursorIconInfo& iconInfo) {
  record.Name = name;
  record.Cur = cursor;
  record.Custom = custom;
  record.IconInfo = iconInfo;
  record.Img.clear();
  try {
    const QImage& color = iconInfo.hbmColor;
    const QImage& mask = iconInfo.hbmMask;
    int w = 0, h = 0;
    if (!color.isNull() && color.width() > 0) {
      w = color.width();
      h = color.height();
    } else if (!mask.isNull()) {
      // A mask without a colour image holds two squares, one above the other, so the width also
      // serves as height: a 32 x 64 mask gives a 32 x 32 cursor.
      w = mask.width();
      h = mask.width();
    }
    if (w <= 0 || h <= 0) throw std::runtime_error("empty cursor");
    QImage out(w, h, QImage::Format_RGB32);
    out.fill(kTransparentKey);
    if (!color.isNull()) {
      // A colour shape with alpha: opaque pixels over the key colour.
      QPainter p(&out);
      // The painter ends with this block, so drawing is finished before the image is saved.
      p.drawImage(0, 0, color.convertToFormat(QImage::Format_ARGB32));
    } else if (!mask.isNull() && mask.height() > 1) {
      // Monochrome: AND mask on top, XOR mask below. AND 0 / XOR x paints x; AND 1 / XOR 0 is
      // transparent; AND 1 / XOR 1 inverts, shown as black on the key.
      const QImage m = mask.convertToFormat(QImage::Format_RGB32);
      const int half = m.height() / 2;
      for (int y = 0; y < h && y < half; ++y) {
        for (int x = 0; x < w && x < m.width(); ++x) {
          // Gray above 127 is read as bit 1, so white is 1 and black is 0.
          const bool andBit = qGray(m.pixel(x, y)) > 127;
          const bool xorBit = qGray(m.pixel(x, y + half)) > 127;
          if (!andBit) out.setPixel(x, y, xorBit ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
          else if (xorBit) out.setPixel(x, y, qRgb(0, 0, 0));
        }
      }
    }
    // The buffer writes straight into Img, which is why the handler below clears it.
    QBuffer buffer(&record.Img);
    buffer.open(QIODevice::WriteOnly);
    if (!out.save(&buffer, "BMP")) throw std::runtime_error("bitmap not written");
  } catch (...) {
    GF_LogCurrentException("[BuildCursorRecord]");
    record.Name.clear();
    record.Img.clear();
  }
}

bool AddCustomCursorIcon(const QString& name, int /*xHotspot*/, int /*yHotspot*/, const QByteArray& image,
                         std::unique_ptr<QMap<TCursorHandle, TScreenInfoIcon>>& icons) {
  QImage img;
  if (image.isEmpty() || !img.loadFromData(image)) return false;
  // Handles start at 1048576, above the OCR numbers of the standard table, and the shared counter
  // keeps them distinct across all maps.
  static std::atomic<TCursorHandle> nextHandle{0x100000};
  // The map is created only after the image has decoded, so a failed call leaves icons as it was.
  if (!icons) icons = std::make_unique<QMap<TCursorHandle, TScreenInfoIcon>>();
  TScreenInfoIcon rec;
  rec.Cur = nextHandle.fetch_add(1);
  rec.IconInfo.hbmColor = img;
  rec.Custom = true;
  rec.Changed = false;
  rec.Name = name;
  rec.Position = QPoint(0, 0);
  icons->insert(rec.Cur, rec);
  return true;
}

void FreeCustomCursorIcons(std::unique_ptr<QMap<TCursorHandle, TScreenInfoIcon>>& icons) { icons.reset(); }

// For "a.txt", ids "5" and "7", path "C:\In" and device "PC", the hashed text is "a.txtC:\In\12".
// Changing the order or the separator would change every id.
QString MakeFileID(const QString& FileName, const QString& IdA, const QString& IdB, const QString& DestPath,
                   const QString& Device) {
  const QChar sep = Device == QLatin1String("PC") ? QLatin1Char('\\') : QLatin1Char('/');
  QString dest = DestPath;
  if (!dest.endsWith(sep)) dest += sep;
  bool okA = false, okB = false;
  const qlonglong a = IdA.trimmed().toLongLong(&okA);
  const qlonglong b = IdB.trimmed().toLongLong(&okB);
  if (!okA || !okB)
    throw std::invalid_argument(("'" + IdA + "' or '" + IdB + "' is not a valid integer value").toStdString());
  const QString text = FileName + dest + QString::number(b + a);
  return MD5HexOfBytes(text.toUtf8());
}

bool DeleteDirectoryTree(const QString& folder) {
  const QString local = LocalPathOf(folder);
  if (local.isEmpty()) return false;
  QDir dir(local);
  if (!dir.exists()) return false;
  bool result = true;
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo& fi : entries) {
    const QByteArray path = QFile::encodeName(fi.filePath());
    // lstat describes a link itself, so a link to a folder goes to unlink instead of being
    // descended into.
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
      result = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) result = DeleteDirectoryTree(fi.filePath());
    else result = ::unlink(path.constData()) == 0;
  }
  // This call alone decides the result. rmdir refuses a folder that is not empty, so an entry that
  // could not be deleted yields false here.
  result = ::rmdir(QFile::encodeName(local).constData()) == 0;
  return result;
}

void ListFilesRecursive(const QString& folder, const QString& destRoot, QStringList& list, QChar separator) {
  const bool onDrive = isDrivePath(folder);
  const QString local = LocalPathOf(folder);
  if (local.isEmpty() || !QFileInfo(local).isDir()) return;
  const QChar shownSep = onDrive ? QLatin1Char('\\') : QLatin1Char('/');
  QString shown = folder;
  if (!shown.endsWith(shownSep)) shown += shownSep;
  QString root = destRoot;
  if (!root.endsWith(QLatin1Char('\\'))) root += QLatin1Char('\\');
  QString lastName = QDir(local).dirName();
  if (local == QLatin1String("/") || lastName.isEmpty()) lastName.clear();
  // With root "D:\In\" and a folder named "Data" this gives "D:\In\Data". The file system root has
  // no name, so only the closing backslash is cut off, giving "D:\In".
  const QString destFolder = lastName.isEmpty() ? root.left(root.size() - 1) : root + lastName;
  listFilesWalk(local, shown, shownSep, destFolder, list, separator);
}

QString GetFileVersionText() { return GF_ProgramVersionText(); }

QDateTime LocalToUTC(const QDateTime& local) {
  QDateTime asLocal = local;
  // Setting the zone keeps the clock reading, so the offset is the one in force on that date,
  // summer time included.
  asLocal.setTimeZone(QTimeZone::systemTimeZone());
  const int offset = asLocal.offsetFromUtc();
  // At two hours ahead of UTC the offset is 7200 seconds and 14:00 becomes 12:00. The result keeps
  // the input's time spec; only its digits are shifted.
  QDateTime out = local.addSecs(-offset);
  return out;
}

// The fixed width of 14 digits makes text order equal time order: 5 March 2024, 07:08:09 gives
// "20240305070809".
QString DateTimeToCompactText(const QDateTime& value) { return value.toString(QStringLiteral("yyyyMMddhhmmss")); }
