#include "codex/message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace perivane::codex {
namespace {

const char* const kSample = R"({
  "int": 300, "big": 18446744073709551615, "negative": -5, "real": 300.0, "exp": 3e2,
  "text": "가", "yes": true, "nothing": null, "object": {"inner": 1}, "emptyObject": {},
  "objects": [{"a": 1}, {"b": 2}], "mixed": [{"a": 1}, 2], "emptyList": [], "numbers": [1, 2]
})";

// Every accessor answers only for its own kind; a missing key and another kind are alike.
TEST(MessageTest, EachKeyReadsOnlyAsItsOwnKind) {
  const Message m = Message::parse(kSample);
  EXPECT_EQ(m.integer("int"), 300);
  EXPECT_EQ(m.number("int"), 300.0);  // an integer is still a number
  EXPECT_EQ(m.integer("negative"), -5);
  EXPECT_EQ(m.integer("real"), std::nullopt);  // 300.0 is a number, not an integer
  EXPECT_EQ(m.number("real"), 300.0);
  EXPECT_EQ(m.integer("exp"), std::nullopt);
  EXPECT_EQ(m.integer("big"), std::nullopt);  // beyond the signed range
  EXPECT_EQ(m.number("big"), 18446744073709551615.0);
  EXPECT_EQ(m.number("text"), std::nullopt);
  EXPECT_EQ(m.number("yes"), std::nullopt);
  EXPECT_EQ(m.number("nothing"), std::nullopt);
  EXPECT_EQ(m.text("text"), "가");
  EXPECT_EQ(m.text("int"), std::nullopt);
  EXPECT_EQ(m.text("nothing"), std::nullopt);
  EXPECT_EQ(m.boolean("yes"), true);
  EXPECT_EQ(m.boolean("int"), std::nullopt);
  EXPECT_TRUE(m.has("nothing"));  // null is present, of no readable kind
  EXPECT_FALSE(m.has("missing"));
  for (const char* key : {"missing", "int", "text", "nothing", "objects"}) {
    EXPECT_EQ(m.objectValue(key), std::nullopt) << key;
    EXPECT_TRUE(m.object(key).empty()) << key;
  }
  EXPECT_EQ(m.object("object").integer("inner"), 1);
  EXPECT_TRUE(m.objectValue("emptyObject").has_value());
}

TEST(MessageTest, ListOfObjectsOnlyWhenEveryElementIsAnObject) {
  const Message m = Message::parse(kSample);
  const auto objects = m.objects("objects");
  ASSERT_TRUE(objects.has_value());
  ASSERT_EQ(objects->size(), 2u);
  EXPECT_EQ((*objects)[1].integer("b"), 2);
  EXPECT_EQ(m.objects("mixed"), std::nullopt);
  EXPECT_EQ(m.objects("numbers"), std::nullopt);
  EXPECT_EQ(m.objects("object"), std::nullopt);
  ASSERT_TRUE(m.objects("emptyList").has_value());
  EXPECT_TRUE(m.objects("emptyList")->empty());
}

TEST(MessageTest, SubMessagesOutliveTheirParent) {
  Message inner;
  {
    const Message outer = Message::parse(R"({"a": {"b": {"c": "kept"}}})");
    inner = outer.object("a").object("b");
  }
  EXPECT_EQ(inner.text("c"), "kept");
}

// Bodies above a few MiB share one kept document: it may be parsed into again only once nothing
// reads the earlier body, and never while a sub-message of it is alive, across a release too.
TEST(MessageTest, ALargeBodyIsNeverOverwrittenWhileAnyPartOfItIsRead) {
  const auto large = [](const std::string& mark) {
    return R"({"mark": ")" + mark + R"(", "inner": {"mark": ")" + mark + R"("}, "pad": ")" +
           std::string(6 * 1024 * 1024, 'x') + R"("})";
  };
  Message inner;
  {
    const Message first = Message::parse(large("first"));
    inner = first.object("inner");
  }
  const Message second = Message::parse(large("second"));
  EXPECT_EQ(inner.text("mark"), "first");
  EXPECT_EQ(second.text("mark"), "second");

  inner = Message{};
  const Message third = Message::parse(large("third"));
  releaseParserMemory();
  const Message fourth = Message::parse(large("fourth"));
  EXPECT_EQ(second.text("mark"), "second");
  EXPECT_EQ(third.object("inner").text("mark"), "third");
  EXPECT_EQ(fourth.object("inner").text("mark"), "fourth");
}

