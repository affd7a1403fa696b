/*
 * Turns a time into the fixed-width local stamp; the part up to the dot is rebuilt when the second
 * changes, the fraction on each call.
 */
#include "timestamper/stamp.h"

#include <cstdio>
#include <cstring>

namespace vmq::timestamper {

void StampFormatter::Format(const timespec& t, char* out) {
  // -1 is a real time_t, so the flag, not second_, marks an unfilled prefix.
  if (!valid_ || t.tv_sec != second_) {
    tm local{};
    localtime_r(&t.tv_sec, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Years beyond 9999 do not fit the fixed width; keep the stamp's length regardless.
    std::memcpy(prefix_, buf, 20);
    second_ = t.tv_sec;
    valid_ = true;
  }
  std::memcpy(out, prefix_, 20);
  long ns = t.tv_nsec;
  // Filled from the right, so 8 ns becomes 000000008.
  for (int k = 28; k >= 20; --k) {
    out[k] = static_cast<char>('0' + ns % 10);
    ns /= 10;
  }
}

std::string Stamp(const timespec& t) {
  std::string s(kStampSize, ' ');
  StampFormatter().Format(t, s.data());
  return s;
}

timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

}  // namespace vmq::timestamper
