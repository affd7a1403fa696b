#include "util/process.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace util {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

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

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Fail("fork/exec %s: %s", *path, ErrnoText(errno));
  // Block every signal around fork so that no handler of ours runs in the child.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on. Raw system calls reach the signals that the
    // C library keeps for itself, which its own wrappers refuse.
    struct KernelSigaction {
      void (*handler)(int);
      unsigned long flags;
      void (*restorer)();
      unsigned long mask;
    } dfl{SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig < 65; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(unsigned long));
    }
    const int fds[3] = {spec.stdinFd, spec.stdoutFd, spec.stderrFd};
    int moved[3];
    // Move the sources above 2 first, so that dup2 onto 0..2 cannot clobber a later source.
    for (int k = 0; k < 3; ++k) moved[k] = ::fcntl(fds[k], F_DUPFD_CLOEXEC, 3);
    for (int k = 0; k < 3; ++k) {
      if (moved[k] < 0 || ::dup2(moved[k], k) < 0) {
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
      }
    }
    for (int fd : spec.closeFds) {
      if (fd > 2) ::close(fd);
    }
    sigset_t none;
    sigemptyset(&none);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(unsigned long));
    ::execve(path->c_str(), argv.data(), envArray);
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Fail("fork/exec %s: %s", *path, ErrnoText(forkErr));
  }
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == sizeof childErr) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Fail("fork/exec %s: %s", *path, ErrnoText(childErr));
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

}  // namespace util
