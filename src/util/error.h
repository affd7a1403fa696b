// Errors are values: every fallible operation returns Result<T> (or Status),
// and the error carries the text that the user will read.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "util/sprintf.h"

namespace vmq::util {

// ErrorKind marks the few errors that callers branch on, so that none of them is ever
// recognised by its text. Every other error is kOther.
enum class ErrorKind {
  kOther,
  // A walk callback asks to leave the directory it was given (util::Walk).
  kSkipDir,
  // No installation of a language matches what was asked for (versioning).
  kNoInstallations,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error that comes from a failed system call keeps its errno, so that callers can tell
  // "does not exist" (ENOENT) and the like from other failures.
  Error(std::string message, int sysErrno) : message_(std::move(message)), errno_(sysErrno) {}
  Error(ErrorKind kind, std::string message) : message_(std::move(message)), kind_(kind) {}
  const std::string& Message() const { return message_; }
  std::string String() const { return message_; }
  // Errno is the system error number behind the error, 0 when there is none.
  int Errno() const { return errno_; }
  ErrorKind Kind() const { return kind_; }
  // Errors compare by their text only.
  bool operator==(const Error& other) const { return message_ == other.message_; }

 private:
  std::string message_;
  int errno_ = 0;
  ErrorKind kind_ = ErrorKind::kOther;
};

// Result<T> is a value or the error that stands in its place. It is std::expected with one
// addition: a result cannot be dropped without the compiler saying so; where dropping one is
// the intent, the caller says why beside a (void) cast.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}

  // Two results compare as std::expected does: both values and equal, or both errors and equal.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const std::expected<T, Error>&>(a) == static_cast<const std::expected<T, Error>&>(b);
  }
};

using Status = Result<void>;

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
