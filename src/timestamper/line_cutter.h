// Cutting a byte stream into stamped lines.
#pragma once

#include <time.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "timestamper/stamp.h"

namespace vmq::timestamper {

// A line longer than this is passed on in pieces of at most this many bytes; only the first
// piece carries the stamp, only the last one the line end.
inline constexpr size_t kPieceSize = 4096;

// LineCutter turns input bytes into stamped lines: stamp, blank, text, "\n". A "\r" directly
// before a "\n" is dropped; any other "\r" is text. A piece is complete when it reaches its
// line end or kPieceSize bytes; until then its bytes wait here (fewer than kPieceSize).
class LineCutter {
 public:
  // Feed cuts data, read at time now, appending every completed piece to out. A line gets the
  // time of the read that completed its first piece.
  void Feed(std::string_view data, const timespec& now, std::string& out);

  // Finish ends the input: a line left open gets its line end (and its text, stamped with now,
  // when it was still waiting for its first piece).
  void Finish(const timespec& now, std::string& out);

 private:
  void Emit(std::string_view tail, bool endsLine, std::string& out);

  std::string partial_;   // bytes of the current piece that have arrived so far
  bool atLineStart_ = true;
  StampFormatter formatter_;
  char stamp_[kStampSize + 1] = {};  // stamp and blank of the current Feed
  bool stampReady_ = false;
  timespec now_{};
};

}  // namespace vmq::timestamper
