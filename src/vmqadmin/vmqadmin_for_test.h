// Running the built vmqadmin from tests: one run, or several at once.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test/files.h"
#include "test/program.h"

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

struct RunOptions {
  std::string input = {};                  // fed to standard input
  std::vector<std::string> extraEnv = {};  // NAME=VALUE added to the environment
  std::string cwd = {};                    // the working directory, when not this process's
  std::string stdoutPath = {};             // where standard output goes, when not into Outcome::out
};

// Runs vmqadmin once per entry of argsOfEach, all at the same time (test::Run, each on a thread
// of its own); returns when all have ended. The environment is this process's, without the
// VELMORA_QUORBIT_ variables and QUORBIT, and with the extra ones.
inline std::vector<Outcome> RunAtOnce(const std::vector<std::vector<std::string>>& argsOfEach,
                                      const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    std::string_view v = *e;
    if (v.starts_with("VELMORA_QUORBIT_") || v.starts_with("QUORBIT=")) continue;
    env.emplace_back(v);
  }
  env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
  std::vector<Outcome> runs(argsOfEach.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < argsOfEach.size(); i++) {
    // env -C runs vmqadmin in another working directory.
    std::vector<std::string> args = argsOfEach[i];
    std::string program = test::BuiltProgram("vmqadmin");
    if (!options.cwd.empty()) {
      args.insert(args.begin(), {"-C", options.cwd, program});
      program = "env";
    }
    threads.emplace_back([&runs, &options, &env, i, program = std::move(program), args = std::move(args)] {
      const test::RunResult r = test::Run(
          {.program = program, .args = args, .env = env, .input = options.input, .stdoutFile = options.stdoutPath});
      EXPECT_EQ(r.error, "");
      runs[i] = Outcome{.status = r.exit && r.exit->Exited() ? r.exit->Code() : -1, .out = r.out, .err = r.err};
    });
  }
  for (std::thread& t : threads) t.join();
  return runs;
}

inline std::vector<Outcome> RunAtOnce(const std::vector<std::vector<std::string>>& argsOfEach,
                                      const std::string& input = "") {
  return RunAtOnce(argsOfEach, RunOptions{.input = input});
}

inline Outcome RunOnce(const std::vector<std::string>& args, const RunOptions& options) {
  return RunAtOnce({args}, options).front();
}

inline Outcome RunOnce(const std::vector<std::string>& args, const std::string& input = "") {
  return RunOnce(args, RunOptions{.input = input});
}

}  // namespace vmq::vmqadmin::testrun
