// paced_lines RATE SECONDS: writes the numbers 1, 2, 3, ... one a line to standard output, RATE
// lines a second for SECONDS seconds, as one write each millisecond of what is due by then,
// so that the pace holds however long a write takes. Ends with status 1 if a write fails.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s RATE SECONDS\n", argv[0]);
    return 2;
  }
  const long long rate = std::atoll(argv[1]), seconds = std::atoll(argv[2]);
  const long long total = rate * seconds;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::string buf;
  long long next = 1;
  for (long long tick = 1; next <= total; ++tick) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    const long long due = std::min(total, static_cast<long long>(static_cast<double>(rate) * elapsed / 1e9));
    buf.clear();
    char digits[24];
    for (; next <= due; ++next) {
      const auto end = std::to_chars(digits, digits + sizeof digits, next).ptr;
      buf.append(digits, end);
      buf.push_back('\n');
    }
    for (size_t done = 0; done < buf.size();) {
      const ssize_t n = ::write(1, buf.data() + done, buf.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 1;
      done += static_cast<size_t>(n);
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
  }
  return 0;
}
