// Sealed values: standard base64 (padded) of a 24-byte nonce followed by a NaCl secret box
// (XSalsa20-Poly1305: 16-byte authenticator, then the ciphertext). The same text form is
// used for the environment shim's encrypted variables; only the key differs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/crypt/key_source.h"
#include "util/error.h"

namespace vmq::util::crypt {

// Seal seals plaintext with a raw 32-byte key and a fresh random nonce.
util::Result<std::string> Seal(const Key32& key, std::span<const std::uint8_t> plaintext);

// Open opens a sealed text with a raw 32-byte key. Absent when the text is not standard
// base64, is shorter than 40 bytes decoded, or fails authentication; never says which.
std::optional<std::vector<std::uint8_t>> Open(const Key32& key, std::string_view sealed);

// Encrypt seals a value with the key source's sealing key.
util::Result<std::string> Encrypt(const KeySource& ks, std::span<const std::uint8_t> plaintext);

// Decrypt opens a value sealed with the key source's sealing key (see Open).
std::optional<std::vector<std::uint8_t>> Decrypt(const KeySource& ks, std::string_view sealed);

util::Result<std::string> EncryptString(const KeySource& ks, std::string_view plaintext);
std::optional<std::string> DecryptString(const KeySource& ks, std::string_view sealed);

}  // namespace vmq::util::crypt