TEST(MessageTest, TopLevelShapes) {
  EXPECT_TRUE(Message::parse("[1, 2]").empty());
  EXPECT_EQ(Message::parse(R"({"a": 1})").size(), 1u);
  for (const char* bad : {"1", "\"text\"", "null", "{", "{\"a\": }", "", "{} {}"}) {
    EXPECT_THROW(Message::parse(bad), JsonError) << bad;
  }
  const Message empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.text("a"), std::nullopt);
  EXPECT_TRUE(empty.object("a").empty());
}

// Valid JSON that a JavaScript peer writes and the parser refuses as it stands: a lone surrogate
// escape reads as U+FFFD, an integer beyond 64 bits as a floating-point number, and nothing else
// in the body changes, neither texts that look like either nor the healthy keys beside them.
TEST(MessageTest, ReadsLoneSurrogatesAndIntegersBeyond64Bits) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* json;
    const char* key;
    std::string text;  // expected text; empty: a number is expected
    double number = 0;
  };
  const Case cases[] = {
      {R"({"t": "\ud83d", "ok": 1})", "t", replacement},
      {R"({"t": "cut \ud83d", "ok": 1})", "t", "cut " + replacement},
      {R"({"t": "a\udc00b", "ok": 1})", "t", "a" + replacement + "b"},
      {R"({"t": "\uD83D\u0041", "ok": 1})", "t", replacement + "A"},
      {R"({"t": "\ud83d\ud83d\ude00", "ok": 1})", "t", replacement + "\xF0\x9F\x98\x80"},
      {R"({"t": "\\ud83d", "u": "\ud83d", "ok": 1})", "t", "\\ud83d"},
      {R"({"t": "\"\ud83d\"", "ok": 1})", "t", "\"" + replacement + "\""},
      {R"({"\ud83d": "key", "ok": 1})", "\xEF\xBF\xBD", "key"},
      {R"({"n": 18446744073709552000, "ok": 1})", "n", "", 18446744073709552000.0},
      {R"({"n": 18446744073709551616, "ok": 1})", "n", "", 18446744073709551616.0},
      {R"({"n": -9223372036854775809, "ok": 1})", "n", "", -9223372036854775809.0},
      {R"({"n":[1,100000000000000000000000],"m":100000000000000000000000,"ok":1})", "m", "", 1e23},
      {R"({"s": "18446744073709552000", "n": 18446744073709552000, "ok": 1})", "s",
       "18446744073709552000"},
      {R"({"18446744073709552000": "key", "t": "\ud83d", "ok": 1})", "18446744073709552000", "key"},
      {R"({"t": "\ud83d", "n": 18446744073709552000, "e": 1.5e3, "ok": 1})", "e", "", 1500.0},
  };
  for (const Case& c : cases) {
    Message m;
    ASSERT_NO_THROW(m = Message::parse(c.json)) << c.json;
    EXPECT_EQ(m.integer("ok"), 1) << c.json;
    if (c.text.empty()) {
      EXPECT_EQ(m.number(c.key), c.number) << c.json;
      EXPECT_EQ(m.integer(c.key), std::nullopt) << c.json;
    } else {
      EXPECT_EQ(m.text(c.key), c.text) << c.json;
    }
  }
  // Where a frame lies in its own padded buffer, the same.
  const std::string body = R"({"t": "\ud83d", "n": 18446744073709552000})";
  std::string padded = body + std::string(simdjson::SIMDJSON_PADDING, '\0');
  const Message m = Message::parsePadded(padded.data(), body.size());
  EXPECT_EQ(m.text("t"), replacement);
  EXPECT_EQ(m.number("n"), 18446744073709552000.0);
  EXPECT_EQ(m.integer("n"), std::nullopt);
}

// What the parser still refuses reaches the user in Korean, never in the parser's English.
TEST(MessageTest, MalformedTextIsDescribedInKorean) {
  const std::string malformed = "Codex 메시지가 올바른 JSON 형식이 아닙니다";
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"t": "\uZZZZ"})", malformed},
      {R"({"t": "\ud83d)", malformed},
      {R"({"t": "\ud83d", "n": })", malformed},
      {R"({"n": 18446744073709552000)", malformed},
      {R"({"n": 1e400})", malformed},
      {R"({"n": -})", malformed},
      {"{\"t\": \"\xff\"}", malformed},
      {"{\"deep\": " + std::string(2000, '[') + std::string(2000, ']') + "}",
       "Codex 메시지의 JSON 중첩이 너무 깊습니다"},
      {"42", "JSON 최상위 값이 객체가 아닙니다"},
  };
  for (const auto& c : cases) {
    try {
      Message::parse(c.json);
      ADD_FAILURE() << c.json << " was read";
    } catch (const JsonError& error) {
      EXPECT_EQ(error.what(), c.message) << c.json;
    }
  }
}

}  // namespace
}  // namespace perivane::codex
