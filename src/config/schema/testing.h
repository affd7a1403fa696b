// Helpers shared by the configuration library's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/schema/config.h"
#include "logger/logger.h"
#include "test/environment.h"
#include "util/log.h"

namespace vmq::config {

using test::ScopedEnv;

// LinesLogger keeps every line it is given, in order.
class LinesLogger final : public logger::Logger {
 public:
  void Line(std::string_view message) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
};

// SharedLinesLogger keeps every line as LinesLogger does, and may be written from other threads
// (the background repairs of a resolution) while the test reads it.
class SharedLinesLogger final : public logger::Logger {
 public:
  void Line(std::string_view message) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(message);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(std::string_view line) const {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // Joined is every line followed by a line feed.
  std::string Joined() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Captures the standard log for the fixture's lifetime; Lines() is all it holds.
class CapturedLog : public testing::Test {
 protected:
  void SetUp() override {
    file_ = tmpfile();
    ASSERT_NE(file_, nullptr);
    util::SetLogFd(fileno(file_));
  }
  void TearDown() override {
    util::SetLogFd(STDERR_FILENO);
    fclose(file_);
  }
  std::string Lines() {
    std::string out;
    char buf[4096];
    rewind(file_);
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }
  FILE* file_ = nullptr;
};

// ChildChecks gathers the failed checks of a child process as text.
struct ChildChecks {
  template <class A, class B>
  void Eq(const A& got, const B& want, const char* what) {
    if (got == want) return;
    std::ostringstream s;
    s << what << ": got \"" << got << "\", want \"" << want << "\"\n";
    failures += s.str();
  }
  std::string failures;
};

// expectInFreshProcess runs body in a fresh run of this binary (gtest's threadsafe death-test
// style re-executes it), where nothing has settled the root or the edition yet and no earlier
// test has changed process-wide state. The child writes the failures body returns to standard
// error and exits with 1 when there are any.
inline void expectInFreshProcess(const std::function<std::string()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failures = body();
        std::fputs(failures.c_str(), stderr);
        std::fflush(nullptr);
        std::_Exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace vmq::config
