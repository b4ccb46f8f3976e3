#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "codex/json_error.hpp"

namespace perivane::codex {

// Containers nested deeper than this are refused, as the message parser refuses them.
inline constexpr std::size_t kMaxJsonDepth = 1024;

// Walks JSON text front to back, one value at a time, checking it on the way and keeping nothing
// of what it passes: its memory is its position, whatever the text holds. The caller steers: it
// opens the containers whose members it wants and skips every other value whole. Malformed text
// throws JsonError. UTF-8 is not checked here; whoever holds the whole text checks it once.
class JsonScanner {
 public:
  enum class Kind { object, array, string, other };  // other: a number, true, false or null

  // `depth` containers are open around `text`; they count against the nesting limit. The text
  // must outlive the scanner.
  explicit JsonScanner(std::string_view text, std::size_t depth = 0)
      : at_(text.data()), end_(text.data() + text.size()), depth_(depth) {}

  // The kind of the value that starts here, once whitespace is passed.
  Kind peek();
  // Enters the object or the array that starts here.
  void enterObject();
  void enterArray();
  // Moves to the next member of the object entered last and still open, and gives its key as
  // written: without its quotes, escapes unresolved. False, and the object closed, at its end.
  bool nextMember(std::string_view& key);
  // Moves to the next element of the array entered last and still open; false, and the array
  // closed, at its end.
  bool nextElement();
  // Passes over the value that starts here, checking it.
  void skip();
  // Passes over the value that starts here and gives it as written.
  std::string_view take();
  // Nothing but whitespace may follow.
  void finish();

  // Where the scanner stands: the value that peek() looked at starts here.
  const char* position() const { return at_; }
  std::size_t depth() const { return depth_; }
  // A scanner over the same text from `position` on, a place this scanner has passed, with
  // `depth` containers open around it.
  JsonScanner from(const char* position, std::size_t depth) const {
    return JsonScanner(std::string_view(position, static_cast<std::size_t>(end_ - position)),
                       depth);
  }

 private:
  const char* key(const char* at, std::string_view* name = nullptr);

  const char* at_;
  const char* end_;
  std::size_t depth_;
  bool afterValue_ = false;  // a value was passed last, not an opening bracket
};

// A key or a text as it reads once its escapes are resolved, from its form as written (valid,
// without quotes). A lone surrogate reads as U+FFFD, as the message parser reads it.
std::string unescapeJson(std::string_view written);
// Whether a key as written reads as `name`.
bool keyIs(std::string_view written, std::string_view name);

}  // namespace perivane::codex
