/*
 * Reduces a conversation snapshot to a job: the current turn is located first, then its id and
 * status join the conversation's own title, model and runtime state.
 */
#include "codex/conversation_state.hpp"

namespace perivane::codex {
namespace {

// Once the history yields a key, the turns list is not consulted, even if no entity has that key.
Message currentTurn(const Message& state) {
  const Message history = state.object("turnHistory").object("history");
  if (const auto key = currentTurnKey(history)) {
    return history.object("entitiesByKey").object(*key);
  }
  const auto turns = state.objects("turns");
  if (!turns || turns->empty()) return Message{};
  return turns->back();
}

std::optional<std::string> copy(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

// The frame reader calls this on a history still lacking entitiesByKey, so it must depend on
// islands alone.
std::optional<std::string_view> currentTurnKey(const Message& history) {
  const auto islands = history.objects("islands");
  if (!islands || islands->empty()) return std::nullopt;
  const auto entries = islands->back().objects("entries");
  if (!entries || entries->empty()) return std::nullopt;
  return entries->back().text("value");
}

Job parseJob(std::string_view id, const Message& state) {
  const Message turn = currentTurn(state);
  Job job;
  job.id = std::string(id);
  job.title = std::string(state.text("title").value_or(kUntitledTask));
  job.turnID = copy(turn.text("turnId"));
  if (!job.turnID) job.turnID = copy(turn.text("id"));
  job.status = std::string(turn.text("status").value_or("unknown"));
  // The runtime type outranks the turn's status: idle with inProgress gives inactive, and only a
  // type that is neither leaves the status to decide.
  const auto runtime = state.object("threadRuntimeStatus").text("type");
  if (runtime == "active") {
    job.active = true;
  } else if (runtime == "idle") {
    job.active = false;
  } else {
    job.active = job.status == "inProgress";
  }
  job.provider = Provider::codex;
  job.model = copy(state.text("latestModel"));
  job.effort = copy(state.text("latestReasoningEffort"));
  return job;
}

}  // namespace perivane::codex
