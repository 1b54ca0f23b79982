/*
 * Pins down the exact results of the text helpers, one input and expected output at a time.
 * Several tests walk a local case table and stream the input, so a failure names its row. The
 * tests share no state. QString compares null and empty as equal, so an expected empty result does
 * not tell them apart.
 */
#include "foundation/string_helpers.h"

#include <gtest/gtest.h>

// Spaces in the input are dropped before grouping, and groups fill from the left, so a short group
// comes last: "1234" gives "123 4", not "1 234".
TEST(StringHelpers, FormatRemoteIdInThrees) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"123456789", "123 456 789"}, {"12 34 56 78 9", "123 456 789"}, {"1234", "123 4"},
               {"", ""}, {"12", "12"}};
  for (const Case& c : cases)
    EXPECT_EQ(FormatRemoteIdInThrees(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST(StringHelpers, SmallTextHelpers) {
  EXPECT_EQ(RemoveSpaces(QStringLiteral(" a b  c ")), QStringLiteral("abc"));
  EXPECT_EQ(ReplaceAllText(QStringLiteral("aXbxc"), QStringLiteral("x"), QStringLiteral("-"), true),
            QStringLiteral("a-b-c"));
  EXPECT_EQ(ReplaceAllText(QStringLiteral("aXbxc"), QStringLiteral("x"), QStringLiteral("-"), false),
            QStringLiteral("aXb-c"));
  EXPECT_EQ(ReplaceAllText(QStringLiteral("abc"), QString(), QStringLiteral("-"), false), QStringLiteral("abc"));
  EXPECT_EQ(RightChars(QStringLiteral("abcdef"), 2), QStringLiteral("ef"));
  EXPECT_EQ(RightChars(QStringLiteral("ab"), 5), QStringLiteral("ab"));
  EXPECT_EQ(RightChars(QStringLiteral("ab"), -1), QString());
  EXPECT_EQ(DigitsOnly(QStringLiteral("+39 (02) 123-45x")), QStringLiteral("3902123 45").remove(u' '));
}

// The shuffle can lose characters: "abcd" gives "cbca", with c twice and d gone, so the input
// cannot be recovered. In the two-character case below, the low bytes 02 and 04 swap, but both
// results carry high byte 01 and the 03 is lost.
TEST(StringHelpers, ReverseTextIsTheFixedShuffle) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"abcd", "cbca"}, {"abc", "bac"},          {"abcdef", "dcdbea"},
               {"123456789", "545352719"}, {"ab", "ba"}, {"a", "a"}, {"", ""}};
  for (const Case& c : cases)
    EXPECT_EQ(GF_ReverseText(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
  // Above U+00FF the odd-length byte moves mix neighbouring characters' bytes.
  EXPECT_EQ(GF_ReverseText(QString::fromUtf16(u"\u0102\u0304")), QString::fromUtf16(u"\u0104\u0102"));
}

TEST(StringHelpers, MacAddresses) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"00:1A:2b:3C:4d:5E", true}, {"00-1A-2B-3C-4D-5E", true}, {"001A2B3C4D5E", false},
               {"00:1A:2B:3C:4D", false},   {"00:1A:2B:3C:4D:5G", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsValidMacAddress(QString::fromLatin1(c.text)), c.valid) << c.text;
}

