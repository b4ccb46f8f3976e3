// Any bytes as a Codex message (a frame body or a tool line): parsing either gives a message or
// fails with a Korean JsonError, and the rewrite of valid JSON the parser refuses leaves nothing
// for a second rewrite to change. Read as a frame body by the bounded reader, the same bytes give
// the same readings as the whole parse wherever the whole parse succeeds.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "codex/conversation_state.hpp"
#include "codex/frame_reader.hpp"
#include "codex/message.hpp"
#include "codex/refused_json.hpp"

namespace {

using perivane::codex::Message;

std::string raw(const Message& message, std::string_view key) {
  const auto value = message.value(key);
  return value ? simdjson::to_string(*value) : "-";
}

std::string text(const Message& message, std::string_view key) {
  return std::string(message.text(key).value_or("-"));
}

// What the client reads of a frame, each member as it is read: the identifier and the result
// whole, the rest as text or as a boolean.
std::string readings(const Message& frame) {
  const Message params = frame.object("params");
  const Message change = params.object("change");
  std::string out = raw(frame, "requestId") + "|" + raw(frame, "result") + "|";
  for (const std::string_view key : {"type", "resultType", "error", "method"}) {
    out += text(frame, key) + "|";
  }
  out += text(params, "conversationId") + "|" + text(params, "hostId") + "|";
  const auto following = params.boolean("following");
  out += following ? (*following ? "true|" : "false|") : "-|";
  out += text(change, "type") + "|";
  if (const auto state = change.objectValue("conversationState")) {
    const perivane::Job job = perivane::codex::parseJob("c", *state);
    out += job.title + "|" + job.turnID.value_or("-") + "|" + job.status + "|" +
           (job.active ? "1" : "0") + "|" + job.model.value_or("-") + "|" +
           job.effort.value_or("-");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::set<std::string> descriptions = {
      "Codex 메시지가 올바른 JSON 형식이 아닙니다", "Codex 메시지의 JSON 중첩이 너무 깊습니다",
      "Codex 메시지를 읽을 메모리가 부족합니다", "JSON 최상위 값이 객체가 아닙니다"};
  std::string whole;
  bool parsed = false;
  try {
    const Message message = Message::parse(text);
    whole = readings(message);
    parsed = true;
  } catch (const perivane::codex::JsonError& error) {
    if (!descriptions.contains(error.what())) std::abort();
  }
  try {
    const std::string bounded = readings(perivane::codex::readFrameBody(text));
    if (parsed && bounded != whole) std::abort();
  } catch (const perivane::codex::JsonError& error) {
    if (!descriptions.contains(error.what()) || parsed) std::abort();
  }
  std::string once;
  if (perivane::codex::rewriteRefusedJson(text, once)) {
    std::string twice;
    if (perivane::codex::rewriteRefusedJson(once, twice)) std::abort();
  }
  return 0;
}
