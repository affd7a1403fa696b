#include "util/process.h"

#include <signal.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vmq::util {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// What the child needs between clone and exec.
struct ChildStart {
  const char* path;
  char* const* argv;
  char* const* envp;
  int fds[3];
  const int* closeFds;
  size_t closeCount;
  int err;  // set by the child when it cannot exec
};

// The child runs on a stack of its own; it needs little, since exec copies argv and envp itself.
constexpr size_t kChildStackSize = 64 * 1024;

// ChildMain runs in the child, which shares our memory (its parent waits) until it execs or ends:
// only system calls, nothing allocated, and no sanitizer bookkeeping on a stack that is freed
// behind it. Raw system calls reach the signals that the C library keeps for itself, which its
// own wrappers refuse.
__attribute__((no_sanitize_address)) int ChildMain(void* arg) {
  ChildStart& start = *static_cast<ChildStart*>(arg);
  struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } dfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < 65; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(unsigned long));
  }
  int moved[3];
  // Move the sources above 2 first, so that dup2 onto 0..2 cannot clobber a later source.
  for (int k = 0; k < 3; ++k) moved[k] = ::fcntl(start.fds[k], F_DUPFD_CLOEXEC, 3);
  for (int k = 0; k < 3; ++k) {
    if (moved[k] < 0 || ::dup2(moved[k], k) < 0) {
      start.err = errno;
      ::_exit(127);
    }
  }
  for (size_t i = 0; i < start.closeCount; ++i) {
    if (start.closeFds[i] > 2) ::close(start.closeFds[i]);
  }
  const unsigned long none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  ::execve(start.path, start.argv, start.envp);
  start.err = errno;
  ::_exit(127);
}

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
      std::string candidate = dir + "/" + name;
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
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spec.env) {
    for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char* const* envArray = spec.env ? envp.data() : environ;

  ChildStart start{path->c_str(), argv.data(), envArray, {spec.stdinFd, spec.stdoutFd, spec.stderrFd},
                   spec.closeFds.data(), spec.closeFds.size(), 0};
  void* stack = ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return Fail("fork/exec %s: %s", *path, ErrnoText(errno));
  // Block every signal, the C library's own included, so that no handler runs in the child
  // while it shares our memory.
  const unsigned long all = ~0UL;
  unsigned long saved = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &saved, sizeof all);
  const pid_t pid = ::clone(ChildMain, static_cast<char*>(stack) + kChildStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int cloneErr = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &saved, nullptr, sizeof saved);
  ::munmap(stack, kChildStackSize);
  if (pid < 0) return Fail("fork/exec %s: %s", *path, ErrnoText(cloneErr));
  if (start.err != 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Fail("fork/exec %s: %s", *path, ErrnoText(start.err));
  }
  return pid;
}

Result<int> WaitProcess(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait: %s", ErrnoText(errno));
  }
  return status;
}

void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace vmq::util
