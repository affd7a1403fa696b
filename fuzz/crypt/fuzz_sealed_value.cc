// Opening arbitrary text never crashes, only a canonical base64 text decodes, and anything
// that opens was sealed by us (the input is taken as a plaintext too and must round-trip).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/crypt/base64.h"
#include "util/crypt/sealed_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vmq::util::crypt;
  static const Key32 key = [] {
    Key32 k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return k;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string raw(DecodedBase64Size(text), '\0');
  if (DecodeBase64(text, reinterpret_cast<std::uint8_t*>(raw.data()))) {
    std::string again;
    AppendBase64(again, std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    if (again != text) std::abort();  // two texts for the same bytes
  }
  (void)Open(key, text);

  auto sealed = Seal(key, std::span(data, size));
  if (!sealed) std::abort();
  auto opened = Open(key, *sealed);
  if (!opened || opened->size() != size || !std::equal(opened->begin(), opened->end(), data)) std::abort();
  return 0;
}
