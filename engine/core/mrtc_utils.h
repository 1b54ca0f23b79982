#pragma once
// Small helpers the engine classes share: the mouse-cursor shapes the host sends and the
// viewer shows, the id of a file in transfer, directory walks, version and time texts.

#include "platform/os/cursor_source.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QMap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

// One mouse-cursor shape.
struct TScreenInfoIcon {
  QString Name;  // "OCR_NORMAL" ... or "CUSTOM"
  TCursorHandle Cur = 0;
  TCursorIconInfo IconInfo;
  QPoint Position;
  QByteArray Img;  // Windows bitmap file of the shape; empty = none
  bool Custom = false;
  bool IconChanged = false;
  bool HIconCreated = false;
  bool Changed = false;
  bool hidden = false;
};

// The 13 standard shapes in table order, with their OCR numbers.
struct TStandardCursorId {
  const char* name;
  int ocr;
};
extern const TStandardCursorId kStandardCursorIds[13];

// Fills GV_StandardCursors (13 records) and GV_DefaultCursor.
void InitStandardCursors();
void FreeStandardCursors();
TScreenInfoIcon GetCursorInfoByName(const QString& name);
// The screen-cursor value of a cursor name (the 23-row table); unknown names give 0 (arrow).
int32_t CursorNameToCursor(const QString& name);
// Refreshes state from the source; false (state unchanged) when the cursor cannot be read.
bool UpdateCursorState(TScreenInfoIcon& state, ICursorSource& source);
// Builds a record from an icon: the image is drawn on purple (128, 0, 128), which stands for
// the transparent parts, and saved as a Windows bitmap file into Img.
void BuildCursorRecord(TScreenInfoIcon& record, const QString& name, TCursorHandle cursor, bool custom,
                       const TCursorIconInfo& iconInfo);
// Loads icon bytes (any image format Qt reads) as a custom cursor under a new handle.
bool AddCustomCursorIcon(const QString& name, int xHotspot, int yHotspot, const QByteArray& image,
                         std::unique_ptr<QMap<TCursorHandle, TScreenInfoIcon>>& icons);
void FreeCustomCursorIcons(std::unique_ptr<QMap<TCursorHandle, TScreenInfoIcon>>& icons);

// The id of a file in transfer: MD5 of FileName + DestPath (ending with "\" for a "PC"
// device, "/" otherwise) + the decimal sum of IdB and IdA, as 32 upper-case hex digits.
// Text is hashed as UTF-8, so names that differ only outside ASCII get different ids.
// Throws std::invalid_argument when IdA or IdB is not a whole number.
QString MakeFileID(const QString& FileName, const QString& IdA, const QString& IdB, const QString& DestPath,
                   const QString& Device);
// Deletes everything below a folder, then the folder. Links are removed, never followed.
// A path on the peers' drive ("C:\...") is mapped to the local folder first.
bool DeleteDirectoryTree(const QString& folder);
// Adds "full path" sep "size" sep "destination folder" for every file below folder; the
// destination folder of a file is destRoot + the folder's own name (+ sub-folders), with "\".
// A folder on the peers' drive gives paths on that drive; a local folder gives local paths.
// Linked folders are not entered, and names that cannot travel in a line are left out.
void ListFilesRecursive(const QString& folder, const QString& destRoot, QStringList& list, QChar separator);
// "major.minor.release.build" of this program.
QString GetFileVersionText();
QDateTime LocalToUTC(const QDateTime& local);
// "yyyymmddhhnnss".
QString DateTimeToCompactText(const QDateTime& value);
