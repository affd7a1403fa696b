/*
 * Turns an API key into the text stored for it: the hex of its tail, then a salted bcrypt hash.
 * The cost comes from a process-wide callback guarded by costMu and is asked for anew on each
 * hash, so a changed setting applies to the next key.
 */
#include "store/api_key.h"

#include <crypt.h>

#include <cerrno>
#include <memory>

#include "util/thread_annotations.h"

namespace vmq::store {
namespace {

constexpr int kDefaultBcryptCost = 10;
constexpr int kMinBcryptCost = 4;
constexpr int kMaxBcryptCost = 31;
constexpr size_t kMaxBcryptKey = 72;

util::Mutex costMu;
std::function<int()> costSource VMQ_GUARDED_BY(costMu);

}  // namespace

void SetBcryptCostSource(std::function<int()> source) {
  util::MutexLock lock(costMu);
  costSource = std::move(source);
}

int BcryptCost() {
  // The callback is copied under the lock but run after its release, so a source that itself calls
  // SetBcryptCostSource does not deadlock.
  std::function<int()> source;
  {
    util::MutexLock lock(costMu);
    source = costSource;
  }
  return source ? source() : kDefaultBcryptCost;
}

std::string getKeyIdentity(std::string_view key) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string_view tail = key.size() > 4 ? key.substr(key.size() - 4) : key;
  std::string out;
  for (unsigned char c : tail) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

util::Result<std::string> HashAPIKey(std::string_view key) {
  const int cost = BcryptCost();
  if (cost < kMinBcryptCost || cost > kMaxBcryptCost) {
    return util::Fail("bcrypt: cost %d is outside allowed range (%d,%d)", cost, kMinBcryptCost, kMaxBcryptCost);
  }
  // crypt_rn reads a C string, so "ab\0cd" would hash as just "ab".
  if (key.find('\0') != std::string_view::npos) return util::Fail("bcrypt: key holds a NUL byte");
  if (key.size() > kMaxBcryptKey) return util::Fail("bcrypt: key length exceeds %d bytes", kMaxBcryptKey);

  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) == nullptr) {
    return util::Fail(util::SysError("bcrypt: salt", errno));
  }
  auto data = std::make_unique<crypt_data>();
  const std::string text(key);
  const char* hash = crypt_rn(text.c_str(), setting, data.get(), sizeof *data);
  // The hash text lies inside data, so the result is copied out before data is freed.
  if (hash == nullptr || hash[0] != '$') return util::Fail(util::SysError("bcrypt: hash", errno ? errno : EINVAL));
  return getKeyIdentity(key) + hash;
}

}  // namespace vmq::store
