// Reads arbitrary bytes as a configuration file into a record holding the defaults: the reader
// must neither crash nor loop, whatever the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/schema/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vmq::config::Configuration defaults = vmq::config::NewConfiguration();
  vmq::config::Configuration cfg = defaults;
  (void)cfg.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
  // A second read exercises existing subsections and lists that grow across files.
  (void)cfg.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
