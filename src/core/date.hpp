#pragma once

#include <compare>

namespace perivane {

// A point in absolute time. Kept as seconds since 1970 so that a reset time reported by Codex
// comes back out exactly as it went in; the program's own files count from 2001 instead.
struct Date {
  static constexpr double referenceOffset = 978307200.0;  // 2001-01-01T00:00:00Z in Unix time

  double unixSeconds = 0;

  static constexpr Date fromUnix(double seconds) { return Date{seconds}; }
  static constexpr Date fromReference(double seconds) { return Date{seconds + referenceOffset}; }
  static constexpr Date distantPast() { return Date{-63114076800.0}; }  // year 0001

  constexpr double sinceReference() const { return unixSeconds - referenceOffset; }
  constexpr Date operator+(double seconds) const { return Date{unixSeconds + seconds}; }
  constexpr double operator-(Date other) const { return unixSeconds - other.unixSeconds; }
  constexpr auto operator<=>(const Date&) const = default;
};

}  // namespace perivane
