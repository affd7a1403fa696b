// The line stamping pipeline: per output stream a linescanner that reads, cuts and stamps, and
// an outputter that writes, joined by a LineQueue.
#pragma once

#include <chrono>
#include <string>

#include "timestamper/line_queue.h"
#include "timestamper/writer.h"

namespace vmq::timestamper {

// How long an outputter keeps writing after stop has been closed.
inline constexpr std::chrono::seconds kGracePeriod{1};

// linescanner reads fd to its end, stamps every line with the time at which it was read and
// sends the stamped lines on lines, which it closes at the end. A read error is logged as
// "Error reading from <name>: <error>". The caller keeps fd open until it returns.
void linescanner(const std::string& name, int fd, LineQueue& lines);

// outputter writes everything that arrives on lines to output, ignoring write errors, until
// lines is closed or kGracePeriod after stop is closed; then it closes done.
void outputter(Writer& output, LineQueue& lines, Signal& stop, Signal& done);

}  // namespace vmq::timestamper