TEST(StringHelpers, SplitByDelimiter) {
  // Quotes protect a delimiter and are stripped, while a doubled quote inside them becomes one. A
  // trailing delimiter adds an empty last part, yet empty text gives no parts at all.
  struct Case {
    const char* text;
    QStringList parts;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a b,c", {"a b", "c"}},  // blanks do not split
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b", ""}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"say \"\"hi\"\"\",n", {"say \"hi\"", "n"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    QStringList list{QStringLiteral("stale")};
    SplitByDelimiter(QString::fromLatin1(c.text), list, u',');
    EXPECT_EQ(list, c.parts) << c.text;
  }
}

TEST(StringHelpers, SplitByStringAndDelimitedItem) {
  QStringList list{QStringLiteral("kept")};
  // Empty text leaves the list as it was, whereas SplitByDelimiter empties it.
  SplitByString(QString(), QStringLiteral("|"), list);
  EXPECT_EQ(list, QStringList{QStringLiteral("kept")});
  // The empty part in the middle is kept, but the one after the final delimiter is dropped: three
  // parts, not four.
  SplitByString(QStringLiteral("a||b|"), QStringLiteral("|"), list);
  EXPECT_EQ(list, (QStringList{"a", "", "b"}));
  SplitByString(QStringLiteral("one<>two"), QStringLiteral("<>"), list);
  EXPECT_EQ(list, (QStringList{"one", "two"}));

  // Index -1 picks the last item, but -2 does not count back further: it gives an empty string, as
  // does 3, one past the end.
  struct Case {
    int index;
    const char* item;
  } cases[] = {{0, "a"}, {1, "b"}, {2, "c"}, {-1, "c"}, {3, ""}, {-2, ""}};
  for (const Case& c : cases)
    EXPECT_EQ(GetDelimitedItem(QStringLiteral("a|b|c"), QStringLiteral("|"), c.index),
              QString::fromLatin1(c.item))
        << c.index;
  EXPECT_EQ(GetDelimitedItem(QString(), QStringLiteral("|"), -1), QString());
}

TEST(StringHelpers, RemoveFirstPathElement) {
  struct Case {
    const char* path;
    const char* rest;
  } cases[] = {{"C:\\dir\\file.txt", "dir\\file.txt"}, {"C:\\dir\\", "dir\\"},
               {"single", ""}, {"", ""}, {"\\lead\\x", "lead\\x"}};
  for (const Case& c : cases)
    EXPECT_EQ(RemoveFirstPathElement(QString::fromLatin1(c.path), u'\\'), QString::fromLatin1(c.rest)) << c.path;
}

// A UNC path trades its two leading backslashes for the longer prefix, so removal has to put them
// back.
TEST(StringHelpers, LongPathPrefixes) {
  struct Case {
    const char* path;
    const char* prefixed;
  } cases[] = {{"\\\\server\\share\\f.txt", "\\\\?\\UNC\\server\\share\\f.txt"},
               {"C:\\dir\\f.txt", "\\\\?\\C:\\dir\\f.txt"}};
  for (const Case& c : cases) {
    EXPECT_EQ(AddLongPathPrefix(QString::fromLatin1(c.path)), QString::fromLatin1(c.prefixed));
    EXPECT_EQ(RemoveLongPathPrefix(QString::fromLatin1(c.prefixed)), QString::fromLatin1(c.path));
  }
  EXPECT_EQ(AddLongPathPrefix(QStringLiteral("\\\\?\\C:\\x")), QStringLiteral("\\\\?\\C:\\x"));
  EXPECT_EQ(RemoveLongPathPrefix(QStringLiteral("C:\\x")), QStringLiteral("C:\\x"));
}

TEST(StringHelpers, JoinWithNulls) {
  const QString joined = GF_JoinWithNulls({QStringLiteral("A"), QStringLiteral("B")});
  // Each item is followed by a null and one more closes the list: 2 letters + 2 + 1 = 5.
  ASSERT_EQ(joined.size(), 5);
  EXPECT_EQ(joined, QString::fromUtf16(u"A\0B\0\0", 5));
  EXPECT_EQ(GF_JoinWithNulls({}), QString(1, QChar(u'\0')));
}

TEST(StringHelpers, Utf16LeBytesKeepEveryCodeUnit) {
  // A leading U+FEFF and an unpaired surrogate must come back unchanged: pass phrases and INI
  // texts are hashed and stored unit for unit.
  const QString text = QString(QChar(0xFEFF)) + QStringLiteral("A\u00e9") + QChar(0xD800) +
                       QStringLiteral("\u65e5");
  const QByteArray bytes = Utf16LeBytes(text);
  // Five code units make ten bytes, low byte first, so U+65E5 becomes E5 65. The length is passed
  // because the data holds zero bytes, and the literal is split after \xFE because a following A
  // would be read as part of the hex escape.
  EXPECT_EQ(bytes, QByteArray("\xFF\xFE" "A\x00" "\xE9\x00" "\x00\xD8" "\xE5\x65", 10));
  EXPECT_EQ(FromUtf16LeBytes(bytes), text);
  EXPECT_EQ(FromUtf16LeBytes(bytes + 'x'), text);  // an odd last byte is ignored
  EXPECT_TRUE(Utf16LeBytes(QString()).isEmpty());
}
