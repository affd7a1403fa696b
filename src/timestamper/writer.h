// Destinations of stamped lines.
#pragma once

#include <string_view>

#include "util/error.h"

namespace vmq::timestamper {

class Writer {
 public:
  virtual ~Writer() = default;
  // Write writes all of data or fails.
  virtual util::Status Write(std::string_view data) = 0;
};

// WriteFull writes all of data to fd, retrying after interruptions and short writes, and
// waiting when fd is non-blocking and full. Error: "write: <reason>".
util::Status WriteFull(int fd, std::string_view data);

// FdWriter writes to one descriptor, which stays owned by the caller.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  util::Status Write(std::string_view data) override { return WriteFull(fd_, data); }

 private:
  int fd_;
};

// CombinedWriter writes everything to its own stream first, then to the file. What cannot be
// written to the own stream does not reach the file either: when a write fails part way, the
// file gets only the complete lines that reached the stream.
class CombinedWriter : public Writer {
 public:
  CombinedWriter(int streamFd, int fileFd) : streamFd_(streamFd), fileFd_(fileFd) {}
  util::Status Write(std::string_view data) override;

 private:
  int streamFd_;
  int fileFd_;
};

}  // namespace vmq::timestamper
