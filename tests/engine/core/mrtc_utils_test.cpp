/*
 * Checks helpers for walking and deleting folders, describing mouse cursors, translating keyboard
 * layout codes and formatting times. The folder tests build real trees in temporary directories.
 * The cursor tests share a global table that InitStandardCursors has to fill before records are
 * looked up, and a fake source feeds snapshots to the update routine. The layout and time tests
 * compare table entries and conversions with known values.
 */
#include "engine/core/file_list_lines.h"
#include "engine/core/keyboard_layouts.h"
#include "engine/core/mrtc_global_vars.h"
#include "engine/core/mrtc_utils.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimeZone>

// gtest finds this through the argument's namespace. QString lives in the global one, so the
// function has to stay outside the anonymous namespace below, or failures would not print the
// text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Creates missing parent folders first. It has to return void because ASSERT_TRUE leaves the
// function with a plain return; the calling test then carries on.
void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

TEST(DirectoryWalkTest, ListFilesRecursiveNestsDestinationFolders) {
  QTemporaryDir dir;
  const QString root = dir.path() + "/Photos";
  writeFile(root + "/a.jpg", "12345");
  writeFile(root + "/2024/b.jpg", "123");
  writeFile(root + "/2024/May/c.jpg", "1");
  writeFile(root + "/bad|name.jpg", "1");  // cannot travel in a "|" line

  QStringList lines;
  // Each line holds source path, size in bytes and destination folder. The walked folder's own
  // name is added to the destination, so a.jpg with its 5 bytes goes to D:\Backup\Photos.
  ListFilesRecursive(DriveMapLocalToWire(root), "D:\\Backup", lines, QLatin1Char('|'));
  // Directory order is not fixed, so the lines are sorted; "May" comes before "b.jpg" because
  // capitals sort first.
  lines.sort();
  const QString w = DriveMapLocalToWire(root);
  EXPECT_EQ(lines, (QStringList{w + "\\2024\\May\\c.jpg|1|D:\\Backup\\Photos\\2024\\May",
                                w + "\\2024\\b.jpg|3|D:\\Backup\\Photos\\2024", w + "\\a.jpg|5|D:\\Backup\\Photos"}));

  // A local folder gives local paths.
  QStringList local;
  // Both arguments end in a separator here: the folder name 2024 still has to be found and the
  // destination must not get a double backslash.
  ListFilesRecursive(root + "/2024/", "D:\\B\\", local, QLatin1Char('|'));
  local.sort();
  EXPECT_EQ(local, (QStringList{root + "/2024/May/c.jpg|1|D:\\B\\2024\\May", root + "/2024/b.jpg|3|D:\\B\\2024"}));
}

TEST(DirectoryWalkTest, LinkedFoldersAreNeitherWalkedNorEmptied) {
  QTemporaryDir dir;
  const QString outside = dir.path() + "/outside";
  writeFile(outside + "/precious.txt", "keep");
  const QString tree = dir.path() + "/tree";
  writeFile(tree + "/own.txt", "x");
  writeFile(tree + "/sub/own2.txt", "y");
  ASSERT_TRUE(QFile::link(outside, tree + "/link"));
  ASSERT_TRUE(QFile::link(tree, tree + "/sub/loop"));  // a circle

  QStringList lines;
  ListFilesRecursive(tree, "C:\\d", lines, QLatin1Char('|'));
  // Only own.txt and sub/own2.txt count. Following the outside link would add precious.txt, and
  // following the circle would list files again and again.
  EXPECT_EQ(lines.size(), 2) << lines.join("\n").toStdString();

  // Deleting removes the links themselves and leaves their targets, so the file outside the tree
  // survives.
  EXPECT_TRUE(DeleteDirectoryTree(tree));
  EXPECT_FALSE(QFileInfo::exists(tree));
  EXPECT_TRUE(QFileInfo::exists(outside + "/precious.txt"));
  EXPECT_FALSE(DeleteDirectoryTree(dir.path() + "/missing"));
}

