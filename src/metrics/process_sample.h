// One sample of a process's processor and memory use, read from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "util/error.h"

namespace vmq::metrics {

struct ProcessSample {
  double cpu = 0;   // percent, averaged since the process started
  int64_t mem = 0;  // virtual memory size in bytes
  // Set when a value could not be read; the values not obtained are 0.
  std::optional<util::Error> err;
};

// getMetrics samples the process pid (not its descendants): 100 × (user + system processor
// time) ÷ wall time since its start, and its virtual memory size.
ProcessSample getMetrics(pid_t pid);

// ParseProcStat reads the values of getMetrics from the text of /proc/<pid>/stat, given the
// clock ticks per second and the boot-time clock now, in seconds.
ProcessSample ParseProcStat(std::string_view stat, long ticksPerSecond, double uptimeSeconds);

}  // namespace vmq::metrics
