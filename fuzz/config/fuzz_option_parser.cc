// Parses arbitrary arguments (the input cut at NUL bytes) with every server option over a record
// with defaults, in both editions, and checks what the parser promises: it goes on or ends with
// status 0 (help, the bare usage text) or 2 (the error, then the usage text), and the value
// of the secret logplex-token never appears in what it prints unless the input holds it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/schema/config.h"
#include "config/schema/flags.h"
#include "config/schema/request.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kSecret = "tok-9f8e7d";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  for (bool cloud : {false, true}) {
    vmq::config::Configuration cfg = vmq::config::NewConfiguration();
    vmq::config::Request request;
    request.cloud = cloud;
    cfg.Logplex.Token = std::string(kSecret);
    vmq::config::flagSet fs("Velmora Quorbit");
    vmq::config::initFlags(cfg, request, fs);
    const std::string usage = fs.Usage();
    auto exit = fs.Parse(args);
    if (!exit) {
      Check(fs.NArg() <= args.size());
      continue;
    }
    Check(exit->status == 0 || exit->status == 2);
    if (exit->status == 0) {
      Check(exit->text == usage);
    } else {
      Check(exit->text.size() > usage.size() && exit->text.ends_with(usage));
      Check(exit->text[exit->text.size() - usage.size() - 1] == '\n');
    }
    if (input.find(kSecret) == std::string_view::npos) Check(exit->text.find(kSecret) == std::string::npos);
  }
  return 0;
}
