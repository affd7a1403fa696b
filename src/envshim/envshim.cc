/*
 * Reads an encrypted document from a descriptor, turns it into an environment and an input text,
 * and runs a program with both. All checks of the key and the document come first, so a bad value
 * is reported before a process exists. The program's input goes through a pipe filled by a second
 * thread while the first waits, and an eventfd ends that thread once the wait is over. The raw
 * wait status becomes the exit code in the last step.
 */
#include "envshim/envshim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>
#include <unordered_map>

#include "envshim/config.h"
#include "envshim/encrypted_value.h"
#include "envshim/exit_code.h"
#include "envshim/key_file.h"
#include "util/fd.h"
#include "util/log.h"
#include "util/process.h"

namespace vmq::envshim {
namespace {

// Without a "=" find gives npos and the whole entry is the name. The view points into the entry,
// which must outlive it.
std::string_view EntryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Writes `text` to the non-blocking descriptor until it is all written, the reader has gone
// (EPIPE) or stopFd becomes readable. SIGPIPE is blocked in this thread, whatever the process
// does with it, and a pending one is consumed.
void FeedStdin(int fd, std::string_view text, int stopFd) {
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
  if (util::WriteFull(fd, text, nullptr, stopFd) == EPIPE) {
    // A zero timeout makes this a poll: it takes a pending SIGPIPE or returns at once.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
  }
  ::close(fd);
}

}  // namespace

util::Result<std::string> ReadAll(int fd) {
  std::string data(512, '\0');
  size_t len = 0;
  while (true) {
    // Growing before the read keeps the requested length above zero; a read of length 0 would
    // return 0 and pass for end of file.
    if (len == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd, data.data() + len, data.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(util::Error(util::ErrnoText(errno)));
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  data.resize(len);
  return data;
}

std::vector<std::string> BuildEnvironment(const std::vector<std::string>& inherited,
                                          const std::vector<std::string>& added) {
  std::vector<const std::string*> all;
  all.reserve(inherited.size() + added.size());
  for (const auto& e : inherited) {
    if (EntryName(e) != kKeyFileVariable) all.push_back(&e);
  }
  for (const auto& e : added) all.push_back(&e);
  std::unordered_map<std::string_view, size_t> last;
  last.reserve(all.size());
  // Later indexes overwrite earlier ones: for A=1, B=2, A=3 the map ends as A at 2 and B at 1, so
  // the loop below keeps B=2, then A=3.
  for (size_t i = 0; i < all.size(); ++i) last[EntryName(*all[i])] = i;
  std::vector<std::string> env;
  env.reserve(last.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (last[EntryName(*all[i])] == i) env.push_back(*all[i]);
  }
  return env;
}

util::Result<PreparedProgram> Prepare(int stdinFd, const std::vector<std::string>& environ) {
  auto input = ReadAll(stdinFd);
  if (!input) return util::Fail("Unable to read stdin: %s", input.error());
  auto key = LoadKeyFile(KeyFilePath(environ));
  if (!key) return util::Fail(key.error());
  auto config = DecodeConfig(*input);
  if (!config) return util::Fail("Invalid input format: %s", config.error());
  // Only config is used from here on; the document's text is gone.
  input->clear();
  input->shrink_to_fit();

  std::vector<std::string> added;
  added.reserve(config->Environment.size());
  for (const auto& var : config->Environment) {
    auto plain = Decrypt(*key, var.Value);
    if (!plain) return util::Fail("Unable to decrypt variable %s", var.Name);
    std::string entry;
    entry.reserve(var.Name.size() + 1 + plain->size());
    entry += var.Name;
    entry += '=';
    entry += *plain;
    added.push_back(std::move(entry));
  }
  return PreparedProgram{BuildEnvironment(environ, added), std::move(config->Stdin)};
}

util::Result<int> RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const PreparedProgram& prepared, int stdoutFd, int stderrFd) {
  int pipeFds[2];
  // Close-on-exec keeps the write end out of the program, which would otherwise hold its own input
  // open and wait for an end of file that cannot come.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return util::Fail("pipe: %s", util::ErrnoText(errno));
  const int readEnd = pipeFds[0], writeEnd = pipeFds[1];
  // Stays -1 when there is no text to feed, which later means no thread and nothing to stop.
  int stopFd = -1;
  if (!prepared.stdinText.empty()) {
    stopFd = ::eventfd(0, EFD_CLOEXEC);
    // A blocking write to a full pipe could not notice stopFd. Only the write end changes; the
    // program's end stays blocking.
    if (stopFd < 0 || ::fcntl(writeEnd, F_SETFL, O_NONBLOCK) != 0) {
      // Saved first, since close may overwrite errno.
      const int err = errno;
      ::close(readEnd);
      ::close(writeEnd);
      if (stopFd >= 0) ::close(stopFd);
      return util::Fail("pipe: %s", util::ErrnoText(err));
    }
  } else {
    ::close(writeEnd);  // the program reads end of file at once
  }
  auto pid = util::StartProcess({.program = program,
                                 .args = args,
                                 .env = prepared.environment,
                                 .stdinFd = readEnd,
                                 .stdoutFd = stdoutFd,
                                 .stderrFd = stderrFd});
  ::close(readEnd);
  // This process has given up its read end by now; holding it would keep a write from failing with
  // EPIPE after the last reader is gone.
  if (!pid) {
    if (stopFd >= 0) {
      ::close(writeEnd);
      ::close(stopFd);
    }
    return util::Fail(pid.error());
  }
  if (stopFd < 0) return util::WaitProcess(*pid);

  // The thread views prepared.stdinText without a copy, which the join below makes valid, and it
  // closes writeEnd itself.
  std::thread writer(FeedStdin, writeEnd, std::string_view(prepared.stdinText), stopFd);
  auto status = util::WaitProcess(*pid);
  // Lets the feeder go. Adding 1 to a fresh eventfd counter cannot fail.
  const uint64_t one = 1;
  (void)!::write(stopFd, &one, sizeof one);
  // stopFd may be closed only after the join, as the feeder can still be waiting on it.
  writer.join();
  ::close(stopFd);
  return status;
}

util::Result<int> runEnvshim(const std::string& program, const std::vector<std::string>& args, int stdinFd,
                             int stdoutFd, int stderrFd, const std::vector<std::string>& environ) {
  auto prepared = Prepare(stdinFd, environ);
  if (!prepared) util::FatalLine(prepared.error().Message());
  auto code = exitCodeFromError(RunProgram(program, args, *prepared, stdoutFd, stderrFd));
  if (!code) return util::Fail("Unable to extract error code: %s", code.error());
  return code;
}

}  // namespace vmq::envshim
