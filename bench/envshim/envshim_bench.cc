// Cost of decrypting 1,000 variables and starting a program through envshim, against `env`
// starting the same program with the same values in plain text.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "envshim/encrypted_value.h"
#include "util/process.h"

// Measures what envshim adds to a program start by timing it beside env on the same job. main
// writes a key file and a JSON document of encrypted values to a temporary directory, then gives
// envshim the document on stdin and env the same values as arguments. TimeRun does one start and
// wait for either, and ends the benchmark if the run fails, so the samples hold successful runs
// only. Median reduces each set to one figure, and the ratio of the two is held against the
// target.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the program once with stdin from `inputPath` and returns the wall time in microseconds.
double TimeRun(const vmq::util::ProcessSpec& base, const std::string& inputPath) {
  // A copy, since each run needs its own descriptor: a fresh open starts the input at offset 0,
  // and it happens before the clock starts.
  vmq::util::ProcessSpec spec = base;
  const int in = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  spec.stdinFd = in;
  const auto start = Clock::now();
  auto child = vmq::util::Child::Start(spec);
  if (!child) {
    std::fprintf(stderr, "envshim_bench: %s\n", child.error().Message().c_str());
    std::exit(1);
  }
  auto status = child->Wait();
  const auto end = Clock::now();
  ::close(in);
  if (!status || !status->Success()) {
    std::fprintf(stderr, "envshim_bench: %s did not succeed\n", spec.program.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

// Takes the vector by value, so sorting leaves the caller's order alone. It needs at least one
// sample, and for an even count it takes the upper middle one: index 150 of 300.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: envshim_bench <envshim binary> [rounds] [variables]\n");
    return 2;
  }
  const std::string shim = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 300;
  const int count = argc > 3 ? std::atoi(argv[3]) : 1000;

  char tmpl[] = "/tmp/envshim_bench_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string keyHex = "8f3a0c6b1d2e4f5061728394a5b6c7d8e9fa0b1c2d3e4f5061728394a5b6c7d8";
  std::ofstream(dir + "/key") << keyHex << "\n";
  const vmq::envshim::Key key = *vmq::envshim::ParseKeyHex(keyHex);

  std::vector<std::string> envArgs;
  std::string doc = R"({"Environment":[)";
  for (int i = 0; i < count; ++i) {
    const std::string name = "BENCH_VAR_" + std::to_string(i);
    const std::string value = "value-" + std::to_string(i) + "-0123456789abcdef0123456789abcdef";
    envArgs.push_back(name + "=" + value);
    if (i) doc += ",";
    doc += R"({"Name":")" + name + R"(","Value":")" + vmq::envshim::Encrypt(key, value) + R"("})";
  }
  doc += "]}";
  std::ofstream(dir + "/doc.json") << doc;
  std::ofstream(dir + "/empty");

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("ENVSHIM_KEY_FILE=" + dir + "/key");
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  const vmq::util::ProcessSpec viaShim{.program = shim, .args = {"true"}, .env = env, .stdoutFd = devNull};
  std::vector<std::string> plainArgs = envArgs;
  // env runs the first argument without an equals sign, so the command has to follow the
  // assignments.
  plainArgs.push_back("true");
  const vmq::util::ProcessSpec viaEnv{.program = "env", .args = plainArgs, .env = env, .stdoutFd = devNull};

  for (int i = 0; i < 20; ++i) {  // warm the caches
    TimeRun(viaShim, dir + "/doc.json");
    TimeRun(viaEnv, dir + "/empty");
  }
  std::vector<double> shimTimes, envTimes;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // Runs alternate so that drift in machine load falls on both sides alike. The deadline is tested
  // between pairs, so both sets stay the same length.
  for (int i = 0; i < rounds && Clock::now() < deadline; ++i) {
    shimTimes.push_back(TimeRun(viaShim, dir + "/doc.json"));
    envTimes.push_back(TimeRun(viaEnv, dir + "/empty"));
  }
  std::filesystem::remove_all(dir);

  const double s = Median(shimTimes), e = Median(envTimes);
  const double ratio = s / e;
  std::printf("start a program with %d variables, median of %zu runs each (document %zu bytes)\n", count,
              shimTimes.size(), doc.size());
  std::printf("  envshim (decrypt + start): %8.0f us\n", s);
  std::printf("  env (plain values):        %8.0f us\n", e);
  // The test uses the unrounded ratio: 1.104 prints as 1.10 and still counts as MISSED.
  std::printf("  ratio envshim/env: %.2f (target at most 1.10: %s)\n", ratio, ratio <= 1.1 ? "met" : "MISSED");
  return 0;
}
