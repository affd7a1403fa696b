/*
 * Loads key material from a hexadecimal file, or makes it from random bytes, and hands out copies
 * of it. NewKeySource reads the file, decodes the digits and applies the mask; if the file is
 * missing and may be created, it writes random digits and applies the mask to the same bytes in
 * memory. Both ways therefore end with the same material, which KeySource holds unmasked and wipes
 * when destroyed.
 */
#include "util/crypt/key_source.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"
#include "util/random.h"

namespace vmq::util::crypt {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Control and non-ASCII bytes appear by number alone: a line feed gives "invalid byte: U+000A".
std::string InvalidByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  char text[32];
  if (u >= 0x20 && u < 0x7f) std::snprintf(text, sizeof text, "invalid byte: U+%04X '%c'", u, u);
  else std::snprintf(text, sizeof text, "invalid byte: U+%04X", u);
  return text;
}

// DecodeHex reads pairs of digits; a bad digit is reported before an odd length.
util::Result<std::vector<std::uint8_t>> DecodeHex(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  std::size_t i = 0;
  // An odd length leaves the last character for the check after the loop.
  for (; i + 1 < text.size(); i += 2) {
    const int hi = HexValue(text[i]);
    if (hi < 0) return util::Fail(InvalidByte(text[i]));
    const int lo = HexValue(text[i + 1]);
    if (lo < 0) return util::Fail(InvalidByte(text[i + 1]));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  if (i < text.size()) {
    if (HexValue(text[i]) < 0) return util::Fail(InvalidByte(text[i]));
    return util::Fail("odd length hex string");
  }
  return out;
}

// Exclusive or undoes itself, so one function serves both directions; byte 12 takes mask byte 2.
void ApplyMask(std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= kKeyFileMask[i % kKeyFileMask.size()];
}

}  // namespace

KeySource::KeySource(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

// Unlike a plain memset, sodium_memzero is not optimised away when the memory is about to be
// freed.
KeySource::~KeySource() { sodium_memzero(data_.data(), data_.size()); }

util::Result<std::vector<std::uint8_t>> KeySource::GetBytes(std::size_t n) const {
  if (data_.size() < n) return util::Fail("KeySource cannot provide keys longer than %d bytes", data_.size());
  return std::vector<std::uint8_t>(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(n));
}

util::Result<Key32> KeySource::GetBytes32() const {
  if (data_.size() < 32) return util::Fail("KeySource cannot provide keys longer than %d bytes", data_.size());
  Key32 key;
  std::copy(data_.begin(), data_.begin() + 32, key.begin());
  return key;
}

std::string KeySource::Signature() const {
  std::string out;
  // Material shorter than 8 bytes is used whole, which also keeps the subtraction from wrapping.
  const std::size_t from = data_.size() >= 8 ? data_.size() - 8 : 0;
  for (std::size_t i = from; i < data_.size(); ++i) {
    out += kHexDigits[data_[i] >> 4];
    out += kHexDigits[data_[i] & 15];
  }
  return out;
}

util::Result<std::shared_ptr<KeySource>> NewTempKey() {
  std::vector<std::uint8_t> data(keyLength);
  if (auto st = util::RandomBytes(data.data(), data.size()); !st) return util::Fail(st.error());
  return std::make_shared<KeySource>(std::move(data));
}

util::Result<std::shared_ptr<KeySource>> NewKeySource(const std::filesystem::path& path, bool create) {
  auto text = util::ReadRegularFile(path.string(), kMaxKeyFileSize);
  // Other read errors, such as a file that is too large, do not lead to a new key.
  if (!text && text.error().Errno() == ENOENT && create) {
    std::vector<std::uint8_t> fresh(keyLength);
    if (auto st = util::RandomBytes(fresh.data(), fresh.size()); !st) return util::Fail(st.error());
    std::string hex;
    hex.reserve(fresh.size() * 2);
    for (std::uint8_t b : fresh) {
      hex += kHexDigits[b >> 4];
      hex += kHexDigits[b & 15];
    }
    // Written whole under a temporary name and linked into place without replacing: a reader
    // sees no key file or a whole one, and of several creators at once exactly one wins.
    auto written = util::WriteFileAtomic(path.string(), hex, 0600, util::Replace::kNo);
    sodium_memzero(hex.data(), hex.size());
    if (written) {
      // The file received the bytes as drawn; the key is their masked form, which is what a later
      // read of the file yields.
      ApplyMask(fresh);
      return std::make_shared<KeySource>(std::move(fresh));
    }
    // These bytes never became the key, whether the write failed or another creator won.
    sodium_memzero(fresh.data(), fresh.size());
    // Another process created the file first: use its key, as every reader must.
    if (written.error().Errno() != EEXIST) return util::Fail(written.error());
    text = util::ReadRegularFile(path.string(), kMaxKeyFileSize);
  }
  if (!text) return util::Fail(text.error());
  auto bytes = DecodeHex(*text);
  // Wiped before the result is examined, so a decoding error leaves no digits behind in this
  // buffer either.
  sodium_memzero(text->data(), text->size());
  if (!bytes) return util::Fail("failed to decode secret: %s", bytes.error().Message());
  // 512 bytes means at least 1024 digits; longer files are accepted and used in full.
  if (bytes->size() < keyLength) {
    sodium_memzero(bytes->data(), bytes->size());
    return util::Fail("key file data is not valid");
  }
  ApplyMask(*bytes);
  return std::make_shared<KeySource>(std::move(*bytes));
}

}  // namespace vmq::util::crypt
