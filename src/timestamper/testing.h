// Helpers shared by the tests that run runstamp and streamstamp as real processes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test/files.h"
#include "test/program.h"
#include "timestamper/stamp.h"

namespace vmq::timestamper {

using test::ReadFile;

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
  int status = -1;  // exit code, or 1000 + signal
  pid_t pid = -1;
  std::string out, err, fd3;
  std::chrono::duration<double> elapsed{};
  bool sawHoldText = false;  // stderr showed holdStdoutUntil while stdout was not being read
};

// RunTool runs one of our programs (a name in the build's bin folder) or any other program (a
// path) with args, its standard streams and descriptor 3 on pipes that the test reads.
inline RunResult RunTool(const std::string& tool, const std::vector<std::string>& args, const RunOptions& opt = {}) {
  test::RunSpec spec{.program = tool.find('/') == std::string::npos ? test::BuiltProgram(tool) : tool,
                     .args = args,
                     .input = opt.stdinText,
                     .watchStdout = opt.watchStdout,
                     .watchStderr = opt.watchStderr,
                     .holdStdoutUntil = opt.holdStdoutUntil};
  if (opt.fd3) spec.outputs.push_back(3);
  else spec.closed.push_back(3);
  if (opt.closeStdout) spec.closed.push_back(1);
  if (opt.closeStderr) spec.closed.push_back(2);
  test::RunResult r = test::Run(spec);
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_FALSE(r.timedOut) << tool;
  return RunResult{r.status, r.pid, std::move(r.out), std::move(r.err), opt.fd3 ? std::move(r.outputs[0]) : "",
                   r.elapsed, r.sawHoldText};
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
