#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "codex/json_error.hpp"

namespace perivane::codex {

// One JSON object received from a Codex peer, read-only. A key read as some kind gives a value
// only when it is present and of that kind; a missing key and a value of another kind are alike.
// Copies share the parsed document, which lives as long as any copy or sub-message does.
class Message {
 public:
  Message() = default;  // the empty message

  // Parses one JSON text. A top-level array gives the empty message; any other non-object value
  // and any malformed text throw JsonError. A lone surrogate escape reads as U+FFFD and an
  // integer beyond 64 bits as a floating-point number, as a JavaScript peer means them.
  static Message parse(std::string_view json);
  // The same over a buffer that already carries simdjson::SIMDJSON_PADDING spare bytes after
  // `length`, so that nothing is copied first.
  static Message parsePadded(const char* buffer, std::size_t length);

  bool empty() const;
  std::size_t size() const;
  bool has(std::string_view key) const;

  std::optional<std::string_view> text(std::string_view key) const;
  std::optional<Message> objectValue(std::string_view key) const;
  // The value when it is an object, otherwise the empty message.
  Message object(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  // JSON integers only: 300 is one, 300.0 is not.
  std::optional<std::int64_t> integer(std::string_view key) const;
  // Any JSON number, integers included.
  std::optional<double> number(std::string_view key) const;
  // Present only when the value is a list whose every element is an object.
  std::optional<std::vector<Message>> objects(std::string_view key) const;
  // The raw value, of whatever kind; for echoing it back unchanged.
  std::optional<simdjson::dom::element> value(std::string_view key) const;

 private:
  Message(std::shared_ptr<const simdjson::dom::document> document, simdjson::dom::object object)
      : document_(std::move(document)), object_(object) {}
  static Message fromParsed(std::shared_ptr<simdjson::dom::document> document,
                            simdjson::dom::element root);

  std::shared_ptr<const simdjson::dom::document> document_;
  std::optional<simdjson::dom::object> object_;
};

// Gives back what this thread's parser keeps once it has grown past a few MiB, and the document
// kept from the last large body. Both grow to the largest body parsed and stay for the next parse,
// so that a run of large frames does not pay for them each time; whoever reads large bodies calls
// this when done with them, so that one large frame does not pin memory for the life of the
// process.
void releaseParserMemory();

}  // namespace perivane::codex
