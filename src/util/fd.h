// Descriptors: ownership, whole writes and bounded reads, and paths opened one element at a time.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vmq::util {

// UniqueFd owns one descriptor and closes it on every way out.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Release gives up ownership and returns the descriptor.
  int Release() { return std::exchange(fd_, -1); }
  // Reset closes the owned descriptor (if any) and takes fd.
  void Reset(int fd = -1);
  // Close closes the owned descriptor and reports what close(2) said; a failed close after
  // writes can mean lost data (NFS, quotas).
  Status Close(std::string_view what);

 private:
  int fd_ = -1;
};

// WriteFull writes every byte of data, going on after short writes and EINTR, and waiting in
// poll(2) when the descriptor is non-blocking and full. Returns 0 or the errno of the failure;
// written, when given, receives how many bytes went out (all of them on success). While it
// waits, cancelFd (when given) becoming readable ends the write with ECANCELED.
int WriteFull(int fd, std::string_view data, std::size_t* written = nullptr, int cancelFd = -1);

// WriteAll is WriteFull as a Status: "write WHAT: <system text>".
Status WriteAll(int fd, std::string_view data, std::string_view what);

// ReadAll reads to the end of the descriptor. More than limit bytes fail with
// "read WHAT: larger than LIMIT bytes" (errno EFBIG); other errors read "read WHAT: ...".
Result<std::string> ReadAll(int fd, std::size_t limit, std::string_view what);

// ReadToEnd appends everything fd holds up to its end to out, at most limit bytes in all (out
// included). It reads into out's own growing buffer, which is never zero-filled first and
// keeps no copy in a buffer of its own: a regular file in one read of its size, a pipe from
// 64 KiB on, doubling. Returns 0, EFBIG as soon as more than limit bytes have come (out then
// holds them, the rest is not read), or the errno of a failed read.
int ReadToEnd(int fd, std::size_t limit, std::string& out);

// EnsureStandardDescriptors opens /dev/null on each of 0, 1 and 2 that is not open, so that
// nothing the program opens later can take their place. Call it first in main.
// Returns false when /dev/null cannot be opened (the program should then end at once).
bool EnsureStandardDescriptors();

// PathAt is how far OpenPath got along a path.
struct PathAt {
  UniqueFd dir;      // O_PATH descriptor of the directory that holds name
  std::string name;  // the last element; or the first that does not exist; or a link not followed
  std::string path;  // where name lies, links followed, for messages
  std::optional<struct stat> st;  // name's own status (a link's, not its target's); none when missing
  std::vector<std::string> rest;  // the elements after name, not reached
  bool refusedLink = false;       // name is a symbolic link that OpenPath does not follow
  UniqueFd entry;                 // O_PATH descriptor of name itself (of a link, not its target); none when missing
};

// MakeMissing makes the entry name that the walk found missing in the directory dirFd (path:
// where it lies, for messages) and returns it opened with O_PATH | O_NOFOLLOW, for the walk to go
// on through it like any entry it finds; or no descriptor when another process made the entry
// meanwhile, which the walk then looks up again (so the maker bounds its own retries).
using MakeMissing = std::function<Result<UniqueFd>(int dirFd, const std::string& name, const std::string& path)>;

// OpenPath walks a path one element at a time from "/" (or from the working directory), each
// opened relative to the directory before it without following a link and then examined through
// its descriptor, so that no account but root and the process's own can redirect it: a symbolic
// link is followed only when it belongs to one of them and lies in a directory that no other
// account can write (a distribution's /var/run -> /run); the walk stops at any other link
// (refusedLink) and at the first element that does not exist, unless make is given: then make
// creates it and the walk goes on. Errors name the path as given, as stat(2) would: "stat PATH:
// not a directory" when an element before the last is not a directory, "stat PATH: too many
// levels of symbolic links", "stat PATH: permission denied", "stat : no such file or directory".
// With followLast false, a link at the end is not followed: the walk ends on the link itself.
Result<PathAt> OpenPath(const std::string& path, bool followLast = true, const MakeMissing& make = nullptr);

// RefusedLinkReason says why OpenPath stopped at the link at (refusedLink), calling the link
// it: "IT is a symbolic link owned by NAME", or, for a link of root or of the process's own
// account, "IT is a symbolic link in a directory that other accounts can write".
std::string RefusedLinkReason(const PathAt& at, std::string_view it);

}  // namespace vmq::util
