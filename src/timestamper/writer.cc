#include "timestamper/writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/fd.h"
#include "util/log.h"

namespace vmq::timestamper {
namespace {

// The rest of a cut line is kept for the next write up to this size; a longer one is given up.
constexpr size_t kOwedLimit = 1 << 20;

size_t LineEnds(std::string_view data) { return static_cast<size_t>(std::count(data.begin(), data.end(), '\n')); }

}  // namespace

util::Status Destination::Write(std::string_view data) {
  if (skipping_) {
    const auto* nl = static_cast<const char*>(std::memchr(data.data(), '\n', data.size()));
    if (nl == nullptr) return {};
    data.remove_prefix(static_cast<size_t>(nl - data.data()) + 1);
    skipping_ = false;
    if (data.empty()) return {};
  }
  if (owed_.empty()) return Land(data);
  std::string pending = std::move(owed_);
  owed_.clear();
  pending.append(data);
  return Land(pending);
}

void Destination::Advance(std::string_view landed) {
  const auto* nl = static_cast<const char*>(::memrchr(landed.data(), '\n', landed.size()));
  if (nl == nullptr) {
    lineLanded_ += static_cast<off_t>(landed.size());
  } else {
    lineLanded_ = static_cast<off_t>(landed.data() + landed.size() - nl - 1);
  }
}

bool Destination::CutBack(size_t landedNow) {
  // Only a regular file whose end is where our last write left it: then the bytes behind the
  // last whole line are ours (on a shared file, only when they all came from this write).
  if (kind_ == Kind::kShared && lineLanded_ > static_cast<off_t>(landedNow)) return false;
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < lineLanded_ || pos != st.st_size) return false;
  const off_t to = pos - lineLanded_;
  if (::ftruncate(fd_, to) != 0 || ::lseek(fd_, to, SEEK_SET) != to) return false;
  return true;
}

util::Status Destination::Land(std::string_view data) {
  size_t written = 0;
  const int err = util::WriteFull(fd_, data, &written);
  Advance(data.substr(0, written));
  if (err == 0) return {};

  if (!failed_) {
    failed_ = true;
    util::Logf("Unable to write to %s: %s", name_, util::ErrnoText(err));
  }
  std::string_view rest = data.substr(written);
  if (lineLanded_ > 0) {
    // A reader that has gone cannot take the rest of the line; elsewhere the line's start is
    // removed or, failing that, its rest is owed.
    if (err != EPIPE && !CutBack(written)) {
      const auto* nl = static_cast<const char*>(std::memchr(rest.data(), '\n', rest.size()));
      const size_t end = nl == nullptr ? rest.size() : static_cast<size_t>(nl - rest.data()) + 1;
      if (end <= kOwedLimit) {
        owed_.assign(rest.substr(0, end));
        rest.remove_prefix(end);
      }
    }
    if (owed_.empty()) lineLanded_ = 0;
  }
  // Every line that begins in the rest (or began in a cut line given up) is lost.
  missed_ += LineEnds(rest);
  if (!rest.empty() && rest.back() != '\n') {
    ++missed_;
    skipping_ = true;
  }
  return util::Fail(util::SysError("write " + name_, err));
}

void Destination::Finish() {
  if (!owed_.empty()) {
    ++missed_;
    owed_.clear();
  }
  if (failed_) util::Logf("Lines missed by %s: %d", name_, missed_);
}

util::Status CombinedWriter::Write(std::string_view data) {
  auto toStream = stream_.Write(data);
  auto toFile = file_.Write(data);
  return toStream ? toFile : toStream;
}

}  // namespace vmq::timestamper
