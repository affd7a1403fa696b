// UTF-8 decoding and the Unicode classes that %q and the configuration reader rely on.
#pragma once

#include <cstddef>
#include <string_view>

namespace vmq::util {

struct Rune {
  char32_t value;
  size_t size;  // bytes of the sequence; 0 when the bytes are not valid UTF-8
};

// DecodeRune reads the UTF-8 sequence that starts at s[i] (i < s.size()). Overlong forms,
// surrogates, values past U+10FFFF and cut-off sequences are not valid: their size is 0.
Rune DecodeRune(std::string_view s, size_t i);

// FindInvalidText returns the offset of the first NUL byte or the first byte that does not
// start a valid UTF-8 sequence, or npos when s is clean text.
size_t FindInvalidText(std::string_view s);

// IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space. Every other
// blank (U+00A0, U+2028, ...), control and format character (U+00AD, U+200B, U+FEFF, ...),
// private-use, surrogate and unassigned code point is not.
bool IsPrint(char32_t r);

// IsLetter: Unicode general category L. IsDigit: category Nd (decimal digits of any script).
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);

}  // namespace vmq::util
