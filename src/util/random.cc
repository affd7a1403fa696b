/*
 * Fills buffers from getrandom and maps such bytes to letters and digits by rejection sampling,
 * through a 64-byte pool so that one system call serves many characters.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>

#include "util/log.h"

namespace vmq::util {

Status RandomBytes(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // A call may be interrupted or fill only part of the buffer, so the loop goes on from where it
    // stopped.
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("getrandom", errno));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

std::string RandomString(int n) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr size_t kLetters = 52;
  std::string out;
  if (n < 1) return out;
  out.reserve(static_cast<size_t>(n));
  unsigned char pool[64];
  size_t used = sizeof pool;
  while (out.size() < static_cast<size_t>(n)) {
    if (used == sizeof pool) {
      if (auto s = RandomBytes(pool, sizeof pool); !s) Fatalf("Unable to read random bytes: %s", s.error());
      used = 0;
    }
    const unsigned char b = pool[used++];
    // Reject the top of the byte range so that every character is equally likely.
    const size_t size = out.empty() ? kLetters : kAlphabet.size();
    // 256 % 52 is 48, so the first character takes bytes below 208; for the others, 256 % 62 is 8
    // and the limit 248.
    const size_t limit = 256 - 256 % size;
    if (b >= limit) continue;
    out += kAlphabet[b % size];
  }
  return out;
}

}  // namespace vmq::util
