// Decodes arbitrary bytes as an envshim document, then tries every value as an encrypted one.
// The quick reader must read every text it takes exactly as the complete reader does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "envshim/config.h"
#include "envshim/encrypted_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vmq::envshim::Key key = *vmq::envshim::ParseKeyHex(std::string(64, '7'));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = vmq::envshim::DecodeConfig(text);
  if (config) {
    for (const auto& v : config->Environment) (void)vmq::envshim::Decrypt(key, v.Value);
  } else if (config.error().Message().empty()) {
    __builtin_trap();  // every failure must say what went wrong
  }
  if (auto quick = vmq::envshim::QuickDecodeConfig(text)) {
    auto full = vmq::envshim::FullDecodeConfig(text);
    if (!full || *full != *quick) __builtin_trap();
  }
  (void)vmq::envshim::Decrypt(key, text);
  return 0;
}
