// The stat line holds the child's own command name, which the child chooses: any text parses
// without crashing, and the share is never negative or undefined.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metrics/process_sample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view stat(reinterpret_cast<const char*>(data), size);
  vmq::metrics::ProcessSample s = vmq::metrics::ParseProcStat(stat, 100, 1e6);
  if (!std::isfinite(s.cpu) || s.cpu < 0 || s.mem < 0) std::abort();
  return 0;
}
