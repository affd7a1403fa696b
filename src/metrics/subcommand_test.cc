/*
 * Runs real sh children with the log sent to a temporary file and compares the logged text, then
 * checks the spec built from a command without starting it.
 */
#include "metrics/subcommand.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "test/files.h"
#include "test/temp_dir.h"
#include "util/fd.h"
#include "util/log.h"

namespace vmq::metrics {
namespace {

// The child's end is logged as jobgauge logs it; an exit with 0 is not.
TEST(WaitSubcommandTest, LogsAnEndOtherThanExitStatus0) {
  struct Case {
    std::string script, want;
  } cases[] = {
      {"exit 0", ""},
      {"exit 3", "Error running subcommand: exit status 3"},
      {"kill -KILL $$", "Error running subcommand: signal: killed"},
      {"kill -TERM $$", "Error running subcommand: signal: terminated"},
      {"kill -INT $$", "Error running subcommand: signal: interrupt"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir / "log";
    // Each case reuses the same path, so truncating it keeps the previous case's message out of
    // this one.
    util::UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(log.Valid());
    auto child = util::Child::Start(makeSubcommand({"sh", "-c", c.script}));
    ASSERT_TRUE(child.has_value()) << child.error().Message();
    util::SetLogFd(log.Get());
    waitSubcommand(*child);
    // Back to standard error before log closes its descriptor at the end of the iteration.
    util::SetLogFd(2);
    // The check drops 20 characters of timestamp and the newline: "exit status 3" gives a line of
    // 60, of which substr(20, 39) is the message. An empty log is compared whole.
    const std::string logged = test::ReadFile(path);
    // "YYYY/MM/DD HH:MM:SS message\n"
    EXPECT_EQ(logged.size() > 20 ? logged.substr(20, logged.size() - 21) : logged, c.want) << c.script;
    EXPECT_EQ(child->Wait().has_value(), true);  // collected, once
  }
}

TEST(MakeSubcommandTest, ProgramThenArgumentsUnchanged) {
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
