// The encrypted value format: standard base64 of a 24-byte nonce followed by a NaCl secret box
// (XSalsa20-Poly1305: 16-byte authenticator, then the ciphertext), sealed with a 32-byte key.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vmq::envshim {

// A 32-byte secret-box key, wiped from memory when destroyed. Never printed.
class Key {
 public:
  static constexpr size_t kSize = 32;
  Key() = default;
  explicit Key(const std::array<unsigned char, kSize>& bytes);
  Key(const Key& other);
  Key& operator=(const Key& other);
  ~Key();
  const unsigned char* Data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, kSize> bytes_{};
};

// ParseKeyHex reads a key written as 64 hexadecimal digits (either case), optionally followed
// by one line feed. The error never repeats the text.
util::Result<Key> ParseKeyHex(std::string_view text);

// Decrypt opens one value. Empty when the text is not strict standard base64 (carriage returns
// and line feeds are skipped; "-" and "_" are refused), decodes to fewer than 40 bytes, or does
// not authenticate under the key. The plaintext is returned as raw bytes.
std::optional<std::string> Decrypt(const Key& key, std::string_view encrypted);

// DecryptAppend is Decrypt that appends the plaintext to `out` (unchanged on failure), so that
// a value can be opened straight into the buffer that keeps it, leaving no other copy behind.
bool DecryptAppend(const Key& key, std::string_view encrypted, std::string& out);

// Encrypt seals a value with a fresh random nonce; the side that prepares documents does this.
std::string Encrypt(const Key& key, std::string_view plaintext);

}  // namespace vmq::envshim
