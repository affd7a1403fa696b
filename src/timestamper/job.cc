#include "timestamper/job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "project/project.h"
#include "timestamper/pipeline.h"
#include "util/fd.h"
#include "util/path.h"
#include "util/process.h"

namespace vmq::timestamper {
namespace {

constexpr int kPipeSize = 1 << 20;

// The descriptor is borrowed: nothing here closes it. The name goes along to WriteAll for its
// errors.
struct PidReport {
  int fd;
  std::string name;
};

util::Status WritePid(const PidReport& out, int64_t pid) {
  unsigned char record[8];
  // Most significant byte first: for pid 4660 (0x1234) the shifts by 8 and 0 put 0x12 and 0x34 in
  // the last two bytes, and the first six are 0.
  for (int k = 0; k < 8; ++k) record[k] = static_cast<unsigned char>(static_cast<uint64_t>(pid) >> (56 - 8 * k));
  return util::WriteAll(out.fd, std::string_view(reinterpret_cast<const char*>(record), sizeof record), out.name);
}

std::string OutputPath(const std::string& dir, const char* name) { return util::CleanJoin(dir, name); }

// The output folder, opened once: the files are opened relative to it, so that what is checked
// is what is written.
util::Result<util::UniqueFd> OpenOutputFolder(const std::string& dir) {
  util::UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return std::unexpected(util::Error(util::ErrnoText(errno), errno));
  return fd;
}

// CreateOutputFile opens name in the output folder for writing, creating it (0666 before the
// umask) or emptying it. The folder may belong to the job's account, which can plant anything
// there: a symbolic link, a FIFO (which would block the open), a device, or a second name of
// someone else's file is refused before anything is changed. shown names the file in errors.
util::Result<util::UniqueFd> CreateOutputFile(const util::Result<util::UniqueFd>& dirFd, const char* name,
                                              const std::string& shown) {
  if (!dirFd) return std::unexpected(util::SysError("open " + shown, dirFd.error().Errno()));
  util::UniqueFd fd(
      ::openat(dirFd->Get(), name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.Valid()) {
    // O_NOFOLLOW reports a link as ELOOP; O_NONBLOCK a FIFO without a reader, or a device or
    // socket that cannot be opened so, as ENXIO.
    if (errno == ELOOP) return util::Fail("open %s: is a symbolic link", shown);
    if (errno == ENXIO) return util::Fail("open %s: not a regular file", shown);
    return std::unexpected(util::SysError("open " + shown, errno));
  }
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0) return std::unexpected(util::SysError("stat " + shown, errno));
  if (!S_ISREG(st.st_mode)) return util::Fail("open %s: not a regular file", shown);
  if (st.st_nlink > 1) return util::Fail("open %s: has %d hard links", shown, st.st_nlink);
  if (::ftruncate(fd.Get(), 0) != 0) return std::unexpected(util::SysError("truncate " + shown, errno));
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(util::SysError("fcntl " + shown, errno));
  }
  return fd;
}

util::Result<util::Pipe> MakePipe() {
  auto pipe = util::Pipe::Make();
  // A larger pipe lets a busy program hand over more per read; the default size is kept when
  // the system refuses.
  if (pipe) (void)::fcntl(pipe->read.Get(), F_SETPIPE_SZ, kPipeSize);
  return pipe;
}

// One output stream's pipeline. Shared with its two tasks, which may outlive the job: a scanner
// left waiting at a hand-over after its outputter's grace period ends with the process.
struct Stream {
  Stream(int readFd, Destination stream, Destination file)
      : readFd(readFd), writer(std::move(stream), std::move(file)) {}
  util::UniqueFd readFd;
  CombinedWriter writer;
  LineQueue lines;
  Signal done;
};

util::Result<int> RunStamped(int stdoutFd, int stderrFd, const std::optional<PidReport>& pidout,
                             const std::string& dir, const std::string& program,
                             const std::vector<std::string>& args) {
  if (pidout) {
    if (auto st = WritePid(*pidout, ::getpid()); !st) {
      return util::Fail("Unable to write our PID to caller: %s", st.error());
    }
  }
  const std::string outPath = OutputPath(dir, "job.stdout"), errPath = OutputPath(dir, "job.stderr");
  auto outDir = OpenOutputFolder(dir);
  auto outFile = CreateOutputFile(outDir, "job.stdout", outPath);
  if (!outFile) return util::Fail("Unable to create stdout file: %s", outFile.error());
  util::UniqueFd stdoutf = std::move(*outFile);
  auto errFile = CreateOutputFile(outDir, "job.stderr", errPath);
  if (!errFile) return util::Fail("Unable to create stderr file: %s", errFile.error());
  // Declared after stdoutf, so the standard error file is closed first.
  util::UniqueFd stderrf = std::move(*errFile);
  if (outDir) outDir->Reset();

  auto outPipe = MakePipe();
  if (!outPipe) return util::Fail("Unable to create stdout pipe: %s", outPipe.error());
  auto errPipe = MakePipe();
  if (!errPipe) return util::Fail("Unable to create stderr pipe: %s", errPipe.error());

  // Descriptor 3 is the caller's process-id channel: neither timestamper passes it on.
  auto child = util::Child::Start({.program = program,
                                   .args = args,
                                   .stdinFd = 0,
                                   .stdoutFd = outPipe->write.Get(),
                                   .stderrFd = errPipe->write.Get(),
                                   .closeFds = {3}});
  if (!child) return util::Fail("Unable to run %s: %s", program, child.error());
  outPipe->write.Reset();
  errPipe->write.Reset();

  if (pidout) {
    if (auto st = WritePid(*pidout, child->Pid()); !st) {
      // The caller cannot follow the job: we end at once, without waiting for it.
      child->Release();
      return util::Fail("Unable to write the laucned PID to caller: %s", st.error());
    }
  }

  // The tasks own the read ends from here on.
  auto stop = std::make_shared<Signal>();
  auto out = std::make_shared<Stream>(outPipe->read.Release(), Destination(stdoutFd, "standard output"),
                                      Destination(stdoutf.Get(), outPath, Destination::Kind::kOurs));
  auto err = std::make_shared<Stream>(errPipe->read.Release(), Destination(stderrFd, "standard error"),
                                      Destination(stderrf.Get(), errPath, Destination::Kind::kOurs));
  try {
    for (const auto& [stream, name] : {std::pair{out, "output"}, std::pair{err, "error"}}) {
      std::thread([stream, name = std::string(name)] { linescanner(name, stream->readFd.Get(), stream->lines); })
          .detach();
      std::thread([stream, stop] { outputter(stream->writer, stream->lines, *stop, stream->done); }).detach();
    }
  } catch (const std::system_error& e) {
    // As when the caller cannot follow it: we end at once and leave the job running.
    child->Release();
    return util::Fail("Unable to start the output tasks: %s", e.what());
  }

  const auto waited = child->Wait();
  stop->Close();
  out->done.Wait();
  err->done.Wait();
  // A write failure is reported here; it does not change the exit status.
  for (Stream* stream : {out.get(), err.get()}) {
    stream->writer.Stream().Finish();
    stream->writer.File().Finish();
  }

  const auto code = util::exitCodeFromError(waited);
  if (!code) return util::Fail("Unable to extract error code: %s", code.error());
  return code;
}

}  // namespace

util::Result<int> Runstamp(int stdoutFd, int stderrFd, int pidout, const std::string& pidoutName,
                           const std::string& dir, const std::string& program,
                           const std::vector<std::string>& args) {
  return RunStamped(stdoutFd, stderrFd, PidReport{pidout, pidoutName}, dir, program, args);
}

// With no PidReport, both process id steps in RunStamped are skipped.
util::Result<int> Streamstamp(int stdoutFd, int stderrFd, const std::string& dir, const std::string& program,
                              const std::vector<std::string>& args) {
  return RunStamped(stdoutFd, stderrFd, std::nullopt, dir, program, args);
}

}  // namespace vmq::timestamper
