/*
 * Checks the functions that describe local folders and drives as text lines, and the path, size,
 * date and MD5 helpers beside them. On the wire a path looks like a Windows path with the local
 * root shown as drive C:, and a path that cannot be mapped becomes an empty string. The listing
 * tests create real files in a temporary folder, map its path to the wire form and compare the
 * lines that come back. Most other helpers are checked with tables of input and expected text.
 */
#include "engine/core/file_list_lines.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// An input and its expected result; used for both mapping directions and again for the date texts.
struct MapCase {
  const char* from;
  const char* to;
};

class WireToLocal : public ::testing::TestWithParam<MapCase> {};
TEST_P(WireToLocal, MapsThePeersDriveOntoTheRoot) {
  EXPECT_EQ(DriveMapWireToLocal(QString::fromUtf8(GetParam().from)), QString::fromUtf8(GetParam().to))
      << GetParam().from;
}
// The drive letter may be in either case and both kinds of slash are accepted. Another drive, a
// relative path or a path that is already local has no counterpart and gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Paths, WireToLocal,
    ::testing::Values(MapCase{"C:\\", "/"}, MapCase{"C:", "/"}, MapCase{"C:\\home\\ann\\a.txt", "/home/ann/a.txt"},
                      MapCase{"c:\\tmp\\", "/tmp/"}, MapCase{"C:/tmp/x", "/tmp/x"},
                      MapCase{"C:\\Users\\Zoë\\", "/Users/Zoë/"}, MapCase{"D:\\x", ""}, MapCase{"", ""},
                      MapCase{"relative\\x", ""}, MapCase{"/already/local", ""}));

class LocalToWire : public ::testing::TestWithParam<MapCase> {};
TEST_P(LocalToWire, ShowsTheRootAsDriveC) {
  EXPECT_EQ(DriveMapLocalToWire(QString::fromUtf8(GetParam().from)), QString::fromUtf8(GetParam().to))
      << GetParam().from;
}
// A backslash inside a local name would read as a separator on the other side, so /a\b is refused
// and not mapped to a different path.
INSTANTIATE_TEST_SUITE_P(Paths, LocalToWire,
                         ::testing::Values(MapCase{"/", "C:\\"}, MapCase{"/home/ann/a.txt", "C:\\home\\ann\\a.txt"},
                                           MapCase{"/tmp/", "C:\\tmp\\"}, MapCase{"rel/x", ""},
                                           MapCase{"/a\\b", ""}, MapCase{"", ""}));

// Only this direction is exact. A wire path such as C:/tmp/x would come back with backslashes.
TEST(DriveMapTest, RoundTripsLocalPaths) {
  for (const QString& p : {QString("/"), QString("/home/ann/"), QString("/tmp/a b/c.d")})
    EXPECT_EQ(DriveMapWireToLocal(DriveMapLocalToWire(p)), p);
}

class ListDirectoryLinesTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // The slash is added because QTemporaryDir gives its path without one.
  QString wire() const { return DriveMapLocalToWire(dir.path() + "/"); }
  void make(const QString& name, const QByteArray& data, const QDateTime& when) {
    QFile f(dir.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    // The data has to reach the file before the time is set; a buffered write on closing would
    // change the modification time again.
    f.flush();
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
  }
};

