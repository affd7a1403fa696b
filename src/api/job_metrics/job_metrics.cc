/*
 * Writes the job report as JSON by hand, which fixes the key order. A CPU value that is not finite
 * is refused before any text is built; the secret goes through the string escaper, which copies
 * well-formed UTF-8 whole and replaces other bytes.
 */
#include "api/job_metrics/job_metrics.h"

#include <cmath>

namespace vmq::job_metrics {
namespace {

// Utf8Length is the length of the well-formed UTF-8 sequence at the start of s, or 0.
size_t Utf8Length(std::string_view s) {
  // Reads the first byte unchecked, so s must not be empty; the loop in AppendJsonString ensures
  // that.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n;
  // These bounds apply to the second byte only. Raising lo after E0 or F0 rejects overlong forms,
  // and lowering hi after F4 rejects values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s[0]);
    if (c >= 0x80) {
      const size_t n = Utf8Length(s);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        // Drops one byte, not the whole broken sequence, so the truncated E2 82 gives two
        // replacement characters.
        s.remove_prefix(1);
      } else {
        out.append(s.substr(0, n));
        s.remove_prefix(n);
      }
      continue;
    }
    s.remove_prefix(1);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

util::Result<std::string> JobMetricsUpdateRequest::Json() const {
  if (!std::isfinite(CPU)) return util::Fail("json: unsupported value: %s", util::FloatString(CPU));
  std::string out = "{\"cpu\":";
  out += util::JsonFloatString(CPU);
  out += ",\"mem\":";
  out += std::to_string(Mem);
  out += ",\"secret\":";
  AppendJsonString(out, Secret);
  out += '}';
  return out;
}

}  // namespace vmq::job_metrics
