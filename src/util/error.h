// Errors are values: every fallible operation returns Result<T> (or Status),
// and the error carries the text that the user will read.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "util/sprintf.h"

namespace vmq::util {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error that comes from a failed system call keeps its errno, so that callers can tell
  // "does not exist" (ENOENT) and the like from other failures.
  Error(std::string message, int sysErrno) : message_(std::move(message)), errno_(sysErrno) {}
  const std::string& Message() const { return message_; }
  std::string String() const { return message_; }
  // Errno is the system error number behind the error, 0 when there is none.
  int Errno() const { return errno_; }
  // Errors compare by their text only.
  bool operator==(const Error& other) const { return message_ == other.message_; }

 private:
  std::string message_;
  int errno_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Errorf builds an error from a message format (verbs as in util::Sprintf).
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error(Sprintf(format, args...));
}

// Fail is Errorf wrapped for returning from a function that yields Result<T>.
template <class... Args>
std::unexpected<Error> Fail(std::string_view format, const Args&... args) {
  return std::unexpected(Errorf(format, args...));
}

inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }

// Errno is the text of a system error number ("no such file or directory").
std::string ErrnoText(int err);

// SysError is "<what>: <errno text>", the form of a failed system call on a path or object;
// it carries err as its Errno().
Error SysError(std::string_view what, int err);

}  // namespace vmq::util
