// The bounded JSON reader against simdjson's DOM parser, which the message reader uses: both must
// call the same texts JSON, and refuse the rest with the same description.

#include "codex/json_scanner.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include <simdjson.h>

#include "codex/message.hpp"

namespace perivane::codex {
namespace {

// Both verdict functions answer with this same word on success, so one string comparison covers
// acceptance, refusal and the wording of a refusal.
const std::string kAccepted = "accepted";
// Numbers beyond what a double holds: the one difference, where nothing reads them. The scanner
// checks their form alone, the parser their value too.
const std::regex kOutOfRange(R"(\d{19,}|[eE][+-]?\d{3,})");

// What the message parser makes of a text, in the words the user would see.
std::string parserVerdict(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const auto error = parser.parse(text).get(root);
  if (!error) return kAccepted;
  // Depth has a description of its own; every other parser error falls together under the
  // malformed one, so the scanner need not match the parser's finer error codes.
  return error == simdjson::DEPTH_ERROR ? kJsonTooDeep : kMalformedJson;
}

std::string scannerVerdict(const std::string& text) {
  try {
    // Encoding is checked over the whole text before the scanner starts, so a stray \xff byte is
    // reported as malformed whatever stands around it.
    if (!simdjson::validate_utf8(text.data(), text.size())) return kMalformedJson;
    JsonScanner scanner(text);
    scanner.skip();
    // skip() passes a single value and says nothing of what follows it; without finish(), "{} {}"
    // and "[1]x" would count as accepted.
    scanner.finish();
    return kAccepted;
  } catch (const JsonError& error) {
    return error.what();
  }
}

TEST(JsonScannerTest, CallsJsonWhatTheMessageParserCallsJson) {
  // Only agreement between the two verdicts is asserted, not which group a text belongs to. The
  // text with a zero byte gives its length of 7, since a plain literal would end at that byte and
  // leave "[1,".
  const std::vector<std::string> texts = {
      // Accepted.
      "{}", "[]", R"({"a":1})", R"( { "a" : [ 1 , 2.5e-3 , -0 , true , false , null , "x" ] } )",
      "\"text\"", "0", "-1.5E+10", "1e5", R"({"a":{"b":{}},"c":[[],[{}]]})",
      R"(["\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00"])", R"([""])", R"({"":""})", "[\"가나 \x7f\"]",
      "\t\r\n [ 1 ]\n",
      // Refused.
      "", " ", "{", "}", "[1,]", R"({"a":1,})", "{,}", "[,1]", R"({"a"})", R"({"a":})",
      R"({"a" 1})", "{1:1}", "[01]", "[1.]", "[.5]", "[+1]", "[-]", "[1e]", "[1e+]", "[1.e5]",
      "[tru]", "[truex]", "[nul]", "[True]", R"(["\x"])", R"(["\u12"])", R"(["\uZZZZ"])",
      "[\"\x01\"]", "[\"tab\there\"]", R"(["abc)", R"(["abc\"])", R"(["abc\)", "[1 2]", "{} {}",
      "[}", "{]", "[[]", "1 2", "[1]x", std::string("[1,\0 2]", 7), "[\"\xff\"]", "[\"\xe0\x80\"]",
      "\xef\xbb\xbf[]", "[1]]", R"({"a":1 "b":2})", R"({"a"::1})", "[,]"};
  for (const std::string& text : texts) {
    EXPECT_EQ(scannerVerdict(text), parserVerdict(text)) << text;
  }
}

// Single-byte changes to valid texts, against the parser.
TEST(JsonScannerTest, AgreesWithTheMessageParserOnMangledTexts) {
  const std::vector<std::string> samples = {
      R"({"type":"broadcast","params":{"list":[1,-2.5e3,true,null],"t":"a\"b\\c\u00e9"}})",
      R"([{"a":[[],{}],"b":"\/\n"},false,0.5,"가"])", R"({"x":{"y":{"z":[{"w":"\t"}]}},"n":-0})"};
  const std::string alphabet = "{}[],:\"\\ 0123456789eE.-+tfnurlsabx";
  // The fixed seed makes each run produce the same texts, so a failure can be reproduced.
  std::mt19937 random(24);
  int compared = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text = samples[random() % samples.size()];
    for (int change = 0, changes = 1 + static_cast<int>(random() % 3); change < changes; ++change) {
      // The position may equal the size, which lets an insertion append at the end. Erasing and
      // overwriting do nothing there, so a round can change fewer bytes than drawn, or none. A
      // change may also split the multi-byte character in the second sample, which brings invalid
      // UTF-8 into the comparison.
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
      }
    }
    if (std::regex_search(text, kOutOfRange)) continue;
    ASSERT_EQ(scannerVerdict(text), parserVerdict(text)) << text;
    ++compared;
  }
  // Guards against the range filter swallowing the test: at most 4999 of the 30000 rounds may be
  // skipped.
  EXPECT_GT(compared, 25000);
}

