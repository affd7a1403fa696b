// Starting child programs, owning them until they are waited for, and how they ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/fd.h"

namespace vmq::util {

// Stand-ins for a descriptor in ProcessSpec's stdinFd, stdoutFd and stderrFd.
inline constexpr int kDevNull = -2;  // /dev/null, opened for the child
inline constexpr int kClosed = -3;   // left closed in the child (tests start our programs so)

struct ProcessSpec {
  std::string program{};                         // looked up through PATH when it holds no "/"
  std::vector<std::string> args{};               // the arguments after the program name
  std::optional<std::vector<std::string>> env{}; // NAME=VALUE entries; absent: inherit ours
  int stdinFd = 0;
  int stdoutFd = 1;
  int stderrFd = 2;
  std::vector<int> closeFds{};                   // inherited descriptors the child must not get
  std::vector<std::pair<int, int>> moreFds{};    // {ours, its number in the child}, numbers above 2
};

// LookPath finds an executable through PATH the way a shell does. Names holding a "/" are
// returned unchanged. Error: exec: "NAME": executable file not found in $PATH
Result<std::string> LookPath(const std::string& name);

// StartProcess starts the program with posix_spawn, which shares our memory with the child
// until it execs (nothing is copied, however large this process is) and reports the exec's
// error. The child gets default dispositions for every signal and an empty signal mask.
// Besides 0, 1, 2 and moreFds it keeps what exec keeps: descriptors that this process
// inherited without close-on-exec (so programs can be nested around a descriptor such as 3),
// less those named in closeFds. Everything this process opens itself must be close-on-exec.
// Arguments or environment entries holding a NUL byte are refused. Child::Start owns what
// this starts; the bare id is for the few callers that keep their own books.
Result<pid_t> StartProcess(const ProcessSpec& spec);

// ExitStatus is how a waited child ended: it exited with a code, or a signal ended it.
class ExitStatus {
 public:
  // FromWaitStatus reads a status of waitpid(2) that reports an end.
  static ExitStatus FromWaitStatus(int status);
  static ExitStatus FromExit(int code) { return ExitStatus(code, 0, false); }
  static ExitStatus FromSignal(int signal, bool coreDumped = false) { return ExitStatus(-1, signal, coreDumped); }

  bool Exited() const { return signal_ == 0; }
  int Code() const { return code_; }      // -1 when a signal ended it
  bool Signaled() const { return signal_ != 0; }
  int Signal() const { return signal_; }  // 0 when it exited
  bool CoreDumped() const { return core_; }
  bool Success() const { return Exited() && code_ == 0; }
  // String: "exit status 3", "signal: terminated", "signal: segmentation fault (core dumped)".
  std::string String() const;
  // AsStatus is success for exit status 0 and the error String() for any other end.
  Status AsStatus() const;

  bool operator==(const ExitStatus&) const = default;

 private:
  ExitStatus(int code, int signal, bool core) : code_(code), signal_(signal), core_(core) {}
  int code_;
  int signal_;
  bool core_;
};

// exitCodeFromError maps the result of starting and waiting for a program to the exit code
// that a program running it ends with: its exit status, or 128 plus the signal that ended it.
// A failure to start or to wait comes back as the error.
Result<int> exitCodeFromError(const Result<ExitStatus>& waited);

// Child owns a started program until it has been waited for: on every way out, its
// destructor waits for a child that nobody waited for, so none is left a zombie. Movable,
// not copyable; used from one thread at a time.
class Child {
 public:
  // Start starts the program (StartProcess) and owns it.
  static Result<Child> Start(const ProcessSpec& spec);

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;  // first waits for the child it held
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t Pid() const { return pid_; }
  // Wait waits for the child to end and collects it; later calls give the same answer.
  // Error: "wait: ...".
  Result<ExitStatus> Wait();
  // Ended waits at most timeout for the child to end without collecting it (Wait does), so
  // that a caller can watch for the end beside other work: through a pidfd in poll where the
  // kernel has them, else by looking every 50 ms.
  bool Ended(std::chrono::milliseconds timeout) const;
  // Kill sends sig to the child. Until it is collected its id cannot name another process.
  Status Kill(int sig) const;
  // Release gives the child up without waiting for it, for a caller that ends at once and
  // leaves it running: init collects it then.
  void Release();

 private:
  Child(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  void Collect();  // waits for a child not yet waited for, whatever it says

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<Result<ExitStatus>> waited_;
};

// Pipe is both ends of a pipe, each owned and close-on-exec, each closed once: an end handed
// to a child is Reset here once the child has it, the others go with the Pipe.
struct Pipe {
  UniqueFd read, write;
  // Make opens one. Error: "pipe: too many open files".
  static Result<Pipe> Make();
};

// Output is what a program wrote to its standard output, and how it ended.
struct Output {
  std::string text;
  ExitStatus status;
};

// GetOutput runs the program with its standard output on a pipe, reads it to the end and
// waits for the program; its standard input and standard error are spec's (kDevNull for
// none; stdoutFd is not used). More than limit bytes end the program (SIGKILL) and fail with
// "read output of PROGRAM: larger than N bytes"; a start failure is StartProcess's error.
Result<Output> GetOutput(ProcessSpec spec, std::size_t limit);

// WaitProcess waits for a process started with StartProcess and returns its raw wait status.
// Child::Wait is the owned form.
Result<int> WaitProcess(pid_t pid);

// IgnoreSigpipe makes writes to a closed pipe fail with EPIPE instead of ending the process.
// Children started by StartProcess still get the default disposition.
void IgnoreSigpipe();

}  // namespace vmq::util
