/*
 * Builds text from values: quoted strings, floating-point numbers, time spans and printf-like
 * formats. Format walks the format string and hands each argument to its own format function with
 * the verb, then pads the result. Floating-point numbers are first reduced to their shortest
 * digits and a decimal exponent, from which either plain or exponent notation is written. The
 * functions share no changing state; they append to the caller's string or return a new one.
 * Mistakes in a format string appear as "%!" marks in the output.
 */
#include "util/sprintf.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "util/unicode.h"

namespace vmq::util {
namespace {

void AppendHexByte(std::string& out, unsigned char b) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// \u00a0 for a code point of the basic plane, \U0001f600 above it.
void AppendRuneEscape(std::string& out, char32_t r) {
  static const char kHex[] = "0123456789abcdef";
  const int digits = r <= 0xFFFF ? 4 : 8;
  out += r <= 0xFFFF ? "\\u" : "\\U";
  // Writes the highest digit first: U+00A0 uses shifts 12, 8, 4 and 0 and gives 00a0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
}

// Shortest round-trip digits of a finite non-zero |v|: digits and decimal exponent such that
// v = 0.d1d2d3... * 10^point.
void ShortestDigits(double v, std::string& digits, int& point) {
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back to the same value. For
  // 1234.5 that is "1.2345e+03", which becomes digits "12345" and point 3 + 1 = 4.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  const size_t e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  point = std::atoi(std::string(s.substr(e + 1)).c_str()) + 1;
}

std::string PlainFromDigits(const std::string& digits, int point) {
  std::string out;
  const int n = static_cast<int>(digits.size());
  // Three cases by where the point falls: digits "12" with point -2 give 0.0012, "12" with point 4
  // give 1200, and "12345" with point 4 give 1234.5.
  if (point <= 0) {
    out = "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out = digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out = digits.substr(0, point) + "." + digits.substr(point);
  }
  return out;
}

// JSON drops the padding zero of a negative exponent ("1e-7"); %v keeps two digits ("1e-07").
std::string ExponentFromDigits(const std::string& digits, int point, bool json) {
  std::string out(1, digits[0]);
  if (digits.size() > 1) out += "." + digits.substr(1);
  // One digit stands before the point here, so the exponent is one less than point: "15" with
  // point 8 is 1.5e+07.
  const int exp = point - 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, (json && exp < 0) ? "e%c%d" : "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
  return out + buf;
}

std::string FloatWithThresholds(double v, int lowExp, int highExp, bool json) {
  // Not-a-number, infinities and zero are settled first, because ShortestDigits needs a finite
  // non-zero value. Zero keeps its sign.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::string digits;
  int point;
  ShortestDigits(v, digits, point);
  // Plain notation covers exponents from lowExp up to but not including highExp.
  const int exp = point - 1;
  std::string body = (exp < lowExp || exp >= highExp) ? ExponentFromDigits(digits, point, json)
                                                      : PlainFromDigits(digits, point);
  return v < 0 ? "-" + body : body;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  // The loop has no step of its own, since a character may take several bytes; each branch
  // advances i. A continue inside the switch goes on with this loop.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\a': out += "\\a"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\v': out += "\\v"; ++i; continue;
      default: break;
    }
    // Control bytes that have no short escape above are written as hexadecimal, for example \x01.
    if (c < 0x20 || c == 0x7F) {
      AppendHexByte(out, c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    // Size 0 means that no valid character starts here. Just this one byte is escaped, so decoding
    // resumes at the next and valid text after it is kept.
    if (r.size == 0) {
      AppendHexByte(out, c);
      ++i;
      continue;
    }
    if (IsPrint(r.value)) out.append(s.substr(i, r.size));
    else AppendRuneEscape(out, r.value);
    i += r.size;
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

namespace detail {

std::string NanosecondsString(std::int64_t ns) {
  if (ns == 0) return "0s";
  const bool neg = ns < 0;
  // Work in unsigned so that the most negative span does not overflow.
  unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);

  // digits must be the number of zeros in unit, so that rest never has more digits than that and
  // the padding count cannot wrap. With 1050 and unit 1000, rest is 50, padded to "050" and
  // trimmed to "05", giving "1.05".
  auto fraction = [](unsigned long long value, unsigned long long unit, int digits) {
    std::string s = std::to_string(value / unit);
    unsigned long long rest = value % unit;
    if (rest != 0) {
      std::string f = std::to_string(rest);
      f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };

  std::string out;
  if (u < 1000ULL) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000ULL) {
    out = fraction(u, 1000ULL, 3) + "µs";
  } else if (u < 1000000000ULL) {
    out = fraction(u, 1000000ULL, 6) + "ms";
  } else {
    const unsigned long long secTotal = u / 1000000000ULL;
    const unsigned long long nanos = u % 1000000000ULL;
    // Hours are the largest unit and are not split into days.
    const unsigned long long hours = secTotal / 3600;
    const unsigned long long minutes = (secTotal / 60) % 60;
    const unsigned long long seconds = secTotal % 60;
    if (hours) out += std::to_string(hours) + "h";
    // Zero minutes are still written after hours, so 3600 seconds give "1h0m0s".
    if (hours || minutes) out += std::to_string(minutes) + "m";
    // Seconds and the remainder are joined again for the fraction: 90.5 seconds give "1m30.5s".
    out += fraction(seconds * 1000000000ULL + nanos, 1000000000ULL, 9) + "s";
  }
  return neg ? "-" + out : out;
}

}  // namespace detail

// 0.0001 and 999999 stay plain, while 0.00001 becomes 1e-05 and 1000000 becomes 1e+06.
std::string FloatString(double v) { return FloatWithThresholds(v, -4, 6, false); }

// The plain range is wider here: 0.000001 stays plain and 1e21 is the first power of ten written
// with a positive exponent.
std::string JsonFloatString(double v) { return FloatWithThresholds(v, -6, 21, true); }

namespace detail {

void FormatText(std::string& out, char verb, std::string_view s) {
  if (verb == 'q') AppendQuoted(out, s);
  else out.append(s);
}

void FormatSigned(std::string& out, char verb, long long v) {
  if (verb == 'q') {
    out += '\'' + std::to_string(v) + '\'';
    return;
  }
  if (verb == 'x') {
    char buf[32];
    // The magnitude is taken in unsigned arithmetic, as negating the smallest long long would
    // overflow. -255 gives "-ff".
    std::snprintf(buf, sizeof buf, v < 0 ? "-%llx" : "%llx",
                  v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v));
    out += buf;
    return;
  }
  out += std::to_string(v);
}

void FormatUnsigned(std::string& out, char verb, unsigned long long v) {
  if (verb == 'x') {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", v);
    out += buf;
    return;
  }
  out += std::to_string(v);
}

void FormatBool(std::string& out, char verb, bool v) {
  (void)verb;
  out += v ? "true" : "false";
}

void FormatFloat(std::string& out, char verb, double v) {
  (void)verb;
  out += FloatString(v);
}

// Arguments are used strictly in order, one for each verb except %%. A missing or surplus argument
// is reported in the output, and the rest of the text is still written.
void Format(std::string& out, std::string_view format, const Arg* args, std::size_t count) {
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A percent sign with nothing after it ends the work; arguments not yet used are then listed
    // by the check at the end.
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // Flags and width: '-' pads on the right, '0' pads numbers with zeros.
    bool left = false, zero = false;
    size_t j = i + 1;
    for (; j < format.size() && (format[j] == '-' || format[j] == '0'); ++j) {
      if (format[j] == '-') left = true;
      else zero = true;
    }
    size_t width = 0;
    // Leading zeros were taken as flags, so a width starts with 1 to 9; the inner loop takes its
    // remaining digits, zeros included, as in "%10s".
    for (; j < format.size() && format[j] >= '1' && format[j] <= '9'; ++j) {
      width = width * 10 + static_cast<size_t>(format[j] - '0');
      while (j + 1 < format.size() && format[j + 1] >= '0' && format[j + 1] <= '9') {
        width = width * 10 + static_cast<size_t>(format[++j] - '0');
      }
    }
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[j];
    // Moves i onto the verb, and the loop's own step then passes it.
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= count) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The value is formatted separately because its size must be known before padding. Width
    // counts bytes, not characters.
    std::string piece;
    const Arg& arg = args[next++];
    arg.format(piece, verb, arg.value);
    if (piece.size() < width) {
      const size_t pad = width - piece.size();
      if (left) piece.append(pad, ' ');
      else if (zero && verb == 'd') {
        // Zeros go after a minus sign: -42 with "%05d" gets two and becomes "-0042".
        const size_t at = (!piece.empty() && piece[0] == '-') ? 1 : 0;
        piece.insert(at, pad, '0');
      } else piece.insert(0, pad, ' ');
    }
    out += piece;
  }
  // Unused arguments are listed in their 'v' form, so the format "a" with the argument 1 gives
  // "a%!(EXTRA 1)".
  if (next < count) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < count; ++k) {
      if (k > next) out += ", ";
      args[k].format(out, 'v', args[k].value);
    }
    out += ")";
  }
}

}  // namespace detail
}  // namespace vmq::util
