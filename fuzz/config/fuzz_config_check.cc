// Reads arbitrary bytes as a configuration file in the checking form of the reader: it must
// neither crash nor loop, and where the server's read finds nothing wrong the checking read
// finds nothing either and fills the record the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/schema/config.h"
#include "config/schema/config_write.h"
#include "config/schema/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vmq::config::Configuration defaults = vmq::config::NewConfiguration();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vmq::config::Configuration checked = defaults;
  vmq::config::ReadCheck check;
  check.BeginFile("fuzz.gcfg");
  if (!checked.LoadFromText(text, check)) std::abort();  // a checking read always succeeds
  vmq::config::Configuration plain = defaults;
  if (!plain.LoadFromText(text)) return 0;
  if (!check.Problems().empty()) std::abort();
  vmq::config::WriterOptions all;
  all.ModifiedSettings = all.InternalSettings = true;
  if (vmq::config::TryWriteCanonical(checked, all) != vmq::config::TryWriteCanonical(plain, all)) std::abort();
  return 0;
}
