#pragma once

#include <memory>
#include <string>

#include "core/date.hpp"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace perivane::engine {

// The time of day in the user's locale and time zone, in the short style (hours and minutes),
// as event lines and the catalog line show it. Built once: making an ICU formatter is slow.
class ShortTimeFormat {
 public:
  ShortTimeFormat();
  ~ShortTimeFormat();
  ShortTimeFormat(const ShortTimeFormat&) = delete;
  ShortTimeFormat& operator=(const ShortTimeFormat&) = delete;

  std::string format(Date date) const;

 private:
  std::unique_ptr<icu::DateFormat> format_;
};

}  // namespace perivane::engine
