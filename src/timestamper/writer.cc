#include "timestamper/writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vmq::timestamper {
namespace {

// Writes as much of data as possible; returns the bytes written and the error, if any.
size_t WritePrefix(int fd, std::string_view data, int* err) {
  size_t done = 0;
  *err = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
      ::poll(&p, 1, -1);
      continue;
    }
    *err = errno;
    break;
  }
  return done;
}

}  // namespace

util::Status WriteFull(int fd, std::string_view data) {
  int err;
  WritePrefix(fd, data, &err);
  if (err != 0) return std::unexpected(util::SysError("write", err));
  return {};
}

util::Status CombinedWriter::Write(std::string_view data) {
  int err;
  const size_t done = WritePrefix(streamFd_, data, &err);
  if (err != 0) {
    const size_t lineEnd = data.substr(0, done).rfind('\n');
    if (lineEnd != std::string_view::npos) (void)WriteFull(fileFd_, data.substr(0, lineEnd + 1));
    return std::unexpected(util::SysError("write", err));
  }
  return WriteFull(fileFd_, data);
}

}  // namespace vmq::timestamper