TEST_F(ListDirectoryLinesTest, EntryLinesCarryNameTimeAttributesAndSize) {
  const QDateTime when(QDate(2024, 1, 31), QTime(23, 59, 59));
  make("report.txt", QByteArray(1536, 'r'), when);
  make(".profile", "x", when);
  make("locked.txt", "y", when);
  // Without the owner's write permission the file is listed as read-only.
  QFile::setPermissions(dir.path() + "/locked.txt", QFileDevice::ReadOwner | QFileDevice::ReadGroup);
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  // Names that would break a line or a Windows path are left out.
  make("a|b.txt", "z", when);
  make("back\\slash.txt", "z", when);
  make("co:lon.txt", "z", when);
  make("line\nbreak.txt", "z", when);

  QStringList lines;
  ListDirectoryLines(wire(), "", lines);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), wire());
  lines.removeFirst();
  // The order of a directory listing is not fixed, so the lines are sorted, after the folder line
  // has been taken off the front.
  lines.sort();
  ASSERT_EQ(lines.size(), 4) << lines.join("\n").toStdString();
  // The leading dot marks the file as hidden: 32 + 2 = 34. The locked file below gets 32 + 1 = 33.
  EXPECT_EQ(lines.at(0), "F|.profile|20240131235959|34|1");
  EXPECT_EQ(lines.at(1), "F|locked.txt|20240131235959|33|1");
  EXPECT_EQ(lines.at(2), "F|report.txt|20240131235959|32|1536");
  // The folder's time is the moment of the test run, so only the parts around it are compared.
  EXPECT_TRUE(lines.at(3).startsWith("F|sub|")) << lines.at(3).toStdString();
  EXPECT_TRUE(lines.at(3).endsWith("|16|0")) << lines.at(3).toStdString();
}

// An empty folder, a drive that is not mapped and a missing folder give the same result: the
// requested name alone, with no error line.
TEST_F(ListDirectoryLinesTest, EmptyOrUnreadableFolderGivesOnlyTheFirstLine) {
  for (const QString& folder : {wire(), QString("D:\\nowhere\\"), wire() + "missing\\"}) {
    QStringList lines;
    ListDirectoryLines(folder, "", lines);
    EXPECT_EQ(lines, QStringList{folder});
  }
}

TEST_F(ListDirectoryLinesTest, MaskSelectsEntries) {
  const QDateTime when(QDate(2023, 5, 6), QTime(7, 8, 9));
  make("a.txt", "1", when);
  make("b.log", "22", when);
  make("noext", "333", when);
  // The mask *.* also matches noext, which has no dot, as on Windows. An empty mask selects
  // everything.
  for (const auto& [mask, count] : {std::pair<QString, int>{"*.txt", 1}, {"*.*", 3}, {"", 3}, {"*", 3}}) {
    QStringList lines;
    ListDirectoryLines(wire(), mask, lines);
    EXPECT_EQ(lines.size() - 1, count) << mask.toStdString();
  }
}

TEST(ListDirectoryLines, DriveListingStartsEmptyAndShowsDriveC) {
  QStringList lines;
  ListDirectoryLines("", "", lines);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines.at(0), "");
  // The fields are the mark D, drive, capacity, free space, media type and caption. The sizes
  // depend on the machine, so they are only checked to be numbers in range.
  const QStringList f = lines.at(1).split('|');
  ASSERT_EQ(f.size(), 6);
  EXPECT_EQ(f.at(0), "D");
  EXPECT_EQ(f.at(1), "C:");
  bool ok1 = false, ok2 = false;
  EXPECT_GT(f.at(2).toLongLong(&ok1), 0);
  EXPECT_GE(f.at(3).toLongLong(&ok2), 0);
  EXPECT_TRUE(ok1 && ok2);
  EXPECT_EQ(f.at(4), "3");
  EXPECT_TRUE(f.at(5).endsWith("(C:)"));
}

TEST(GetDiskInfoTest, OtherDrivesDoNotExist) {
  const TDiskInfo c = GetDiskInfo("C:");
  EXPECT_EQ(c.MediaType, dtFixed);
  EXPECT_GT(c.Capacity, 0);
  // The serial number has the form of two groups of four characters with a hyphen between them.
  EXPECT_EQ(c.SerialNumber.size(), 9);
  EXPECT_EQ(c.SerialNumber.at(4), QLatin1Char('-'));
  const TDiskInfo d = GetDiskInfo("D:");
  EXPECT_EQ(d.MediaType, dtNotExists);
  EXPECT_EQ(d.Capacity, 0);
  EXPECT_EQ(d.FreeSpace, 0);
}

