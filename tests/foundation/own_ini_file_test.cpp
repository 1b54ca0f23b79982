/*
 * Checks the INI routines at three levels: the escaping of values, the functions that take a file
 * path, and the TOwnIniFile class. The file tests write known bytes into a temporary folder, run
 * an operation and then compare either the value read back or the exact bytes left on disk. The
 * byte comparisons pin down what a value alone would not show: byte-order mark, CRLF line ends,
 * comments, blank lines and key order. IniTest gives every test a new folder, so files of the same
 * name cannot meet.
 */
#include "foundation/own_ini_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

// A failed ASSERT leaves only this helper, not the calling test. The bytes are flushed when file
// is closed at the end of the scope, so callers can read the file right after the call.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Puts the mark FF FE first and then the low byte of each unit before the high one: U+20AC becomes
// AC 20. Characters outside the basic plane need no special care, since QString already holds them
// as two units.
QByteArray utf16le(const QString& text) {
  QByteArray bytes("\xFF\xFE", 2);
  for (const QChar c : text) {
    bytes.append(char(c.unicode() & 0xFF));
    bytes.append(char(c.unicode() >> 8));
  }
  return bytes;
}

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

}  // namespace

TEST(IniEscape, EscapeAndUnescapeTable) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"[Section]", "&#91;Section&#93;"},
      {"a=b", "a&#61;b"},
      {"say \"hi\" = ok", "say \"hi\" &#61; ok"},           // inner quotes stay
      {"\"quoted \"inner\" end\"", "&#34;quoted &#34;inner&#34; end&#34;"},  // wrapped: all quotes
      {"\"", "&#34;"},
      {"&amp; stays", "&amp; stays"},
  };
  // Each row is checked in both directions. Quotes are escaped only when the text both starts and
  // ends with one, which a lone quote does too; "&amp;" passes unchanged because it does not begin
  // with "&#".
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeIniValue(QString::fromUtf8(c.text)), QString::fromUtf8(c.escaped)) << c.text;
    EXPECT_EQ(UnescapeIniValue(QString::fromUtf8(c.escaped)), QString::fromUtf8(c.text)) << c.text;
  }
}

// If "&#" were not escaped itself, the text "&#91;" would be stored unchanged and come back as
// "[". Decoding must also not go over its own output again, or the restored "&#91;" would be
// decoded once more.
TEST(IniEscape, RoundTripHoldsForTextsThatHoldTheSequencesThemselves) {
  const char* texts[] = {"&#91;", "&#93;&#61;&#34;", "&#38;", "&#38;#91;", "x&#61y", "&#", "&&##",
                         "[&#91;]", "\"&#34;\"", "&#9", "a&#91;=b", "&#38;#38;"};
  for (const char* text : texts) {
    const QString t = QString::fromUtf8(text);
    EXPECT_EQ(UnescapeIniValue(EscapeIniValue(t)), t) << text;
  }
}

TEST(IniEscape, ReadsValuesEscapedTheOldWay) {
  // Files written before "&#" itself was protected: the four sequences still decode, and
  // ampersand sequences of other kinds are left alone.
  struct Case {
    const char* stored;
    const char* read;
  } cases[] = {
      {"&#91;word&#93;", "[word]"},
      {"k&#61;v", "k=v"},
      {"&#34;q&#34;", "\"q\""},
      {"&lt;&#60;&#91", "&lt;&#60;&#91"},
  };
  // The last row stays whole: "&lt;" has no number, 60 is not among the four codes, and the final
  // "&#91" lacks its semicolon.
  for (const Case& c : cases)
    EXPECT_EQ(UnescapeIniValue(QString::fromUtf8(c.stored)), QString::fromUtf8(c.read)) << c.stored;
}

TEST_F(IniTest, EscapedValuesSurviveTheFile) {
  const QString file = path(QStringLiteral("mrch.ini"));
  // The wrapped value depends on escaping: the reader takes plain outer quotes off, as quoted="x
  // y" in IniFileClassOperations shows.
  const QString values[] = {QStringLiteral("[x]=y"), QStringLiteral("\"wrapped\""),
                            QStringLiteral("&#91;literal"), QStringLiteral("  padded  ")};
  int i = 0;
  for (const QString& value : values) {
    const QString key = QStringLiteral("k%1").arg(i++);
    // The last argument asks for the value to be escaped on writing and decoded on reading; both
    // calls must pass the same choice.
    ASSERT_TRUE(WriteIniValue(file, QStringLiteral("S"), key, value, true));
    const QString back = ReadIniValue(file, QStringLiteral("S"), key, QString(), true);
    // Surrounding blanks are not kept by INI files; everything else is.
    EXPECT_EQ(back, value.trimmed()) << value.toStdString();
  }
}

