#include "codex/json_scanner.hpp"

#include <cstdint>
#include <cstring>

#include "codex/json_text.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace perivane::codex {
namespace {

[[noreturn]] void tooDeep() {
  throw JsonError(kJsonTooDeep);
}

#if defined(__x86_64__)
std::uint64_t bitsOf(__m128i matches) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(matches));
}
#endif

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Compact JSON, as the peers write it, has no whitespace: one comparison tells so.
const char* skipSpace(const char* at, const char* end) {
  while (at < end && static_cast<unsigned char>(*at) <= ' ' && isSpace(*at)) ++at;
  return at;
}

const char* skipDigits(const char* at, const char* end) {
  if (at == end || !isJsonDigit(*at)) throwMalformedJson();
  while (at < end && isJsonDigit(*at)) ++at;
  return at;
}

// Past the number that starts at `at`. What may follow it is for the caller to check, as after
// any value.
const char* skipNumber(const char* at, const char* end) {
  if (*at == '-') ++at;
  if (at < end && *at == '0') {
    ++at;
  } else {
    at = skipDigits(at, end);
  }
  if (at < end && (*at == '.' || *at == 'e' || *at == 'E')) {
    if (*at == '.') at = skipDigits(at + 1, end);
    if (at < end && (*at == 'e' || *at == 'E')) {
      ++at;
      if (at < end && (*at == '+' || *at == '-')) ++at;
      at = skipDigits(at, end);
    }
  }
  return at;
}

// Past the whole 64-byte blocks of a list of small integers from `at` on (where a value starts,
// after a comma), each up to its last comma; a value starts there too. Lists of counts are the
// densest JSON there is, a value every two bytes, and this takes them a block at a time.
const char* skipIntegers(const char* at, const char* end) {
#if defined(__x86_64__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  while (end - at >= 64) {
    std::uint64_t commas = 0;
    std::uint64_t digits = 0;
    std::uint64_t zeros = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
      const __m128i value = _mm_sub_epi8(chunk, zero);  // a digit's value, 0 to 9
      const int shift = 16 * part;
      commas |= bitsOf(_mm_cmpeq_epi8(chunk, comma)) << shift;
      digits |= bitsOf(_mm_cmpeq_epi8(_mm_min_epu8(value, nine), value)) << shift;
      zeros |= bitsOf(_mm_cmpeq_epi8(chunk, zero)) << shift;
    }
    if (~(commas | digits) != 0 || commas == 0) break;  // something else, or one long number
    const std::uint64_t afterComma = commas << 1 | 1;   // the byte before the block is a comma
    const int last = 63 - __builtin_clzll(commas);
    const std::uint64_t taken = last == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << last) - 1;
    // No empty element, and no number that starts with a zero followed by more digits.
    if ((commas & afterComma) != 0 || (afterComma & zeros & digits >> 1 & taken) != 0) break;
    at += last + 1;
  }
#endif
  return at;
}

// Past the true, false or null that starts at `at`.
const char* skipLiteral(const char* at, const char* end) {
  const std::string_view word = *at == 't' ? "true" : *at == 'f' ? "false" : "null";
  if (static_cast<std::size_t>(end - at) < word.size() ||
      std::memcmp(at, word.data(), word.size()) != 0) {
    throwMalformedJson();
  }
  return at + word.size();
}

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// The UTF-16 unit of the "\uXXXX" escape at `at`, or -1 when there is none.
int escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

JsonScanner::Kind JsonScanner::peek() {
  at_ = skipSpace(at_, end_);
  if (at_ == end_) throwMalformedJson();
  switch (*at_) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case '-':
    case 't':
    case 'f':
    case 'n':
      return Kind::other;
    default:
      if (isJsonDigit(*at_)) return Kind::other;
      throwMalformedJson();
  }
}

void JsonScanner::enterObject() {
  if (peek() != Kind::object) throwMalformedJson();
  if (depth_ == kMaxJsonDepth) tooDeep();
  ++depth_;
  ++at_;
  afterValue_ = false;
}

void JsonScanner::enterArray() {
  if (peek() != Kind::array) throwMalformedJson();
  if (depth_ == kMaxJsonDepth) tooDeep();
  ++depth_;
  ++at_;
  afterValue_ = false;
}

// Past the key that starts at `at` and its colon; `name`, when given, is the key as written.
const char* JsonScanner::key(const char* at, std::string_view* name) {
  if (at == end_ || *at != '"') throwMalformedJson();
  const char* const closed = skipJsonText(at + 1, end_);
  if (name) *name = std::string_view(at + 1, static_cast<std::size_t>(closed - at - 2));
  at = skipSpace(closed, end_);
  if (at == end_ || *at != ':') throwMalformedJson();
  return at + 1;
}

