// The line cutter gives the same stamped lines however its input is split into reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "timestamper/line_cutter.h"

namespace {

// Every line: stamp, blank, text without a "\r" that stood before its "\n", then "\n".
std::string Expected(std::string_view in, const std::string& stamp) {
  std::string out;
  while (!in.empty()) {
    const size_t nl = in.find('\n');
    std::string_view text = in.substr(0, nl);
    if (nl != std::string_view::npos && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    out += stamp;
    out += text;
    out += '\n';
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the read size; long runs of one byte reach the piece size.
  const size_t chunk = 1 + ((size_t{data[0]} << 8 | data[1]) % 9000);
  std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (!input.empty() && input[0] == 'L') input = std::string(4095 + input.size() % 3, 'a') + input;
  const timespec t{1614834367, 8};
  const std::string stamp = vmq::timestamper::Stamp(t) + " ";
  vmq::timestamper::LineCutter cutter;
  std::string out;
  for (size_t k = 0; k < input.size(); k += chunk) cutter.Feed(std::string_view(input).substr(k, chunk), t, out);
  cutter.Finish(t, out);
  if (out != Expected(input, stamp)) std::abort();
  return 0;
}
