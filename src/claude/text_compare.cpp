#include "claude/text_compare.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>

namespace perivane::claude {
namespace {

// Turkic locales fold dotted and dotless i differently; everyone else uses the default folding.
uint32_t localeFoldOptions() {
  const char* language = icu::Locale::getDefault().getLanguage();
  if (std::strcmp(language, "tr") == 0 || std::strcmp(language, "az") == 0) {
    return U_FOLD_CASE_EXCLUDE_SPECIAL_I;
  }
  return U_FOLD_CASE_DEFAULT;
}

// Case folded and composed, so that a precomposed letter and its decomposed form compare alike.
icu::UnicodeString folded(std::string_view text, uint32_t options) {
  icu::UnicodeString out = toUnicode(text);
  out.foldCase(options);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(out, status);
    if (U_SUCCESS(status)) return composed;
  }
  return out;
}

}  // namespace

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string removingAll(std::string_view text, std::string_view piece) {
  if (piece.empty()) return std::string(text);
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, from)) {
    out.append(text.substr(from, at - from));
    from = at + piece.size();
  }
  out.append(text.substr(from));
  return out;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.empty()) return false;  // nothing to look for is never found
  const uint32_t options = localeFoldOptions();
  return folded(text, options).indexOf(folded(part, options)) >= 0;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return folded(a, U_FOLD_CASE_DEFAULT) == folded(b, U_FOLD_CASE_DEFAULT);
}

}  // namespace perivane::claude
