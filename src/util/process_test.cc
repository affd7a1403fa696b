/*
 * Checks process starting and collecting by running real programs, mostly small shell scripts that
 * report what they see through pipes, captured output or an exit code. The tests go from starting
 * a child (signals, descriptors, failures) through the forms of an exit status to the ownership of
 * Child objects and bounded output capture. Signal settings, descriptor numbers and children
 * belong to the whole test process, so a test that changes signal handling or standard output puts
 * it back. Wherever a pipe is read to its end, the parent first drops its own write end.
 */
#include "util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "util/fd.h"

namespace vmq::util {
namespace {

using namespace std::chrono_literals;

// Reads until end of file, which a pipe reports once no write end is open anywhere. The caller
// must therefore close the parent's write end first, or this blocks forever.
std::string ReadPipe(const UniqueFd& fd) {
  std::string out;
  EXPECT_EQ(ReadToEnd(fd.Get(), SIZE_MAX, out), 0);
  return out;
}

// Runs a shell snippet with its standard output captured; returns what it printed.
std::string RunShell(const std::string& script, ExitStatus* status = nullptr, std::vector<int> closeFds = {}) {
  // The output is capped at 1 MiB; a script that prints more makes the call fail. On failure the
  // test is marked failed and status keeps the caller's value.
  auto got = GetOutput({.program = "sh", .args = {"-c", script}, .closeFds = closeFds}, 1 << 20);
  EXPECT_TRUE(got) << got.error().Message();
  if (!got) return "";
  if (status) *status = got->status;
  return got->text;
}

// True while pid is a child of ours that nobody has collected.
bool Uncollected(pid_t pid) {
  // WNOWAIT leaves an ended child in place for the real wait, and WNOHANG makes the call return 0
  // for a running one too. The result is thus false once the child has been collected, when waitid
  // fails with ECHILD.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Ignored signals and the blocked mask survive exec, so a child has defaults only if they are
// reset on the way. The three descriptors differ in one point each: inherited has no close-on-exec
// flag, ours has it, and hidden lacks it but is listed in closeFds.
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
  const int hidden = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);

  // The grep is a child of the shell and shows the signal state handed down to it. The loop uses
  // the shell's own test command, so /proc/self/fd there is the shell's table; it prints one line
  // for each descriptor that is open.
  const std::string out = RunShell(
      Sprintf("grep -E '^(SigBlk|SigIgn):' /proc/self/status; for fd in %d %d %d; do [ -e /proc/self/fd/$fd ] && echo fd $fd; done",
              inherited, ours, hidden),
      nullptr, {hidden});
  // Each mask is printed as hexadecimal digits with one bit per signal, so all zeros means that no
  // signal is blocked or, below, ignored.
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
  // The inherited descriptor passes as it does through exec; close-on-exec ones and those named
  // in closeFds do not.
  EXPECT_EQ(out.substr(out.find('\n', out.find("SigIgn")) + 1), Sprintf("fd %d\n", inherited)) << out;

