#include "codex/json_text.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace perivane::codex {
namespace {

// Where the quotes, backslashes, control characters and the bytes that may follow a backslash
// lie among 64 bytes, one bit per byte.
struct Block {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
  std::uint64_t controls = 0;
  std::uint64_t escapable = 0;  // " \ / b f n r t u
  std::uint64_t us = 0;         // u, whose escape takes four hexadecimal digits
};

#if defined(__x86_64__)
std::uint64_t bitsOf(__m128i matches) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(matches));
}

inline Block classifySse2(const char* bytes) {
  Block block;
  for (int part = 0; part < 4; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const auto is = [&](char c) { return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)); };
    const __m128i quotes = is('"');
    const __m128i backslashes = is('\\');
    const __m128i us = is('u');
    const __m128i letters = _mm_or_si128(_mm_or_si128(_mm_or_si128(is('b'), is('f')), is('n')),
                                         _mm_or_si128(_mm_or_si128(is('r'), is('t')), us));
    const __m128i escapable =
        _mm_or_si128(_mm_or_si128(quotes, backslashes), _mm_or_si128(is('/'), letters));
    const __m128i controls =
        _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1f)), chunk);  // up to 0x1f
    const int shift = 16 * part;
    block.quotes |= bitsOf(quotes) << shift;
    block.backslashes |= bitsOf(backslashes) << shift;
    block.controls |= bitsOf(controls) << shift;
    block.escapable |= bitsOf(escapable) << shift;
    block.us |= bitsOf(us) << shift;
  }
  return block;
}

[[gnu::target("avx2")]] std::uint64_t bitsOf(__m256i matches) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(matches));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i equal(__m256i bytes, char c) {
  return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c));
}

[[gnu::target("avx2")]] inline Block classifyAvx2(const char* bytes) {
  Block block;
  for (int part = 0; part < 2; ++part) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * part));
    const __m256i quotes = equal(chunk, '"');
    const __m256i backslashes = equal(chunk, '\\');
    const __m256i us = equal(chunk, 'u');
    const __m256i letters = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(equal(chunk, 'b'), equal(chunk, 'f')), equal(chunk, 'n')),
        _mm256_or_si256(_mm256_or_si256(equal(chunk, 'r'), equal(chunk, 't')), us));
    const __m256i escapable = _mm256_or_si256(_mm256_or_si256(quotes, backslashes),
                                              _mm256_or_si256(equal(chunk, '/'), letters));
    const __m256i controls =
        _mm256_cmpeq_epi8(_mm256_min_epu8(chunk, _mm256_set1_epi8(0x1f)), chunk);
    const int shift = 32 * part;
    block.quotes |= bitsOf(quotes) << shift;
    block.backslashes |= bitsOf(backslashes) << shift;
    block.controls |= bitsOf(controls) << shift;
    block.escapable |= bitsOf(escapable) << shift;
    block.us |= bitsOf(us) << shift;
  }
  return block;
}
#else
Block classifyBytes(const char* bytes) {
  Block block;
  for (int i = 0; i < 64; ++i) {
    const char c = bytes[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '"') block.quotes |= bit;
    if (c == '\\') block.backslashes |= bit;
    if (static_cast<unsigned char>(c) < 0x20) block.controls |= bit;
    if (std::string_view("\"\\/bfnrtu").find(c) != std::string_view::npos) block.escapable |= bit;
    if (c == 'u') block.us |= bit;
  }
  return block;
}
#endif

// The bytes of a block that a backslash escapes. A run of backslashes escapes every other byte
// from its second on, so a run of odd length escapes the byte after it; `carry` says whether the
// block before ended in such a run, and is set for the next block.
std::uint64_t escapedBytes(std::uint64_t backslashes, std::uint64_t& carry) {
  constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
  backslashes &= ~carry;  // a backslash escaped by the one before is no escape
  const std::uint64_t followsBackslash = backslashes << 1 | carry;
  const std::uint64_t oddRunStarts = backslashes & ~kEvenBits & ~followsBackslash;
  std::uint64_t evenRunEnds = 0;
  carry = __builtin_add_overflow(oddRunStarts, backslashes, &evenRunEnds) ? 1 : 0;
  return (kEvenBits ^ evenRunEnds << 1) & followsBackslash;
}

// Past the text whose contents start at `at` (after its opening quote) and its closing quote.
// Texts make up most of a large state, an escape every few dozen bytes in them, so they are taken
// 64 bytes at a time: which bytes are escaped follows from the backslashes by arithmetic, and the
// text ends at the first quote not escaped.
template <Block (*classify)(const char*)>
inline const char* skipTextWith(const char* at, const char* const end) {
  std::uint64_t carry = 0;
  char tail[64];
  for (;;) {
    const char* bytes = at;
    if (end - at < 64) {
      // Zeros after the end read as control characters: a text cut off there is refused.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, at, static_cast<std::size_t>(end - at));
      bytes = tail;
    }
    const Block block = classify(bytes);
    const std::uint64_t escaped = escapedBytes(block.backslashes, carry);
    const std::uint64_t quotes = block.quotes & ~escaped;
    const std::uint64_t inside = quotes == 0 ? ~std::uint64_t{0} : (quotes & (0 - quotes)) - 1;
    if (((block.controls | (escaped & ~block.escapable)) & inside) != 0) throwMalformedJson();
    for (std::uint64_t us = escaped & block.us & inside; us != 0; us &= us - 1) {
      const char* const digits = at + __builtin_ctzll(us) + 1;
      if (end - digits < 4) throwMalformedJson();
      for (int i = 0; i < 4; ++i) {
        if (hexValue(digits[i]) < 0) throwMalformedJson();
      }
    }
    if (quotes != 0) return at + __builtin_ctzll(quotes) + 1;
    if (end - at <= 64) throwMalformedJson();
    at += 64;
  }
}

// Each with everything it calls inlined, so that the classification is too.
#if defined(__x86_64__)
[[gnu::flatten]] const char* skipWithSse2(const char* at, const char* end) {
  return skipTextWith<classifySse2>(at, end);
}

[[gnu::target("avx2"), gnu::flatten]] const char* skipWithAvx2(const char* at, const char* end) {
  return skipTextWith<classifyAvx2>(at, end);
}

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
[[gnu::flatten]] const char* skipByteByByte(const char* at, const char* end) {
  return skipTextWith<classifyBytes>(at, end);
}
#endif

}  // namespace

// Every x86-64 processor has SSE2, and most have AVX2.
std::vector<NamedJsonTextSkipper> jsonTextSkippers() {
#if defined(__x86_64__)
  if (hasAvx2()) return {{"avx2", skipWithAvx2}, {"sse2", skipWithSse2}};
  return {{"sse2", skipWithSse2}};
#else
  return {{"bytes", skipByteByByte}};
#endif
}

const char* skipJsonText(const char* contents, const char* end) {
  static const JsonTextSkipper fastest = jsonTextSkippers().front().skip;
  return fastest(contents, end);
}

}  // namespace perivane::codex