TEST(CursorTableTest, NamesToScreenCursors) {
  // Unknown and empty names fall back to 0, the same value as OCR_NORMAL.
  const struct {
    const char* name;
    int32_t value;
  } cases[] = {{"OCR_NORMAL", 0}, {"OCR_IBEAM", -4}, {"OCR_SIZE", -22}, {"OCR_SIZEALL", -22}, {"OCR_HAND", -21},
               {"OCR_NONE", -1},  {"OCR_SQLWAIT", -17}, {"NOT_A_CURSOR", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(CursorNameToCursor(c.name), c.value) << c.name;
}

TEST(CursorTableTest, StandardCursorsAndLookup) {
  // Several tests call this in one process, so it has to replace the table; appending would turn
  // 13 records into 26.
  InitStandardCursors();
  ASSERT_EQ(GV_StandardCursors.size(), 13u);
  EXPECT_EQ(GV_StandardCursors.front().Name, "OCR_NORMAL");
  EXPECT_EQ(GV_StandardCursors.back().Name, "OCR_APPSTARTING");
  EXPECT_EQ(GV_DefaultCursor.Name, "OCR_NORMAL");
  EXPECT_TRUE(GV_DefaultCursor.Changed);
  EXPECT_EQ(GetCursorInfoByName("OCR_HAND").Name, "OCR_HAND");
  EXPECT_EQ(GetCursorInfoByName("whatever").Name, "OCR_NORMAL");
}

// Every standard record carries a picture (a BMP the viewer can show) and a hot spot inside
// it; the pictures differ from each other, and arrows point from their tip.
TEST(CursorTableTest, StandardCursorsHavePicturesAndHotSpots) {
  InitStandardCursors();
  QSet<QByteArray> pictures;
  for (const TScreenInfoIcon& rec : GV_StandardCursors) {
    SCOPED_TRACE(rec.Name.toStdString());
    ASSERT_FALSE(rec.Img.isEmpty());
    const QImage shown = QImage::fromData(rec.Img, "BMP");
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(32, 32));
    const QRect bounds(QPoint(0, 0), shown.size());
    // The picture is 32 by 32, so a hot spot coordinate may run from 0 to 31.
    EXPECT_TRUE(bounds.contains(rec.IconInfo.xHotspot, rec.IconInfo.yHotspot));
    int drawn = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        if (shown.pixel(x, y) != qRgb(128, 0, 128)) ++drawn;
    EXPECT_GT(drawn, 20) << "a shape, not just the transparent key colour";
    pictures.insert(rec.Img);
  }
  // The set drops equal byte arrays, so 13 entries mean that no two records share a picture.
  EXPECT_EQ(pictures.size(), 13);
  EXPECT_EQ(GetCursorInfoByName("OCR_NORMAL").IconInfo.xHotspot, 1);
  EXPECT_EQ(GetCursorInfoByName("OCR_UP").IconInfo.yHotspot, 1);
  EXPECT_EQ(GetCursorInfoByName("OCR_CROSS").IconInfo.xHotspot, 15);
  EXPECT_FALSE(GV_DefaultCursor.Img.isEmpty());
}

// Copies the snapshot even when it reports failure, so the return value alone tells the caller
// whether the data counts.
struct FakeCursorSource : ICursorSource {
  bool ok = true;
  TCursorSnapshot snap;
  bool readCursor(TCursorSnapshot& out) override {
    out = snap;
    return ok;
  }
};

TEST(CursorTableTest, UpdateCursorStateFollowsTheSource) {
  InitStandardCursors();
  FakeCursorSource source;
  TScreenInfoIcon state = GV_DefaultCursor;
  // The default record starts out with Changed set; it is cleared so that a later true can only
  // come from the update.
  state.Changed = false;

  source.ok = false;
  EXPECT_FALSE(UpdateCursorState(state, source));

  source.ok = true;
  source.snap.handle = 32649;  // the hand
  source.snap.position = QPoint(10, 20);
  ASSERT_TRUE(UpdateCursorState(state, source));
  EXPECT_EQ(state.Name, "OCR_HAND");
  EXPECT_TRUE(state.Changed);
  EXPECT_TRUE(state.IconChanged);
  EXPECT_EQ(state.Position, QPoint(10, 20));

  // The same snapshot again: both flags describe just the latest update and have to drop back to
  // false.
  ASSERT_TRUE(UpdateCursorState(state, source));  // nothing moved
  EXPECT_FALSE(state.Changed);
  EXPECT_FALSE(state.IconChanged);

  // The handle still names the hand, but a cursor that is not showing takes the normal record with
  // the hidden mark.
  source.snap.showing = false;
  ASSERT_TRUE(UpdateCursorState(state, source));
  EXPECT_EQ(state.Name, "OCR_NORMAL");
  EXPECT_TRUE(state.hidden);
  EXPECT_TRUE(state.Changed);

  QImage arrow(8, 8, QImage::Format_ARGB32);
  arrow.fill(Qt::transparent);
  arrow.setPixel(1, 1, qRgba(255, 0, 0, 255));
  // Resetting the whole snapshot also restores the showing flag. Handle 777 matches no standard
  // cursor, so the record is built from the colour image instead.
  source.snap = {};
  source.snap.handle = 777;
  source.snap.iconInfo.hbmColor = arrow;
  ASSERT_TRUE(UpdateCursorState(state, source));
  EXPECT_EQ(state.Name, "CUSTOM");
  EXPECT_TRUE(state.Custom);
  EXPECT_FALSE(state.hidden);
  QImage back;
  ASSERT_TRUE(back.loadFromData(state.Img, "BMP"));
  EXPECT_EQ(back.size(), QSize(8, 8));
  EXPECT_EQ(QColor(back.pixel(0, 0)), QColor(128, 0, 128));  // transparent parts are purple
  EXPECT_EQ(QColor(back.pixel(1, 1)), QColor(255, 0, 0));
}

TEST(CursorTableTest, MonochromeCursorUsesAndOverXorMasks) {
  // The mask is twice as high as the cursor: these 2 by 4 pixels describe a 2 by 2 cursor, and
  // pixel (x, y) pairs its AND bit with the XOR bit at (x, y + 2).
  QImage mask(2, 4, QImage::Format_RGB32);  // upper half AND, lower half XOR
  mask.setPixel(0, 0, qRgb(0, 0, 0));       // AND 0, XOR 1 -> white
  mask.setPixel(0, 2, qRgb(255, 255, 255));
  mask.setPixel(1, 0, qRgb(255, 255, 255));  // AND 1, XOR 0 -> transparent
  mask.setPixel(1, 2, qRgb(0, 0, 0));
  mask.setPixel(0, 1, qRgb(0, 0, 0));  // AND 0, XOR 0 -> black
  mask.setPixel(0, 3, qRgb(0, 0, 0));
  mask.setPixel(1, 1, qRgb(255, 255, 255));
  mask.setPixel(1, 3, qRgb(0, 0, 0));
  TScreenInfoIcon rec;
  TCursorIconInfo info;
  info.hbmMask = mask;
  BuildCursorRecord(rec, "CUSTOM", 5, true, info);
  QImage out;
  ASSERT_TRUE(out.loadFromData(rec.Img, "BMP"));
  // Pixel (0, 0) has AND 0 and XOR 1 and comes out white; (1, 0) has AND 1 and XOR 0 and shows the
  // purple key colour; (0, 1) has both 0 and is black.
  EXPECT_EQ(QColor(out.pixel(0, 0)), QColor(255, 255, 255));
  EXPECT_EQ(QColor(out.pixel(1, 0)), QColor(128, 0, 128));
  EXPECT_EQ(QColor(out.pixel(0, 1)), QColor(0, 0, 0));

  TScreenInfoIcon broken;
  // With neither a colour image nor a mask there is nothing to build, so the record keeps its
  // empty name.
  BuildCursorRecord(broken, "CUSTOM", 6, true, TCursorIconInfo{});
  EXPECT_TRUE(broken.Name.isEmpty());
}

TEST(CursorTableTest, CustomIconsFromBytes) {
  // Starts as null: the first icon that decodes creates the map, and freeing sets the pointer back
  // to null.
  std::unique_ptr<QMap<TCursorHandle, TScreenInfoIcon>> icons;
  EXPECT_FALSE(AddCustomCursorIcon("x", 0, 0, "not an image", icons));
  QImage img(4, 4, QImage::Format_ARGB32);
  img.fill(Qt::blue);
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  ASSERT_TRUE(AddCustomCursorIcon("CUSTOM", 1, 1, png, icons));
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(icons->size(), 1);
  EXPECT_TRUE(icons->first().Custom);
  FreeCustomCursorIcons(icons);
  EXPECT_EQ(icons, nullptr);
}

TEST(KeyboardLayoutsTest, WindowsNamesCodesAndXLayouts) {
  const struct {
    const char* klid;
    const char* dos;
    const char* xkb;
  } cases[] = {{"00000409", "US", "us"}, {"00000407", "GR", "de"}, {"0000040C", "FR", "fr"},
               {"00000410", "IT", "it"}, {"00000809", "UK", "gb"}, {"0000040a", "SP", "es"}};
  for (const auto& c : cases) {
    // The table's keys are upper case, so a direct lookup has to convert "0000040a" first, while
    // KLIDToXkbLayout takes it as it is.
    EXPECT_EQ(GV_KeyboardLayouts.value(QString(c.klid).toUpper()), QString(c.dos)) << c.klid;
    EXPECT_EQ(KLIDToXkbLayout(c.klid), QString(c.xkb)) << c.klid;
    EXPECT_EQ(DosCodeToXkbLayout(c.dos), QString(c.xkb)) << c.dos;
  }
  EXPECT_EQ(XkbLayoutToKLID("de"), "00000407");
  // A known variant has a code of its own, 00010409 for dvorak; an unknown one falls back to the
  // plain layout's 00000409. An unknown code gives an empty layout name.
  EXPECT_EQ(XkbLayoutToKLID("us", "dvorak"), "00010409");
  EXPECT_EQ(XkbLayoutToKLID("us", "unknown-variant"), "00000409");
  EXPECT_EQ(KLIDToXkbLayout("DEADBEEF"), "");
  // Holds the whole table to its format: eight-character keys, and values without lower-case
  // letters, which the direct lookups above depend on.
  for (auto it = GV_KeyboardLayouts.cbegin(); it != GV_KeyboardLayouts.cend(); ++it) {
    EXPECT_EQ(it.key().size(), 8);
    EXPECT_EQ(it.value(), it.value().toUpper());
  }
}

TEST(TimeTextTest, CompactTextAndUtc) {
  EXPECT_EQ(DateTimeToCompactText(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59))), "20240131235959");
  const QDateTime local(QDate(2024, 7, 1), QTime(12, 0, 0), QTimeZone::systemTimeZone());
  // Compared with Qt's own conversion instead of a fixed text, so the result holds in whatever
  // time zone the machine uses.
  const QDateTime utc = LocalToUTC(local);
  EXPECT_EQ(utc.toString("yyyyMMddhhmmss"), local.toUTC().toString("yyyyMMddhhmmss"));
  // Three dots mean a version of four parts.
  EXPECT_EQ(GetFileVersionText().count('.'), 3);
}

}  // namespace