  ::close(inherited);
  ::close(ours);
  ::close(hidden);
  // Later tests run in this same process and would otherwise inherit the changed signal state.
  pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

TEST(StartProcess, StandardDescriptorsMayComeFromEachOthersPlaces) {
  // The child's standard error is our standard output while its standard output is a pipe:
  // setting up 1 must not overwrite what 2 is taken from.
  auto ours = Pipe::Make(), theirs = Pipe::Make();
  ASSERT_TRUE(ours && theirs);
  // The copy gets a number of 3 or more, clear of the standard descriptors, and closes on exec so
  // that the child does not hold it.
  const int savedStdout = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(savedStdout, 3);
  ::dup2(ours->write.Get(), 1);
  // Descriptor 1 is the write end of ours at this moment. If the child put theirs on 1 first and
  // then copied 1 to 2, both lines would arrive in theirs and ours would stay empty.
  auto child = Child::Start({.program = "sh", .args = {"-c", "echo out; echo err >&2"}, .stdoutFd = theirs->write.Get(), .stderrFd = 1});
  ::dup2(savedStdout, 1);
  ::close(savedStdout);
  // With standard output restored above, these are the parent's last write ends; closing them lets
  // the reads below see the end once the shell exits.
  ours->write.Reset();
  theirs->write.Reset();
  ASSERT_TRUE(child) << child.error().Message();
  EXPECT_EQ(ReadPipe(theirs->read), "out\n");
  EXPECT_EQ(ReadPipe(ours->read), "err\n");
  EXPECT_EQ(child->Wait(), ExitStatus::FromExit(0));
}

// More descriptors reach the child at the numbers asked for, even where one's number is
// another's source (here two swap places); stand-ins give /dev/null or nothing.
TEST(StartProcess, MoreDescriptorsAndStandIns) {
  auto a = Pipe::Make(), b = Pipe::Make();
  ASSERT_TRUE(a && b);
  // The numbers are noted now because they go into the script and, crosswise, into moreFds.
  const int aNumber = a->write.Get(), bNumber = b->write.Get();
  const std::string script = Sprintf(
      "echo a >&%d; echo b >&%d; read x && echo read; [ -e /proc/self/fd/1 ] || echo no stdout >&2; echo err >&2",
      bNumber, aNumber);
  // Each moreFds pair is the parent's descriptor followed by its number in the child. If the write
  // ends are 4 and 6, the child finds pipe a at 6 and pipe b at 4, so "echo a >&6" must arrive in
  // pipe a. Copying one straight onto the other's number would lose the second source.
  auto child = Child::Start({.program = "sh",
                             .args = {"-c", script},
                             .stdinFd = kDevNull,
                             .stdoutFd = kClosed,
                             .stderrFd = kDevNull,
                             .moreFds = {{a->write.Get(), bNumber}, {b->write.Get(), aNumber}}});
  ASSERT_TRUE(child) << child.error().Message();
  a->write.Reset();
  b->write.Reset();
  EXPECT_EQ(ReadPipe(a->read), "a\n");
  EXPECT_EQ(ReadPipe(b->read), "b\n");
  EXPECT_EQ(child->Wait(), ExitStatus::FromExit(0));

  std::string err;
  auto c = Pipe::Make();
  ASSERT_TRUE(c);
  // Standard error was /dev/null in the first run, which hid its messages. Here it is a pipe, so
  // the script can report that reading /dev/null ends at once and that descriptor 1 is not open.
  child = Child::Start({.program = "sh",
                        .args = {"-c", "read x || echo no input >&2; [ -e /proc/self/fd/1 ] || echo no stdout >&2"},
                        .stdinFd = kDevNull,
                        .stdoutFd = kClosed,
                        .stderrFd = c->write.Get()});
  ASSERT_TRUE(child) << child.error().Message();
  c->write.Reset();
  EXPECT_EQ(ReadPipe(c->read), "no input\nno stdout\n");
  EXPECT_EQ(child->Wait(), ExitStatus::FromExit(0));

  // Number 2 is a standard descriptor, which has a field of its own; asking for it through moreFds
  // is refused and no child results.
  auto low = Child::Start({.program = "/bin/true", .moreFds = {{a->read.Get(), 2}}});
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().Message(), "fork/exec /bin/true: invalid argument");
}

// Covers a name that PATH does not resolve, a file without execute permission, a file the kernel
// cannot load and an environment entry that cannot be passed on. The error text tells a failed
// lookup ("exec:") from a failed start ("fork/exec").
TEST(StartProcess, Failures) {
  auto missing = StartProcess({.program = "no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), R"(exec: "no-such-program-here": executable file not found in $PATH)");

  auto notExec = StartProcess({.program = "/etc/passwd"});
  ASSERT_FALSE(notExec);
  EXPECT_EQ(notExec.error().Message(), "fork/exec /etc/passwd: permission denied");

  // mkstemp replaces the X characters in place, so this must be a writable array.
  char script[] = "/tmp/process_test_XXXXXX";
  const int fd = ::mkstemp(script);
  ASSERT_GE(fd, 0);
  // The literal is split because the E would otherwise be read as another hexadecimal digit of the
  // escape. One byte plus the eleven of "ELF garbage" make 12.
  ASSERT_EQ(::write(fd, "\x7f" "ELF garbage", 12), 12);
  ::fchmod(fd, 0755);
  ::close(fd);
  // The descriptor had to be closed before this, since Linux refuses to execute a file that is
  // open for writing.
  auto notFormat = StartProcess({.program = script});
  ::unlink(script);
  ASSERT_FALSE(notFormat);
  EXPECT_EQ(notFormat.error().Message(), Sprintf("fork/exec %s: exec format error", script));

  // The explicit length 5 keeps the zero byte inside the string. An environment entry ends at its
  // first zero byte, so passing this on would cut it to "A=x".
  auto nul = StartProcess({.program = "true", .env = std::vector<std::string>{std::string("A=x\0y", 5)}});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().Message(), "fork/exec true: invalid argument");
}

TEST(ExitStatus, TextsOfEveryEnd) {
  // The raw values follow the Linux wait status layout: the exit code sits in the second byte, so
  // 3 << 8 is exit 3, the signal number in the low seven bits, and 0x80 marks a core dump.
  struct Case {
    ExitStatus status;
    std::string text;
    bool success;
  } cases[] = {
      {ExitStatus::FromWaitStatus(0), "exit status 0", true},
      {ExitStatus::FromWaitStatus(3 << 8), "exit status 3", false},
      {ExitStatus::FromWaitStatus(255 << 8), "exit status 255", false},
      {ExitStatus::FromWaitStatus(SIGKILL), "signal: killed", false},
      {ExitStatus::FromWaitStatus(SIGTERM), "signal: terminated", false},
      {ExitStatus::FromWaitStatus(SIGINT), "signal: interrupt", false},
      {ExitStatus::FromWaitStatus(SIGSEGV | 0x80), "signal: segmentation fault (core dumped)", false},
      {ExitStatus::FromSignal(SIGRTMIN + 2), Sprintf("signal: signal %d", SIGRTMIN + 2), false},  // no name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.String(), c.text);
    EXPECT_EQ(c.status.Success(), c.success) << c.text;
    // As a Status, a successful end carries no error and any other end carries the same text as
    // String.
    const Status as = c.status.AsStatus();
    EXPECT_EQ(as ? "" : as.error().Message(), c.success ? "" : c.text);
  }
  // Real children end the same ways.
  for (const auto& [script, text] : {std::pair{"exit 3", "exit status 3"}, std::pair{"kill -TERM $$", "signal: terminated"},
                                     std::pair{"kill -KILL $$", "signal: killed"}}) {
    // None of the scripts ends with -1, so a status that RunShell failed to fill in shows up as a
    // mismatch.
    ExitStatus status = ExitStatus::FromExit(-1);
    RunShell(script, &status);
    EXPECT_EQ(status.String(), text) << script;
  }
}

TEST(ExitStatus, ExitCodeFromError) {
  // A signal becomes 128 plus its number, as in a shell: SIGKILL is 9 and gives 137, SIGTERM is 15
  // and gives 143, with the core dump flag making no difference. A failed wait passes its error
  // through.
  struct Case {
    Result<ExitStatus> waited;
    Result<int> want;
  } cases[] = {
      {ExitStatus::FromExit(0), 0},
      {ExitStatus::FromExit(7), 7},
      {ExitStatus::FromExit(255), 255},
      {ExitStatus::FromSignal(SIGKILL), 137},
      {ExitStatus::FromSignal(SIGTERM, true), 143},
      {Fail("exec: \"x\": executable file not found in $PATH"), Fail("exec: \"x\": executable file not found in $PATH")},
  };
  for (const auto& c : cases) EXPECT_EQ(exitCodeFromError(c.waited), c.want);
}

TEST(Child, IsCollectedOnEveryWayOut) {
  pid_t pid = -1;
  {
    auto child = Child::Start({.program = "sh", .args = {"-c", "exit 4"}});
    ASSERT_TRUE(child);
    // Kept separately, because the Child is gone when the pid is checked again after the scope.
    pid = child->Pid();
    EXPECT_TRUE(child->Ended(10s));
    EXPECT_TRUE(Uncollected(pid));  // Ended only looks
  }
  // Destroying the Child must have collected the process; otherwise it would remain as a zombie.
  EXPECT_FALSE(Uncollected(pid));

  // Moved, it is the new owner's; assigned over, the one held before is collected first.
  auto first = Child::Start({.program = "sh", .args = {"-c", "exit 5"}});
  auto second = Child::Start({.program = "true"});
  ASSERT_TRUE(first && second);
  const pid_t firstPid = first->Pid(), secondPid = second->Pid();
  Child owner(std::move(*first));
  EXPECT_EQ(first->Pid(), -1);
  EXPECT_EQ(owner.Pid(), firstPid);
  // The owner still holds the first child here and has never waited for it, so the assignment
  // itself has to.
  owner = std::move(*second);
  EXPECT_FALSE(Uncollected(firstPid));
  EXPECT_EQ(owner.Wait(), ExitStatus::FromExit(0));
  EXPECT_EQ(owner.Wait(), ExitStatus::FromExit(0));  // the same answer again
  EXPECT_FALSE(Uncollected(secondPid));
  // After collection there is nothing to wait for, so even a zero timeout reports the end. Kill
  // must refuse, because the kernel may have given the pid to another process.
  EXPECT_TRUE(owner.Ended(0ms));
  EXPECT_FALSE(owner.Kill(SIGTERM));
}

TEST(Child, EndedWaitsAtMostItsTimeAndKillEndsIt) {
  auto child = Child::Start({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child);
  const auto start = std::chrono::steady_clock::now();
  // The program sleeps for 30 seconds, so the time runs out first; the check below allows 10 ms of
  // slack.
  EXPECT_FALSE(child->Ended(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  // Kill sends the signal without waiting for its effect, hence the separate Ended and Wait.
  ASSERT_TRUE(child->Kill(SIGTERM));
  EXPECT_TRUE(child->Ended(10s));
  EXPECT_EQ(child->Wait(), ExitStatus::FromSignal(SIGTERM));
}

TEST(Child, ReleasedIsLeftToItsNewParent) {
  pid_t pid = -1;
  {
    auto child = Child::Start({.program = "sh", .args = {"-c", "exit 6"}});
    ASSERT_TRUE(child);
    pid = child->Pid();
    child->Release();
    EXPECT_EQ(child->Pid(), -1);
  }
  int status = 0;
  // This succeeds only if the destructor left the released child alone; had it been collected,
  // waitpid would fail with ECHILD.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(ExitStatus::FromWaitStatus(status), ExitStatus::FromExit(6));
}

TEST(Pipe, BothEndsCloseOnExec) {
  auto pipe = Pipe::Make();
  ASSERT_TRUE(pipe);
  for (const UniqueFd* end : {&pipe->read, &pipe->write}) {
    ASSERT_TRUE(end->Valid());
    // A write end leaked into an unrelated child would keep the reader from ever seeing end of
    // file.
    EXPECT_EQ(::fcntl(end->Get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
}

TEST(GetOutput, TextAndStatusBoundedAndWithoutOurStreams) {
  // Standard input and standard error on /dev/null: nothing of ours is read or written.
  auto got = GetOutput({.program = "sh",
                        .args = {"-c", "read x || echo no input; echo to-err >&2; [ \"$(readlink /proc/self/fd/2)\" = /dev/null ] "
                                       "&& echo err is null; exit 2"},
                        .stdinFd = kDevNull,
                        .stderrFd = kDevNull},
                       1000);
  // The script exits with 2, yet the call succeeds: a non-zero exit is reported in status and not
  // as an error.
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->text, "no input\nerr is null\n");
  EXPECT_EQ(got->status, ExitStatus::FromExit(2));

  // Beyond the limit the program is ended, however much more it would write.
  const auto start = std::chrono::steady_clock::now();
  // This program writes without end, so returning at all shows that it was stopped.
  got = GetOutput({.program = "yes", .stdinFd = kDevNull}, 1000);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "read output of yes: larger than 1000 bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Exactly 10 bytes against a limit of 10 still pass; the limit is inclusive.
  got = GetOutput({.program = "sh", .args = {"-c", "printf 1234567890"}}, 10);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "1234567890");

  got = GetOutput({.program = "no-such-program-here"}, 1000);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), R"(exec: "no-such-program-here": executable file not found in $PATH)");
}

}  // namespace
}  // namespace vmq::util
