/*
 * Gathers the stacks of the process's threads by listing /proc/self/task and sending each other
 * thread a real-time signal, whose handler records raw frames in one shared record. CollectStacks
 * holds a mutex for the whole round, so the record serves one request at a time, and turning
 * frames into text happens in the requesting thread. For SIGUSR1 the handler merely writes a byte
 * to a pipe; a watcher thread reads it, collects the stacks and logs them, work that a signal
 * handler must not do itself.
 */
#include "debug/stack.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "util/error.h"
#include "util/log.h"
#include "util/sprintf.h"

namespace vmq::debug {
namespace {

constexpr int kMaxFrames = 64;
// 0.2 seconds per thread. It must stay below one second, because AskThread carries at most one
// second into tv_sec.
constexpr long kAnswerTimeoutNs = 200'000'000;

// One capture at a time: the requester names the thread, the thread's signal handler
// records its frames. The state moves requested -> capturing -> done inside the handler;
// a requester that gives up moves requested -> idle, so a late handler never writes.
enum CaptureState : int { kIdle, kRequested, kCapturing, kDone };

struct Capture {
  std::atomic<int> state{kIdle};
  std::atomic<pid_t> target{0};
  // Not atomic: the handler fills frames and count before it posts done, and the requester reads
  // them after its wait on done has succeeded.
  void* frames[kMaxFrames];
  int count = 0;
  sem_t done;
};

Capture& TheCapture() {
  static Capture* c = [] {
    auto* capture = new Capture;  // never destroyed: a late handler may still touch it
    sem_init(&capture->done, 0, 0);
    return capture;
  }();
  return *c;
}

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// A function, since SIGRTMIN is a run-time value in glibc and not a constant.
int CaptureSignal() { return SIGRTMIN + 6; }

void CaptureHandler(int) {
  // The signal can land between a failed call and the interrupted code's look at errno, so errno
  // must come out unchanged.
  const int saved_errno = errno;
  Capture& c = TheCapture();
  // Ignores a signal that arrives after its requester gave up and went on to another thread.
  if (c.target.load() == ThreadId()) {
    int expected = kRequested;
    if (c.state.compare_exchange_strong(expected, kCapturing)) {
      c.count = ::backtrace(c.frames, kMaxFrames);
      c.state.store(kDone);
      sem_post(&c.done);
    }
  }
  errno = saved_errno;
}

std::mutex& CaptureMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

void InstallCaptureHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* warm[2];
    ::backtrace(warm, 2);  // loads the unwinder now, never first inside a signal handler
    // Creates the record before the handler can run, because allocating memory is not allowed
    // inside a signal handler.
    TheCapture();
    struct sigaction sa {};
    sa.sa_handler = CaptureHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(CaptureSignal(), &sa, nullptr);
  });
}

std::vector<pid_t> ListThreads() {
  std::vector<pid_t> tids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return tids;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    // Accepts names that are a positive number to their last character, which leaves out "." and
    // "..".
    if (end != e->d_name && *end == '\0' && tid > 0) tids.push_back(static_cast<pid_t>(tid));
  }
  ::closedir(dir);
  std::sort(tids.begin(), tids.end());
  return tids;
}

std::string ThreadName(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/comm";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A thread that ended after it was listed has no such file any more and gets an empty name.
  if (fd < 0) return "";
  char buf[64];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n < 0) return "";
  std::string name(buf, static_cast<std::size_t>(n));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // A name that is not a mangled C++ name, such as main, fails here and is returned as it is.
  if (status != 0 || out == nullptr) return name;
  std::string text = out;
  std::free(out);
  return text;
}

