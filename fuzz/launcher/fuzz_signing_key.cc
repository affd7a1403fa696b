// The signing-key parser on arbitrary PEM text: a key or one of its errors, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vmq::launcher::internalParseRSAPrivateKey(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
