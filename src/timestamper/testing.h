// Helpers shared by the tests that run runstamp and streamstamp as real processes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "timestamper/stamp.h"

extern char** environ;

namespace vmq::timestamper {

struct RunOptions {
  bool fd3 = true;             // descriptor 3 open on a pipe that the test reads
  std::string stdinText{};     // the tool's standard input
  std::string holdStdoutUntil{}; // stdout is not read until stderr holds this text
  bool closeStdout = false;    // start the tool with descriptor 1 closed
  bool closeStderr = false;    // start the tool with descriptor 2 closed
  // Called with everything the tool has written to standard error (standard output) so far,
  // after each read.
  std::function<void(const std::string&)> watchStderr{};
  std::function<void(const std::string&)> watchStdout{};
};

struct RunResult {
  int status = -1;  // exit code, or 128 + signal
  pid_t pid = -1;
  std::string out, err, fd3;
  std::chrono::duration<double> elapsed{};
  bool sawHoldText = false;  // stderr showed holdStdoutUntil while stdout was not being read
};

inline std::string ReadAll(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// RunTool runs one of our programs (a name in the build's bin folder) or any other program (a
// path) with args, its standard streams and descriptor 3 on pipes that the test reads.
inline RunResult RunTool(const std::string& tool, const std::vector<std::string>& args, const RunOptions& opt = {}) {
  using namespace std::chrono_literals;
  RunResult r;
  int in[2], out[2], err[2], three[2];
  for (int* p : {in, out, err, three}) EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_adddup2(&fa, three[1], 3);
  if (!opt.fd3) posix_spawn_file_actions_addclose(&fa, 3);
  if (opt.closeStdout) posix_spawn_file_actions_addclose(&fa, 1);
  if (opt.closeStderr) posix_spawn_file_actions_addclose(&fa, 2);
  const std::string path = tool.find('/') == std::string::npos ? std::string(VMQ_BIN_DIR) + "/" + tool : tool;
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(posix_spawn(&r.pid, path.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  for (int fd : {in[0], out[1], err[1], three[1]}) ::close(fd);

  std::mutex mu;
  std::condition_variable cv;
  std::string errSoFar;
  std::thread feeder([&] {
    size_t off = 0;
    while (off < opt.stdinText.size()) {
      const ssize_t n = ::write(in[1], opt.stdinText.data() + off, opt.stdinText.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(in[1]);
  });
  std::thread errReader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) {
      std::lock_guard lock(mu);
      errSoFar.append(buf, static_cast<size_t>(n));
      if (opt.watchStderr) opt.watchStderr(errSoFar);
      cv.notify_all();
    }
  });
  std::thread outReader([&] {
    if (!opt.holdStdoutUntil.empty()) {
      std::unique_lock lock(mu);
      r.sawHoldText = cv.wait_for(lock, 20s, [&] { return errSoFar.find(opt.holdStdoutUntil) != std::string::npos; });
    }
    if (!opt.watchStdout) {
      r.out = ReadAll(out[0]);
      return;
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      r.out.append(buf, static_cast<size_t>(n));
      opt.watchStdout(r.out);
    }
  });
  std::thread fd3Reader([&] { r.fd3 = ReadAll(three[0]); });
  int status = 0;
  while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.elapsed = std::chrono::steady_clock::now() - start;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (auto* t : {&feeder, &errReader, &outReader, &fd3Reader}) t->join();
  r.err = errSoFar;
  for (int fd : {out[0], err[0], three[0]}) ::close(fd);
  return r;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline int64_t BigEndian(std::string_view b) {
  uint64_t v = 0;
  for (unsigned char c : b.substr(0, 8)) v = v << 8 | c;
  return static_cast<int64_t>(v);
}

// IsStamped tells whether line starts with a stamp and a blank: "2021/03/04 05:06:07.000000008 ".
inline bool IsStamped(std::string_view line) {
  static constexpr std::string_view form = "dddd/dd/dd dd:dd:dd.ddddddddd ";
  if (line.size() < form.size()) return false;
  for (size_t k = 0; k < form.size(); ++k) {
    if (form[k] == 'd' ? line[k] < '0' || line[k] > '9' : line[k] != form[k]) return false;
  }
  return true;
}

// Texts of the stamped lines of s; fails unless s is made of stamped lines only.
inline std::vector<std::string> LineTexts(const std::string& s) {
  std::vector<std::string> texts;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t nl = s.find('\n', pos);
    EXPECT_NE(nl, std::string::npos) << "unterminated line";
    if (nl == std::string::npos) break;
    const std::string l = s.substr(pos, nl - pos);
    EXPECT_TRUE(IsStamped(l)) << l.substr(0, 60);
    texts.push_back(l.size() > kStampSize ? l.substr(kStampSize + 1) : "");
    pos = nl + 1;
  }
  return texts;
}

// Log lines are "YYYY/MM/DD HH:MM:SS message".
inline std::string LogMessage(const std::string& err) {
  static const std::regex line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
  std::smatch m;
  return std::regex_match(err, m, line) ? m[1].str() : "unexpected log: " + err;
}

// LogMessages is every log line of err without its time.
inline std::vector<std::string> LogMessages(const std::string& err) {
  std::vector<std::string> messages;
  std::istringstream lines(err);
  for (std::string l; std::getline(lines, l);) messages.push_back(LogMessage(l + "\n"));
  return messages;
}

}  // namespace vmq::timestamper
