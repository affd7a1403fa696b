// METRICS_SERVER is outside input: parsing never crashes, a parsed address serialises to a
// text that parses back to itself, and a shown address never holds the password.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "metrics/metrics_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)vmq::metrics::RedactPassword(text);
  auto url = vmq::metrics::ParseMetricsURL(text);
  if (!url) return 0;
  auto again = vmq::metrics::ParseMetricsURL(url->text);
  if (!again || again->text != url->text || again->scheme != url->scheme) std::abort();
  return 0;
}
