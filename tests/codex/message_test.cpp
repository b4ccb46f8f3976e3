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

}  // namespace
}  // namespace perivane::codex
