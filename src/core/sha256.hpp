#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace perivane {

// The SHA-256 digest of a text (FIPS 180-4). Written here rather than taken from a cryptography
// library: one digest of a few kilobytes per reading does not warrant loading one.
std::array<std::uint8_t, 32> sha256(std::string_view data);
// The same as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

}  // namespace perivane
