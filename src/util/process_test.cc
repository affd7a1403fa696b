/*
 * Starts real shell children through StartProcess and judges them by what they print and by their
 * wait status. RunShell is the common path: it puts the child's standard output on a pipe, reads
 * that to its end and only then waits. The tests that change signal settings or the parent's own
 * standard output put them back, because later tests run in the same process.
 */
#include "util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace vmq::util {
namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Runs a shell snippet with its standard output on a pipe; returns what it printed.
std::string RunShell(const std::string& script, int* status = nullptr, std::vector<int> closeFds = {}) {
  int fds[2];
  // Close-on-exec on both ends leaves the child only the copy placed on its descriptor 1.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto pid = StartProcess({.program = "sh", .args = {"-c", script}, .stdoutFd = fds[1], .closeFds = closeFds});
  ::close(fds[1]);
  EXPECT_TRUE(pid) << pid.error().Message();
  // Read before waiting: a child with more output than the pipe holds would block and never exit.
  // The read ends only because our write end is already closed.
  std::string out = ReadAll(fds[0]);
  ::close(fds[0]);
  auto st = WaitProcess(*pid);
  EXPECT_TRUE(st);
  if (status) *status = *st;
  return out;
}

TEST(StartProcess, ChildGetsCleanSignalsAndDescriptors) {
  // Whatever the parent ignores or blocks, the child starts with defaults.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  const int inherited = ::open("/dev/null", O_RDONLY);  // stands for one our parent handed us
  const int ours = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Lacks close-on-exec, so only closeFds can keep it from the child.
  const int hidden = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);

  // grep reads its own status file; the mask and ignored signals it shows came down through the
  // shell, as both survive exec.
  const std::string out = RunShell(
      Sprintf("grep -E '^(SigBlk|SigIgn):' /proc/self/status; for fd in %d %d %d; do [ -e /proc/self/fd/$fd ] && echo fd $fd; done",
              inherited, ours, hidden),
      nullptr, {hidden});
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
  // The inherited descriptor passes as it does through exec; close-on-exec ones and those named
  // in closeFds do not.
  EXPECT_EQ(out.substr(out.find('\n', out.find("SigIgn")) + 1), Sprintf("fd %d\n", inherited)) << out;

  ::close(inherited);
  ::close(ours);
  ::close(hidden);
  pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

TEST(StartProcess, StandardDescriptorsMayComeFromEachOthersPlaces) {
  // The child's standard error is our standard output while its standard output is a pipe:
  // setting up 1 must not overwrite what 2 is taken from.
  int ours[2], theirs[2];
  ASSERT_EQ(::pipe2(ours, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(theirs, O_CLOEXEC), 0);
  // The copy lands at 3 or above, clear of the standard descriptors, and close-on-exec keeps it
  // from the child.
  const int savedStdout = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(savedStdout, 3);
  ::dup2(ours[1], 1);
  auto pid = StartProcess({.program = "sh", .args = {"-c", "echo out; echo err >&2"}, .stdoutFd = theirs[1], .stderrFd = 1});
  ::dup2(savedStdout, 1);
  ::close(savedStdout);
  ::close(ours[1]);
  ::close(theirs[1]);
  // Checked only once standard output is back, so that a failure message does not go into the
  // pipe.
  ASSERT_TRUE(pid) << pid.error().Message();
  EXPECT_EQ(ReadAll(theirs[0]), "out\n");
  EXPECT_EQ(ReadAll(ours[0]), "err\n");
  EXPECT_EQ(WaitProcess(*pid).value_or(-1), 0);
  ::close(ours[0]);
  ::close(theirs[0]);
}

TEST(StartProcess, ExitStatusAndSignal) {
  int status = 0;
  RunShell("exit 7", &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  RunShell("kill -TERM $$", &status);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(StartProcess, Failures) {
  auto missing = StartProcess({.program = "no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), R"(exec: "no-such-program-here": executable file not found in $PATH)");

  auto notExec = StartProcess({.program = "/etc/passwd"});
  ASSERT_FALSE(notExec);
  EXPECT_EQ(notExec.error().Message(), "fork/exec /etc/passwd: permission denied");

  char script[] = "/tmp/process_test_XXXXXX";
  const int fd = ::mkstemp(script);
  ASSERT_GE(fd, 0);
  // The literal is split because E is a hex digit and would extend the \x7f escape. 1 + 11 bytes
  // make 12.
  ASSERT_EQ(::write(fd, "\x7f" "ELF garbage", 12), 12);
  ::fchmod(fd, 0755);
  ::close(fd);
  // Our descriptor is closed by now; exec of a file still open for writing fails with a different
  // error, ETXTBSY.
  auto notFormat = StartProcess({.program = script});
  ::unlink(script);
  ASSERT_FALSE(notFormat);
  EXPECT_EQ(notFormat.error().Message(), Sprintf("fork/exec %s: exec format error", script));

  // The explicit length 5 keeps the NUL and the y after it; without it the string would end at
  // A=x.
  auto nul = StartProcess({.program = "true", .env = std::vector<std::string>{std::string("A=x\0y", 5)}});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().Message(), "fork/exec true: invalid argument");
}

}  // namespace
}  // namespace vmq::util
