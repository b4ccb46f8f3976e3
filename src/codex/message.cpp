#include "codex/message.hpp"

#include <mutex>

#include "codex/refused_json.hpp"

namespace perivane::codex {
namespace {

// Parser buffers (about four bytes per byte of input) for bodies up to this size are kept for the
// life of the thread; larger ones until releaseParserMemory().
constexpr std::size_t kKeepParserBuffersUpTo = 4 * 1024 * 1024;

simdjson::dom::parser& threadParser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// One large body's document, kept for the next large body once every message of it is gone:
// on a virtual machine, faulting in fresh pages for the tape of a 60 MB state costs several times
// the parse itself. Like the parser's buffers, it is kept only until releaseParserMemory(); a
// document parsed before that call is freed with its last message. Small bodies take a fresh
// document, so that a long-lived small message never holds a large one.
class SpareDocument {
 public:
  static SpareDocument& instance() {
    // Never destroyed: a message may outlive static destruction.
    static auto* const spare = new SpareDocument;
    return *spare;
  }

  std::shared_ptr<simdjson::dom::document> documentFor(std::size_t length) {
    if (length <= kKeepParserBuffersUpTo) return std::make_shared<simdjson::dom::document>();
    std::unique_ptr<Kept> kept;
    std::uint64_t generation = 0;
    {
      const std::lock_guard lock(mutex_);
      kept = std::move(spare_);
      generation = generation_;
    }
    if (!kept) kept = std::make_unique<Kept>();
    kept->generation = generation;
    simdjson::dom::document* document = &kept->document;
    const std::shared_ptr<Kept> owner(kept.release(),
                                      [](Kept* done) { instance().giveBack(done); });
    return std::shared_ptr<simdjson::dom::document>(owner, document);
  }

  void release() {
    std::unique_ptr<Kept> dropped;  // freed outside the lock
    const std::lock_guard lock(mutex_);
    ++generation_;
    dropped = std::move(spare_);
  }

 private:
  struct Kept {
    simdjson::dom::document document;
    std::uint64_t generation = 0;
  };

  void giveBack(Kept* done) {
    std::unique_ptr<Kept> kept(done);
    std::unique_ptr<Kept> dropped;
    const std::lock_guard lock(mutex_);
    if (kept->generation != generation_) return;
    dropped = std::move(spare_);
    spare_ = std::move(kept);
  }

  std::mutex mutex_;
  std::unique_ptr<Kept> spare_;
  std::uint64_t generation_ = 0;
};

// The parser's own descriptions are English; the user sees one of these instead.
[[noreturn]] void refuse(simdjson::error_code error) {
  switch (error) {
    case simdjson::MEMALLOC:
      throw JsonError("Codex 메시지를 읽을 메모리가 부족합니다");
    case simdjson::DEPTH_ERROR:
      throw JsonError(kJsonTooDeep);
    default:
      throw JsonError(kMalformedJson);
  }
}

// Parses `length` bytes at `buffer` into `document`; `padded` says whether the parser's padding
// follows them already. Valid JSON that the parser refuses is rewritten once and parsed again,
// so the common path pays nothing for it.
simdjson::dom::element parseInto(simdjson::dom::document& document, const char* buffer,
                                 std::size_t length, bool padded) {
  simdjson::dom::parser& parser = threadParser();
  simdjson::dom::element root;
  auto error = parser.parse_into_document(document, buffer, length, !padded).get(root);
  if (error == simdjson::STRING_ERROR || error == simdjson::NUMBER_ERROR) {
    std::string rewritten;
    if (rewriteRefusedJson(std::string_view(buffer, length), rewritten)) {
      const std::size_t size = rewritten.size();
      rewritten.append(simdjson::SIMDJSON_PADDING, '\0');
      error = parser.parse_into_document(document, rewritten.data(), size, false).get(root);
    }
  }
  if (error) refuse(error);
  return root;
}

}  // namespace

void releaseParserMemory() {
  simdjson::dom::parser& parser = threadParser();
  if (parser.capacity() > kKeepParserBuffersUpTo) parser = simdjson::dom::parser{};
  SpareDocument::instance().release();
}

Message Message::fromParsed(std::shared_ptr<simdjson::dom::document> document,
                            simdjson::dom::element root) {
  if (root.is_array()) return Message{};
  simdjson::dom::object object;
  if (root.get_object().get(object)) throw JsonError(kJsonNotAnObject);
  return Message(std::move(document), object);
}

Message Message::parse(std::string_view json) {
  auto document = SpareDocument::instance().documentFor(json.size());
  const simdjson::dom::element root = parseInto(*document, json.data(), json.size(), false);
  return fromParsed(std::move(document), root);
}

Message Message::parsePadded(const char* buffer, std::size_t length) {
  auto document = SpareDocument::instance().documentFor(length);
  const simdjson::dom::element root = parseInto(*document, buffer, length, true);
  return fromParsed(std::move(document), root);
}

bool Message::empty() const {
  return size() == 0;
}

std::size_t Message::size() const {
  return object_ ? object_->size() : 0;
}

bool Message::has(std::string_view key) const {
  return value(key).has_value();
}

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

Message Message::object(std::string_view key) const {
  return objectValue(key).value_or(Message{});
}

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
