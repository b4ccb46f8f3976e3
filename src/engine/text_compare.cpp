#include "engine/text_compare.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <cstring>

namespace perivane::engine {

TitleOrder::TitleOrder() = default;

TitleOrder::~TitleOrder() = default;

bool TitleOrder::less(std::string_view a, std::string_view b) const {
  std::call_once(made_, [this] {
    UErrorCode status = U_ZERO_ERROR;
    // Under the C locale ICU picks en_US_POSIX, whose collation is plain code-point order; a user
    // without a language setting gets the language-neutral order instead.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getName(), "en_US_POSIX") == 0) locale = icu::Locale::getRoot();
    collator_.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) {
      collator_.reset();
      return;
    }
    // Secondary strength: accents count, letter case does not.
    collator_->setStrength(icu::Collator::SECONDARY);
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  });
  if (!collator_) return a < b;
  UErrorCode status = U_ZERO_ERROR;
  const auto result =
      collator_->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a < b;
  return result == UCOL_LESS;
}

}  // namespace perivane::engine
