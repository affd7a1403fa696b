// The stamp at the front of every stamped line: local time as "2021/03/04 05:06:07.000000008".
#pragma once

#include <time.h>

#include <cstddef>
#include <string>

namespace vmq::timestamper {

// Length of a stamp: date, blank, time with a nine-digit fraction of the second.
inline constexpr size_t kStampSize = 29;

// Recognises a stored stamp (and the white space after it) at the start of every line.
inline constexpr const char* kStampPattern = R"((?m)^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{9}\s*)";

// StampFormatter writes stamps in local time. It converts each second to a calendar time once,
// so stamping many lines read within the same second costs a copy and nine digits.
class StampFormatter {
 public:
  // Format writes the kStampSize bytes of t's stamp to out.
  void Format(const timespec& t, char* out);

 private:
  time_t second_ = -1;
  bool valid_ = false;
  char prefix_[21] = {};  // "YYYY/MM/DD HH:MM:SS." of second_
};

// Stamp returns the stamp of t.
std::string Stamp(const timespec& t);

// Now reads the wall clock.
timespec Now();

}  // namespace vmq::timestamper