void AppendFrame(std::string& out, int index, void* address) {
  const auto addr = reinterpret_cast<std::uintptr_t>(address);
  char head[48];
  std::snprintf(head, sizeof head, "#%-2d 0x%016zx", index, static_cast<std::size_t>(addr));
  out += head;
  Dl_info info{};
  if (::dladdr(address, &info) != 0) {
    if (info.dli_sname != nullptr) {
      // The distance from the symbol's start: address 0x1024 in a symbol at 0x1000 gives +0x24.
      const auto base = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
      out += util::Sprintf(" in %s+0x%s", Demangle(info.dli_sname), [&] {
        char hex[24];
        std::snprintf(hex, sizeof hex, "%zx", static_cast<std::size_t>(addr - base));
        return std::string(hex);
      }());
    }
    if (info.dli_fname != nullptr) {
      char offset[24];
      // The offset within the module stays the same wherever the loader placed it, unlike the
      // absolute address.
      std::snprintf(offset, sizeof offset, "+0x%zx", static_cast<std::size_t>(addr - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
      out += util::Sprintf(" (%s%s)", info.dli_fname, offset);
    }
  }
  out += '\n';
}

// The first skip frames belong to the capture itself and are dropped, and numbering starts after
// them: with count 10 and skip 2, frames 2 to 9 are printed as #0 to #7.
void AppendThread(std::string& out, pid_t tid, const std::string& name, void* const* frames, int count, int skip) {
  out += util::Sprintf("thread %d %q:\n", tid, name);
  if (count <= skip) {
    out += "  (no frames: the thread did not answer)\n";
    return;
  }
  for (int i = skip; i < count; ++i) {
    out += "  ";
    AppendFrame(out, i - skip, frames[i]);
  }
}

// AskThread has the thread record its frames; false when it is gone or does not answer.
bool AskThread(pid_t tid, void** frames, int* count) {
  Capture& c = TheCapture();
  c.target.store(tid);
  c.state.store(kRequested);
  if (::syscall(SYS_tgkill, ::getpid(), tid, CaptureSignal()) != 0) {
    c.state.store(kIdle);
    return false;
  }
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  // sem_timedwait wants an absolute time with tv_nsec below one billion: 900,000,000 plus
  // 200,000,000 becomes one more second and 100,000,000.
  deadline.tv_nsec += kAnswerTimeoutNs;
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  int rc;
  while ((rc = sem_timedwait(&c.done, &deadline)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    // On a timeout the request is withdrawn if the handler has not begun. Otherwise the post must
    // still be awaited, or it would be left over and end the next request's wait too early.
    int expected = kRequested;
    if (c.state.compare_exchange_strong(expected, kIdle)) return false;
    while (sem_wait(&c.done) != 0 && errno == EINTR) {  // the handler is recording: it posts soon
    }
  }
  *count = c.count;
  std::copy(c.frames, c.frames + c.count, frames);
  c.state.store(kIdle);
  c.target.store(0);
  return true;
}

// Must not be inlined: skip = 1 below drops this function's own frame and would drop its caller's
// instead.
[[gnu::noinline]] std::string CollectStacks(int* threads) {
  InstallCaptureHandler();
  std::lock_guard lock(CaptureMutex());
  const pid_t self = ThreadId();
  const std::vector<pid_t> tids = ListThreads();
  std::string out;
  int listed = 0;
  for (pid_t tid : tids) {
    void* frames[kMaxFrames];
    int count = 0;
    int skip = 0;
    const std::string name = ThreadName(tid);  // before the signal, which may end a thread's wait
    if (tid == self) {
      count = ::backtrace(frames, kMaxFrames);
      skip = 1;  // this function
    } else if (!AskThread(tid, frames, &count)) {
      // Signal 0 merely tests whether the thread exists. One that lives but stayed silent goes on
      // with a count of 0.
      if (::syscall(SYS_tgkill, ::getpid(), tid, 0) != 0) continue;  // it has ended
    } else {
      skip = 2;  // the handler and the signal return trampoline
    }
    if (listed++ > 0) out += '\n';
    AppendThread(out, tid, name, frames, count, skip);
  }
  *threads = listed;
  return out;
}

std::atomic<bool> dumping_on_signal{false};
int dump_pipe_write = -1;

void DumpSignalHandler(int) {
  const int saved_errno = errno;
  const char byte = 1;
  // When the pipe is full the write fails at once and this signal adds no dump; the bytes already
  // queued still do.
  [[maybe_unused]] ssize_t n = ::write(dump_pipe_write, &byte, 1);
  errno = saved_errno;
}

void DumpWatcher(int read_fd) {
  for (;;) {
    char byte;
    const ssize_t n = ::read(read_fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    int threads = 0;
    const std::string stack = CollectStacks(&threads);
    util::Logf("user dumped stack with %d threads\n%s", threads, stack);
  }
}

}  // namespace

[[gnu::noinline]] std::string FullStack() {
  int threads = 0;
  return CollectStacks(&threads);
}

void InitRuntime(bool signaldump) {
  // exchange returns the old value, so one call with true gets past this line even if several
  // threads arrive together.
  if (!signaldump || dumping_on_signal.exchange(true)) return;
  InstallCaptureHandler();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    util::Logf("Unable to install the stack dump on SIGUSR1: %s", util::ErrnoText(errno));
    return;
  }
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a burst of signals must never block the handler
  // Set before sigaction, so the handler finds a valid descriptor from its first signal on.
  dump_pipe_write = fds[1];
  std::thread(DumpWatcher, fds[0]).detach();
  struct sigaction sa {};
  sa.sa_handler = DumpSignalHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace vmq::debug
