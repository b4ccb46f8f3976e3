#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
class NumberFormat;
class TimeZone;
U_NAMESPACE_END

namespace perivane::ui {

// The panel's locale-dependent texts: the reset time, the last check time and the boundary
// numbers. Each formatter is made once per panel, when first used: an ICU formatter is slow to
// make and draws in locale data that an idle program may never need. Used on the main thread.
class LocalFormats {
 public:
  // An empty locale or zone id means the user's own, as the process environment sets them.
  explicit LocalFormats(const std::string& locale = {}, const std::string& zone = {});
  ~LocalFormats();
  LocalFormats(const LocalFormats&) = delete;
  LocalFormats& operator=(const LocalFormats&) = delete;

  // An abbreviated date with a short time, for the 5-hour reset.
  std::string resetTime(Date date) const;
  // The time of day with seconds, for the last check.
  std::string checkTime(Date date) const;
  // The time of day in the short style, for moments later today (the tray, the pace); a moment
  // a day or more away, or before `now`, gets its date as the reset time does.
  std::string shortTime(Date date, Date now) const;
  // The time of day in the short style, whatever the day (the ends of a chart).
  std::string timeOfDay(Date date) const;
  // The abbreviated weekday ("월", "Mon"), for the days of a chart.
  std::string weekday(Date date) const;
  // The local midnight that begins the day of `date`.
  Date startOfDay(Date date) const;
  // A boundary in the locale's default number format.
  std::string number(double value) const;
  // A number the user typed into a boundary field, in the same format; a trailing "%" and
  // surrounding spaces are allowed. Nothing when it is not one finite number.
  std::optional<double> parseNumber(std::string_view text) const;

 private:
  const icu::DateFormat* reset() const;
  const icu::DateFormat* check() const;
  const icu::DateFormat* shortOfDay() const;
  const icu::DateFormat* weekdayFormat() const;
  const icu::TimeZone& timeZone() const;
  const icu::NumberFormat* numberFormat() const;

  std::string locale_;
  std::string zone_;
  mutable std::optional<std::unique_ptr<icu::DateFormat>> reset_;
  mutable std::optional<std::unique_ptr<icu::DateFormat>> check_;
  mutable std::optional<std::unique_ptr<icu::DateFormat>> short_;
  mutable std::optional<std::unique_ptr<icu::DateFormat>> weekday_;
  mutable std::unique_ptr<icu::TimeZone> timeZone_;
  mutable std::optional<std::unique_ptr<icu::NumberFormat>> number_;
};

}  // namespace perivane::ui
