#include "ui/local_formats.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/numfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>

namespace perivane::ui {
namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::Locale localeNamed(const std::string& name) {
  return name.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(name.c_str());
}

std::unique_ptr<icu::DateFormat> dateFormat(icu::DateFormat::EStyle date,
                                            icu::DateFormat::EStyle time, const std::string& locale,
                                            const std::string& zone) {
  const icu::Locale where = localeNamed(locale);
  std::unique_ptr<icu::DateFormat> format(
      date == icu::DateFormat::kNone ? icu::DateFormat::createTimeInstance(time, where)
                                     : icu::DateFormat::createDateTimeInstance(date, time, where));
  if (format && !zone.empty()) {
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  }
  return format;
}

std::string formatDate(const icu::DateFormat* format, Date date) {
  if (!format || !std::isfinite(date.unixSeconds)) return {};
  icu::UnicodeString text;
  format->format(date.unixSeconds * 1000.0, text);
  return utf8(text);
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

LocalFormats::LocalFormats(const std::string& locale, const std::string& zone)
    : locale_(locale), zone_(zone) {}

// ICU's medium date is the abbreviated one ("Jan 5, 2026"; "2026. 1. 5.").
const icu::DateFormat* LocalFormats::reset() const {
  if (!reset_) {
    reset_ = dateFormat(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale_, zone_);
  }
  return reset_->get();
}

const icu::DateFormat* LocalFormats::check() const {
  if (!check_) {
    check_ = dateFormat(icu::DateFormat::kNone, icu::DateFormat::kMedium, locale_, zone_);
  }
  return check_->get();
}

const icu::DateFormat* LocalFormats::shortOfDay() const {
  if (!short_) {
    short_ = dateFormat(icu::DateFormat::kNone, icu::DateFormat::kShort, locale_, zone_);
  }
  return short_->get();
}

const icu::DateFormat* LocalFormats::weekdayFormat() const {
  if (weekday_) return weekday_->get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createInstanceForSkeleton("E", localeNamed(locale_), status));
  if (U_FAILURE(status)) {
    format.reset();
  } else if (format && !zone_.empty()) {
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone_)));
  }
  weekday_ = std::move(format);
  return weekday_->get();
}

const icu::TimeZone& LocalFormats::timeZone() const {
  if (!timeZone_) {
    timeZone_.reset(zone_.empty()
                        ? icu::TimeZone::createDefault()
                        : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone_)));
  }
  return *timeZone_;
}

const icu::NumberFormat* LocalFormats::numberFormat() const {
  if (number_) return number_->get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createInstance(localeNamed(locale_), status));
  if (U_FAILURE(status)) {
    format.reset();
  } else {
    // Strict: "33,5" in a locale whose decimal mark is "." is no number rather than 335.
    format->setLenient(false);
  }
  number_ = std::move(format);
  return number_->get();
}

LocalFormats::~LocalFormats() = default;

std::string LocalFormats::resetTime(Date date) const {
  return formatDate(reset(), date);
}

std::string LocalFormats::checkTime(Date date) const {
  return formatDate(check(), date);
}

std::string LocalFormats::shortTime(Date date, Date now) const {
  // Within the coming 20 hours a time of day cannot be mistaken for another day's.
  constexpr double kSameDay = 20 * 3600;
  const double ahead = date - now;
  if (!(ahead >= 0 && ahead < kSameDay)) return resetTime(date);
  return formatDate(shortOfDay(), date);
}

std::string LocalFormats::timeOfDay(Date date) const {
  return formatDate(shortOfDay(), date);
}

std::string LocalFormats::weekday(Date date) const {
  return formatDate(weekdayFormat(), date);
}

Date LocalFormats::startOfDay(Date date) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(timeZone(), status));
  if (U_FAILURE(status) || !std::isfinite(date.unixSeconds)) return date;
  calendar->setTime(date.unixSeconds * 1000.0, status);
  calendar->set(UCAL_HOUR_OF_DAY, 0);
  calendar->set(UCAL_MINUTE, 0);
  calendar->set(UCAL_SECOND, 0);
  calendar->set(UCAL_MILLISECOND, 0);
  const double midnight = calendar->getTime(status);
  return U_FAILURE(status) ? date : Date::fromUnix(midnight / 1000.0);
}

std::string LocalFormats::number(double value) const {
  const icu::NumberFormat* format = numberFormat();
  if (!format) return std::to_string(value);
  icu::UnicodeString text;
  format->format(value, text);
  return utf8(text);
}

std::optional<double> LocalFormats::parseNumber(std::string_view text) const {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  const icu::NumberFormat* format = numberFormat();
  if (text.empty() || !format) return std::nullopt;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::Formattable result;
  icu::ParsePosition position(0);
  format->parse(input, result, position);
  // The whole text must be the number: "30abc" is not 30.
  if (position.getIndex() != input.length()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const double value = result.getDouble(status);
  if (U_FAILURE(status) || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace perivane::ui
