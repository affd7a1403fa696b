#include "util/read_to_end.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vmq::util {

int ReadToEnd(int fd, std::size_t limit, std::string& out) {
  std::size_t len = out.size();
  if (len > limit) return EFBIG;
  // One byte beyond the limit shows that there is more.
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  // A regular file fits its first buffer, with room to see its end; a pipe starts with what
  // its buffer holds.
  std::size_t first = 64 << 10;
  if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    first = std::min(static_cast<std::size_t>(st.st_size), limit - len) + len + 1;
  }
  int err = 0;
  for (;;) {
    if (len == out.size()) {
      // Grows without writing zeros first: the bytes past len are only ever written by read.
      const std::size_t grown = len < first ? first : std::min(len > cap / 2 ? cap : len * 2, cap);
      out.resize_and_overwrite(grown, [](char*, std::size_t size) { return size; });
    }
    const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
    if (len > limit) {
      err = EFBIG;
      break;
    }
  }
  out.resize(len);
  return err;
}

}  // namespace vmq::util
