// Seals and opens N short values with a temporary key source, three rounds; prints the best
// rates as
//   seal <values per second>
//   open <values per second>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/crypt/key_source.h"
#include "util/crypt/sealed_value.h"

// Measures how fast short strings are encrypted and decrypted under one temporary key. Each round
// seals the whole set and then opens what it has just sealed, so the second loop depends on the
// first having filled every slot.
int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  auto ks = vmq::util::crypt::NewTempKey();
  if (!ks) {
    std::fprintf(stderr, "%s\n", ks.error().Message().c_str());
    return 1;
  }
  std::vector<std::string> plain(n), sealed(n);
  // Built before the clock starts, so making the plain texts costs the figures nothing.
  for (int i = 0; i < n; ++i) plain[i] = "password-" + std::to_string(i);

  using Clock = std::chrono::steady_clock;
  double best_seal = 0, best_open = 0;
  for (int round = 0; round < 3; ++round) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto s = vmq::util::crypt::EncryptString(**ks, plain[i]);
    if (!s) return 1;
    sealed[i] = std::move(*s);
  }
  const auto t1 = Clock::now();
  size_t opened = 0;
  for (int i = 0; i < n; ++i) {
    auto p = vmq::util::crypt::DecryptString(**ks, sealed[i]);
    // Counts a value only if it decrypts to its own plain text; one mismatch fails the run below.
    if (p && *p == plain[i]) ++opened;
  }
  const auto t2 = Clock::now();
  if (opened != static_cast<size_t>(n)) {
    std::fprintf(stderr, "opened %zu of %d\n", opened, n);
    return 1;
  }
  const double seal_s = std::chrono::duration<double>(t1 - t0).count();
  const double open_s = std::chrono::duration<double>(t2 - t1).count();
  // The highest rate is the fastest round: 100,000 values in 0.5 s count as 200,000 a second.
  best_seal = std::max(best_seal, n / seal_s);
  best_open = std::max(best_open, n / open_s);
  }
  std::printf("seal %.0f\nopen %.0f\n", best_seal, best_open);
  return 0;
}
