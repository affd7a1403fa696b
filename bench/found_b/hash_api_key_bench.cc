// Prints the mean milliseconds of one HashAPIKey at the default cost over N calls.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "store/api_key.h"

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    auto h = vmq::store::HashAPIKey("K7qP2xLmZ9vR4tYw8nB3cD6fG1hJ5kS0");
    if (!h) {
      std::fprintf(stderr, "%s\n", h.error().Message().c_str());
      return 1;
    }
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count() / n);
  return 0;
}
