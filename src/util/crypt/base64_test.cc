/*
 * Checks one table of plain and encoded pairs in both directions, then a list of texts that strict
 * decoding must refuse. The helpers wrap the span and buffer calls in strings, with nullopt for a
 * refused text.
 */
#include "util/crypt/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vmq::util::crypt {
namespace {

std::string Encode(std::string_view s) {
  std::string out;
  AppendBase64(out, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  return out;
}

std::optional<std::string> Decode(std::string_view text) {
  std::string out(DecodedBase64Size(text), '\0');
  if (!DecodeBase64(text, reinterpret_cast<std::uint8_t*>(out.data()))) return std::nullopt;
  return out;
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(Encode(plain), text);
    EXPECT_EQ(Decode(text), plain) << text;
  }
}

TEST(Base64, StrictDecoding) {
  // Wrong lengths and nonzero spare bits come first; later entries put foreign characters or '='
  // where a digit belongs, the last one in a group before the final one.
  for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm8=\n", "Zm 8", "-_8=", "Z===", "=m8=", "Zg==Zg=="})
    EXPECT_EQ(Decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace vmq::util::crypt
