/*
 * Feeds hand-written JSON states to parseJob() and checks the Job it returns, with no socket or
 * simulator. withHistory() builds states with a turn history, and parse() turns text into a
 * Message and hands it over under a fixed id. The tests settle which source wins: the history's
 * current entity before "turns", and the runtime type before the turn's status when deciding
 * whether the job is active.
 */
#include "codex/conversation_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace perivane::codex {
namespace {

// A state whose turn history names `key` as the current entry.
std::string withHistory(const std::string& key, const std::string& entities,
                        const std::string& rest = "") {
  // The current key is the last entry of the last island; "old" and "x" are decoys for a parser
  // that takes the first. `entities` is raw JSON, and `rest` must bring its own leading comma.
  return R"({"turnHistory": {"history": {"islands": [{"entries": [{"value": "old"}]},
             {"entries": [{"value": "x"}, {"value": ")" +
         key + R"("}]}], "entitiesByKey": )" + entities + "}}" + rest + "}";
}

Job parse(const std::string& json) {
  return parseJob("conv-1", Message::parse(json));
}

// The "turns" entry disagrees with k2 on purpose, so the result shows that the history wins, and
// that "turnId" t2 is preferred to "id" i2.
TEST(ConversationStateTest, ReadsTheCurrentEntityAndTheStateMembers) {
  const Job job = parse(withHistory(
      "k2",
      R"({"k1": {"turnId": "t1", "status": "completed"}, "k2": {"turnId": "t2", "id": "i2",
          "status": "inProgress"}})",
      R"(, "title": "작업", "latestModel": "gpt-6.1-sol", "latestReasoningEffort": "high",
         "turns": [{"turnId": "from-turns", "status": "completed"}])"));
  Job expected;
  expected.id = "conv-1";
  expected.title = "작업";
  expected.turnID = "t2";
  expected.status = "inProgress";
  expected.active = true;
  expected.provider = Provider::codex;
  expected.model = "gpt-6.1-sol";
  expected.effort = "high";
  EXPECT_EQ(job, expected);
}

TEST(ConversationStateTest, FallsBackToTheLastTurnOnlyWithoutACurrentKey) {
  const std::string turns = R"("turns": [{"turnId": "a"}, {"id": "b", "status": "completed"}])";
  // No history: the last of "turns", its "id" standing in for "turnId".
  Job job = parse("{" + turns + "}");
  EXPECT_EQ(job.turnID, "b");
  EXPECT_EQ(job.status, "completed");
  // Histories that name no current key, each in a different way.
  for (const char* history :
       {R"({"islands": []})", R"({"islands": [{"entries": []}]})",
        R"({"islands": [{"entries": [{"value": 7}]}]})", R"({"islands": [{"entries": [1]}]})",
        R"({"islands": [{"entries": [{"value": "k"}]}, 5]})", R"({"islands": "k"})"}) {
    // Only the last island and its last entry count. With `[{"entries": [{"value": "k"}]}, 5]` the
    // valid "k" is not picked up, because the last island is the number 5, and the turn comes from
    // "turns".
    job = parse(R"({"turnHistory": {"history": )" + std::string(history) + "}, " + turns + "}");
    EXPECT_EQ(job.turnID, "b") << history;
  }
  // A key that the entities lack gives an empty turn, whatever "turns" holds.
  job = parse(withHistory("missing", R"({"k": {"turnId": "t"}})", ", " + turns));
  EXPECT_EQ(job.turnID, std::nullopt);
  EXPECT_EQ(job.status, "unknown");
  EXPECT_FALSE(job.active);
  // So does an entity that is not an object.
  job = parse(withHistory("k", R"({"k": "text"})", ", " + turns));
  EXPECT_EQ(job.status, "unknown");
}

TEST(ConversationStateTest, RuntimeTypeOutranksTurnStatus) {
  struct Case {
    const char* runtime;
    const char* status;
    bool active;
  };
  // A runtime type of "idle" or "active" decides `active` alone. An unknown, numeric or missing
  // type leaves it to the turn, active only for "inProgress". `status` comes from the turn
  // regardless, so "idle" with "inProgress" gives an inactive job whose status is still
  // "inProgress".
  for (const Case& c : {Case{R"("idle")", "inProgress", false},
                        Case{R"("active")", "completed", true}, Case{R"("active")", nullptr, true},
                        Case{R"("idle")", nullptr, false}, Case{R"("other")", "inProgress", true},
                        Case{R"("other")", "completed", false}, Case{"5", "inProgress", true},
                        Case{nullptr, "inProgress", true}, Case{nullptr, nullptr, false}}) {
    std::string json = "{";
    if (c.status) json += R"("turns": [{"status": ")" + std::string(c.status) + R"("}])";
    if (c.runtime) {
      // A null `runtime` leaves the whole member out, and the comma is added only when "turns"
      // came before it, which keeps the text valid JSON.
      json += std::string(c.status ? ", " : "") + R"("threadRuntimeStatus": {"type": )" +
              c.runtime + "}";
    }
    json += "}";
    const Job job = parse(json);
    EXPECT_EQ(job.active, c.active) << json;
    EXPECT_EQ(job.status, c.status ? c.status : "unknown") << json;
  }
}

TEST(ConversationStateTest, MistypedMembersAreAbsent) {
  const Job job = parse(R"({"title": 3, "latestModel": 5, "latestReasoningEffort": null,
                            "turns": [{"turnId": 1, "id": "fallback", "status": false}]})");
  EXPECT_EQ(job.title, kUntitledTask);
  EXPECT_EQ(job.model, std::nullopt);
  EXPECT_EQ(job.effort, std::nullopt);
  // The numeric "turnId" counts as missing, so "id" takes its place instead of the turn being
  // dropped.
  EXPECT_EQ(job.turnID, "fallback");
  EXPECT_EQ(job.status, "unknown");
  EXPECT_EQ(job.revision, std::nullopt);
  // A default Message, with no members at all, still gives a job with the placeholder title.
  EXPECT_EQ(parseJob("id", Message{}).title, kUntitledTask);
}

}  // namespace
}  // namespace perivane::codex