// Long lists of small numbers and deep lists are passed in bulk: a fault anywhere in them is
// still found, wherever it falls against the bulk's blocks.
TEST(JsonScannerTest, ChecksDenseListsWhereverAFaultFalls) {
  std::string numbers = "[";
  // Entries are one, two or three digits long (0, 37, 74, 111, and so on), so commas fall at
  // irregular offsets. The zeros at each multiple of 13 give places where a following digit makes
  // a forbidden leading zero.
  for (int i = 0; i < 120; ++i)
    numbers += std::to_string(i * 7 % 13 == 0 ? 0 : i * 37 % 1000) + ",";
  numbers += "5]";
  const std::string nested = "[" + std::string(100, '[') + std::string(100, ']') + ",[[1],[[]]]]";
  for (const std::string& list : {numbers, nested}) {
    // The untouched list must be accepted first; otherwise both sides could agree on refusing
    // every variant and the loop would show nothing.
    ASSERT_EQ(scannerVerdict(list), kAccepted);
    // The outermost brackets are left alone. Inserting shifts all later bytes, while replacing by
    // a single byte keeps them in place, so a fault is met in both alignments. Not every change is
    // an error: a 0 put after 37 gives 370, which both must still accept.
    for (std::size_t at = 1; at + 1 < list.size(); ++at) {
      for (const char* fault : {",", "0", "a", "-", ".", "e", "]", "[", " ", "1.5", "\"\""}) {
        std::string inserted = list;
        inserted.insert(at, fault);
        std::string replaced = list;
        replaced.replace(at, 1, fault);
        for (const std::string& changed : {inserted, replaced}) {
          // Replacing a comma by "e" can join neighbours into a long exponent: 74,111 becomes
          // 74e111, which the filter skips because it has three exponent digits.
          if (std::regex_search(changed, kOutOfRange)) continue;
          ASSERT_EQ(scannerVerdict(changed), parserVerdict(changed)) << changed;
        }
      }
    }
  }
}

TEST(JsonScannerTest, RefusesNestingBeyondTheParsersLimit) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The limit is inclusive: exactly kMaxJsonDepth open arrays pass, and one more is refused with
  // the depth message on both sides.
  EXPECT_EQ(scannerVerdict(nested(kMaxJsonDepth)), kAccepted);
  EXPECT_EQ(scannerVerdict(nested(kMaxJsonDepth + 1)), kJsonTooDeep);
  EXPECT_EQ(parserVerdict(nested(kMaxJsonDepth + 1)), kJsonTooDeep);
  // Containers entered one by one count as much as those skipped.
  const std::string inObject = R"({"a":)" + nested(kMaxJsonDepth - 1) + "}";
  // The object takes one level and the arrays inside it the remaining kMaxJsonDepth - 1, so skip()
  // lands exactly on the limit and must not throw.
  JsonScanner scanner(inObject);
  scanner.enterObject();
  std::string_view key;
  ASSERT_TRUE(scanner.nextMember(key));
  EXPECT_NO_THROW(scanner.skip());
  EXPECT_FALSE(scanner.nextMember(key));
  const std::string two = nested(2);
  const std::string one = nested(1);
  // The second argument is the depth already used up. Entering the outer array reaches the limit,
  // so skipping the inner one goes past it; started at the limit itself, even the first
  // enterArray() throws.
  JsonScanner deeper(two, kMaxJsonDepth - 1);
  deeper.enterArray();
  EXPECT_THROW(deeper.skip(), JsonError);
  JsonScanner atTheLimit(one, kMaxJsonDepth);
  EXPECT_THROW(atTheLimit.enterArray(), JsonError);
}

