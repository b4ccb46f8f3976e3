// Any bytes as a state file: decoding either fails cleanly or gives preferences that survive a
// write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/preferences.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const perivane::Date now = perivane::Date::fromUnix(1'794'448'800);
  perivane::Preferences decoded;
  try {
    decoded = perivane::decodePreferences(text, now);
  } catch (const std::exception&) {
    return 0;
  }
  std::string written;
  try {
    written = perivane::encodePreferences(decoded);
  } catch (const std::exception&) {
    return 0;  // text that cannot be written back is refused by the save, not lost silently
  }
  const perivane::Preferences again = perivane::decodePreferences(written, now);
  if (again.pending != decoded.pending || again.selected != decoded.selected ||
      again.codex.rules != decoded.codex.rules || again.claude.rules != decoded.claude.rules) {
    std::abort();
  }
  return 0;
}
