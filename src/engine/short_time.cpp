#include "engine/short_time.hpp"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

namespace perivane::engine {

ShortTimeFormat::ShortTimeFormat() = default;

ShortTimeFormat::~ShortTimeFormat() = default;

std::string ShortTimeFormat::format(Date date) const {
  std::call_once(made_, [this] {
    format_.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  });
  if (!format_) return {};
  icu::UnicodeString text;
  format_->format(date.unixSeconds * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace perivane::engine
