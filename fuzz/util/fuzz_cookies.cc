// Feeds arbitrary "Cookie" and "Connection" header text through the request sanitizer. The
// rewritten cookie header must read back to exactly the cookies that were kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/request_sanitizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  vmq::util::Header in;
  in.Add("Cookie", text.substr(0, split));
  if (split != std::string::npos) in.Add("Connection", text.substr(split + 1));

  auto sanitizer = vmq::util::NewRequestSanitizer();
  sanitizer.AddCookie("drop");
  const vmq::util::Header out = sanitizer.SanitizeHeaders(in);

  std::vector<vmq::util::Cookie> kept;
  for (const vmq::util::Cookie& c : vmq::util::ReadCookies(in)) {
    if (c.name != "drop") kept.push_back(c);
  }
  if (vmq::util::ReadCookies(out) != kept) __builtin_trap();
  if (kept.empty() != !out.Has("Cookie")) __builtin_trap();

  vmq::util::Header hop = out;
  vmq::util::RemoveHopHeaders(hop);
  if (hop.Has("Connection")) __builtin_trap();
  return 0;
}
