#include "util/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

#include "util/file_access.h"
#include "util/path.h"
#include "util/users.h"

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

namespace {

// PrefaultBuffer maps the pages of a large buffer that read is about to fill in one call, not
// one fault per page as the kernel copies into it (a hint: nothing changes if the kernel cannot).
void PrefaultBuffer(char* at, std::size_t size) {
  constexpr std::size_t kLarge = 256 << 10;
  if (size < kLarge) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(at) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(at) + size) & ~(page - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace

int ReadToEnd(int fd, std::size_t limit, std::string& out) {
  std::size_t len = out.size();
  if (len > limit) return EFBIG;
  // One byte beyond the limit shows that there is more.
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  // A regular file fits its first buffer, with room to see its end; a pipe starts with what
  // its buffer holds.
  std::size_t first = 64 << 10;
  bool sized = false;  // first is the regular file's size: read fills the whole buffer
  if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    first = std::min(static_cast<std::size_t>(st.st_size), limit - len) + len + 1;
    sized = true;
  }
  int err = 0;
  for (;;) {
    if (len == out.size()) {
      // Grows without writing zeros first: the bytes past len are only ever written by read.
      const std::size_t grown = len < first ? first : std::min(len > cap / 2 ? cap : len * 2, cap);
      out.resize_and_overwrite(grown, [](char*, std::size_t size) { return size; });
      // Only a buffer that read will fill: a pipe's doubled buffer may stay half empty.
      if (sized && grown == first) PrefaultBuffer(out.data() + len, out.size() - len);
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

Result<std::string> ReadAll(int fd, std::size_t limit, std::string_view what) {
  std::string data;
  const int err = ReadToEnd(fd, limit, data);
  if (err == 0) return data;
  // Keys are read through here too: what was read is not left behind in freed memory.
  explicit_bzero(data.data(), data.size());
  if (err == EFBIG) return Fail(Error(Sprintf("read %s: larger than %d bytes", what, limit), EFBIG));
  return Fail(SysError(std::string("read ").append(what), err));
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

// ReadLink reads the target of the link that fd stands for (opened O_PATH | O_NOFOLLOW).
Result<std::string> ReadLink(int fd, size_t hint) {
  std::string target(std::max<size_t>(hint, 64) + 1, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
    if (n < 0) return Fail(Error("readlink", errno));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

constexpr int kMaxLinks = 40;  // the kernel's own limit for one path

}  // namespace

Result<PathAt> OpenPath(const std::string& path, bool followLast, const MakeMissing& make) {
  const auto fail = [&](int err) { return Fail(SysError("stat " + path, err)); };
  if (path.empty()) return fail(ENOENT);
  const bool absolute = path[0] == '/';
  UniqueFd cur(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur.Valid()) return fail(errno);
  std::string at = absolute ? "/" : ".";  // where cur lies
  std::deque<std::string> todo;
  Prepend(path, todo);
  const auto rest = [&] { return std::vector<std::string>(todo.begin(), todo.end()); };
  // The walk ends on a directory itself ("/", or a link to "."): it is "." of itself.
  const auto itself = [&]() -> Result<PathAt> {
    UniqueFd self(::openat(cur.Get(), ".", O_PATH | O_CLOEXEC));
    struct stat st{};
    if (!self.Valid() || ::fstat(self.Get(), &st) != 0) return fail(errno);
    return PathAt{std::move(cur), ".", at, st, {}, false, std::move(self)};
  };
  if (todo.empty()) return itself();
  int links = 0;
  while (true) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    const std::string here = name == ".." ? Dir(at) : JoinPath(at == "." ? "" : at, name);
    // Opened before it is examined, so that what is examined is what the walk goes on through.
    UniqueFd next(::openat(cur.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    int err = next.Valid() ? 0 : errno;
    if (err == ENOENT && make) {
      auto made = make(cur.Get(), name, here);
      if (!made) return Fail(made.error());
      if (!made->Valid()) {
        todo.push_front(std::move(name));
        continue;
      }
      next = std::move(*made);
      err = 0;
    }
    if (err == ENOENT) return PathAt{std::move(cur), std::move(name), here, std::nullopt, rest(), false, {}};
    struct stat st{};
    if (err != 0 || ::fstat(next.Get(), &st) != 0) return fail(err != 0 ? err : errno);
    if (S_ISLNK(st.st_mode)) {
      struct stat holder{};
      if (::fstat(cur.Get(), &holder) != 0) return fail(errno);
      if (!IsTrustedOwner(st.st_uid) || !IsTrustedOwner(holder.st_uid) || (holder.st_mode & 022) != 0) {
        return PathAt{std::move(cur), std::move(name), here, st, rest(), true, std::move(next)};
      }
      if (todo.empty() && !followLast) {
        return PathAt{std::move(cur), std::move(name), here, st, {}, false, std::move(next)};
      }
      if (++links > kMaxLinks) return fail(ELOOP);
      auto target = ReadLink(next.Get(), static_cast<size_t>(st.st_size));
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
    if (todo.empty()) return PathAt{std::move(cur), std::move(name), here, st, {}, false, std::move(next)};
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    cur = std::move(next);
    at = here;
  }
}

std::string RefusedLinkReason(const PathAt& at, std::string_view it) {
  std::string out(it);
  if (at.st && !IsTrustedOwner(at.st->st_uid)) return out + " is a symbolic link owned by " + UserNameOf(at.st->st_uid);
  return out + " is a symbolic link in a directory that other accounts can write";
}

}  // namespace vmq::util
