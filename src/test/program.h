// Running a program from a test: arguments, environment and standard input in; standard
// output, standard error and how it ended out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fd.h"
#include "util/process.h"

namespace vmq::test {

// BuiltProgram is the path of one of the project's programs in the build's bin folder (every
// test is built knowing it as VMQ_BIN_DIR).
inline std::string BuiltProgram(const std::string& name) { return std::string(VMQ_BIN_DIR) + "/" + name; }

struct RunSpec {
  std::string program{};                          // a path, or a name looked up through PATH
  std::vector<std::string> args{};
  std::optional<std::vector<std::string>> env{};  // NAME=VALUE; absent: ours
  std::string input{};      // fed to standard input through a pipe, which then ends
  std::string inputFile{};  // or standard input read from this file; with neither, /dev/null
  std::vector<int> outputs{};  // descriptors above 2 the program writes to, captured as well
  std::vector<int> closed{};   // descriptors the program starts without (1 and 2 included)
  // Standard output goes to this file (emptied, or made 0600), not into RunResult::out.
  std::string stdoutFile{};
  // The program is killed (SIGKILL) when it has not ended by then; RunResult::timedOut says so.
  std::chrono::milliseconds timeLimit{std::chrono::minutes(2)};
  // Called after each read with everything the program has written to that stream so far.
  std::function<void(const std::string&)> watchStdout{}, watchStderr{};
  // Standard output is not read until standard error holds this text, or 20 seconds passed.
  std::string holdStdoutUntil{};
};

struct RunResult {
  // The exit code, 1000 plus the signal that ended the program, or -1 when it did not start.
  int status = -1;
  std::optional<util::ExitStatus> exit{};
  std::string error{};  // why it could not start, or be waited for
  std::string out{}, err{};
  std::vector<std::string> outputs{};  // what it wrote to RunSpec::outputs, in that order
  pid_t pid = -1;
  std::chrono::duration<double> elapsed{};  // from just before the start to its end
  bool timedOut = false;
  bool sawHoldText = false;  // standard error showed holdStdoutUntil while output was held
};


namespace detail {

using Clock = std::chrono::steady_clock;

// Stream is one pipe from the program, read here.
struct Stream {
  util::UniqueFd fd;
  std::string text;
  const std::function<void(const std::string&)>* watch = nullptr;
};

// Reads what is there; false at the end (or a failed read), when the pipe is closed.
inline bool ReadSome(Stream& s) {
  char buf[65536];
  const ssize_t n = ::read(s.fd.Get(), buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    s.fd.Reset();
    return false;
  }
  s.text.append(buf, static_cast<size_t>(n));
  if (s.watch && *s.watch) (*s.watch)(s.text);
  return true;
}

// Blocks SIGPIPE in this thread while it lives, and drops one that came meanwhile.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &saved_);
  }
  ~SigpipeHeld() {
    const timespec zero{0, 0};
    while (sigtimedwait(&set_, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }

 private:
  sigset_t set_, saved_;
};

inline bool Has(const std::vector<int>& fds, int fd) { return std::find(fds.begin(), fds.end(), fd) != fds.end(); }

}  // namespace detail

// Run runs the program to its end and the end of everything it wrote, feeding its input and
// reading its streams in this thread, SIGPIPE held off meanwhile. In a test's body, call it as
// test::Run: Run alone names gtest's own.
inline RunResult Run(const RunSpec& spec) {
  using namespace detail;
  RunResult r;
  const SigpipeHeld held;
  util::ProcessSpec ps{.program = spec.program, .args = spec.args, .env = spec.env, .stdinFd = util::kDevNull};
  const auto failed = [&](const util::Error& e) {
    r.error = e.Message();
    return r;
  };

  util::UniqueFd input, theirInput;  // the pipe's end we write, and what the program reads
  if (!spec.inputFile.empty()) {
    theirInput.Reset(::open(spec.inputFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!theirInput.Valid()) return failed(util::SysError("open " + spec.inputFile, errno));
    ps.stdinFd = theirInput.Get();
  } else if (!spec.input.empty()) {
    auto pipe = util::Pipe::Make();
    if (!pipe) return failed(pipe.error());
    if (::fcntl(pipe->write.Get(), F_SETFL, O_NONBLOCK) != 0) return failed(util::SysError("fcntl", errno));
    input = std::move(pipe->write);
    theirInput = std::move(pipe->read);
    ps.stdinFd = theirInput.Get();
  }
  if (Has(spec.closed, 0)) ps.stdinFd = util::kClosed;

  // The program's ends of the pipes, closed here once it has them.
  std::vector<util::UniqueFd> theirs;
  std::vector<Stream> streams(2 + spec.outputs.size());
  streams[0].watch = &spec.watchStdout;
  streams[1].watch = &spec.watchStderr;
  for (size_t k = 0; k < streams.size(); ++k) {
    const int number = k < 2 ? static_cast<int>(k) + 1 : spec.outputs[k - 2];
    if (Has(spec.closed, number) || (k == 0 && !spec.stdoutFile.empty())) continue;
    auto pipe = util::Pipe::Make();
    if (!pipe) return failed(pipe.error());
    streams[k].fd = std::move(pipe->read);
    if (k == 0) ps.stdoutFd = pipe->write.Get();
    if (k == 1) ps.stderrFd = pipe->write.Get();
    if (k >= 2) ps.moreFds.emplace_back(pipe->write.Get(), number);
    theirs.push_back(std::move(pipe->write));
  }
  util::UniqueFd stdoutFile;
  if (!spec.stdoutFile.empty()) {
    stdoutFile.Reset(::open(spec.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0600));
    if (!stdoutFile.Valid()) return failed(util::SysError("open " + spec.stdoutFile, errno));
    ps.stdoutFd = stdoutFile.Get();
  }
  if (Has(spec.closed, 1)) ps.stdoutFd = util::kClosed;
  if (Has(spec.closed, 2)) ps.stderrFd = util::kClosed;
  for (int fd : spec.closed) {
    if (fd > 2) ps.closeFds.push_back(fd);
  }

  const auto start = Clock::now();
  auto child = util::Child::Start(ps);
  theirs.clear();
  theirInput.Reset();
  stdoutFile.Reset();
  if (!child) return failed(child.error());
  r.pid = child->Pid();

  const auto deadline = start + spec.timeLimit;
  const auto holdUntil = start + std::chrono::seconds(20);
  bool holding = !spec.holdStdoutUntil.empty();
  std::string_view unwritten = spec.input;
  while (true) {
    if (holding && streams[1].text.find(spec.holdStdoutUntil) != std::string::npos) {
      holding = false;
      r.sawHoldText = true;
    }
    if (holding && (Clock::now() >= holdUntil || !streams[1].fd.Valid())) holding = false;
    std::vector<pollfd> polled;
    std::vector<Stream*> polledStreams;
    for (size_t k = 0; k < streams.size(); ++k) {
      if (!streams[k].fd.Valid() || (k == 0 && holding)) continue;
      polled.push_back({streams[k].fd.Get(), POLLIN, 0});
      polledStreams.push_back(&streams[k]);
    }
    if (input.Valid()) polled.push_back({input.Get(), POLLOUT, 0});
    if (polledStreams.empty() && !input.Valid() && !holding) break;
    const auto now = Clock::now();
    if (now >= deadline) {
      r.timedOut = true;
      (void)child->Kill(SIGKILL);  // it may have ended, its descendants holding the pipes
      break;
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, holding ? holdUntil : deadline) - now);
    if (holding) wait = std::min(wait, std::chrono::milliseconds(100));
    if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) break;
    for (size_t k = 0; k < polledStreams.size(); ++k) {
      if (polled[k].revents != 0) ReadSome(*polledStreams[k]);
    }
    if (input.Valid() && polled.back().revents != 0) {
      const ssize_t n = ::write(input.Get(), unwritten.data(), unwritten.size());
      if (n > 0) unwritten.remove_prefix(static_cast<size_t>(n));
      // All of it, or the program closed its end (EPIPE): it gets its end of file.
      if (unwritten.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) input.Reset();
    }
  }
  input.Reset();
  // It may have closed its streams and gone on running.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (!r.timedOut && !child->Ended(std::max(left, std::chrono::milliseconds(0)))) {
    r.timedOut = true;
    (void)child->Kill(SIGKILL);  // it may have ended just now
  }
  auto ended = child->Wait();
  r.elapsed = Clock::now() - start;
  if (ended) {
    r.exit = *ended;
    r.status = ended->Exited() ? ended->Code() : 1000 + ended->Signal();
  } else {
    r.error = ended.error().Message();
  }
  r.out = std::move(streams[0].text);
  r.err = std::move(streams[1].text);
  for (size_t k = 2; k < streams.size(); ++k) r.outputs.push_back(std::move(streams[k].text));
  return r;
}

}  // namespace vmq::test
