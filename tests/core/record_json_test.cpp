#include "core/record_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace perivane {
namespace {

using nlohmann::json;

Job fullJob() {
  return Job{"claude:abc", "작업 A", "https://claude.ai/epitaxy/1",
             "inProgress", true,     Provider::claude,
             "Opus 4.1",   "high",   "deadbeef"};
}

TEST(RecordJsonTest, JobKeepsEveryFieldAndLeavesAbsentOptionalsOut) {
  EXPECT_EQ(jobFromJson(toJson(fullJob())), fullJob());

  const Job bare{"thread-1",   "제목",       std::nullopt, "idle",      false,
                 std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const json written = toJson(bare);
  for (const char* key : {"turnID", "provider", "model", "effort", "revision"}) {
    EXPECT_FALSE(written.contains(key)) << key;
  }
  EXPECT_EQ(jobFromJson(written), bare);
  EXPECT_EQ(jobFromJson(written).effectiveProvider(), Provider::codex);
}

TEST(RecordJsonTest, NullOptionalsReadAsAbsent) {
  const json object = {{"id", "x"},       {"title", "t"},      {"status", "idle"},
                       {"active", false}, {"turnID", nullptr}, {"provider", nullptr}};
  const Job job = jobFromJson(object);
  EXPECT_EQ(job.turnID, std::nullopt);
  EXPECT_EQ(job.provider, std::nullopt);
}

TEST(RecordJsonTest, PendingJobWithoutResumeAfterHasNoKey) {
  const PendingJob pending{fullJob(), true, std::nullopt, "waiting"};
  const json written = toJson(pending);
  EXPECT_FALSE(written.contains("resumeAfter"));
  EXPECT_THAT(written.dump(), testing::Not(testing::HasSubstr("null")));
  EXPECT_EQ(pendingJobFromJson(written), pending);
}

TEST(RecordJsonTest, DatesCountSecondsFrom2001AndKeepFractions) {
  const Date date = Date::fromUnix(1'794'466'800.25);  // 2026-11-12T07:00:00.25Z
  const PendingJob pending{fullJob(), false, date, "waiting"};
  const json written = toJson(pending);
  EXPECT_DOUBLE_EQ(written["resumeAfter"].get<double>(), 1'794'466'800.25 - 978'307'200);
  EXPECT_EQ(pendingJobFromJson(json::parse(written.dump())).resumeAfter, date);
  EXPECT_EQ(dateFromJson(json(0)), Date::fromUnix(978'307'200));
}

TEST(RecordJsonTest, RuleIdsAreUpperCaseCanonicalText) {
  const ModelRule rule{Uuid::random(), 50, "gpt-6.1-sol", ""};
  const json written = toJson(rule);
  EXPECT_TRUE(
      std::regex_match(written["id"].get<std::string>(),
                       std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_EQ(written["effort"], "");
  EXPECT_EQ(modelRuleFromJson(written), rule);

  // A lower-case id from elsewhere still reads, and is written back in upper case.
  json lower = written;
  std::string id = lower["id"];
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  lower["id"] = id;
  EXPECT_EQ(modelRuleFromJson(lower), rule);
}

TEST(RecordJsonTest, RulesWithEqualFieldsButDifferentIdsDiffer) {
  const ModelRule a{Uuid::random(), 50, "m", "high"};
  ModelRule b = a;
  EXPECT_EQ(a, b);
  b.id = Uuid::random();
  EXPECT_NE(a, b);
}

TEST(RecordJsonTest, StrictReads) {
  const json rule = toJson(ModelRule{Uuid::random(), 50, "m", "high"});
  const json policy = toJson(Policy::codex());
  const json job = toJson(fullJob());
  const json pending = toJson(PendingJob{fullJob(), true, Date::fromUnix(5), "waiting"});
  const json choice = toJson(ModelChoice{"gpt", "GPT", {"low"}});

  struct Case {
    const char* name;
    std::function<void()> read;
  };
  auto without = [](json object, const char* key) {
    object.erase(key);
    return object;
  };
  auto with = [](json object, const char* key, json value) {
    object[key] = std::move(value);
    return object;
  };
  const Case failing[] = {
      {"policy without switchModels", [&] { policyFromJson(without(policy, "switchModels")); }},
      {"policy with string threshold",
       [&] { policyFromJson(with(policy, "stopRemaining", "20")); }},
      {"policy with numeric flag", [&] { policyFromJson(with(policy, "enabled", 1)); }},
      {"rule without effort", [&] { modelRuleFromJson(without(rule, "effort")); }},
      {"rule with null model", [&] { modelRuleFromJson(with(rule, "model", nullptr)); }},
      {"rule with bad id", [&] { modelRuleFromJson(with(rule, "id", "not-a-uuid")); }},
      {"job without status", [&] { jobFromJson(without(job, "status")); }},
      {"job with unknown provider", [&] { jobFromJson(with(job, "provider", "gemini")); }},
      {"job with numeric turn", [&] { jobFromJson(with(job, "turnID", 7)); }},
      {"pending without state", [&] { pendingJobFromJson(without(pending, "state")); }},
      {"pending with text date", [&] { pendingJobFromJson(with(pending, "resumeAfter", "x")); }},
      {"choice without efforts", [&] { modelChoiceFromJson(without(choice, "efforts")); }},
      {"choice with numeric effort", [&] { modelChoiceFromJson(with(choice, "efforts", {1})); }},
      {"not an object", [&] { jobFromJson(json::array()); }},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.read(), RecordDecodeError);
  }
  // Unknown keys are ignored.
  EXPECT_EQ(jobFromJson(with(job, "extra", json::object())), fullJob());
}

TEST(RecordJsonTest, CatalogsAreAnAlternatingArray) {
  const std::map<Provider, std::vector<ModelChoice>> catalogs{
      {Provider::codex, {{"gpt-6.1-sol", "GPT-6.1-Sol", {"low", "high"}}}},
      {Provider::claude, {{"Opus 4.1", "Opus 4.1", {}}}},
  };
  const json written = catalogsToJson(catalogs);
  ASSERT_TRUE(written.is_array());
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0], "codex");
  EXPECT_TRUE(written[1].is_array());
  EXPECT_EQ(catalogsFromJson(written), catalogs);

  for (const char* text : {R"(["codex"])", R"(["gemini", []])", R"({"codex": []})",
                           R"(["codex", [{"id": "a", "name": "a"}]])", R"([[], "codex"])"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(catalogsFromJson(json::parse(text)), RecordDecodeError);
  }
}

}  // namespace
}  // namespace perivane
