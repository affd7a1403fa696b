// Helpers shared by the configuration library's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger.h"
#include "util/log.h"

namespace config {

// Sets (or unsets, with nullptr) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// LinesLogger keeps every line it is given, in order.
class LinesLogger final : public logger::Logger {
 public:
  void Line(std::string_view message) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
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

}  // namespace config
