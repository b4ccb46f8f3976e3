#pragma once

#include <memory>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace perivane::engine {

// The order a file browser gives titles in the user's locale: case-insensitive, runs of digits
// compared by their value.
class TitleOrder {
 public:
  TitleOrder();
  ~TitleOrder();
  TitleOrder(const TitleOrder&) = delete;
  TitleOrder& operator=(const TitleOrder&) = delete;

  bool less(std::string_view a, std::string_view b) const;

 private:
  std::unique_ptr<icu::Collator> collator_;
};

// Whether `text` contains `part`, ignoring case by Unicode case folding (with the Turkic rules
// for dotted and dotless i when the user's language asks for them).
bool containsIgnoringCase(std::string_view text, std::string_view part);

}  // namespace perivane::engine
