#include "envshim/envshim.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <thread>

#include "envshim/config.h"
#include "envshim/encrypted_value.h"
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
// (EPIPE) or stopFd becomes readable, then closes it. SIGPIPE is blocked in this thread,
// whatever the process does with it, and a pending one is consumed.
void FeedStdin(util::UniqueFd fd, std::string_view text, int stopFd) {
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
  if (util::WriteFull(fd.Get(), text, nullptr, stopFd) == EPIPE) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
  }
}

// WipeStack overwrites the stack below its caller's frame. Opening a box leaves the start of
// the plaintext in libsodium's own stack buffers, which it does not clear: whether a later call
// happened to overwrite them must not decide whether a value stays in memory.
[[gnu::noinline]] void WipeStack() {
  unsigned char area[64 << 10];
  ::explicit_bzero(area, sizeof area);
  asm volatile("" : : "r"(area) : "memory");
}

}  // namespace

PreparedProgram::~PreparedProgram() { WipeStrings(environment); }

void WipeStrings(std::vector<std::string>& strings) {
  for (auto& s : strings) ::explicit_bzero(s.data(), s.size());
  strings.clear();
}

util::Result<std::string> ReadDocument(int fd, size_t limit) {
  std::string data;
  if (const int err = util::ReadToEnd(fd, limit, data)) {
    if (err != EFBIG) return util::Fail(util::Error(util::ErrnoText(err)));
    if (limit % (1 << 20) == 0) return util::Fail("the document is larger than %d MiB", limit >> 20);
    return util::Fail("the document is larger than %d bytes", limit);
  }
  return data;
}

std::vector<std::string> BuildEnvironment(const std::vector<std::string>& inherited, std::vector<std::string> added) {
  std::vector<std::string_view> names;
  names.reserve(inherited.size() + added.size());
  std::vector<const std::string*> kept;  // the inherited entries taken
  kept.reserve(inherited.size());
  for (const auto& e : inherited) {
    if (EntryName(e) == kKeyFileVariable) continue;
    kept.push_back(&e);
    names.push_back(EntryName(e));
  }
  for (const auto& e : added) names.push_back(EntryName(e));

  // The last occurrence of each name, in an open-addressing table of entry indexes.
  constexpr uint32_t kEmpty = UINT32_MAX;
  const size_t mask = std::bit_ceil(std::max<size_t>(16, names.size() * 2)) - 1;
  std::vector<uint32_t> table(mask + 1, kEmpty);
  std::vector<uint32_t> slotOf(names.size());
  const std::hash<std::string_view> hash;
  for (uint32_t i = 0; i < names.size(); ++i) {
    size_t slot = hash(names[i]) & mask;
    while (table[slot] != kEmpty && names[table[slot]] != names[i]) slot = (slot + 1) & mask;
    table[slot] = i;
    slotOf[i] = static_cast<uint32_t>(slot);
  }
  std::vector<std::string> env;
  env.reserve(names.size());
  for (uint32_t i = 0; i < names.size(); ++i) {
    const bool last = table[slotOf[i]] == i;
    if (i < kept.size()) {
      if (last) env.push_back(*kept[i]);
    } else if (std::string& entry = added[i - kept.size()]; last) {
      env.push_back(std::move(entry));
    } else {
      ::explicit_bzero(entry.data(), entry.size());
    }
  }
  return env;
}

util::Result<PreparedProgram> Prepare(int stdinFd, const std::vector<std::string>& environ) {
  auto input = ReadDocument(stdinFd);
  if (!input) return util::Fail("Unable to read stdin: %s", input.error());
  auto key = LoadKeyFile(KeyFilePath(environ));
  if (!key) return util::Fail(key.error());
  auto config = DecodeConfig(*input);
  ::explicit_bzero(input->data(), input->size());
  *input = std::string();
  if (!config) return util::Fail("Invalid input format: %s", config.error());

  const auto& vars = config->Environment;
  for (size_t i = 0; i < vars.size(); ++i) {
    // A name that holds "=" would set another variable than it says; one with NUL would not
    // reach the program at all. The name is not shown: it may carry a value.
    const std::string& name = vars[i].Name;
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
      return util::Fail("Invalid input format: field Environment[%d].Name must be a non-empty name without \"=\" or NUL", i);
    }
  }
  std::vector<std::string> added;
  struct Wipe {
    std::vector<std::string>& strings;
    ~Wipe() { WipeStrings(strings); }
  } wipe{added};
  added.reserve(vars.size());
  for (const auto& var : vars) {
    std::string entry;
    // Past the string's inner buffer, so that moving it leaves no copy of the value behind.
    entry.reserve(std::max<size_t>(var.Name.size() + 1 + var.Value.size() * 3 / 4, 16));
    entry += var.Name;
    entry += '=';
    if (!DecryptAppend(*key, var.Value, entry)) return util::Fail("Unable to decrypt variable %s", var.Name);
    added.push_back(std::move(entry));
  }
  WipeStack();
  return PreparedProgram(BuildEnvironment(environ, std::move(added)), std::move(config->Stdin));
}

util::Result<util::ExitStatus> RunProgram(const std::string& program, const std::vector<std::string>& args,
                                          PreparedProgram prepared, int stdoutFd, int stderrFd) {
  auto pipe = util::Pipe::Make();
  if (!pipe) return util::Fail(pipe.error());
  util::UniqueFd stop;
  if (!prepared.stdinText.empty()) {
    stop.Reset(::eventfd(0, EFD_CLOEXEC));
    if (!stop.Valid() || ::fcntl(pipe->write.Get(), F_SETFL, O_NONBLOCK) != 0) {
      return util::Fail("pipe: %s", util::ErrnoText(errno));
    }
  } else {
    pipe->write.Reset();  // the program reads end of file at once
  }
  util::ProcessSpec spec{.program = program,
                         .args = args,
                         .env = std::move(prepared.environment),
                         .stdinFd = pipe->read.Get(),
                         .stdoutFd = stdoutFd,
                         .stderrFd = stderrFd};
  auto child = util::Child::Start(spec);
  // The program has its copy now; ours is not left in memory while it runs.
  WipeStrings(*spec.env);
  pipe->read.Reset();
  if (!child) return util::Fail(child.error());
  if (!stop.Valid()) return child->Wait();

  std::thread writer(FeedStdin, std::move(pipe->write), std::string_view(prepared.stdinText), stop.Get());
  auto status = child->Wait();
  // Lets the feeder go. Adding 1 to a fresh eventfd counter cannot fail.
  const uint64_t one = 1;
  (void)!::write(stop.Get(), &one, sizeof one);
  writer.join();
  return status;
}

util::Result<int> runEnvshim(const std::string& program, const std::vector<std::string>& args, int stdinFd,
                             int stdoutFd, int stderrFd, const std::vector<std::string>& environ) {
  auto prepared = Prepare(stdinFd, environ);
  if (!prepared) util::FatalLine(prepared.error().Message());
  auto code = util::exitCodeFromError(RunProgram(program, args, std::move(*prepared), stdoutFd, stderrFd));
  if (!code) return util::Fail("Unable to extract error code: %s", code.error());
  return code;
}

}  // namespace vmq::envshim
