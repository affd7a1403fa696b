// Errors are values: every fallible operation returns Result<T> (or Status),
// and the error carries the text that the user will read.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "util/sprintf.h"

namespace util {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  std::string String() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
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

// SysError is "<what>: <errno text>", the form of a failed system call on a path or object.
Error SysError(std::string_view what, int err);

}  // namespace util
