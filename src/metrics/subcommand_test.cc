/*
 * Real shell children produce the wait statuses checked here, so the signal cases run through the
 * kernel; the specification test starts no process.
 */
#include "metrics/subcommand.h"

#include <gtest/gtest.h>

#include "util/process.h"

namespace vmq::metrics {
namespace {

TEST(WaitStatusErrorTest, NamesExitStatusOrSignal) {
  struct Case {
    std::string script, want;
  } cases[] = {
      {"exit 0", ""},
      {"exit 3", "exit status 3"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -INT $$", "signal: interrupt"},
  };
  // In the scripts "$$" is the shell's own pid, so the shell itself dies of the signal and the
  // status records a signal, not an exit code.
  for (const auto& c : cases) {
    auto pid = util::StartProcess(makeSubcommand({"sh", "-c", c.script}));
    ASSERT_TRUE(pid.has_value()) << pid.error().Message();
    auto status = util::WaitProcess(*pid);
    ASSERT_TRUE(status.has_value());
    auto err = WaitStatusError(*status);
    EXPECT_EQ(err ? "" : err.error().Message(), c.want) << c.script;
  }
}

TEST(MakeSubcommandTest, ProgramThenArgumentsUnchanged) {
  // The blank and the empty argument show that arguments are neither split nor dropped.
  util::ProcessSpec spec = makeSubcommand({"prog", "a b", "", "--x"});
  EXPECT_EQ(spec.program, "prog");
  EXPECT_EQ(spec.args, (std::vector<std::string>{"a b", "", "--x"}));
  EXPECT_FALSE(spec.env.has_value());
  EXPECT_EQ(spec.stdinFd, 0);
  EXPECT_EQ(spec.stdoutFd, 1);
  EXPECT_EQ(spec.stderrFd, 2);
}

}  // namespace
}  // namespace vmq::metrics
