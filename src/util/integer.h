// Pieces of the number readers of the configuration file and the command line, which differ
// in the prefixes they take and in their messages.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

namespace vmq::util {

// TakeSign removes one leading '+' or '-' from s; true when it was '-'.
inline bool TakeSign(std::string_view& s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  const bool neg = s[0] == '-';
  s.remove_prefix(1);
  return neg;
}

enum class IntegerError { kNone, kSyntax, kRange };

// ParseInt64Digits reads all of digits (no sign, no prefix; empty is a syntax error) in base
// as the magnitude of a 64-bit integer, negative when neg.
inline IntegerError ParseInt64Digits(std::string_view digits, int base, bool neg, std::int64_t* out) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (p != digits.data() + digits.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return IntegerError::kSyntax;
  }
  constexpr auto maxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (ec == std::errc::result_out_of_range || v > maxPos + (neg ? 1 : 0)) return IntegerError::kRange;
  *out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return IntegerError::kNone;
}

// ParseDecimalFloat reads all of t as a decimal fraction: an optional sign, digits with an
// optional point (at least one digit), an optional exponent ("-1.5", ".25", "2e-3"). No
// "inf", "nan", hexadecimal or second sign. A magnitude too small for a double reads as the
// nearest double, down to a signed zero; only one too large is kRange.
inline IntegerError ParseDecimalFloat(std::string_view t, double* out) {
  std::string_view s = t;
  const bool neg = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  size_t i = 0, digits = 0;
  bool nonZero = false;      // a digit other than 0 in the mantissa
  std::int64_t leading = 0;  // the power of ten of the first such digit, plus one
  for (bool point = false;; i++) {
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      digits++;
      if (!nonZero && s[i] != '0') nonZero = true;
      if (!point && nonZero) leading++;
      if (point && !nonZero) leading--;
    } else if (i < s.size() && s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return IntegerError::kSyntax;
  std::int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    const bool expNeg = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t expDigits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++, expDigits++) {
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');  // saturates far outside any double
    }
    if (expDigits == 0) return IntegerError::kSyntax;
    if (expNeg) exp = -exp;
  }
  if (i != s.size()) return IntegerError::kSyntax;
  // from_chars takes no '+': give it the text from the minus sign (if any) on.
  std::string_view num = t[0] == '+' ? t.substr(1) : t;
  double v = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Out of range one way or the other: below 1 it underflowed.
    if (!nonZero || leading + exp <= 0) {
      *out = neg ? -0.0 : 0.0;
      return IntegerError::kNone;
    }
    return IntegerError::kRange;
  }
  if (ec != std::errc() || p != num.data() + num.size()) return IntegerError::kSyntax;
  *out = v;
  return IntegerError::kNone;
}

}  // namespace vmq::util
