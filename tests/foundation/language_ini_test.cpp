/*
 * Pins down how TMemIniFile decodes bytes and parses sections, keys and values, and that lookups
 * without a match give the caller's default.
 */
#include "foundation/language_ini.h"

#include <gtest/gtest.h>

namespace {

// Writes the byte order mark, then each code unit low byte first: ä, U+00E4, becomes E4 00.
QByteArray utf16le(const QString& text) {
  QByteArray bytes("\xFF\xFE", 2);
  for (const QChar c : text) {
    bytes.append(char(c.unicode() & 0xFF));
    bytes.append(char(c.unicode() >> 8));
  }
  return bytes;
}

const QString kText = QString::fromUtf8(
    "; comment\r\n"
    "[Form]\r\n"
    "Key=Wert ä\r\n"
    "key=second definition is ignored\r\n"
    "  Spaced  =  value  \r\n"
    "Quoted=\"  kept  \"\r\n"
    "Eq=a=b\r\n"
    "NoEquals\r\n"
    "[form]\r\n"
    "Other=merged into the first Form\r\n"
    "[Empty]\r\n");

TEST(MemIniFile, ReadsEveryEncodingTheSameWay) {
  const QList<QPair<const char*, QByteArray>> encodings = {
      {"UTF-16LE with BOM", utf16le(kText)},
      {"UTF-8 with BOM", QByteArray("\xEF\xBB\xBF") + kText.toUtf8()},
      {"UTF-8", kText.toUtf8()},
  };
  for (const auto& e : encodings) {
    TMemIniFile ini;
    ini.LoadFromBytes(e.second);
    // Lookup ignores case and the first definition wins, so KEY finds "Key" and not the later
    // "key".
    EXPECT_EQ(ini.ReadString("FORM", "KEY", "-"), QString::fromUtf8("Wert ä")) << e.first;
    EXPECT_EQ(ini.ReadString("Form", "Spaced", "-"), "value") << e.first;
    EXPECT_EQ(ini.ReadString("Form", "Quoted", "-"), "  kept  ") << e.first;
    EXPECT_EQ(ini.ReadString("Form", "Eq", "-"), "a=b") << e.first;
    EXPECT_EQ(ini.ReadString("Form", "Other", "-"), "merged into the first Form") << e.first;
    EXPECT_EQ(ini.ReadString("Form", "NoEquals", "-"), "-") << e.first;
    EXPECT_EQ(ini.ReadString("Missing", "Key", "-"), "-") << e.first;
    EXPECT_TRUE(ini.SectionExists("empty")) << e.first;
    EXPECT_FALSE(ini.ValueExists("Empty", "x")) << e.first;
    // [form] adds its keys to the earlier [Form], so the section is listed once, under its first
    // spelling.
    EXPECT_EQ(ini.ReadSections(), QStringList({"Form", "Empty"})) << e.first;
  }
}

TEST(MemIniFile, EightBitTextIsReadAsLatin1) {
  TMemIniFile ini;
  // E9 followed by a newline is not valid UTF-8, so the text can only come out right through the
  // Latin-1 reading.
  ini.LoadFromBytes(QByteArray("[S]\nK=caf\xE9\n"));
  EXPECT_EQ(ini.ReadString("S", "K", ""), QString::fromUtf8("café"));
}

TEST(MemIniFile, EmptyAndClearedFilesGiveDefaults) {
  TMemIniFile ini;
  EXPECT_TRUE(ini.IsEmpty());
  ini.SetText("[S]\nK=V\n");
  EXPECT_FALSE(ini.IsEmpty());
  ini.Clear();
  EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
}

}  // namespace
