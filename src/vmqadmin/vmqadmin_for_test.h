// Running the built vmqadmin from tests: one run, or several at once.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "util/process.h"

extern char** environ;

namespace vmq::vmqadmin::testrun {

struct Outcome {
  int status = -1;
  std::string out, err;

  // Messages of the standard log lines on standard error, the date and time removed.
  std::vector<std::string> Messages() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line.size() > 20 && line[4] == '/' && line[13] == ':' ? line.substr(20) : line);
    }
    return lines;
  }
  std::string LastMessage() const {
    auto m = Messages();
    return m.empty() ? "" : m.back();
  }
  // The messages that begin with one of the prefixes.
  std::vector<std::string> Starting(std::initializer_list<std::string_view> prefixes) const {
    std::vector<std::string> out;
    for (const std::string& m : Messages()) {
      for (std::string_view p : prefixes) {
        if (m.starts_with(p)) {
          out.push_back(m);
          break;
        }
      }
    }
    return out;
  }
};

// ConfigThatResolves is a configuration that resolves on any machine, every path of it below
// dir (which must exist): the data directory dir/data, the mounts below dir/mnt.
inline std::string ConfigThatResolves(const std::string& dir) {
  return "[Server]\n"
         "DataDir = " + dir + "/data\n"
         "TempDir = " + dir + "\n"
         "[Applications]\n"
         "RunAs = nobody\n"
         "Pandoc1Dir = " + dir + "\n"
         "Pandoc2Dir = " + dir + "\n"
         "Pandoc211Dir = " + dir + "\n"
         "[Mount]\n"
         "BaseDir = " + dir + "/mnt\n";
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunOptions {
  std::string input = {};                  // fed to standard input
  std::vector<std::string> extraEnv = {};  // NAME=VALUE added to the environment
  std::string cwd = {};                    // the working directory, when not this process's
  std::string stdoutPath = {};             // where standard output goes, when not into Outcome::out
};

// Runs vmqadmin once per entry of argsOfEach, all at the same time, each with the options and
// its output kept in files of scratchDir; returns when all have ended. The environment is
// this process's, without the VELMORA_QUORBIT_ variables and QUORBIT, and with the extra ones.
inline std::vector<Outcome> RunAtOnce(const std::string& scratchDir, const std::vector<std::vector<std::string>>& argsOfEach,
                                      const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    std::string_view v = *e;
    if (v.starts_with("VELMORA_QUORBIT_") || v.starts_with("QUORBIT=")) continue;
    env.emplace_back(v);
  }
  env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
  const std::string& input = options.input;
  struct Started {
    pid_t pid = -1;
    std::string outPath, errPath;
  };
  std::vector<Started> started;
  for (size_t i = 0; i < argsOfEach.size(); i++) {
    Started s;
    s.outPath = scratchDir + "/.run" + std::to_string(i) + ".out";
    s.errPath = scratchDir + "/.run" + std::to_string(i) + ".err";
    int in[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    if (!options.stdoutPath.empty()) s.outPath = options.stdoutPath;
    const int out = ::open(s.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(s.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // env -C runs vmqadmin in another working directory.
    std::vector<std::string> args = argsOfEach[i];
    std::string program = std::string(VMQ_BIN_DIR) + "/vmqadmin";
    if (!options.cwd.empty()) {
      args.insert(args.begin(), {"-C", options.cwd, program});
      program = "env";
    }
    auto pid = util::StartProcess({.program = program,
                                   .args = args,
                                   .env = env,
                                   .stdinFd = in[0],
                                   .stdoutFd = out,
                                   .stderrFd = err});
    ::close(in[0]);
    ::close(out);
    ::close(err);
    EXPECT_TRUE(pid.has_value());
    if (pid) s.pid = *pid;
    started.push_back(s);
  }
  std::vector<Outcome> runs;
  for (const Started& s : started) {
    Outcome r;
    if (s.pid > 0) {
      auto ws = util::WaitProcess(s.pid);
      if (ws && WIFEXITED(*ws)) r.status = WEXITSTATUS(*ws);
    }
    if (options.stdoutPath.empty()) {
      r.out = ReadWhole(s.outPath);
      ::unlink(s.outPath.c_str());
    }
    r.err = ReadWhole(s.errPath);
    ::unlink(s.errPath.c_str());
    runs.push_back(std::move(r));
  }
  return runs;
}

inline std::vector<Outcome> RunAtOnce(const std::string& scratchDir, const std::vector<std::vector<std::string>>& argsOfEach,
                                      const std::string& input = "") {
  return RunAtOnce(scratchDir, argsOfEach, RunOptions{.input = input});
}

inline Outcome RunOnce(const std::string& scratchDir, const std::vector<std::string>& args, const RunOptions& options) {
  return RunAtOnce(scratchDir, {args}, options).front();
}

inline Outcome RunOnce(const std::string& scratchDir, const std::vector<std::string>& args, const std::string& input = "") {
  return RunOnce(scratchDir, args, RunOptions{.input = input});
}

}  // namespace vmq::vmqadmin::testrun
