#include "codex/refused_json.hpp"

#include "codex/json_error.hpp"

namespace perivane::codex {
namespace {

// The UTF-16 code unit of the "\uXXXX" escape that starts at `at`, or -1 when there is none.
int escapedUnit(std::string_view json, std::size_t at) {
  if (at >= json.size() || json.size() - at < 6 || json[at] != '\\' || json[at + 1] != 'u') {
    return -1;
  }
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexValue(json[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether an integer's digits (without the sign) lie beyond what 64 bits hold for that sign.
bool beyond64Bits(std::string_view digits, bool negative) {
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

bool isNumberPart(char c) {
  return isJsonDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

}  // namespace

bool rewriteRefusedJson(std::string_view json, std::string& out) {
  out.clear();
  out.reserve(json.size() + 64);
  bool changed = false;
  std::size_t copied = 0;  // json[copied, at) is still to be copied
  const auto copyUpTo = [&](std::size_t end) {
    out.append(json.data() + copied, end - copied);
    copied = end;
  };
  const std::size_t size = json.size();
  std::size_t at = 0;
  while (at < size) {
    const char c = json[at];
    if (c == '"') {
      // A text, up to its closing quote; only its escapes matter here.
      for (++at; at < size;) {
        const std::size_t stop = json.find_first_of("\"\\", at);
        if (stop == std::string_view::npos) {
          at = size;
          break;
        }
        at = stop;
        if (json[at] == '"') {
          ++at;
          break;
        }
        const int unit = escapedUnit(json, at);
        if (unit < 0) {
          at += 2;  // another escape, or a broken one left for the parser to refuse
        } else if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(json, at + 6))) {
          at += 12;  // a whole pair
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
          copyUpTo(at);
          out += "\\ufffd";
          at += 6;
          copied = at;
          changed = true;
        } else {
          at += 6;
        }
      }
    } else if (c == '-' || isJsonDigit(c)) {
      const bool negative = c == '-';
      const std::size_t digits = at + (negative ? 1 : 0);
      std::size_t end = digits;
      while (end < size && isJsonDigit(json[end])) ++end;
      const bool integer =
          end == size || (json[end] != '.' && json[end] != 'e' && json[end] != 'E');
      if (integer && beyond64Bits(json.substr(digits, end - digits), negative)) {
        copyUpTo(end);
        out += ".0";
        changed = true;
      }
      while (end < size && isNumberPart(json[end])) ++end;
      at = end;
    } else {
      ++at;
    }
  }
  copyUpTo(size);
  return changed;
}

}  // namespace perivane::codex