TEST_F(IniTest, ByPathRoutines) {
  const QString missing = path(QStringLiteral("missing.ini"));
  // A missing file counts as one without keys and gives the default, unlike the unreadable one at
  // the end of this test.
  EXPECT_EQ(ReadIniValue(missing, QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("def"), false),
            QStringLiteral("def"));
  EXPECT_FALSE(IniSectionExists(missing, QStringLiteral("S")));

  const QString file = path(QStringLiteral("ini_pid.ini"));
  ASSERT_TRUE(WriteIniValue(file, QStringLiteral("Process"), QStringLiteral("PID"), QStringLiteral("4242"), false));
  EXPECT_TRUE(IniSectionExists(file, QStringLiteral("process")));  // case does not matter
  EXPECT_EQ(ReadIniValue(file, QStringLiteral("PROCESS"), QStringLiteral("pid"), QString(), false),
            QStringLiteral("4242"));
  EXPECT_EQ(ReadIniValue(file, QStringLiteral("Process"), QStringLiteral("other"), QStringLiteral("d"), false),
            QStringLiteral("d"));
  // A folder in the way: writes fail.
  const QString blocked = path(QStringLiteral("blocked"));
  // mkpath makes x.ini itself a folder, so it exists but cannot be opened as a file, whatever
  // rights the test runs with.
  ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/x.ini")));
  EXPECT_FALSE(WriteIniValue(blocked + QStringLiteral("/x.ini"), QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"), false));
  // Parent folders are not created on the way.
  EXPECT_FALSE(CreateUnicodeIniFile(path(QStringLiteral("no/such/folder/x.ini"))));
  EXPECT_EQ(ReadIniValue(blocked + QStringLiteral("/x.ini"), QStringLiteral("S"), QStringLiteral("k"),
                         QStringLiteral("def"), false),
            QString());  // unreadable is an error: the empty text, not the default
}

TEST_F(IniTest, UnicodeFileKeepsCharactersAboveLatin1) {
  const QString file = path(QStringLiteral("lang.ini"));
  ASSERT_TRUE(CreateUnicodeIniFile(file));
  // A new file may be empty or hold just the mark; which of the two is left open here, and the
  // byte comparison below settles the form after the first write.
  EXPECT_TRUE(readAll(file).isEmpty() || readAll(file).startsWith("\xFF\xFE"));
  // These characters lie above U+00FF, so an 8-bit file could not hold them.
  const QString value = QString::fromUtf16(u"\u4e2d\u6587 \u20ac \u0141");
  ASSERT_TRUE(WriteIniValue(file, QStringLiteral("Lang"), QStringLiteral("Hello"), value, true));
  EXPECT_EQ(ReadIniValue(file, QStringLiteral("Lang"), QStringLiteral("Hello"), QString(), true), value);
  EXPECT_EQ(readAll(file), utf16le(QStringLiteral("[Lang]\r\nHello=") + value + QStringLiteral("\r\n")));
}

TEST_F(IniTest, CreateUnicodeIniFileRewritesAnExistingFileKeepingItsKeys) {
  const QString file = path(QStringLiteral("old.ini"));
  writeAll(file, "[A]\nk=v\n");
  ASSERT_TRUE(CreateUnicodeIniFile(file));
  // The file began as plain bytes without a mark, so this shows that it was converted and not just
  // left in place.
  EXPECT_TRUE(readAll(file).startsWith("\xFF\xFE"));
  EXPECT_EQ(ReadIniValue(file, QStringLiteral("A"), QStringLiteral("k"), QString(), false), QStringLiteral("v"));
}

TEST_F(IniTest, ReadsEveryEncoding) {
  const QString value = QString::fromUtf16(u"caf\u00e9");
  struct Case {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"utf8", QByteArray("[S]\r\nk=caf\xC3\xA9\r\n")},
      {"utf8 bom", QByteArray("\xEF\xBB\xBF[S]\nk=caf\xC3\xA9\n")},
      {"utf16le bom", utf16le(QStringLiteral("[S]\r\nk=") + value + QStringLiteral("\r\n"))},
      {"8-bit", QByteArray("[S]\r\nk=caf\xE9\r\n")},
  };
  // Without a mark the bytes decide: C3 A9 is a valid UTF-8 pair and reads as U+00E9, while E9
  // followed by a line end is not valid UTF-8 and is read as one 8-bit character.
  for (const Case& c : cases) {
    const QString file = path(QString::fromLatin1(c.name) + QStringLiteral(".ini"));
    writeAll(file, c.bytes);
    EXPECT_EQ(ReadIniValue(file, QStringLiteral("S"), QStringLiteral("k"), QString(), false), value) << c.name;
    // A write keeps the file's encoding.
    ASSERT_TRUE(WriteIniValue(file, QStringLiteral("S"), QStringLiteral("n"), QStringLiteral("1"), false));
    const QByteArray after = readAll(file);
    // Both sides are yes-or-no answers, so a file that had no mark must not gain one either.
    EXPECT_EQ(after.left(2) == "\xFF\xFE", c.bytes.left(2) == "\xFF\xFE") << c.name;
    EXPECT_EQ(after.left(3) == "\xEF\xBB\xBF", c.bytes.left(3) == "\xEF\xBB\xBF") << c.name;
    // Reads the untouched key again: the rewrite must have encoded its accented letter the way the
    // file was read.
    EXPECT_EQ(ReadIniValue(file, QStringLiteral("S"), QStringLiteral("k"), QString(), false), value) << c.name;
  }
}

TEST_F(IniTest, IniFileClassOperations) {
  const QString file = path(QStringLiteral("own.ini"));
  writeAll(file, "; comment kept\r\n[First]\r\na=1\r\nquoted=\"x y\"\r\n\r\n[Second]\r\nb=two\r\n");
  TOwnIniFile ini(file);
  EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
  EXPECT_EQ(ini.ReadSection(QStringLiteral("first")), (QStringList{QStringLiteral("a"), QStringLiteral("quoted")}));
  EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("First")),
            (QStringList{QStringLiteral("a=1"), QStringLiteral("quoted=x y")}));
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("First"), QStringLiteral("a"), 0), 1);
  // "two" is not a number, so the default 7 comes back.
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("Second"), QStringLiteral("b"), 7), 7);
  EXPECT_TRUE(ini.ReadBool(QStringLiteral("First"), QStringLiteral("a"), false));
  ASSERT_TRUE(ini.WriteInteger(QStringLiteral("First"), QStringLiteral("c"), -5));
  ASSERT_TRUE(ini.WriteBool(QStringLiteral("Second"), QStringLiteral("flag"), true));
  // Key "A" finds the existing "a"; the value is replaced and the file keeps its own spelling,
  // "a=changed".
  ASSERT_TRUE(ini.WriteString(QStringLiteral("First"), QStringLiteral("A"), QStringLiteral("changed")));
  EXPECT_TRUE(ini.ValueExists(QStringLiteral("First"), QStringLiteral("c")));
  ASSERT_TRUE(ini.DeleteKey(QStringLiteral("First"), QStringLiteral("quoted")));
  EXPECT_FALSE(ini.ValueExists(QStringLiteral("First"), QStringLiteral("quoted")));
  // New keys go after the last key of their section, before the blank line, and true is stored as
  // 1. The comment and the order of the sections stay.
  EXPECT_EQ(readAll(file),
            "; comment kept\r\n[First]\r\na=changed\r\nc=-5\r\n\r\n[Second]\r\nb=two\r\nflag=1\r\n");
  ASSERT_TRUE(ini.EraseSection(QStringLiteral("First")));
  EXPECT_FALSE(ini.SectionExists(QStringLiteral("First")));
  EXPECT_EQ(ini.ReadString(QStringLiteral("Second"), QStringLiteral("b"), QString()), QStringLiteral("two"));
}