TEST(JsonScannerTest, WalksMembersAndElementsAsWritten) {
  const std::string text = R"( {"a" : 1, "b\u0022" :{"c":[1, "x" ,{}]} , "":null} )";
  JsonScanner scanner(text);
  // peek() consumes nothing, so the object can still be entered afterwards.
  EXPECT_EQ(scanner.peek(), JsonScanner::Kind::object);
  scanner.enterObject();
  std::string_view key;
  ASSERT_TRUE(scanner.nextMember(key));
  EXPECT_EQ(key, "a");
  EXPECT_EQ(scanner.peek(), JsonScanner::Kind::other);
  EXPECT_EQ(scanner.take(), "1");
  ASSERT_TRUE(scanner.nextMember(key));
  // nextMember() hands out the key as written, escapes unresolved, so a plain == would miss it;
  // keyIs() resolves them while comparing.
  EXPECT_EQ(key, R"(b\u0022)");
  EXPECT_TRUE(keyIs(key, "b\""));
  scanner.enterObject();
  ASSERT_TRUE(scanner.nextMember(key));
  EXPECT_EQ(key, "c");
  scanner.enterArray();
  ASSERT_TRUE(scanner.nextElement());
  scanner.skip();
  ASSERT_TRUE(scanner.nextElement());
  EXPECT_EQ(scanner.peek(), JsonScanner::Kind::string);
  // take() returns the raw text of the value, quotes included.
  EXPECT_EQ(scanner.take(), R"("x")");
  ASSERT_TRUE(scanner.nextElement());
  EXPECT_EQ(scanner.take(), "{}");
  // A false result also steps past the closing bracket. The next false closes the inner object,
  // and the call after that already continues with the outer object's members.
  EXPECT_FALSE(scanner.nextElement());
  EXPECT_FALSE(scanner.nextMember(key));
  ASSERT_TRUE(scanner.nextMember(key));
  // An empty key is a real member; only the return value tells the end of an object, never the
  // key.
  EXPECT_EQ(key, "");
  EXPECT_EQ(scanner.take(), "null");
  EXPECT_FALSE(scanner.nextMember(key));
  EXPECT_EQ(scanner.depth(), 0u);
  EXPECT_NO_THROW(scanner.finish());

  // What the walk meets out of place is refused as the parser refuses it.
  for (const char* bad : {R"({"a":1,})", R"({"a":1 "b":2})", R"({,"a":1})", "{\"a\"1}"}) {
    JsonScanner walk(bad);
    walk.enterObject();
    // The whole loop is under the expectation because the fault lies at different points: before
    // the first member in one text, after it in another.
    EXPECT_THROW(
        {
          while (walk.nextMember(key)) walk.skip();
        },
        JsonError)
        << bad;
  }
  for (const char* bad : {"[1,]", "[1 2]", "[,1]"}) {
    JsonScanner walk(bad);
    walk.enterArray();
    EXPECT_THROW(
        {
          while (walk.nextElement()) walk.skip();
        },
        JsonError)
        << bad;
  }
  JsonScanner notAnObject("[]");
  EXPECT_THROW(notAnObject.enterObject(), JsonError);
  JsonScanner trailing("{} x");
  trailing.skip();
  EXPECT_THROW(trailing.finish(), JsonError);
}

// Keys and texts read as the message parser reads them, lone surrogates as U+FFFD included.
TEST(JsonScannerTest, ResolvesEscapesAsTheMessageReaderDoes) {
  for (const std::string written :
       {"plain", "가나", R"(a\nb\t\r\b\f\/\\\")", R"(\u00e9\u0041)", R"(\ud83d\ude00)", R"(\ud83d)",
        R"(\ud83dx)", R"(\ude00\ud83d)", R"(\ud83d\ud83d\ude00)", R"(\\ud83d)", R"(\uD83D\u0041)",
        R"(\u0000)", R"(end\ud83d)"}) {
    const Message message = Message::parse(R"({"k":")" + written + R"("})");
    ASSERT_TRUE(message.text("k").has_value()) << written;
    EXPECT_EQ(unescapeJson(written), *message.text("k")) << written;
    EXPECT_TRUE(keyIs(written, *message.text("k"))) << written;
  }
  EXPECT_FALSE(keyIs("titl", "title"));
  EXPECT_FALSE(keyIs(R"(titl\u0065s)", "title"));
  EXPECT_TRUE(keyIs(R"(titl\u0065)", "title"));
}

}  // namespace
}  // namespace perivane::codex
