#include "util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  // spec's descriptors on 0, 1 and 2, and none of spec.closeFds. Returns 0 or an errno.
  int Setup(const ProcessSpec& spec) {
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
      int from = sources[k];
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

  Spawn spawn;
  if (const int err = spawn.Setup(spec)) return Fail("fork/exec %s: %s", *path, ErrnoText(err));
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

void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace vmq::util
