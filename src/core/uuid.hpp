#pragma once

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace perivane {

struct Uuid {
  std::array<unsigned char, 16> bytes{};

  static Uuid random();
  // Accepts the canonical 36-character form in either letter case.
  static std::optional<Uuid> parse(std::string_view text);
  // The canonical 36-character form with upper-case hex digits.
  std::string text() const;

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace perivane
