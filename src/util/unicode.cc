/*
 * Decodes UTF-8 and classifies code points by binary search in sorted range tables. Each class has
 * one table for code points up to 0xFFFF and one for those above, and ASCII is answered by direct
 * comparison without a table. The text scan skips plain ASCII a word at a time and falls back to
 * single bytes and the decoder for the rest. The functions keep no state between calls.
 */
#include "util/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace vmq::util {
namespace {

// Both ends are inclusive, so a single code point is a range with lo equal to hi.
struct Range16 {
  std::uint16_t lo, hi;
};
struct Range32 {
  std::uint32_t lo, hi;
};

#include "util/unicode_tables.inc"

// The table must be sorted and its ranges must not overlap, or the binary search can miss a match.
template <class R>
bool InRanges(std::span<const R> table, char32_t r) {
  // The first range whose end is not below r holds r if any does.
  auto it = std::lower_bound(table.begin(), table.end(), r, [](const R& range, char32_t v) { return range.hi < v; });
  return it != table.end() && it->lo <= r;
}

template <size_t N16, size_t N32>
bool InClass(const Range16 (&small)[N16], const Range32 (&large)[N32], char32_t r) {
  if (r <= 0xFFFF) return InRanges<Range16>(small, r);
  return InRanges<Range32>(large, r);
}

}  // namespace

Rune DecodeRune(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t cp;
  // 0xC0 and 0xC1 could start only overlong forms, and bytes from 0xF5 up only values past
  // U+10FFFF, so neither is accepted as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return {0xFFFD, 0};
  }
  if (s.size() - i < n) return {0xFFFD, 0};
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 0};
    // Each continuation byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29 gives 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {0xFFFD, 0};
  }
  return {cp, n};
}

size_t FindInvalidText(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes without a NUL at a time: the common case of configuration text.
    if (s.size() - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // The high bit of a byte in w marks non-ASCII; the subtraction sets a high bit when some
      // byte is zero. Either sends this position to the bytewise path, which finds the exact
      // offset.
      if (((w | ((w - kOnes) & ~w)) & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return i;
    if (c < 0x80) {
      i++;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    if (r.size == 0) return i;
    i += r.size;
  }
  return std::string_view::npos;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return InClass(kPrint16, kPrint32, r);
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return InClass(kLetter16, kLetter32, r);
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return InClass(kDigit16, kDigit32, r);
}

}  // namespace vmq::util
