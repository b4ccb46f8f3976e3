#include "codex/conversation_generator.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace perivane::bench {
namespace {

class Words {
 public:
  std::string text(std::size_t bytes) {
    static const std::vector<std::string> vocabulary = {
        "the",          "function",         "returns",          "buffer",           "작업을",
        "확인했습니다", "error:",           "\"quoted\"",       "path/to/file.cpp", "line\n",
        "tab\there",    "{\"json\": true}", "0x7ffd",           "테스트",           "passed",
        "failed",       "because",          "std::vector<int>", "\\escaped",        "ok"};
    std::string out;
    while (out.size() < bytes) {
      out += vocabulary[next() % vocabulary.size()];
      out += ' ';
    }
    return out;
  }
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
};

// The frame that carries `state`, a JSON object as text.
std::string snapshotFrame(const std::string& state) {
  const nlohmann::json frame = {
      {"type", "broadcast"},
      {"method", "thread-stream-state-changed"},
      {"params",
       {{"conversationId", "conv-bench"},
        {"hostId", "local"},
        {"change", {{"type", "snapshot"}, {"conversationState", "@STATE@"}}}}}};
  std::string text = frame.dump();
  text.replace(text.find("\"@STATE@\""), 9, state);
  return text;
}

// A filler JSON value of `bytes` bytes, starting at nesting `depth` (the containers open around
// it).
std::string filler(StateShape shape, std::size_t bytes, std::size_t depth) {
  std::string out;
  out.reserve(bytes);
  switch (shape) {
    case StateShape::valueDense:
      out = "[0";
      while (out.size() + 3 <= bytes) out += ",0";
      out += ']';
      break;
    case StateShape::deeplyNested: {
      // The parser takes 1,024 containers one inside the other; the filler list is one of them.
      const std::size_t levels = 1024 - depth - 1;
      const std::string nest = std::string(levels, '[') + std::string(levels, ']');
      out = "[" + nest;
      while (out.size() + nest.size() + 2 <= bytes) out += "," + nest;
      out += ']';
      break;
    }
    case StateShape::oneHugeString: {
      Words words;
      out = nlohmann::json(words.text(bytes)).dump();  // escapes make it longer still
      // Cut to size, never inside an escape or a character.
      out.resize(std::min(out.size() - 1, bytes - 1));
      while (out.back() == '\\' || (out.back() & 0x80) != 0) {
        out.pop_back();
      }
      out += '"';
      break;
    }
    case StateShape::textHeavy:
      break;
  }
  return out;
}

}  // namespace

std::string generateConversationState(std::size_t targetBytes) {
  using nlohmann::json;
  Words words;
  json entities = json::object();
  json islands = json::array();
  json turns = json::array();
  std::size_t size = 0;
  int turn = 0;
  json entries = json::array();
  while (size < targetBytes) {
    const std::string key = "turn-" + std::to_string(turn);
    const std::string turnId = "019a" + std::to_string(100000 + turn) + "-7c1e-4b2a-9f00";
    json items = json::array();
    items.push_back({{"type", "userMessage"}, {"id", key + "-u"}, {"text", words.text(1500)}});
    items.push_back(
        {{"type", "reasoning"}, {"id", key + "-r"}, {"summary", json::array({words.text(2000)})}});
    for (int c = 0; c < 3; ++c) {
      items.push_back({{"type", "commandExecution"},
                       {"id", key + "-c" + std::to_string(c)},
                       {"command", json::array({"bash", "-lc", words.text(80)})},
                       {"exitCode", c},
                       {"durationMs", 1200 + c},
                       {"aggregatedOutput", words.text(3000)}});
    }
    items.push_back({{"type", "agentMessage"}, {"id", key + "-a"}, {"text", words.text(4000)}});
    json entity = {{"turnId", turnId},
                   {"id", turnId},
                   {"status", "completed"},
                   {"startedAt", 1'790'000'000 + turn * 60},
                   {"completedAt", 1'790'000'000 + turn * 60 + 42.5},
                   {"usage", {{"inputTokens", 12000 + turn}, {"outputTokens", 800}}},
                   {"items", items}};
    size += entity.dump().size();
    entities[key] = std::move(entity);
    entries.push_back({{"type", "turn"}, {"value", key}});
    if (entries.size() == 50) {
      islands.push_back({{"id", "island-" + std::to_string(islands.size())}, {"entries", entries}});
      entries = json::array();
    }
    if (turn % 10 == 0) turns.push_back({{"id", turnId}, {"status", "completed"}});
    ++turn;
  }
  // The current turn is running.
  const std::string last = "turn-" + std::to_string(turn - 1);
  entities[last]["status"] = "inProgress";
  if (!entries.empty()) {
    islands.push_back({{"id", "island-" + std::to_string(islands.size())}, {"entries", entries}});
  }
  json state = {
      {"id", "conv-bench"},
      {"title", "대용량 대화 상태 벤치마크"},
      {"latestModel", "gpt-6.1-sol"},
      {"latestReasoningEffort", "high"},
      {"threadRuntimeStatus", {{"type", "active"}}},
      {"turns", turns},
      {"turnHistory", {{"history", {{"islands", islands}, {"entitiesByKey", entities}}}}}};
  return state.dump();
}

std::string generateSnapshotFrame(StateShape shape, std::size_t maxBytes) {
  const std::size_t envelope = snapshotFrame("{}").size() - 2;
  if (shape == StateShape::textHeavy) {
    // The generator counts the turns' own bytes only and overshoots by up to one turn: aim lower
    // by what the first try was over.
    std::size_t target = maxBytes - envelope - 64 * 1024;
    for (;;) {
      std::string frame = snapshotFrame(generateConversationState(target));
      if (frame.size() <= maxBytes) return frame;
      target -= frame.size() - maxBytes + 64 * 1024;
    }
  }
  std::string state = generateConversationState(64 * 1024);
  state.pop_back();
  state += ",\"pad\":";
  // The filler sits in the state, in the frame's object, its params and its change.
  state += filler(shape, maxBytes - envelope - state.size() - 1, 4);
  state += '}';
  return snapshotFrame(state);
}

}  // namespace perivane::bench
