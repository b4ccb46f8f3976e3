#include "claude/text_compare.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace perivane::claude {
namespace {

TEST(TextCompareTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trimmed(" \t\n\u00a0\u3000작업 A\u2028\r\n"), "작업 A");
  EXPECT_EQ(trimmed("\u200bzero width\u200b"), "\u200bzero width\u200b");  // not white space
  EXPECT_EQ(trimmed("   "), "");
  EXPECT_EQ(trimmed("\xff bad \xfe"), "\xff bad \xfe");  // malformed bytes stay, nothing breaks
}

TEST(TextCompareTest, RemovesEveryOccurrence) {
  EXPECT_EQ(removingAll("A, rename session, rename session", ", rename session"), "A");
  EXPECT_EQ(removingAll("Model: Model: Opus", "Model: "), "Opus");
  EXPECT_EQ(removingAll("abc", ""), "abc");
}

TEST(TextCompareTest, CaseInsensitiveContainmentAndEquality) {
  EXPECT_TRUE(containsIgnoringCase("Model: Opus 4.1 · High", "opus 4.1"));
  EXPECT_TRUE(containsIgnoringCase("Model: Opus 4.1 · High", "HIGH"));
  EXPECT_TRUE(containsIgnoringCase("STRASSE", "straße"));
  EXPECT_TRUE(containsIgnoringCase("Cafe\u0301", "CAFÉ"));  // decomposed against precomposed
  EXPECT_FALSE(containsIgnoringCase("Model: Sonnet 4.5", "Opus"));
  EXPECT_FALSE(containsIgnoringCase("anything", ""));

  EXPECT_TRUE(equalsIgnoringCase("HIGH", "high"));
  EXPECT_TRUE(equalsIgnoringCase("Opus 4.1", "opus 4.1"));
  EXPECT_FALSE(equalsIgnoringCase("High", "High "));
}

TEST(TextCompareTest, ContainmentFollowsTheLocaleEqualityDoesNot) {
  const icu::Locale previous = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  // In Turkish, dotless ı is the lower case of I.
  EXPECT_TRUE(containsIgnoringCase("KIRMIZI", "kırmızı"));
  EXPECT_TRUE(equalsIgnoringCase("HIGH", "high"));
  icu::Locale::setDefault(previous, status);
  EXPECT_FALSE(containsIgnoringCase("KIRMIZI", "kırmızı"));
}

}  // namespace
}  // namespace perivane::claude
