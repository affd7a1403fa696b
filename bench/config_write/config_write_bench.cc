// config_write_bench sample: the full sample configuration (every section, "document" and
//   "internal" on) written from a record holding the defaults, against reading that text into
//   such a record, and against reading it with its commented-out defaults made live (every line
//   but those of an empty value); best of kRounds rounds each.
// config_write_bench canonical FILE: FILE read into a record holding the defaults, against the
//   canonical text ("modified" and "internal") of the record read; best of ROUNDS rounds each.
// Each prints one line: "<what> write SECONDS read SECONDS bytes N [live SECONDS]".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/schema/config.h"
#include "config/schema/config_write.h"
#include "project/project.h"

namespace {

constexpr int kRounds = 7;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// best runs body kRounds times on a fresh copy of the record and returns the shortest time.
template <class Body>
double best(const vmq::config::Configuration& base, int inner, Body body) {
  double min = 1e9;
  for (int r = 0; r < kRounds; r++) {
    std::vector<vmq::config::Configuration> records(static_cast<size_t>(inner), base);
    auto t0 = std::chrono::steady_clock::now();
    for (auto& rec : records) body(rec);
    min = std::min(min, seconds(t0) / inner);
  }
  return min;
}

int fail(const vmq::util::Error& e) {
  std::fprintf(stderr, "config_write_bench: %s\n", e.Message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  vmq::project::Init();
  std::string mode = argc > 1 ? argv[1] : "";
  vmq::config::Configuration defaults = vmq::config::NewConfiguration();
  vmq::config::WriterOptions options;
  std::string text;
  vmq::config::Configuration source = defaults;
  int inner = 1;
  if (mode == "sample" && argc == 2) {
    options.DocumentSettings = true;
    options.InternalSettings = true;
    text = vmq::config::WriteCanonical(defaults, options);
    inner = 50;
  } else if (mode == "canonical" && argc == 3) {
    options.ModifiedSettings = true;
    options.InternalSettings = true;
    if (auto size = source.LoadFromFile(argv[2]); !size) return fail(size.error());
    text = vmq::config::WriteCanonical(source, options);
  } else {
    std::fprintf(stderr, "usage: config_write_bench sample | canonical FILE\n");
    return 2;
  }
  bool ok = true;
  size_t sink = 0;
  double read = 0;
  if (mode == "sample") {
    read = best(defaults, inner, [&](vmq::config::Configuration& c) { ok = ok && c.LoadFromText(text).has_value(); });
  } else {
    read = best(defaults, inner, [&](vmq::config::Configuration& c) { ok = ok && c.LoadFromFile(argv[2]).has_value(); });
  }
  double live = 0;
  if (mode == "sample") {
    std::string uncommented;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string_view line(text.data() + start, end - start);
      if (line.starts_with("; ") && line.find(" = \"\"") == std::string_view::npos) line.remove_prefix(2);
      uncommented.append(line).push_back('\n');
      start = end + 1;
    }
    live = best(defaults, inner, [&](vmq::config::Configuration& c) { ok = ok && c.LoadFromText(uncommented).has_value(); });
  }
  const vmq::config::Configuration& written = mode == "sample" ? defaults : source;
  double write = best(written, inner, [&](vmq::config::Configuration& c) { sink += vmq::config::WriteCanonical(c, options).size(); });
  if (!ok) {
    std::fprintf(stderr, "config_write_bench: reading failed\n");
    return 1;
  }
  std::printf("%s write %.6f read %.6f bytes %zu", mode.c_str(), write, read, sink / (kRounds * inner));
  if (mode == "sample") std::printf(" live %.6f", live);
  std::printf("\n");
  return 0;
}
