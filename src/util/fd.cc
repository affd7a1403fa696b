#include "util/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vmq::util {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::Close(std::string_view what) {
  if (fd_ < 0) return {};
  const int rc = ::close(std::exchange(fd_, -1));
  // EINTR leaves the descriptor closed on Linux; nothing more can be learnt from it.
  if (rc != 0 && errno != EINTR) return Fail(SysError(std::string("close ").append(what), errno));
  return {};
}

int WriteFull(int fd, std::string_view data, std::size_t* written, int cancelFd) {
  const std::size_t size = data.size();
  const auto fail = [&](int err) {
    if (written) *written = size - data.size();
    return err;
  };
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
      if (::poll(p, cancelFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return fail(errno);
      if (cancelFd >= 0 && p[1].revents != 0) return fail(ECANCELED);
      continue;
    }
    return fail(n == 0 ? EIO : errno);
  }
  return fail(0);
}

Status WriteAll(int fd, std::string_view data, std::string_view what) {
  if (const int err = WriteFull(fd, data)) return Fail(SysError(std::string("write ").append(what), err));
  return {};
}

Result<std::string> ReadAll(int fd, std::size_t limit, std::string_view what) {
  std::string data;
  // The size of a regular file is known: one allocation instead of a series of growing copies.
  if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
  }
  char buf[65536];
  // Keys are read through here too: the buffer does not keep a copy.
  struct Wipe {
    char* p;
    ~Wipe() { explicit_bzero(p, sizeof buf); }
  } wipe{buf};
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SysError(std::string("read ").append(what), errno));
    if (n == 0) return data;
    if (static_cast<std::size_t>(n) > limit - data.size()) {
      return Fail(Error(Sprintf("read %s: larger than %d bytes", what, limit), EFBIG));
    }
    data.append(buf, static_cast<size_t>(n));
  }
}

bool EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd itself, since every lower one is open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return true;
}

}  // namespace vmq::util