TEST_F(IniTest, WritesThatWouldChangeTheFilesStructureAreRefused) {
  const QString file = path(QStringLiteral("inject.ini"));
  TOwnIniFile ini(file);
  ASSERT_TRUE(ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v")));
  struct Case {
    QString section, key, value;
  } cases[] = {
      {QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v\r\n[Admin]\r\nallowed=1")},
      {QStringLiteral("S"), QStringLiteral("k\nx"), QStringLiteral("v")},
      {QStringLiteral("S]x"), QStringLiteral("k"), QStringLiteral("v")},
      {QStringLiteral("S"), QStringLiteral("a=b"), QStringLiteral("v")},
      {QStringLiteral("S"), QString(), QStringLiteral("v")},
  };
  // Each row would be read back as something else: a line break starts a new line or section, "]"
  // ends the section name early, "=" ends the key at "a", and an empty key has no name to find. A
  // refused write must leave the file as it was.
  for (const Case& c : cases) EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value));
  EXPECT_EQ(readAll(file), "[S]\r\nk=v\r\n");
  // Escaped, the same texts are stored and read back whole.
  ASSERT_TRUE(WriteIniValue(file, QStringLiteral("S"), EscapeIniValue(QStringLiteral("a=b")),
                            QStringLiteral("[v]"), true));
  // The flag covers the value only; a key with "=" has to be escaped by the caller, in the same
  // way for writing and reading.
  EXPECT_EQ(ReadIniValue(file, QStringLiteral("S"), EscapeIniValue(QStringLiteral("a=b")), QString(), true),
            QStringLiteral("[v]"));
}

TEST_F(IniTest, RewriteKeepsTheFilesPermissions) {
  const QString file = path(QStringLiteral("private.ini"));
  writeAll(file, "[S]\r\nk=v\r\n");
  const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  ASSERT_TRUE(QFile::setPermissions(file, ownerOnly));
  ASSERT_TRUE(WriteIniValue(file, QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("w"), false));
  // For the current user Qt also reports the ReadUser and WriteUser bits, which were not part of
  // the set permissions, so they are masked out before comparing.
  EXPECT_EQ(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
}
