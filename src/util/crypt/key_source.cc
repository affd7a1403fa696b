#include "util/crypt/key_source.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/fd.h"
#include "util/file_access.h"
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

// The file's bytes are not echoed: a file that is not a key (a link's target, say) may hold
// anything.
util::Error InvalidByte(std::size_t offset) { return util::Errorf("invalid byte at offset %d", offset); }

// DecodeHex reads pairs of digits; a bad digit is reported before an odd length.
util::Result<std::vector<std::uint8_t>> DecodeHex(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  std::size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    const int hi = HexValue(text[i]);
    if (hi < 0) return util::Fail(InvalidByte(i));
    const int lo = HexValue(text[i + 1]);
    if (lo < 0) return util::Fail(InvalidByte(i + 1));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  if (i < text.size()) {
    if (HexValue(text[i]) < 0) return util::Fail(InvalidByte(i));
    return util::Fail("odd length hex string");
  }
  return out;
}

// readKeyFile reads the key file whole after checking what was opened: never through a
// symbolic link, never waiting on a FIFO, a regular file of at most kMaxKeyFileSize bytes that
// no other account can have written. A file that other accounts can read is read, with a
// warning.
util::Result<std::string> readKeyFile(const std::string& path, std::string* warning) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) {
    if (errno == ELOOP) return util::Fail(util::Error(util::Sprintf("open %s: is a symbolic link", path), ELOOP));
    return util::Fail(util::SysError("open " + path, errno));
  }
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0) return util::Fail(util::SysError("stat " + path, errno));
  if (!S_ISREG(st.st_mode)) return util::Fail("read %s: not a regular file", path);
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxKeyFileSize) {
    return util::Fail(util::Error(util::Sprintf("read %s: larger than %d bytes", path, kMaxKeyFileSize), EFBIG));
  }
  // Anyone who could have written the key could have chosen it.
  if (const util::OtherAccess writers = util::WhoElseCanWrite(st); writers.Any()) {
    return util::Fail("the key file %s can be changed by other accounts: %s; only root or the server's own account may "
                      "own and write it",
                      path, util::DescribeAccess(writers, "it", "write"));
  }
  if (const util::OtherAccess readers = util::WhoElseCanRead(st); readers.Any() && warning) {
    *warning = util::Sprintf("Warning: Other accounts can read the key file %s: %s", path,
                             util::DescribeAccess(readers, "it", "read"));
  }
  return util::ReadAll(fd.Get(), kMaxKeyFileSize, path);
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

util::Result<std::shared_ptr<KeySource>> NewKeySource(const std::filesystem::path& path, bool create,
                                                      std::string& warning) {
  warning.clear();
  const std::string name = path.string();
  auto text = readKeyFile(name, &warning);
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
    auto written = util::WriteFileAtomic(name, hex, 0600, util::Replace::kNo);
    sodium_memzero(hex.data(), hex.size());
    if (written) {
      ApplyMask(fresh);
      return std::make_shared<KeySource>(std::move(fresh));
    }
    sodium_memzero(fresh.data(), fresh.size());
    // Another process created the file first: use its key, as every reader must.
    if (written.error().Errno() != EEXIST) return util::Fail(written.error());
    text = readKeyFile(name, &warning);
  }
  if (!text) return util::Fail(text.error());
  auto bytes = DecodeHex(*text);
  sodium_memzero(text->data(), text->size());
  if (!bytes) return util::Fail("failed to decode secret: %s", bytes.error().Message());
  if (bytes->size() < keyLength) {
    sodium_memzero(bytes->data(), bytes->size());
    return util::Fail("key file data is not valid");
  }
  ApplyMask(*bytes);
  return std::make_shared<KeySource>(std::move(*bytes));
}

util::Result<std::shared_ptr<KeySource>> NewKeySource(const std::filesystem::path& path, bool create) {
  std::string warning;
  return NewKeySource(path, create, warning);
}

}  // namespace vmq::util::crypt
