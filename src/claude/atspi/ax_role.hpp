#pragma once

#include <cstdint>
#include <string>

namespace perivane::claude {

// What an element's "AXValue" holds, decided by its role alone so that a bulk read and a walk
// fetch exactly the same things.
// A text leaf's name is its text, so its value needs no request of its own.
enum class ValueSource { none, text, name, number };
// Where an element's "AXURL" comes from.
enum class UrlSource { none, document, hyperlink };

// The AX role name the Claude logic works with for an AT-SPI role number. Unknown or garbage
// numbers give "AXUnknown".
std::string axRoleName(std::uint32_t atspiRole, bool multiLine);
ValueSource valueSource(std::uint32_t atspiRole);
UrlSource urlSource(std::uint32_t atspiRole);

}  // namespace perivane::claude
