#include "timestamper/pipeline.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "timestamper/line_cutter.h"
#include "util/log.h"

namespace vmq::timestamper {
namespace {

// One read takes whatever the pipe holds, up to this much.
constexpr size_t kReadSize = 128 * 1024;
// Input is cut in slices of this size, so that one slice adds a bounded amount of stamps.
constexpr size_t kSliceSize = 16 * 1024;
// A batch is handed over once it holds this much, even before the read has been cut.
constexpr size_t kBatchLimit = 256 * 1024;

}  // namespace

void linescanner(const std::string& name, int fd, LineQueue& lines) {
  auto buf = std::make_unique<char[]>(kReadSize);
  LineCutter cutter;
  std::string batch;
  batch.reserve(kBatchLimit + 31 * kSliceSize);
  while (true) {
    const ssize_t n = ::read(fd, buf.get(), kReadSize);
    if (n < 0 && errno == EINTR) continue;
    const timespec now = Now();
    if (n <= 0) {
      if (n < 0) {
        const int err = errno;
        cutter.Finish(now, batch);
        lines.Send(batch);
        util::Logf("Error reading from %s: %s", name, util::SysError("read", err));
      } else {
        cutter.Finish(now, batch);
        lines.Send(batch);
      }
      break;
    }
    std::string_view data(buf.get(), static_cast<size_t>(n));
    while (!data.empty()) {
      const std::string_view slice = data.substr(0, kSliceSize);
      data.remove_prefix(slice.size());
      cutter.Feed(slice, now, batch);
      if (batch.size() >= kBatchLimit) lines.Send(batch);
    }
    lines.Send(batch);
  }
  lines.Close();
}

void outputter(Writer& output, LineQueue& lines, Signal& stop, Signal& done) {
  lines.WatchStop(stop);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::string batch;
  bool running = true;
  while (running) {
    switch (lines.Take(batch, stop, !deadline, deadline)) {
      case LineQueue::Event::kItem:
        // A failed destination reports itself and counts its missed lines; the others go on.
        (void)output.Write(batch);
        batch.clear();
        break;
      case LineQueue::Event::kStop:
        deadline = std::chrono::steady_clock::now() + kGracePeriod;
        break;
      case LineQueue::Event::kClosed:
      case LineQueue::Event::kTimeout:
        running = false;
        break;
    }
  }
  done.Close();
}

}  // namespace vmq::timestamper
