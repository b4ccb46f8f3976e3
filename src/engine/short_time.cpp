#include "engine/short_time.hpp"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

namespace perivane::engine {

ShortTimeFormat::ShortTimeFormat()
    : format_(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort)) {}

ShortTimeFormat::~ShortTimeFormat() = default;

std::string ShortTimeFormat::format(Date date) const {
  if (!format_) return {};
  icu::UnicodeString text;
  format_->format(date.unixSeconds * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace perivane::engine