bool JsonScanner::nextMember(std::string_view& name) {
  at_ = skipSpace(at_, end_);
  if (at_ == end_) throwMalformedJson();
  if (*at_ == '}') {
    ++at_;
    --depth_;
    afterValue_ = true;
    return false;
  }
  if (afterValue_) {
    if (*at_ != ',') throwMalformedJson();
    at_ = skipSpace(at_ + 1, end_);
  }
  at_ = key(at_, &name);
  afterValue_ = false;
  return true;
}

bool JsonScanner::nextElement() {
  at_ = skipSpace(at_, end_);
  if (at_ == end_) throwMalformedJson();
  if (*at_ == ']') {
    ++at_;
    --depth_;
    afterValue_ = true;
    return false;
  }
  if (afterValue_) {
    if (*at_ != ',') throwMalformedJson();
    ++at_;
  }
  afterValue_ = false;
  return true;
}

void JsonScanner::skip() {
  // The closing brackets of the containers opened here, innermost last; only those up to `open`
  // are ever read.
  char closers[kMaxJsonDepth];
  std::size_t open = 0;
  const std::size_t room = kMaxJsonDepth - depth_;
  const char* const end = end_;
  const char* at = skipSpace(at_, end);
  for (;;) {
    // A value starts here; whitespace is passed.
    if (at == end) throwMalformedJson();
    const char c = *at;
    if (c == '"') {
      at = skipJsonText(at + 1, end);
    } else if (isJsonDigit(c) || c == '-') {
      at = skipNumber(at, end);
    } else if (c == '[') {
      // Lists inside lists, as many as there are, without a round through the loop for each.
      do {
        if (open == room) tooDeep();
        closers[open++] = ']';
        at = skipSpace(at + 1, end);
      } while (at < end && *at == '[');
      if (at == end || *at != ']') continue;
      ++at;
      --open;
    } else if (c == '{') {
      if (open == room) tooDeep();
      at = skipSpace(at + 1, end);
      if (at == end || *at != '}') {
        closers[open++] = '}';
        at = skipSpace(key(at), end);
        continue;
      }
      ++at;
    } else {
      at = skipLiteral(at, end);
    }
    // A value ended here: close what it ends, or move on to the next member or element.
    for (;;) {
      if (open == 0) {
        at_ = at;
        afterValue_ = true;
        return;
      }
      at = skipSpace(at, end);
      if (at == end) throwMalformedJson();
      // Lists closing one after another.
      while (*at == ']' && closers[open - 1] == ']') {
        --open;
        if (++at == end || open == 0) break;
      }
      if (open == 0) continue;
      at = skipSpace(at, end);
      if (at == end) throwMalformedJson();
      const char closer = closers[open - 1];
      if (*at == ',') {
        at = skipSpace(at + 1, end);
        if (closer == '}') {
          at = skipSpace(key(at), end);
        } else if (at < end && isJsonDigit(*at)) {
          at = skipSpace(skipIntegers(at, end), end);
        }
        break;
      }
      if (*at != closer) throwMalformedJson();
      ++at;
      --open;
    }
  }
}

std::string_view JsonScanner::take() {
  peek();
  const char* const start = at_;
  skip();
  return std::string_view(start, static_cast<std::size_t>(at_ - start));
}

void JsonScanner::finish() {
  if (skipSpace(at_, end_) != end_) throwMalformedJson();
}

std::string unescapeJson(std::string_view written) {
  std::string out;
  out.reserve(written.size());
  for (std::size_t at = 0; at < written.size();) {
    if (written[at] != '\\') {
      out += written[at++];
      continue;
    }
    const char escaped = written[at + 1];
    if (escaped != 'u') {
      switch (escaped) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:
          out += escaped;  // a quote, a backslash or a slash
      }
      at += 2;
      continue;
    }
    const auto unit = static_cast<std::uint32_t>(escapedUnit(written, at));
    at += 6;
    const bool high = unit >= 0xd800 && unit <= 0xdbff;
    const int next = escapedUnit(written, at);
    if (high && next >= 0xdc00 && next <= 0xdfff) {
      appendUtf8(out,
                 0x10000 + ((unit - 0xd800) << 10) + (static_cast<std::uint32_t>(next) - 0xdc00));
      at += 6;
    } else if (unit >= 0xd800 && unit <= 0xdfff) {
      appendUtf8(out, 0xfffd);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

bool keyIs(std::string_view written, std::string_view name) {
  if (written.find('\\') == std::string_view::npos) return written == name;
  return unescapeJson(written) == name;
}

}  // namespace perivane::codex
