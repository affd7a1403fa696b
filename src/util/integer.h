// Pieces of the integer readers of the configuration file and the command line, which differ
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

}  // namespace vmq::util
