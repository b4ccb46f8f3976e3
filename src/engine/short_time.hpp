#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/date.hpp"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace perivane::engine {

// The time of day in the user's locale and time zone, in the short style (hours and minutes),
// as event lines and the catalog line show it. The formatter is made once, when first used:
// making one is slow and draws in locale data that an idle program may never need.
class ShortTimeFormat {
 public:
  ShortTimeFormat();
  ~ShortTimeFormat();
  ShortTimeFormat(const ShortTimeFormat&) = delete;
  ShortTimeFormat& operator=(const ShortTimeFormat&) = delete;

  std::string format(Date date) const;

 private:
  mutable std::once_flag made_;
  mutable std::unique_ptr<icu::DateFormat> format_;
};

}  // namespace perivane::engine
