#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/fd.h"
#include "util/path.h"

extern char** environ;

namespace vmq::util {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Spawn owns the attribute and descriptor-action records of one posix_spawn call.
class Spawn {
 public:
  Spawn() {
    attrErr_ = ::posix_spawnattr_init(&attr_);
    actionsErr_ = ::posix_spawn_file_actions_init(&actions_);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
  ~Spawn() {
    if (attrErr_ == 0) ::posix_spawnattr_destroy(&attr_);
    if (actionsErr_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }

  // Setup records what the child gets: default dispositions for every signal, an empty mask,
  // spec's descriptors on 0, 1 and 2 (devNull for kDevNull), none of spec.closeFds, and
  // spec.moreFds at their numbers. Returns 0 or an errno.
  int Setup(const ProcessSpec& spec, int devNull) {
    if (attrErr_ != 0) return attrErr_;
    if (actionsErr_ != 0) return actionsErr_;
    // Every bit set, so that the two signals the C library keeps for its threads (which
    // sigfillset leaves out) are reset too instead of reaching the program ignored.
    sigset_t all, none;
    std::memset(&all, 0xff, sizeof all);
    sigemptyset(&none);
    if (int e = ::posix_spawnattr_setsigdefault(&attr_, &all)) return e;
    if (int e = ::posix_spawnattr_setsigmask(&attr_, &none)) return e;
    if (int e = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) return e;

    const int sources[3] = {spec.stdinFd, spec.stdoutFd, spec.stderrFd};
    for (int k = 0; k < 3; ++k) {
      int from = sources[k] == kDevNull ? devNull : sources[k];
      if (from == kClosed) {
        if (int e = ::posix_spawn_file_actions_addclose(&actions_, k)) return e;
        continue;
      }
      // A source among 0..2 other than its own place could already be replaced when its turn
      // comes (stdin and stdout swapped, say): the child takes it from a copy above 2, which
      // is close-on-exec and goes away with the exec.
      if (from >= 0 && from <= 2 && from != k) {
        copies_[k].Reset(::fcntl(from, F_DUPFD_CLOEXEC, 3));
        if (!copies_[k].Valid()) return errno;
        from = copies_[k].Get();
      }
      // dup2 onto itself clears close-on-exec, so a descriptor already in place passes too.
      if (int e = ::posix_spawn_file_actions_adddup2(&actions_, from, k)) return e;
    }
    for (int fd : spec.closeFds) {
      if (fd <= 2) continue;
      if (int e = ::posix_spawn_file_actions_addclose(&actions_, fd)) return e;
    }
    // Each one comes from a copy above every number they go to, so that none is replaced
    // before its turn.
    int highest = 2;
    for (const auto& [from, to] : spec.moreFds) {
      if (to <= 2) return EINVAL;
      highest = std::max(highest, to);
    }
    for (const auto& [from, to] : spec.moreFds) {
      UniqueFd& copy = moreCopies_.emplace_back(::fcntl(from, F_DUPFD_CLOEXEC, highest + 1));
      if (!copy.Valid()) return errno;
      if (int e = ::posix_spawn_file_actions_adddup2(&actions_, copy.Get(), to)) return e;
    }
    return 0;
  }

  // Run starts the program; posix_spawn waits until the child has exec'd (it shares our
  // memory until then, so nothing of ours is copied) and returns the exec's error.
  int Run(pid_t* pid, const char* path, char* const* argv, char* const* envp) {
    return ::posix_spawn(pid, path, &actions_, &attr_, argv, envp);
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  int attrErr_ = 0;
  int actionsErr_ = 0;
  UniqueFd copies_[3];
  std::vector<UniqueFd> moreCopies_;
};

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    if (!name.empty()) {
      std::string candidate = JoinPath(dir, name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return Fail("exec: %q: executable file not found in $PATH", name);
}

Result<pid_t> StartProcess(const ProcessSpec& spec) {
  if (HasNul(spec.program)) return Fail("exec: %q: invalid argument", spec.program);
  for (const auto& a : spec.args) {
    if (HasNul(a)) return Fail("fork/exec %s: invalid argument", spec.program);
  }
  if (spec.env) {
    for (const auto& e : *spec.env) {
      if (HasNul(e)) return Fail("fork/exec %s: invalid argument", spec.program);
    }
  }
  auto path = LookPath(spec.program);
  if (!path) return Fail(path.error());

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spec.env) {
    envp.reserve(spec.env->size() + 1);
    for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  UniqueFd devNull;
  if (spec.stdinFd == kDevNull || spec.stdoutFd == kDevNull || spec.stderrFd == kDevNull) {
    devNull.Reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull.Valid()) return Fail(SysError("open /dev/null", errno));
  }
  Spawn spawn;
  if (const int err = spawn.Setup(spec, devNull.Get())) return Fail("fork/exec %s: %s", *path, ErrnoText(err));
  pid_t pid = -1;
  const int err = spawn.Run(&pid, path->c_str(), argv.data(), spec.env ? envp.data() : environ);
  if (err != 0) return Fail("fork/exec %s: %s", *path, ErrnoText(err));
  return pid;
}

Result<int> WaitProcess(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait: %s", ErrnoText(errno));
  }
  return status;
}

ExitStatus ExitStatus::FromWaitStatus(int status) {
  if (WIFSIGNALED(status)) return FromSignal(WTERMSIG(status), WCOREDUMP(status));
  return FromExit(WEXITSTATUS(status));
}

std::string ExitStatus::String() const {
  if (Exited()) return Sprintf("exit status %d", code_);
  const char* text = ::sigdescr_np(signal_);
  std::string name = text ? text : Sprintf("signal %d", signal_);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  if (core_) name += " (core dumped)";
  return "signal: " + name;
}

Status ExitStatus::AsStatus() const {
  if (Success()) return {};
  return Fail(Error(String()));
}

Result<int> exitCodeFromError(const Result<ExitStatus>& waited) {
  if (!waited) return Fail(waited.error());
  return waited->Exited() ? waited->Code() : 128 + waited->Signal();
}

Result<Child> Child::Start(const ProcessSpec& spec) {
  auto pid = StartProcess(spec);
  if (!pid) return Fail(pid.error());
  // Without a pidfd (an old kernel, no descriptor left), Ended looks at the child instead.
  return Child(*pid, UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0))));
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), waited_(std::move(other.waited_)) {
  other.waited_.reset();
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Collect();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    waited_ = std::move(other.waited_);
    other.waited_.reset();
  }
  return *this;
}

