// Descriptors: ownership, whole writes and bounded reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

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

// EnsureStandardDescriptors opens /dev/null on each of 0, 1 and 2 that is not open, so that
// nothing the program opens later can take their place. Call it first in main.
// Returns false when /dev/null cannot be opened (the program should then end at once).
bool EnsureStandardDescriptors();

}  // namespace vmq::util
