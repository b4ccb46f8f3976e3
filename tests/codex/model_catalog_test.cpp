/*
 * Checks how the model list is gathered page by page, against a scripted peer. Each test builds a
 * FakeCodex from a table of replies, where the first page is keyed "model/list" and later ones by
 * that name plus their cursor, then calls codexCatalog() while the fake is alive. The call is
 * given no reference to the fake, so the fake has to be set up first. Successful runs compare the
 * whole list of choices; failing ones go through failure(), which turns the error into its
 * message. Counting starts shows how many pages were really asked for, as each page takes its own
 * start.
 */
#include "codex/model_catalog.hpp"

#include <gtest/gtest.h>

#include "core/guard_error.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/peers/tool_home.hpp"

namespace perivane::codex {
namespace {

using nlohmann::json;
using testing::FakeCodex;

// Builds the script for one reply. Leaving out next omits nextCursor altogether, which marks the
// last page.
json page(json data, const char* next = nullptr) {
  json result = {{"data", data}};
  if (next) result["nextCursor"] = next;
  return json::array({{{"respond", result}}});
}

std::string failure(std::size_t maxPages = kMaxCatalogPages) {
  try {
    codexCatalog({}, maxPages);
  } catch (const GuardError& error) {
    return error.message();
  }
  // Returned when the catalog loads after all, so that a comparison with an expected message fails
  // visibly.
  return "no failure";
}

TEST(CodexCatalogTest, PagesInOrderWithEntryFallbacks) {
  // The middle entry has no reasoningEffort and is dropped, leaving low and high.
  const json efforts = json::array(
      {{{"reasoningEffort", "low"}}, {{"description", "none"}}, {{"reasoningEffort", "high"}}});
  FakeCodex fake(json{
      {"on",
       {{"model/list",
         page(json::array({{{"model", "m1"},
                            {"id", "ignored"},
                            {"displayName", "Model 1"},
                            {"supportedReasoningEfforts", efforts}},
                           {{"id", "only-id"}},
                           json::object(),
                           {{"model", 5}, {"id", "number-model"}, {"displayName", 7}}}),
              "c2")},
        {"model/list c2",
         page(json::array({{{"model", "m2"}, {"supportedReasoningEfforts", json::array({1})}}}),
              "c3")},
        {"model/list c3", page(json::array({{{"model", "m1"}}}))}}}});
  // A text model wins over id, and a missing or numeric one falls back to id; a displayName that
  // is absent or not text falls back to the chosen name. The entry with neither is left out, and
  // m1 is kept twice because pages are joined without removing duplicates.
  const std::vector<ModelChoice> expected = {{"m1", "Model 1", {"low", "high"}},
                                             {"only-id", "only-id", {}},
                                             {"number-model", "number-model", {}},
                                             {"m2", "m2", {}},
                                             {"m1", "m1", {}}};
  EXPECT_EQ(codexCatalog(), expected);
  EXPECT_EQ(fake.starts(), 3);
  std::vector<json> requests;
  for (const auto& line : fake.received()) {
    const json message = json::parse(line);
    // The page request is the one with id 2 in each start; lines without an id read as 0 and are
    // passed over.
    if (message.value("id", 0) == 2) requests.push_back(message["params"]);
  }
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], json::parse(R"({"includeHidden": false, "limit": 100})"));
  EXPECT_EQ(requests[1], json::parse(R"({"includeHidden": false, "limit": 100, "cursor": "c2"})"));
  EXPECT_EQ(requests[2]["cursor"], "c3");
}

// The tool's JavaScript writes a name cut inside an emoji as a lone surrogate escape, and may
// carry integers beyond 64 bits; the page is read all the same.
TEST(CodexCatalogTest, ReadsAPageWithALoneSurrogateAndAHugeInteger) {
  // The reply is written as raw text because a json value would escape the backslash, and the lone
  // surrogate would never reach the reader.
  FakeCodex fake(json{
      {"on",
       {{"model/list",
         {{{"write", R"({"id":{id},"result":{"data":[{"model":"m1","displayName":"모델 \ud83d",)"
                     R"("contextWindow":18446744073709552000},{"model":"m2"}]}})"
                     "\n"}}}}}}});
  const std::vector<ModelChoice> expected = {{"m1", "모델 \xEF\xBF\xBD", {}}, {"m2", "m2", {}}};
  EXPECT_EQ(codexCatalog(), expected);
}

TEST(CodexCatalogTest, EmptyListsFail) {
  // In the third result a valid entry stands beside a 1, and still nothing is read: one element
  // that is not an object voids the list.
  for (const json& result : {json::object(), json{{"data", json::array()}},
                             json{{"data", json::array({1, {{"model", "m"}}})}},
                             json{{"data", json::array({json::object()})}}}) {
    FakeCodex fake(json{{"on", {{"model/list", {{{"respond", result}}}}}}});
    EXPECT_EQ(failure(), kCatalogEmpty) << result;
  }
}

TEST(CodexCatalogTest, EndlessPagesStop) {
  const json one = json::array({{{"model", "m"}}});
  {
    FakeCodex fake(
        json{{"on", {{"model/list", page(one, "c1")}, {"model/list c1", page(one, "c1")}}}});
    EXPECT_EQ(failure(), kCatalogEndless);
    EXPECT_EQ(fake.starts(), 2);
  }
  {
    // The cursors go c1, c2, c1, so comparing with the previous cursor alone would not notice the
    // loop; the third page's answer must be checked against all cursors seen.
    FakeCodex fake(json{{"on",
                         {{"model/list", page(one, "c1")},
                          {"model/list c1", page(one, "c2")},
                          {"model/list c2", page(one, "c1")}}}});
    EXPECT_EQ(failure(), kCatalogEndless);
    EXPECT_EQ(fake.starts(), 3);
  }
  {
    // Here each cursor is new, so only the page limit can stop the walk: ten pages are scripted,
    // five are allowed, and five are started.
    json on = {{"model/list", page(one, "c1")}};
    for (int i = 1; i < 10; ++i) {
      // Appended: GCC 12 at -O3 warns falsely on a literal + a temporary (-Wrestrict).
      std::string key = "model/list c", next = "c";
      key += std::to_string(i);
      next += std::to_string(i + 1);
      on[key] = page(one, next.c_str());
    }
    FakeCodex fake(json{{"on", on}});
    EXPECT_EQ(failure(5), kCatalogEndless);
    EXPECT_EQ(fake.starts(), 5);
  }
}

TEST(CodexCatalogTest, AFailedPageDropsTheWholeList) {
  // The first page is good, yet the failure of the second is reported instead of a partial list.
  FakeCodex fake(json{{"on",
                       {{"model/list", page(json::array({{{"model", "m"}}}), "c1")},
                        {"model/list c1", {{{"error", nullptr}}}}}}});
  EXPECT_EQ(failure(), kRequestFailed);
}

}  // namespace
}  // namespace perivane::codex
