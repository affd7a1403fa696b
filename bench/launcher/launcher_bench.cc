// Measures the launcher support for bench/launcher/run, one figure a line ("name value"):
//   launcher_bench ca RUNS DIR              median ms of NewRootCA + NewSignedCertificate
//   launcher_bench sign SECONDS             µs per request authentication (date, signature, cookie)
//   launcher_bench rate SCRIPT PUB THREADS REQUESTS SECONDS DIR
//                                           requests/s against the test launcher over TLS
// The signing key comes from $VELMORA_QUORBIT_LAUNCHER_KEY_FILE.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "launcher/client.h"
#include "launcher/test_launcher_process.h"
#include "launcher_manager/ca.h"
#include "project/project.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times three parts of the launcher support: issuing certificates, authenticating requests, and
// sending requests over TLS to a test launcher. The first two run in this process on one thread.
// The third joins them up: it issues a certificate for this host, starts the launcher with it, and
// drives one shared client from several threads. The main function picks one of the three by its
// name and exact argument count.
std::string me() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "root";
}

// Only HOST_NAME_MAX bytes of the zeroed buffer are offered, so the last byte stays zero and the
// name is terminated even if it is cut.
std::string hostName() {
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, HOST_NAME_MAX);
  return host;
}

// Each run makes a new root and one certificate from it in the same directory. The result is the
// upper median, index 2 for 4 or 5 runs, so there must be at least one.
int benchCA(int runs, const std::string& dir) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto ca = vmq::launcher_manager::NewRootCA(dir, me());
    if (!ca) return std::fprintf(stderr, "%s\n", ca.error().Message().c_str()), 1;
    auto files = ca->NewSignedCertificate("launcher.bench.test");
    if (!files) return std::fprintf(stderr, "%s\n", files.error().Message().c_str()), 1;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("ca_median_ms %.3f\n", ms[ms.size() / 2]);
  return 0;
}

int benchSign(double seconds, const std::string& cookieKey) {
  auto c = vmq::launcher::NewClient("rs connect", cookieKey, "");
  if (!c) return std::fprintf(stderr, "%s\n", c.error().Message().c_str()), 1;
  const std::string body = R"({"tag":"job","command":["R","-f","report.R"],"env":{"A":"1"}})";
  long n = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    // Built anew on each pass, so the cost of filling in the request is part of the figure.
    vmq::launcher::Request r{.method = "POST", .url = "http://launcher/jobs", .header = {}, .body = body};
    if (!(*c)->Authenticate(r, std::chrono::system_clock::now())) return 1;
    ++n;
  }
  // Divides by the time really spent, as the last pass can end after the deadline: 40,000 passes
  // in 2 s give 50 µs.
  double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / static_cast<double>(n);
  std::printf("sign_us %.3f\n", us);
  return 0;
}

int benchRate(const std::string& script, const std::string& pub, int threads, int requests, double seconds,
              const std::string& dir) {
  auto ca = vmq::launcher_manager::NewRootCA(dir, me());
  if (!ca) return 1;
  // The certificate carries the same host name that the URL below uses.
  auto files = ca->NewSignedCertificate(hostName());
  if (!files) return std::fprintf(stderr, "%s\n", files.error().Message().c_str()), 1;
  std::string cookie = dir + "/secure-cookie-key";
  // The file must be written and closed before the launcher starts, since the launcher and the
  // client are both given this path as their cookie key.
  if (FILE* f = std::fopen(cookie.c_str(), "w")) {
    std::fputs("3f0c2a9e-5d7b-4c1e-9a8f-0b6d2e4c7a91", f);
    std::fclose(f);
  }
  vmq::launcher::testing::TestLauncher l;
  if (!l.Start(script, {"--public-key", pub, "--cookie-key", cookie, "--cert", files->certFile, "--key",
                        files->keyFile})) {
    return std::fprintf(stderr, "test launcher did not start\n"), 1;
  }
  auto c = vmq::launcher::NewClient("rs connect", cookie, files->rootFile);
  if (!c) return std::fprintf(stderr, "%s\n", c.error().Message().c_str()), 1;
  std::string port = std::to_string(l.Port());
  (*c)->SetResolve({hostName() + ":" + port + ":127.0.0.1"});
  // Uses the host name instead of the address; the SetResolve entry above sends that name and port
  // to 127.0.0.1.
  const std::string url = "https://" + hostName() + ":" + port + "/jobs";
  std::atomic<int> next{0}, good{0}, bad{0};
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // Each thread draws a number before sending, so no more than REQUESTS are sent in all,
      // however the threads interleave. The deadline is tested only between requests, so one
      // already under way is finished.
      while (next.fetch_add(1) < requests && Clock::now() < deadline) {
        vmq::launcher::Request r{.method = "POST", .url = url, .header = {}, .body = std::string(R"({"id":1})")};
        auto resp = (*c)->Do(r);
        (resp && resp->statusCode == 200 ? good : bad)++;
      }
    });
  }
  for (auto& t : pool) t.join();
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  // Only answers with status 200 count towards the rate: 990 of them in 2 s give 495.0. A single
  // failure makes the exit status 1, though the figures are still printed.
  std::printf("rate_requests %d\nrate_failures %d\nrate_per_s %.1f\n", good.load(), bad.load(), good.load() / s);
  return bad.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  vmq::project::Init();
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "ca") return benchCA(std::stoi(a[1]), a[2]);
  if (a.size() == 3 && a[0] == "sign") return benchSign(std::stod(a[1]), a[2]);
  if (a.size() == 7 && a[0] == "rate") {
    return benchRate(a[1], a[2], std::stoi(a[3]), std::stoi(a[4]), std::stod(a[5]), a[6]);
  }
  std::fprintf(stderr, "usage: launcher_bench ca RUNS DIR | sign SECONDS COOKIEKEY | rate SCRIPT PUB THREADS REQUESTS SECONDS DIR\n");
  return 2;
}
