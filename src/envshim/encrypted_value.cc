#include "envshim/encrypted_value.h"

#include <sodium.h>

#include <cstdlib>
#include <vector>

#include "util/crypt/base64.h"

namespace vmq::envshim {
namespace {

constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;  // 24
constexpr size_t kMacSize = crypto_secretbox_MACBYTES;      // 16
// The header states the key size without including sodium.h; this ties it to the library's.
static_assert(crypto_secretbox_KEYBYTES == Key::kSize);

// The local static makes the call happen once per process. Without a random source Encrypt could
// not pick nonces, so the process stops.
void InitSodium() {
  // sodium_init is idempotent and thread-safe; it fails only without a random source.
  static const int ready = sodium_init();
  if (ready < 0) std::abort();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Key::Key(const std::array<unsigned char, kSize>& bytes) : bytes_(bytes) {}
Key::Key(const Key& other) : bytes_(other.bytes_) {}
Key& Key::operator=(const Key& other) {
  bytes_ = other.bytes_;
  return *this;
}
// Unlike a plain memset on a dying object, sodium_memzero is not optimised away. Each copy of a
// Key wipes its own bytes.
Key::~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }

util::Result<Key> ParseKeyHex(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::array<unsigned char, Key::kSize> bytes{};
  // Checked before the loop, which then cannot index past the text.
  bool ok = text.size() == 2 * Key::kSize;
  for (size_t i = 0; ok && i < Key::kSize; ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) ok = false;
    else bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  // Built even when parsing failed, so that one wipe of the local array serves both paths.
  Key key(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  if (!ok) return util::Fail("it must hold 64 hexadecimal digits");
  return key;
}

bool DecryptAppend(const Key& key, std::string_view encrypted, std::string& out) {
  InitSodium();
  // Line breaks may stand anywhere in the text; everything else must be strict base64.
  std::string unbroken;
  if (encrypted.find('\n') != std::string_view::npos || encrypted.find('\r') != std::string_view::npos) {
    unbroken.reserve(encrypted.size());
    for (char c : encrypted) {
      if (c != '\r' && c != '\n') unbroken += c;
    }
    encrypted = unbroken;
  }
  const size_t rawLen = util::crypt::DecodedBase64Size(encrypted);
  if (rawLen < kNonceSize + kMacSize) return false;
  // The sealed bytes are no secret; most values fit on the stack.
  unsigned char small[512];
  std::vector<unsigned char> large;
  unsigned char* raw = small;
  if (rawLen > sizeof small) {
    large.resize(rawLen);
    raw = large.data();
  }
  if (!util::crypt::DecodeBase64(encrypted, raw)) return false;
  const size_t base = out.size(), plainLen = rawLen - kNonceSize - kMacSize;
  bool opened = false;
  // The buffer grows before any plaintext is written into it, so no copy is left behind.
  out.resize_and_overwrite(base + plainLen, [&](char* buf, size_t size) {
    // The output pointer must be valid even for an empty plaintext.
    unsigned char empty = 0;
    unsigned char* dst = plainLen == 0 ? &empty : reinterpret_cast<unsigned char*>(buf + base);
    opened = crypto_secretbox_open_easy(dst, raw + kNonceSize, rawLen - kNonceSize, raw, key.Data()) == 0;
    return opened ? size : base;
  });
  return opened;
}

std::optional<std::string> Decrypt(const Key& key, std::string_view encrypted) {
  std::string plain;
  if (!DecryptAppend(key, encrypted, plain)) return std::nullopt;
  return plain;
}

std::string Encrypt(const Key& key, std::string_view plaintext) {
  InitSodium();
  std::vector<unsigned char> raw(kNonceSize + kMacSize + plaintext.size());
  // A nonce must not repeat under one key; 24 random bytes make a repeat negligible.
  randombytes_buf(raw.data(), kNonceSize);
  const unsigned char empty = 0;
  const unsigned char* in = plaintext.empty() ? &empty : reinterpret_cast<const unsigned char*>(plaintext.data());
  crypto_secretbox_easy(raw.data() + kNonceSize, in, plaintext.size(), raw.data(), key.Data());
  // The length includes a terminating NUL: 43 raw bytes need 60 characters, so this gives 61.
  std::string text(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

}  // namespace vmq::envshim
