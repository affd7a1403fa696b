/*
 * Tests the SIGUSR1 dump in forked children, since the signal's effect covers a whole process and
 * one case ends it. In the dump test the child logs into one pipe and reports its thread count
 * through another once it is ready; the parent then sends the signal, reads the dump and checks
 * that the child still runs. FullStack is called directly in the test process.
 */
#include "debug/stack.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "util/log.h"

namespace vmq::debug {

// Outside the anonymous namespace so that dladdr can name it in the traces.
[[gnu::noinline]] void StackTestSleeper() {
  // pause returns after each handled signal, the capture signal included, so without the loop the
  // thread would be gone by the second round.
  for (;;) pause();
}

namespace {

size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// ReadDump reads from fd until a dump has arrived and the pipe has been quiet for a moment.
std::string ReadDump(int fd) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const bool started = out.find("user dumped stack with") != std::string::npos;
    // Before the header appears a timeout just starts another wait, up to the 20 second deadline;
    // after it, 300 ms of silence counts as the end of the dump.
    if (poll(&p, 1, started ? 300 : 1000) <= 0) {
      if (started) break;
      continue;
    }
    char buf[8192];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

// The child: three sleeping threads, one that blocks every signal, the dump installed twice.
[[noreturn]] void RunChild(int log_fd, int ready_fd) {
  util::SetLogFd(log_fd);
  for (int i = 0; i < 3; ++i) {
    std::thread([] {
      pthread_setname_np(pthread_self(), "sleeper");
      StackTestSleeper();
    }).detach();
  }
  std::thread([] {
    pthread_setname_np(pthread_self(), "deaf");
    sigset_t all;
    sigfillset(&all);
    // The mask belongs to this thread alone, so SIGUSR1 still reaches the process through another
    // thread while the capture signal stays pending here.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
  }).detach();
  InitRuntime(true);
  // A second watcher would raise the thread count to 7, so the parent's check for 6 shows that
  // this call did nothing.
  InitRuntime(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the threads name themselves
  // The number of threads, which a sanitizer's own threads join.
  const auto tasks = static_cast<char>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                     std::filesystem::directory_iterator()));
  // Sent after InitRuntime: a SIGUSR1 that came before the handler was installed would end the
  // child.
  if (write(ready_fd, &tasks, 1) != 1) _exit(3);
  for (;;) pause();
}

TEST(StackDump, SigusrDumpsEveryThreadAndTheProcessSurvives) {
  int log[2], ready[2];
  ASSERT_EQ(pipe(log), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(log[0]);
    close(ready[0]);
    RunChild(log[1], ready[1]);
  }
  // With the parent's copies of the write ends closed, a child that dies shows up as end of file
  // and not as a read that hangs.
  close(log[1]);
  close(ready[1]);
  char tasks;
  ASSERT_EQ(read(ready[0], &tasks, 1), 1);
#if !defined(__SANITIZE_THREAD__)
  // main, three sleepers, the deaf thread and the watcher that serves the signal
  EXPECT_EQ(tasks, 6);
#endif

  // The second round shows that the watcher goes on serving and that the capture record can be
  // used again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(kill(child, SIGUSR1), 0);
    const std::string dump = ReadDump(log[0]);
    EXPECT_NE(dump.find(" user dumped stack with " + std::to_string(tasks) + " threads\nthread "), std::string::npos)
        << dump;
    EXPECT_EQ(Count(dump, "user dumped stack with"), 1u) << "one dump per signal\n" << dump;
    EXPECT_EQ(Count(dump, "\"sleeper\":\n"), 3u) << dump;
    EXPECT_GE(Count(dump, "debug::StackTestSleeper()"), 3u) << dump;
    EXPECT_NE(dump.find("\"deaf\":\n  (no frames: the thread did not answer)\n"), std::string::npos) << dump;
    int status = 0;
    // With WNOHANG, 0 means that the child exists and has not changed state.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the signal ended the process";
  }
  kill(child, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  close(log[0]);
  close(ready[0]);
}

TEST(StackDump, WithoutInitRuntimeSigusrEndsTheProcess) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InitRuntime(false);
    for (;;) pause();
  }
  // Gives the child time to get past InitRuntime(false), so the signal meets what that call left
  // in place.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(kill(child, SIGUSR1), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1);
}

TEST(FullStack, ListsTheCallingThread) {
  const std::string stack = FullStack();
  // rfind from position 0 can match at the very start alone, which makes it a prefix test.
  EXPECT_EQ(stack.rfind("thread ", 0), 0u) << stack;
  EXPECT_NE(stack.find("testing::Test::Run()"), std::string::npos) << stack;
}

}  // namespace
}  // namespace vmq::debug
