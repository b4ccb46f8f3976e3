#pragma once

#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace perivane::claude {

// The text comparisons Claude's window is read with. Texts are UTF-8 throughout; malformed bytes
// never throw (ICU replaces them while comparing).

icu::UnicodeString toUnicode(std::string_view text);
std::string toUtf8(const icu::UnicodeString& text);

// Without Unicode white space (line ends included) at either end.
std::string trimmed(std::string_view text);

// Every occurrence of `piece` taken out.
std::string removingAll(std::string_view text, std::string_view piece);

// Whether `text` contains `part` when case is ignored the way the current locale folds it.
bool containsIgnoringCase(std::string_view text, std::string_view part);

// Whether the two texts are the same when case is ignored; the same everywhere, whatever the
// locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace perivane::claude
