#include "codex/message.hpp"

namespace perivane::codex {
namespace {

simdjson::dom::parser& threadParser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

}  // namespace

Message Message::fromParsed(std::shared_ptr<simdjson::dom::document> document,
                            simdjson::simdjson_result<simdjson::dom::element> root) {
  simdjson::dom::element element;
  if (const auto error = root.get(element); error) throw JsonError(simdjson::error_message(error));
  if (element.is_array()) return Message{};
  simdjson::dom::object object;
  if (element.get_object().get(object)) throw JsonError("JSON 최상위 값이 객체가 아닙니다");
  return Message(std::move(document), object);
}

Message Message::parse(std::string_view json) {
  auto document = std::make_shared<simdjson::dom::document>();
  auto root = threadParser().parse_into_document(*document, json.data(), json.size(), true);
  return fromParsed(std::move(document), root);
}

Message Message::parsePadded(const char* buffer, std::size_t length) {
  auto document = std::make_shared<simdjson::dom::document>();
  auto root = threadParser().parse_into_document(*document, buffer, length, false);
  return fromParsed(std::move(document), root);
}

bool Message::empty() const { return size() == 0; }

std::size_t Message::size() const { return object_ ? object_->size() : 0; }

bool Message::has(std::string_view key) const { return value(key).has_value(); }

std::optional<simdjson::dom::element> Message::value(std::string_view key) const {
  if (!object_) return std::nullopt;
  simdjson::dom::element element;
  if ((*object_)[key].get(element)) return std::nullopt;
  return element;
}

std::optional<std::string_view> Message::text(std::string_view key) const {
  const auto element = value(key);
  std::string_view result;
  if (!element || element->get_string().get(result)) return std::nullopt;
  return result;
}

std::optional<Message> Message::objectValue(std::string_view key) const {
  const auto element = value(key);
  simdjson::dom::object result;
  if (!element || element->get_object().get(result)) return std::nullopt;
  return Message(document_, result);
}

Message Message::object(std::string_view key) const { return objectValue(key).value_or(Message{}); }

std::optional<bool> Message::boolean(std::string_view key) const {
  const auto element = value(key);
  bool result = false;
  if (!element || element->get_bool().get(result)) return std::nullopt;
  return result;
}

std::optional<std::int64_t> Message::integer(std::string_view key) const {
  const auto element = value(key);
  if (!element) return std::nullopt;
  const auto type = element->type();
  if (type != simdjson::dom::element_type::INT64 && type != simdjson::dom::element_type::UINT64) {
    return std::nullopt;
  }
  std::int64_t result = 0;
  if (element->get_int64().get(result)) return std::nullopt;  // beyond the signed range
  return result;
}

std::optional<double> Message::number(std::string_view key) const {
  const auto element = value(key);
  if (!element || !element->is_number()) return std::nullopt;
  switch (element->type()) {
    case simdjson::dom::element_type::INT64:
      return static_cast<double>(element->get_int64().value_unsafe());
    case simdjson::dom::element_type::UINT64:
      return static_cast<double>(element->get_uint64().value_unsafe());
    default:
      return element->get_double().value_unsafe();
  }
}

std::optional<std::vector<Message>> Message::objects(std::string_view key) const {
  const auto element = value(key);
  simdjson::dom::array array;
  if (!element || element->get_array().get(array)) return std::nullopt;
  std::vector<Message> result;
  result.reserve(array.size());
  for (simdjson::dom::element item : array) {
    simdjson::dom::object object;
    if (item.get_object().get(object)) return std::nullopt;
    result.push_back(Message(document_, object));
  }
  return result;
}

}  // namespace perivane::codex
