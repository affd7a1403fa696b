#include "envshim/encrypted_value.h"

#include <sodium.h>

#include <cstdio>
#include <gtest/gtest.h>

#include "envshim/testing.h"
#include "test/program.h"

namespace vmq::envshim {
namespace {

// Dereferences without a check, so kKeyHex must be a valid key.
Key TestKey() { return *ParseKeyHex(kKeyHex); }

std::string Base64(const std::string& raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL, which must not stay in the string.
  out.pop_back();
  return out;
}

std::string Unbase64(const std::string& text) {
  // Decoded data is never longer than its base64 text, so this is room enough; len then gives the
  // real size.
  std::string raw(text.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data(), text.size(), nullptr,
                    &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  raw.resize(len);
  return raw;
}

// Output of a Python script run with the arguments.
std::string Python(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  const test::RunResult r = test::Run({.program = "/usr/bin/python3", .args = all});
  EXPECT_EQ(r.status, 0) << r.error << r.err;
  return r.out;
}

TEST(Decrypt, OpensValuesSealedByPyNaCl) {
  // An independent implementation seals; its base64 has a line feed every 76 characters.
  const std::string script = std::string(R"PY(
import base64, sys, nacl.secret
box = nacl.secret.SecretBox(bytes.fromhex(")PY") + kKeyHex + R"PY("))
for plain in [b"", b"secret", bytes(range(256)) * 3, "grüße\n".encode()]:
    sealed = bytes(box.encrypt(plain))
    sys.stdout.write(base64.encodebytes(sealed).decode().replace("\n", "\r\n") + "|")
)PY";
  const std::string out = Python(script);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string want[] = {"", "secret", all + all + all, "grüße\n"};
  size_t start = 0;
  for (const auto& plain : want) {
    const size_t bar = out.find('|', start);
    ASSERT_NE(bar, std::string::npos) << out;
    const std::string value = out.substr(start, bar - start);
    start = bar + 1;
    auto got = Decrypt(TestKey(), value);
    ASSERT_TRUE(got) << value;
    EXPECT_EQ(*got, plain);
  }
}

TEST(Decrypt, PyNaClOpensOurValues) {
  const std::string sealed = Encrypt(TestKey(), "from C++");
  const std::string out = Python(std::string("import base64, sys, nacl.secret; "
                                             "sys.stdout.buffer.write(nacl.secret.SecretBox(bytes.fromhex(\"") +
                                     kKeyHex + "\")).decrypt(base64.b64decode(sys.argv[1])))",
                                 {sealed});
  EXPECT_EQ(out, "from C++");
}

TEST(Decrypt, RefusesWhatIsNotAnAuthenticBox) {
  const Key key = TestKey();
  const std::string sealed = Encrypt(key, "abc");
  const std::string raw = Unbase64(sealed);
  // 24 bytes of nonce, 16 of authenticator and 3 of text.
  ASSERT_EQ(raw.size(), 43u);
  std::string flipped = raw;
  // Offset 30 lies in the authenticator, which fills bytes 24 to 39.
  flipped[30] ^= 1;
  std::string otherKeyHex(kKeyHex);
  // Still a valid key, but with a different first byte.
  otherKeyHex[0] = 'f';
  // Exactly 40 bytes, so cutting it to 39 tests the size limit from just below.
  const std::string emptyBox = Unbase64(Encrypt(key, ""));
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"empty", ""},
      {"39 bytes", Base64(emptyBox.substr(0, 39))},
      {"authenticator changed", Base64(flipped)},
      {"sealed with another key", Encrypt(*ParseKeyHex(otherKeyHex), "abc")},
      {"padding missing", sealed.substr(0, sealed.size() - 1)},
      {"trailing text", sealed + "AAAA!"},
      {"blank inside", sealed.substr(0, 8) + " " + sealed.substr(8)},
      {"not base64", "%%%%"},
  };
  for (const auto& c : cases) EXPECT_FALSE(Decrypt(key, c.value)) << c.name;

  // Find a sealing whose text holds "+" or "/", then write those the URL-safe way.
  for (int i = 0; i < 1000; ++i) {
    std::string s = Encrypt(key, "abc");
    // Roughly one sealing in six holds neither character, so the loop normally ends within a few
    // rounds.
    if (s.find_first_of("+/") == std::string::npos) continue;
    // Shows that the text opens as it stands, so the refusal below is due to the changed alphabet
    // alone.
    ASSERT_TRUE(Decrypt(key, s));
    for (char& ch : s) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
    EXPECT_FALSE(Decrypt(key, s)) << s;
    return;
  }
  FAIL() << "no sealing held + or /";
}

// The smallest value that can open, 24 + 16 bytes with no ciphertext. It must give an empty
// string, not an empty optional.
TEST(Decrypt, FortyBytesIsAnEmptyValue) {
  const Key key = TestKey();
  const std::string sealed = Encrypt(key, "");
  EXPECT_EQ(Unbase64(sealed).size(), 40u);
  auto got = Decrypt(key, sealed);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");
}

// One line feed at the end is allowed; a second one, a carriage return, a blank or a wrong digit
// count is not.
TEST(ParseKeyHex, AcceptsOnlySixtyFourDigits) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {kKeyHex, true},
      {std::string(kKeyHex) + "\n", true},
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", true},
      {std::string(kKeyHex) + "\n\n", false},
      {std::string(kKeyHex) + "\r\n", false},
      {std::string(kKeyHex) + "00", false},
      {std::string(kKeyHex).substr(2), false},
      {" " + std::string(kKeyHex).substr(1), false},
      {std::string(kKeyHex).substr(0, 63) + "g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = ParseKeyHex(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (!got) {
      // The message is fixed, so a mistyped key does not leak into logs through it.
      EXPECT_EQ(got.error().Message(), "it must hold 64 hexadecimal digits");
    }
  }
  // The upper-case form is the same key.
  const Key upper = *ParseKeyHex(cases[2].text);
  // Key has no comparison operator, so equality is shown by opening with one what the other
  // sealed.
  EXPECT_EQ(Decrypt(upper, Encrypt(TestKey(), "same")), "same");
}

}  // namespace
}  // namespace vmq::envshim
