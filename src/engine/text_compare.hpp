#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace perivane::engine {

// The order a file browser gives titles in the user's locale: case-insensitive, runs of digits
// compared by their value. The collator is made when first needed: with fewer than two tasks
// there is nothing to order.
class TitleOrder {
 public:
  TitleOrder();
  ~TitleOrder();
  TitleOrder(const TitleOrder&) = delete;
  TitleOrder& operator=(const TitleOrder&) = delete;

  bool less(std::string_view a, std::string_view b) const;

 private:
  mutable std::once_flag made_;
  mutable std::unique_ptr<icu::Collator> collator_;
};

}  // namespace perivane::engine
