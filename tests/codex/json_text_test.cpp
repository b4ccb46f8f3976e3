// Every way of finding the end of a JSON text that this processor runs, against each other and
// against simdjson's DOM parser, which the message reader uses.

#include "codex/json_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <simdjson.h>

namespace perivane::codex {
namespace {

constexpr std::ptrdiff_t kRefused = -1;

// Where the text that opens `written` ends, or kRefused.
std::ptrdiff_t endOf(JsonTextSkipper skip, const std::string& written) {
  try {
    return skip(written.data() + 1, written.data() + written.size()) - written.data();
  } catch (const JsonError& error) {
    EXPECT_STREQ(error.what(), kMalformedJson);
    return kRefused;
  }
}

// Each finds the same end; the parser takes the text exactly when only spaces follow that end.
void expectAgreement(const std::string& written) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const std::string list = "[" + written + "]";
  const bool parsed = !parser.parse(list).get(root);
  for (const auto& [name, skip] : jsonTextSkippers()) {
    const std::ptrdiff_t end = endOf(skip, written);
    EXPECT_EQ(end, endOf(jsonTextSkippers().front().skip, written)) << name << ": " << written;
    const bool endsThere =
        end != kRefused &&
        written.find_first_not_of(' ', static_cast<std::size_t>(end)) == std::string::npos;
    EXPECT_EQ(endsThere, parsed) << name << ": " << written;
  }
}

// Texts are read 64 bytes at a time: the end must be found whatever run of backslashes stands
// before a quote, and wherever the run falls against those 64 bytes.
TEST(JsonTextTest, FindsTheEndWhereverBackslashesFall) {
  for (std::size_t before = 0; before < 140; ++before) {
    for (std::size_t run = 0; run <= 5; ++run) {
      for (const char* after : {"\"", "n\"", "x\"", "u00e9\"", "u00\"", "\"x\"", ""}) {
        std::string written = "\"";
        written.append(before, 'a').append(run, '\\').append(after);
        expectAgreement(written);
      }
    }
  }
}

TEST(JsonTextTest, AgreesOnRandomTexts) {
  const std::string alphabet[] = {"a",   "\\", "\\", "\"",   "n",    "u", "0",
                                  "e",   "x",  "/",  "\x01", "\x1f", " ", "\xea\xb0\x80",
                                  "\x7f"};
  std::mt19937 random(24);
  for (int round = 0; round < 20000; ++round) {
    std::string written = "\"";
    for (std::size_t i = 0, size = random() % 200; i < size; ++i) {
      written += alphabet[random() % std::size(alphabet)];
    }
    if (random() % 2 == 0) written += '"';
    expectAgreement(written);
  }
}

TEST(JsonTextTest, OffersTheBaselineEverywhere) {
  ASSERT_FALSE(jsonTextSkippers().empty());
  const std::string written = R"("a\"b\\")";
  EXPECT_EQ(skipJsonText(written.data() + 1, written.data() + written.size()),
            written.data() + written.size());
}

}  // namespace
}  // namespace perivane::codex
