// Destinations of stamped lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vmq::timestamper {

class Writer {
 public:
  virtual ~Writer() = default;
  // Write passes data on; an error says that some destination did not take all of it.
  virtual util::Status Write(std::string_view data) = 0;
};

// Destination is one place that a stream's stamped lines go to: one of our own streams or a
// job file. It is written by one task. Every line lands whole or not at all: when a write fails
// part way through a line, a regular file is cut back to the end of its last whole line (if
// nothing was written behind us), anything else gets the rest of that line first next time
// (unless its reader has gone); a line that does not land is counted and the rest of it dropped.
// Every later write is tried again, since space may come back. The first failure is logged once
// as "Unable to write to NAME: REASON".
class Destination {
 public:
  // kOurs: nobody else writes to the descriptor (a job file), so a line begun by an earlier
  // write may be cut back too. A shared one (our own streams, which the caller may have given
  // one file for both) is only cut back by what the failing write itself put there.
  enum class Kind { kShared, kOurs };
  Destination(int fd, std::string name, Kind kind = Kind::kShared)
      : fd_(fd), name_(std::move(name)), kind_(kind) {}

  util::Status Write(std::string_view data);

  // Finish ends the output (a line still owed counts as missed) and, when any write failed,
  // logs "Lines missed by NAME: N".
  void Finish();

  const std::string& Name() const { return name_; }
  bool Failed() const { return failed_; }
  uint64_t Missed() const { return missed_; }

 private:
  util::Status Land(std::string_view data);
  // Advance takes note of bytes that have landed.
  void Advance(std::string_view landed);
  // CutBack removes the landed start of the current line from a regular file; landedNow bytes
  // of it came from the write that failed.
  bool CutBack(size_t landedNow);

  int fd_;
  std::string name_;
  Kind kind_;
  off_t lineLanded_ = 0;   // bytes of the current, unfinished line that have landed
  bool skipping_ = false;  // the current line is lost: drop up to its end
  std::string owed_;       // the rest of a cut line, to be written before anything else
  bool failed_ = false;
  uint64_t missed_ = 0;
};

// CombinedWriter gives every item to its own stream, then to the file, each on its own: a write
// that fails on one costs the other nothing.
class CombinedWriter : public Writer {
 public:
  CombinedWriter(Destination stream, Destination file) : stream_(std::move(stream)), file_(std::move(file)) {}
  util::Status Write(std::string_view data) override;
  Destination& Stream() { return stream_; }
  Destination& File() { return file_; }

 private:
  Destination stream_;
  Destination file_;
};

}  // namespace vmq::timestamper