// Kilobytes round up, so 1025 bytes give 2 KB. Exactly 1073741824 bytes still count as kilobytes,
// and one byte more switches to gigabytes, which round to the nearest: that size gives 1 GB, while
// just over 5.5 gives 6 GB.
TEST(FormatSizeTextTest, KilobytesRoundedUpThenGigabytes) {
  QLocale locale = QLocale::system();
  // The separator comes from the system locale, so the expected texts hold on machines with other
  // number formats.
  const QString sep = locale.groupSeparator();
  const struct {
    int64_t bytes;
    QString text;
  } cases[] = {
      {0, "0 KB"},
      {1, "1 KB"},
      {1024, "1 KB"},
      {1025, "2 KB"},
      {1048576, "1" + sep + "024 KB"},
      {1073741824, "1" + sep + "048" + sep + "576 KB"},
      {1073741825, "1 GB"},
      {int64_t(5) << 30, "5 GB"},
      {(int64_t(5) << 30) + (int64_t(1) << 29) + 1, "6 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSizeText(c.bytes), c.text) << c.bytes;
}

// The text is cut at fixed positions without checking it, so pieces missing from a short input are
// left blank while the separators remain.
TEST(FormatCompactDateTest, PicksThePiecesByPosition) {
  const MapCase cases[] = {{"20240131235959", "31/01/2024 23:59"}, {"202401312359", "31/01/2024 23:59"},
                           {"2024", "//2024 :"}, {"", "// :"}};
  for (const auto& c : cases) EXPECT_EQ(FormatCompactDate(c.from), QString(c.to)) << c.from;
}

TEST(MacPathHelpersTest, SlashPaths) {
  EXPECT_EQ(MAC_ExtractFileName("/Users/a/b.txt"), "b.txt");
  EXPECT_EQ(MAC_ExtractFileName("b.txt"), "b.txt");
  EXPECT_EQ(MAC_ExtractFilePath("/Users/a/b.txt"), "/Users/a/");
  EXPECT_EQ(MAC_ExtractFilePath("b.txt"), "");
  // Positions count from 1: in /a/ the last slash is at 3, and both 0 and 4 are outside the text
  // and give false.
  EXPECT_TRUE(MAC_IsPathDelimiter("/a/", 3));
  EXPECT_FALSE(MAC_IsPathDelimiter("/a/", 2));
  EXPECT_FALSE(MAC_IsPathDelimiter("/a/", 0));
  EXPECT_FALSE(MAC_IsPathDelimiter("/a/", 4));
  EXPECT_EQ(MAC_IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(MAC_IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(MAC_ExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(MAC_ExcludeTrailingPathDelimiter("/a"), "/a");
  EXPECT_EQ(MAC_ExtractFileDir("/Users/a/b.txt"), "/Users/a");
  // The separator is normally cut off, but a path made only of slashes keeps them, so the root
  // does not become an empty string.
  EXPECT_EQ(MAC_ExtractFileDir("/b.txt"), "/");
  EXPECT_EQ(MAC_ExtractFileDir("//b.txt"), "//");
  EXPECT_EQ(MAC_ExtractFileDir("b.txt"), "");
}

TEST(MD5HelpersTest, UpperCaseHexOfBytesTextsAndFiles) {
  EXPECT_EQ(MD5HexOfBytes(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(MD5HexOfBytes("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(StringMD5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  // Characters above 127 fold to "?".
  EXPECT_EQ(StringMD5Hex(QString::fromUtf8("é")), MD5HexOfBytes("?"));
  QTemporaryDir dir;
  QFile f(dir.path() + "/abc.txt");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("abc");
  // Closing writes out the buffer; the helper opens the file by name and would otherwise read it
  // empty.
  f.close();
  EXPECT_EQ(FileMD5Hex(f.fileName()), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_THROW(FileMD5Hex(dir.path() + "/missing"), std::runtime_error);
}

}  // namespace