Child::~Child() { Collect(); }

void Child::Collect() {
  // The answer does not matter here: the child only must not be left behind.
  if (pid_ > 0 && !waited_) (void)Wait();
}

Result<ExitStatus> Child::Wait() {
  if (!waited_) {
    if (pid_ <= 0) return Fail("wait: no child");
    auto status = WaitProcess(pid_);
    waited_ = status ? Result<ExitStatus>(ExitStatus::FromWaitStatus(*status)) : Result<ExitStatus>(Fail(status.error()));
  }
  return *waited_;
}

bool Child::Ended(std::chrono::milliseconds timeout) const {
  if (pid_ <= 0 || waited_) return true;
  const long long ms = std::max<long long>(timeout.count(), 0);
  if (pidfd_.Valid()) {
    pollfd p{pidfd_.Get(), POLLIN, 0};
    // A signal that ends the wait early (EINTR) only makes the caller look again.
    return ::poll(&p, 1, static_cast<int>(std::min(ms, 3600000LL))) > 0;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    siginfo_t info{};
    // WNOWAIT leaves the child to Wait, which collects it.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    ::usleep(50000);
  }
}

Status Child::Kill(int sig) const {
  if (pid_ <= 0 || waited_) return Fail("kill: the child has been collected");
  if (::kill(pid_, sig) != 0) return Fail(SysError("kill", errno));
  return {};
}

void Child::Release() {
  pid_ = -1;
  pidfd_.Reset();
  waited_.reset();
}

Result<Pipe> Pipe::Make() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SysError("pipe", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<Output> GetOutput(ProcessSpec spec, std::size_t limit) {
  auto pipe = Pipe::Make();
  if (!pipe) return Fail(pipe.error());
  spec.stdoutFd = pipe->write.Get();
  auto child = Child::Start(spec);
  pipe->write.Reset();
  if (!child) return Fail(child.error());
  std::string text;
  if (const int err = ReadToEnd(pipe->read.Get(), limit, text)) {
    // It must not go on writing to a pipe nobody reads, nor be waited for while it does.
    (void)child->Kill(SIGKILL);  // it may have ended already
    if (err == EFBIG) return Fail(Error(Sprintf("read output of %s: larger than %d bytes", spec.program, limit), EFBIG));
    return Fail(SysError("read output of " + spec.program, err));
  }
  auto status = child->Wait();
  if (!status) return Fail(status.error());
  return Output{std::move(text), *status};
}

void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace vmq::util
