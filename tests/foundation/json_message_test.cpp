// The pipe and gateway JSON: key order, the two escape modes from literal bytes, and the
// readers' rules (case, missing members, paths).
#include "foundation/json_message.h"

#include <gtest/gtest.h>

using MorvaneJson::Json;

// Members keep the order in which they were added, in nested objects too, with the command in
// front. A line ends with CR LF, given in a separate literal because a raw string would keep the
// backslashes as text.
TEST(JsonMessage, CommandComesFirstAndOrderIsKept) {
  Json j = MorvaneJson::command("HELLO");
  j["zeta"] = "1";
  j["alpha"] = "2";
  Json nested = Json::object();
  nested["command"] = "x";
  nested["allowFileSharing"] = "1";
  j["rights"] = nested;
  EXPECT_EQ(MorvaneJson::line(j),
            QByteArray(R"({"command":"HELLO","zeta":"1","alpha":"2","rights":{"command":"x","allowFileSharing":"1"}})"
                       "\r\n"));
}

TEST(JsonMessage, EscapeModesFromLiteralBytes) {
  struct Case {
    const char* value;  // UTF-8
    const char* component;
    const char* ascii;
  } cases[] = {
      {"C:/path/x", R"("C:/path/x")", R"("C:/path/x")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"l1\r\nl2\t", R"("l1\r\nl2\t")", R"("l1\r\nl2\t")"},
      {"\x01", R"("\u0001")", R"("\u0001")"},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\"", R"("\u00e9t\u00e9")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", R"("\ud83d\ude00")"},
  };
  for (const auto& c : cases) {
    const Json v = std::string(c.value);
    EXPECT_EQ(MorvaneJson::dump(v), QByteArray(c.component)) << c.value;
    EXPECT_EQ(MorvaneJson::dump(v, MorvaneJson::Escape::Ascii), QByteArray(c.ascii)) << c.value;
    // Both modes read back to the same text.
    auto back = MorvaneJson::parse(QByteArray(c.ascii));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->get<std::string>(), std::string(c.value));
  }
}

TEST(JsonMessage, InvalidUtf8NeverThrows) {
  // The bytes FF and FE never occur in UTF-8, and the JSON library throws on them by default. Only
  // a non-empty result is asked for, not a particular replacement.
  const Json v = std::string("\xff\xfe ok");
  EXPECT_FALSE(MorvaneJson::dump(v).isEmpty());
}

TEST(JsonMessage, ReadersFollowThePipeRules) {
  auto j = MorvaneJson::parseObject(
      R"({"command":"FILETRANS","Files":[{"Name":"a"},{"name":"b"}],"size":"5000000000","n":7,"f":"1","g":true,"h":"0","o":{"a":{"b":"deep"}}})");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(MorvaneJson::text(*j, "command"), "FILETRANS");
  EXPECT_EQ(MorvaneJson::text(*j, "COMMAND"), "FILETRANS");
  // With false as the last argument the name must match exactly. Without it, case is ignored.
  EXPECT_EQ(MorvaneJson::text(*j, "COMMAND", false), "");
  EXPECT_EQ(MorvaneJson::text(*j, "missing"), "");
  EXPECT_EQ(MorvaneJson::text(*j, "n"), "7");
  // The value is a string in the message and too large for 32 bits.
  EXPECT_EQ(MorvaneJson::number(*j, "size"), 5000000000LL);
  EXPECT_EQ(MorvaneJson::number(*j, "n"), 7);
  // Text that is no number gives the caller's default.
  EXPECT_EQ(MorvaneJson::number(*j, "command", -1), -1);
  EXPECT_TRUE(MorvaneJson::flag(*j, "f"));
  EXPECT_TRUE(MorvaneJson::flag(*j, "g"));
  EXPECT_FALSE(MorvaneJson::flag(*j, "h"));
  EXPECT_FALSE(MorvaneJson::flag(*j, "missing"));

  // Indexes count from 0, a dot before the bracket is optional, and names match in any case. An
  // object comes back as compact JSON. An index past the end, a non-numeric index, a missing
  // member or an unclosed bracket gives empty text.
  struct PathCase {
    const char* path;
    const char* expected;
  } paths[] = {
      {"$.files[0].name", "a"}, {"$.files.[1].name", "b"}, {"$.o.a.b", "deep"}, {"$.files[2].name", ""},
      {"$.files[x]", ""},       {"$.o.a", R"({"b":"deep"})"}, {"$.nothere.x", ""}, {"$.files[", ""},
  };
  for (const auto& p : paths) EXPECT_EQ(MorvaneJson::pathText(*j, p.path), p.expected) << p.path;
}

// The member name may come in any case; the word is handed over as written, and only a
// string is a word.
TEST(JsonMessage, CommandWordIsFoundWhateverTheMemberNamesCase) {
  // When both spellings are present the exact lower-case member wins, even though it comes second.
  const struct {
    const char* line;
    const char* word;
  } cases[] = {
      {R"({"command":"WAKEUP"})", "WAKEUP"},
      {R"({"COMMAND":"WAKEUP"})", "WAKEUP"},
      {R"({"Command":"WAKEUP","files":[]})", "WAKEUP"},
      {R"({"command":"wakeup"})", "wakeup"},
      {R"({"COMMAND":"REQQUIT","command":"WAKEUP"})", "WAKEUP"},
      {R"({"command":7})", ""},
      {R"({"command":{"command":"WAKEUP"}})", ""},
      {R"({"commands":"WAKEUP"})", ""},
      {R"({"msg":"message"})", ""},
  };
  for (const auto& c : cases) {
    const auto j = MorvaneJson::parseObject(c.line);
    ASSERT_TRUE(j) << c.line;
    EXPECT_EQ(MorvaneJson::commandWord(*j), c.word) << c.line;
  }
}

TEST(JsonMessage, NonObjectsAndGarbageAreRefused) {
  // The array and the string are valid JSON but no objects, so they are refused like the broken
  // texts.
  for (const char* t : {"", "   ", "nope", "[1,2]", "\"s\"", "{\"a\":"}) {
    EXPECT_FALSE(MorvaneJson::parseObject(QByteArray(t)).has_value()) << t;
  }
}
