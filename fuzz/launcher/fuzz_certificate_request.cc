// HandleCertificateRequest on arbitrary bytes: refused or signed, never a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher_manager/ca.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto ca = vmq::launcher_manager::NewRootCA("/nonexistent", "nobody");
  if (!ca) return 0;
  (void)ca->HandleCertificateRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
