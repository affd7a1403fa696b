#include "util/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "util/file_access.h"
#include "util/path.h"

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

namespace {

// Puts the elements of path in front of todo, without empty ones and ".".
void Prepend(std::string_view path, std::deque<std::string>& todo) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = slash + 1;
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

Result<std::string> ReadLinkAt(int dirFd, const std::string& name, size_t hint) {
  std::string target(std::max<size_t>(hint, 64) + 1, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
    if (n < 0) return Fail(Error("readlink", errno));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

Result<PathAt> OpenPath(const std::string& path, bool followLast) {
  const auto fail = [&](int err) { return Fail(SysError("stat " + path, err)); };
  const bool absolute = !path.empty() && path[0] == '/';
  UniqueFd cur(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur.Valid()) return fail(errno);
  std::string at = absolute ? "/" : ".";  // where cur lies
  std::deque<std::string> todo;
  Prepend(path, todo);
  // The walk ends on a directory itself ("/", or a link to "."): it is "." of itself.
  const auto itself = [&]() -> Result<PathAt> {
    struct stat st{};
    if (::fstat(cur.Get(), &st) != 0) return fail(errno);
    return PathAt{std::move(cur), ".", at, st, {}, false};
  };
  if (todo.empty()) return itself();
  int links = 0;
  while (true) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    const std::string here = name == ".." ? Dir(at) : JoinPath(at == "." ? "" : at, name);
    struct stat st{};
    if (::fstatat(cur.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(errno);
      return PathAt{std::move(cur), std::move(name), here, std::nullopt, {todo.begin(), todo.end()}, false};
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat holder{};
      if (::fstat(cur.Get(), &holder) != 0) return fail(errno);
      if (!IsTrustedOwner(st.st_uid) || !IsTrustedOwner(holder.st_uid) || (holder.st_mode & 022) != 0) {
        return PathAt{std::move(cur), std::move(name), here, st, {todo.begin(), todo.end()}, true};
      }
      if (todo.empty() && !followLast) return PathAt{std::move(cur), std::move(name), here, st, {}, false};
      if (++links > 40) return fail(ELOOP);
      auto target = ReadLinkAt(cur.Get(), name, static_cast<size_t>(st.st_size));
      if (!target) return fail(target.error().Errno());
      if (!target->empty() && (*target)[0] == '/') {
        cur.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!cur.Valid()) return fail(errno);
        at = "/";
      }
      Prepend(*target, todo);
      if (todo.empty()) return itself();
      continue;
    }
    if (todo.empty()) return PathAt{std::move(cur), std::move(name), here, st, {}, false};
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    UniqueFd next(::openat(cur.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) return fail(errno);
    cur = std::move(next);
    at = here;
  }
}

}  // namespace vmq::util
