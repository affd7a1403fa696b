/*
 * Seals byte strings as base64 text with libsodium's secretbox and opens them again. Seal lays out
 * a fresh nonce, the tag and the ciphertext in one buffer and encodes it; OpenInto reverses this
 * and yields data only if the tag verifies. The KeySource functions borrow the key through
 * WithKey, which wipes its copy afterwards. Nonces come from a buffer per thread that is refilled
 * when used up or after a fork.
 */
#include "util/crypt/sealed_value.h"

#include <pthread.h>
#include <sodium.h>

#include <atomic>
#include <cstring>

#include "util/crypt/base64.h"
#include "util/random.h"

namespace vmq::util::crypt {
namespace {

constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;  // 24
constexpr std::size_t kTagSize = crypto_secretbox_MACBYTES;      // 16
constexpr std::size_t kStackBytes = 1024;                        // short values never touch the heap

// The offsets below and the Key32 type depend on these sizes, so a mismatch stops the build.
static_assert(kNonceSize == 24 && kTagSize == 16 && crypto_secretbox_KEYBYTES == 32);

// The static is initialised once even with several threads; sodium_init returns 1 when the library
// was already set up, hence the test for >= 0.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Nonces come from the system random source, read 4 KiB at a time per thread. A forked
// child refills before its first nonce so that parent and child never share one.
std::atomic<std::uint64_t> fork_generation{1};

// Starts out fully used, so a thread's first draw fills it. 4080 bytes are exactly 170 nonces of
// 24.
struct NonceBuffer {
  std::uint8_t bytes[4080];
  std::size_t used = sizeof bytes;
  std::uint64_t generation = 0;
};
thread_local NonceBuffer nonce_buffer;

util::Status DrawNonce(std::uint8_t* out) {
  // The handler runs in the child alone. Its count then differs from the one stored in the copied
  // buffer, which forces a refill.
  static const int registered =
      pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
  (void)registered;
  NonceBuffer& b = nonce_buffer;
  const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
  if (b.generation != generation || b.used + kNonceSize > sizeof b.bytes) {
    if (auto st = util::RandomBytes(b.bytes, sizeof b.bytes); !st) return st;
    // Updated only after a successful refill, so after a failure the next call tries again instead
    // of using what the buffer holds.
    b.used = 0;
    b.generation = generation;
  }
  std::memcpy(out, b.bytes + b.used, kNonceSize);
  b.used += kNonceSize;
  return {};
}

// Buffer holds the public part of a value (nonce and box): on the stack for short values.
class Buffer {
 public:
  explicit Buffer(std::size_t n) : size_(n) {
    if (n > kStackBytes) heap_.resize(n);
  }
  // Must use the same threshold as the constructor, or it would return an empty heap buffer.
  std::uint8_t* data() { return size_ > kStackBytes ? heap_.data() : stack_; }

 private:
  std::size_t size_;
  std::uint8_t stack_[kStackBytes];
  std::vector<std::uint8_t> heap_;
};

// OpenInto opens sealed into out (a byte container); false on any failure.
template <class Container>
bool OpenInto(const Key32& key, std::string_view sealed, Container& out) {
  if (!SodiumReady()) return false;
  const std::size_t len = DecodedBase64Size(sealed);
  // At least 40 bytes are needed for nonce and tag; without this check the subtractions below
  // would wrap.
  if (len < kNonceSize + kTagSize) return false;
  Buffer raw(len);
  if (!DecodeBase64(sealed, raw.data())) return false;
  out.resize(len - kNonceSize - kTagSize);
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), raw.data() + kNonceSize,
                                 len - kNonceSize, raw.data(), key.data()) != 0) {
    out.clear();
    return false;
  }
  return true;
}

// WithKey runs f with the sealing key and wipes the copy afterwards.
template <class F>
auto WithKey(const KeySource& ks, F&& f) -> decltype(f(std::declval<const Key32&>())) {
  auto key = ks.GetBytes32();
  if (!key) {
    // A Result can carry the reason; the optional results of the opening functions can say no more
    // than nullopt.
    if constexpr (std::is_same_v<decltype(f(*key)), util::Result<std::string>>) return util::Fail(key.error());
    else return std::nullopt;
  }
  auto result = f(*key);
  sodium_memzero(key->data(), key->size());
  return result;
}

}  // namespace

util::Result<std::string> Seal(const Key32& key, std::span<const std::uint8_t> plaintext) {
  if (!SodiumReady()) return util::Fail("libsodium could not be initialised");
  // Five bytes of plaintext make 24 + 16 + 5 = 45 bytes, or 60 characters of text.
  const std::size_t len = kNonceSize + kTagSize + plaintext.size();
  Buffer raw(len);
  if (auto st = DrawNonce(raw.data()); !st) return util::Fail(st.error());
  // Writes the tag first and the ciphertext behind it, the order OpenInto expects.
  crypto_secretbox_easy(raw.data() + kNonceSize, plaintext.data(), plaintext.size(), raw.data(), key.data());
  std::string text;
  AppendBase64(text, std::span(raw.data(), len));
  return text;
}

std::optional<std::vector<std::uint8_t>> Open(const Key32& key, std::string_view sealed) {
  std::vector<std::uint8_t> plain;
  if (!OpenInto(key, sealed, plain)) return std::nullopt;
  return plain;
}

util::Result<std::string> Encrypt(const KeySource& ks, std::span<const std::uint8_t> plaintext) {
  return WithKey(ks, [&](const Key32& key) { return Seal(key, plaintext); });
}

std::optional<std::vector<std::uint8_t>> Decrypt(const KeySource& ks, std::string_view sealed) {
  return WithKey(ks, [&](const Key32& key) { return Open(key, sealed); });
}

util::Result<std::string> EncryptString(const KeySource& ks, std::string_view plaintext) {
  return Encrypt(ks, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
}

std::optional<std::string> DecryptString(const KeySource& ks, std::string_view sealed) {
  // Opens straight into a string, so no second copy of the plaintext is made in a vector.
  return WithKey(ks, [&](const Key32& key) -> std::optional<std::string> {
    std::string plain;
    if (!OpenInto(key, sealed, plain)) return std::nullopt;
    return plain;
  });
}

}  // namespace vmq::util::crypt
