// Helpers shared by the configuration library's tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "auth/privilege.h"
#include "config/schema/config.h"
#include "config/schema/global.h"
#include "debug/region.h"
#include "logger/logger.h"
#include "store/api_key.h"
#include "util/log.h"
#include "util/request_sanitizer.h"

namespace vmq::config {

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

// ProcessState is what a resolution may change in the process beyond its record, read without
// changing it: the debug regions, the stack dump, the role table, the request sanitizer's
// headers (which of the probe names it holds), the cost HashAPIKey takes when a record of cost 7
// is installed, and the umask.
struct ProcessState {
  std::vector<std::string> regions;
  bool stackDump = false;
  std::vector<std::string> roles;
  std::vector<std::string> headers;
  int bcryptCost = 0;
  std::string umask;

  static ProcessState Now(const std::vector<std::string>& probeHeaders) {
    ProcessState st;
    for (const std::string& name : debug::GetRegionNames()) {
      if (debug::IsRegionEnabled(debug::GetRegion(name))) st.regions.push_back(name);
    }
    struct sigaction sa{};
    sigaction(SIGUSR1, nullptr, &sa);
    st.stackDump = sa.sa_handler != SIG_DFL;
    for (int p = 0; p < auth::kAuthPrivilegeCount; p++) {
      const auto privilege = static_cast<auth::AuthPrivilege>(p);
      std::string line(auth::AuthPrivilegeName(privilege));
      if (const auto* roles = auth::RolesWithPrivilege(privilege)) {
        for (const auto& r : *roles) line += " " + r.String();
      }
      st.roles.push_back(line);
    }
    if (util::defaultRequestSanitizer.HasHeaders()) st.headers.push_back("(some)");
    for (const std::string& h : probeHeaders) {
      if (util::defaultRequestSanitizer.HasHeader(h)) st.headers.push_back(h);
    }
    const std::shared_ptr<const Configuration> installed = Config();
    auto probe = std::make_shared<Configuration>();
    probe->Authentication.APIKeyBcryptCost = 7;
    SetConfig(probe);
    st.bcryptCost = store::BcryptCost();
    SetConfig(installed);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Umask:")) st.umask = line;
    }
    return st;
  }

  // Text is all of it, one line each, to compare.
  std::string Text() const {
    std::string out = "regions:";
    for (const std::string& r : regions) out += " " + r;
    out += stackDump ? "\nstack dump installed" : "\nno stack dump";
    for (const std::string& r : roles) out += "\n" + r;
    out += "\nheaders:";
    for (const std::string& h : headers) out += " " + h;
    return out + "\nbcrypt cost " + std::to_string(bcryptCost) + "\n" + umask + "\n";
  }
};

}  // namespace vmq::config
