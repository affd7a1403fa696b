/*
 * Turns bytes into padded base64 text and back, using one alphabet string and a reverse table
 * built from it at compile time. A decoding caller sizes its buffer with DecodedBase64Size, and
 * DecodeBase64 then fills it group by group. It stops at the first fault, so after false the
 * buffer may hold the bytes of earlier groups.
 */
#include "util/crypt/base64.h"

#include <array>

namespace vmq::util::crypt {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, '=' included, map to -1, so the bitwise or of several values is
// negative when one of them is bad.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

}  // namespace

void AppendBase64(std::string& out, std::span<const std::uint8_t> data) {
  const std::size_t start = out.size();
  // Rounds up to whole groups: 4 bytes take (4 + 2) / 3 * 4 = 8 characters.
  out.resize(start + (data.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[v >> 12 & 63];
    *p++ = kAlphabet[v >> 6 & 63];
    *p++ = kAlphabet[v & 63];
  }
  if (const std::size_t rest = data.size() - i; rest > 0) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | (rest == 2 ? std::uint32_t{data[i + 1]} << 8 : 0);
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[v >> 12 & 63];
    *p++ = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    *p++ = '=';
  }
}

std::size_t DecodedBase64Size(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return 0;
  std::size_t n = text.size() / 4 * 3;
  if (text.back() == '=') --n;
  if (text[text.size() - 2] == '=') --n;
  return n;
}

bool DecodeBase64(std::string_view text, std::uint8_t* out) {
  if (text.size() % 4 != 0) return false;
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    const char* s = text.data() + 4 * g;
    const int a = kValues[static_cast<unsigned char>(s[0])];
    const int b = kValues[static_cast<unsigned char>(s[1])];
    if ((a | b) < 0) return false;
    const bool last = g + 1 == groups;
    if (last && s[3] == '=') {
      if (s[2] == '=') {
        // One byte needs 2 bits of b, so the other 4 must be zero: in "Zh==" h is 33, and 33 & 15
        // = 1.
        if ((b & 15) != 0) return false;
        *out++ = static_cast<std::uint8_t>(a << 2 | b >> 4);
        return true;
      }
      const int c = kValues[static_cast<unsigned char>(s[2])];
      // Two bytes leave 2 spare bits in c: in "Zm9=" the 9 is 61, and 61 & 3 = 1.
      if (c < 0 || (c & 3) != 0) return false;
      *out++ = static_cast<std::uint8_t>(a << 2 | b >> 4);
      *out++ = static_cast<std::uint8_t>((b & 15) << 4 | c >> 2);
      return true;
    }
    // A '=' that is not final padding reaches this lookup as -1 and is refused.
    const int c = kValues[static_cast<unsigned char>(s[2])];
    const int d = kValues[static_cast<unsigned char>(s[3])];
    if ((c | d) < 0) return false;
    const std::uint32_t v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    *out++ = static_cast<std::uint8_t>(v >> 16);
    *out++ = static_cast<std::uint8_t>(v >> 8);
    *out++ = static_cast<std::uint8_t>(v);
  }
  return true;
}

}  // namespace vmq::util::crypt
