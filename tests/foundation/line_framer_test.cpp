// The pipe line framer: lines split across reads, both line ends, and the memory bound.
#include "foundation/line_framer.h"

#include <gtest/gtest.h>

TEST(LineFramer, JoinsPiecesAndSplitsBatches) {
  TLineFramer f;
  EXPECT_TRUE(f.append("{\"command\":\"HEL").isEmpty());
  EXPECT_TRUE(f.append("LO\"}\r").isEmpty());
  auto lines = f.append("\n{\"a\":1}\r\n\r\n{\"b\":2}\n{\"c\"");
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "{\"command\":\"HELLO\"}");
  EXPECT_EQ(lines[1], "{\"a\":1}");
  EXPECT_EQ(lines[2], "{\"b\":2}");
  EXPECT_EQ(f.pending(), 4);
  lines = f.append(":3}\r\n");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0], "{\"c\":3}");
  EXPECT_EQ(f.pending(), 0);
}

TEST(LineFramer, ByteByByteGivesTheSameLines) {
  const QByteArray stream = "one\r\ntwo\nthree\r\n";
  TLineFramer f;
  QList<QByteArray> all;
  for (char c : stream) all += f.append(QByteArray(1, c));
  EXPECT_EQ(all, (QList<QByteArray>{"one", "two", "three"}));
}

TEST(LineFramer, AnOverlongLineOverflowsAndHoldsNothing) {
  TLineFramer f(16);
  EXPECT_EQ(f.append("0123456789\r\n").size(), 1);
  EXPECT_TRUE(f.append("0123456789").isEmpty());
  EXPECT_FALSE(f.overflowed());
  EXPECT_TRUE(f.append("0123456789").isEmpty());
  EXPECT_TRUE(f.overflowed());
  EXPECT_EQ(f.pending(), 0);
  EXPECT_TRUE(f.append("\r\nok\r\n").isEmpty());  // the stream can no longer be cut
  // A line exactly at the bound is still taken.
  TLineFramer g(4);
  EXPECT_EQ(g.append("abcd\r\n").size(), 1);
  EXPECT_FALSE(g.overflowed());
}
