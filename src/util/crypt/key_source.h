// The server's secret key material, read from (or created as) a key file of hexadecimal text.
//
// The namespace is util::crypt, not a top-level crypt: glibc declares the function ::crypt in
// <unistd.h>, and a top-level namespace of that name cannot coexist with it. Forward-declare
// the class as: namespace util::crypt { class KeySource; }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace vmq::util::crypt {

// The least number of bytes of key material; a key file holds at least twice as many digits.
inline constexpr std::size_t keyLength = 512;

// kKeyFileMask obfuscates the key file: byte i of the file is byte i of the material
// combined by exclusive or with kKeyFileMask[i % 10]. Every program that reads the same key
// file must use this value; changing it makes every existing key file unreadable.
inline constexpr std::array<std::uint8_t, 10> kKeyFileMask = {0x5a, 0x3c, 0x91, 0xe7, 0x08,
                                                              0xb4, 0x6d, 0x22, 0xf1, 0x7e};

using Key32 = std::array<std::uint8_t, 32>;

// KeySource never changes once made and may be shared between threads. Its material is
// wiped from memory when the last holder lets it go.
class KeySource {
 public:
  explicit KeySource(std::vector<std::uint8_t> data);
  ~KeySource();
  KeySource(const KeySource&) = delete;
  KeySource& operator=(const KeySource&) = delete;

  // GetBytes returns a copy of the first n bytes of the material.
  // Error: "KeySource cannot provide keys longer than <size> bytes".
  util::Result<std::vector<std::uint8_t>> GetBytes(std::size_t n) const;

  // GetBytes32 returns the sealing key: the first 32 bytes of the material.
  util::Result<Key32> GetBytes32() const;

  // Signature is 16 lower-case hexadecimal digits of the last 8 bytes of the material; it
  // changes when the key file is replaced.
  std::string Signature() const;

  std::size_t Size() const { return data_.size(); }

 private:
  std::vector<std::uint8_t> data_;
};

// kMaxKeyFileSize bounds the key file that is read (1 MiB, a thousand times a new one): a key
// file that is larger, or is not a regular file, is refused with the read error.
inline constexpr std::size_t kMaxKeyFileSize = std::size_t{1} << 20;

// NewKeySource reads the key file at path. When the file does not exist and create is set, a
// new file of keyLength random bytes is written (mode 0600): it appears whole or not at all,
// never replaces a key file that another process made meanwhile, and when one did, that
// file's key is the one returned. The key file's folder must exist.
//
// The key file's folder may be one that other accounts can write, so the file is taken as
// OpenSSH takes a private key: a symbolic link ("open PATH: is a symbolic link", dangling or
// not), anything but a regular file, and a file that an account other than root and the
// process's own can have written (its owner, or group or other write permission) are refused
// before a byte is read; a file that others can read is used, and `warning` (emptied first)
// receives "Warning: Other accounts can read the key file PATH: ...", which the caller writes
// at every start. Other errors: the system's read or write error, "failed to decode secret:
// <reason>" (never quoting the file's bytes), "key file data is not valid".
util::Result<std::shared_ptr<KeySource>> NewKeySource(const std::filesystem::path& path, bool create,
                                                      std::string& warning);
// The same for callers that report no warning (the refusals stay).
util::Result<std::shared_ptr<KeySource>> NewKeySource(const std::filesystem::path& path, bool create);

// NewTempKey makes a key source of keyLength fresh random bytes that is never stored.
util::Result<std::shared_ptr<KeySource>> NewTempKey();

}  // namespace vmq::util::crypt
