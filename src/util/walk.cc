/*
 * Visits a directory tree from the bottom up with explicit stacks in place of recursion. A walk
 * keeps two stacks in step: the names still to visit at each level, and the opened directories of
 * a DirStack, which share one path buffer. Each name is looked up against the deepest descriptor,
 * then either entered as a new level or passed to the walk function; a level whose names run out
 * is passed on itself and left. Depth-limited walks are the same walk with a predicate that
 * refuses directories at the limit. SkipDir travels as an ordinary error until WalkPostorderAt
 * turns what remains of it into success.
 */
#include "util/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "util/path.h"
#include "util/sprintf.h"
#include "util/unicode.h"

namespace vmq::util {
namespace {

constexpr std::string_view kSkipDir = "skip this directory";

size_t Slashes(std::string_view path) { return static_cast<size_t>(std::count(path.begin(), path.end(), '/')); }

// The level of a path below root counts the "/" that joining added; a root written with a
// trailing "/" ("/" itself included) must not count it twice.
size_t RootSlashes(std::string_view root) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  // "/a/b/" is cut to "/a/b" and gives 2; "/" is cut to nothing and gives 0, so "/x" lies at level
  // 1.
  return Slashes(root);
}

// Inode numbers are unique only within one device, so both fields must agree.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Reads the names of an open directory stream, sorted by bytes, and closes the stream.
Result<std::vector<std::string>> readNamesAndClose(DIR* d, const std::string& dir) {
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      // Saved first because closedir may change errno.
      const int err = errno;
      ::closedir(d);
      if (err != 0) return Fail(SysError("readdirent " + ShowPath(dir), err));
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One post-order walk on a DirStack: each level keeps the sorted names still to visit.
class PostorderWalk {
 public:
  PostorderWalk(const Context& ctx, int base, const std::string& root, const WalkFunc& predicate,
                const WalkFunc& walk)
      : ctx_(ctx), dirs_(base, root), root_(root), predicate_(predicate), walk_(walk) {}

  Status Run(const std::string& rootName) {
    struct stat st{};
    if (::fstatat(dirs_.Top(), rootName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const Error err = SysError("lstat " + ShowPath(root_), errno);
      return walk_(root_, nullptr, &err);
    }
    const FileInfo info = FileInfo::FromStat(BaseName(root_), st);
    if (std::optional<Status> done = Begin(rootName, root_, info)) return *done;

    while (!levels_.empty()) {
      Level& level = levels_.back();
      // Names are taken by index, so a level is finished once next reaches the count; an empty
      // directory is finished at once.
      if (level.next == level.names.size()) {
        // The directory is handed over after its contents.
        Status s = walk_(dirs_.Path(), &level.info, nullptr);
        if (!s && !IsSkipDir(s.error())) return s;
        // Leave destroys the element that level refers to, so level must not be used after this
        // call.
        if (auto left = Leave(); !left) return left;
        if (levels_.empty()) return s;
        continue;  // SkipDir from a directory ends only that directory
      }
      // Checked only before a new name is taken: directories with no names left are still handed
      // over after cancellation.
      if (ctx_.IsCancelled()) return std::unexpected(Context::CancelledError());
      // The name is moved out and next advanced before Begin, which may grow levels_ and leave the
      // level reference dangling.
      const std::string name = std::move(level.names[level.next++]);
      struct stat est{};
      if (::fstatat(dirs_.Top(), name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved before Entry and ShowPath, which may allocate and disturb errno.
        const int sysErr = errno;
        const std::string& entry = dirs_.Entry(name);
        const Error err = SysError("lstat " + ShowPath(entry), sysErr);
        Status s = walk_(entry, nullptr, &err);
        if (!s && !IsSkipDir(s.error())) return s;
        continue;
      }
      const FileInfo entryInfo = FileInfo::FromStat(name, est);
      std::optional<Status> done = Begin(name, dirs_.Entry(name), entryInfo);
      if (!done || *done) continue;
      const Status& s = *done;
      if (!IsSkipDir(s.error())) return s;
      if (entryInfo.IsDir()) continue;
      // SkipDir from any other entry ends its directory, the directory's own call included.
      if (auto left = Leave(); !left) return left;
      // The root's own level was ended by one of its entries, so the walk is over without a call
      // for the root.
      if (levels_.empty()) return s;
    }
    return {};
  }

 private:
  // One Level exists for each directory entered, matching the DirStack frame at the same index.
  struct Level {
    std::vector<std::string> names;
    size_t next = 0;
    FileInfo info;
  };

  // Begin visits the entry name of the deepest directory: the walk function's result for a
  // non-directory and for a directory that is not entered; none when the directory was entered.
  std::optional<Status> Begin(const std::string& name, const std::string& path, const FileInfo& info) {
    if (!info.IsDir()) return walk_(path, &info, nullptr);
    // path lives in the stack's buffer, which Push and List overwrite.
    const std::string entry = path;
    Result<std::vector<std::string>> names = Fail(Error());
    bool pushed = false;
    // Passing the status from the earlier lookup lets Push detect a directory replaced between
    // that lookup and the open.
    if (Status s = dirs_.Push(name, &*info.sys, O_RDONLY); !s) {
      names = Fail(s.error());
    } else {
      pushed = true;
      names = dirs_.List();
    }
    const Error* listErr = names ? nullptr : &names.error();
    // The predicate runs after the open and listing, and also when they failed; in that case its
    // answer cannot cause entry.
    const Status skip = predicate_(entry, &info, listErr);
    if (names && skip) {
      levels_.push_back({std::move(*names), 0, info});
      return std::nullopt;
    }
    // A directory that was opened but not entered has no Level, so only its frame is removed.
    if (pushed) {
      if (auto left = dirs_.Pop(); !left) return left;
    }
    return walk_(entry, &info, listErr);
  }

  // Leave ends the deepest directory.
  Status Leave() {
    levels_.pop_back();
    return dirs_.Pop();
  }

  const Context& ctx_;
  DirStack dirs_;
  const std::string& root_;
  const WalkFunc& predicate_;
  const WalkFunc& walk_;
  std::vector<Level> levels_;
};

}  // namespace

Error SkipDirError() { return Error(ErrorKind::kSkipDir, std::string(kSkipDir)); }
// Compares the kind, not the text: an ordinary error with the same message still stops a walk.
bool IsSkipDir(const Error& err) { return err.Kind() == ErrorKind::kSkipDir; }

std::string ShowPath(std::string_view path) {
  for (size_t i = 0; i < path.size();) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c >= 0x20 && c < 0x7F) {
      i++;
      continue;
    }
    if (c < 0x80) return Quote(path);
    const Rune r = DecodeRune(path, i);
    // A size of zero must end the loop here, since i would otherwise never advance.
    if (r.size == 0 || !IsPrint(r.value)) return Quote(path);
    i += r.size;
  }
  return std::string(path);
}

Status DirStack::Push(const std::string& name, const struct stat* seen, int flags) {
  const int parent = Top();
  const std::string& path = frames_.empty() ? Path() : Entry(name);
  UniqueFd fd(::openat(parent, name.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | flags));
  if (!fd.Valid()) return Fail(SysError("open " + ShowPath(path), errno));
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0) return Fail(SysError("open " + ShowPath(path), errno));
  // The comparison uses fstat on the new descriptor, so it judges what was really opened, whatever
  // the name refers to by now.
  if (seen != nullptr && !SameFile(st, *seen)) {
    return Fail(Error("open " + ShowPath(path) + ": the directory was replaced during the walk"));
  }
  frames_.push_back({name, std::move(fd), st, path.size()});
  // Pushing the 17th frame closes frame 0, the 18th closes frame 1; the frame itself stays, with
  // its name, status and path length.
  if (frames_.size() > kDirsKeptOpen) frames_[frames_.size() - 1 - kDirsKeptOpen].fd.Reset();
  return {};
}

Status DirStack::Pop() {
  const size_t n = frames_.size();
  // The deepest two keep their descriptors: the one that becomes second deepest may need
  // opening again, from the one that becomes the deepest.
  if (n >= 3 && !frames_[n - 3].fd.Valid()) {
    Frame& above = frames_[n - 3];
    // O_PATH is enough for looking up entries and opening children, but List would fail on a
    // directory reopened this way. With frames 0 to 3 closed and six frames left, frame 3 is
    // reopened from frame 4 before frame 5 goes.
    UniqueFd fd(::openat(frames_[n - 2].fd.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st{};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return Fail(SysError("open " + ShowPath(PathOf(n - 3)), errno));
    if (!SameFile(st, above.st)) {
      return Fail(Error("open " + ShowPath(PathOf(n - 3)) + ": the directory was moved during the walk"));
    }
    above.fd = std::move(fd);
  }
  frames_.pop_back();
  return {};
}

Result<std::vector<std::string>> DirStack::List() {
  std::vector<std::string> names;
  // Allocated on the first List and reused for every later one.
  if (buffer_.empty()) buffer_.resize(32768);
  const int fd = Top();
  while (true) {
    const ssize_t n = ::getdents64(fd, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SysError("readdirent " + ShowPath(Path()), errno));
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer_.data() + at);
      // Records vary in length, so each one's d_reclen leads to the next.
      at += e->d_reclen;
      const char* d = e->d_name;
      if (d[0] == '.' && (d[1] == '\0' || (d[1] == '.' && d[2] == '\0'))) continue;
      names.emplace_back(d);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::string& DirStack::PathOf(size_t frame) {
  // Ancestors' paths are prefixes of the buffer, so cutting it is enough. This works only towards
  // the top: the cut part is lost.
  path_.resize(frames_.empty() ? rootLen_ : frames_[frame].pathLen);
  return path_;
}

// With no frames the index wraps around, but PathOf then uses rootLen_ and ignores it.
const std::string& DirStack::Path() { return PathOf(frames_.size() - 1); }

const std::string& DirStack::Entry(std::string_view name) {
  Path();
  // Keeps a root of "/" from yielding "//x", and an empty path from gaining a leading "/".
  if (!path_.empty() && path_.back() != '/') path_ += '/';
  path_ += name;
  return path_;
}

Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(SysError("open " + ShowPath(dir), errno));
  return readNamesAndClose(d, dir);
}

Status WalkPostorderAt(const Context& ctx, int base, const std::string& rootName, const std::string& root,
                       const WalkFunc& predicate, const WalkFunc& walk) {
  Status s = PostorderWalk(ctx, base, root, predicate, walk).Run(rootName);
  if (!s && IsSkipDir(s.error())) return {};
  return s;
}

Status WalkPostorder(const Context& ctx, const std::string& root, const WalkFunc& predicate,
                     const WalkFunc& walk) {
  return WalkPostorderAt(ctx, AT_FDCWD, root, root, predicate, walk);
}

Status WalkDepthAt(const Context& ctx, int base, const std::string& rootName, const std::string& root, int depth,
                   const WalkFunc& walk) {
  const size_t rootSlashes = RootSlashes(root);
  const WalkFunc atDepth = [&](const std::string& path, const FileInfo*, const Error*) -> Status {
    // For root "/a/b/", "/a/b/d1/f2" has 4 slashes less 2, so level 2. The root itself needs the
    // equality test, as its trailing "/" would count as level 1.
    const size_t level = path == root ? 0 : Slashes(path) - rootSlashes;
    // A negative depth sets no limit.
    if (depth >= 0 && level == static_cast<size_t>(depth)) {
      return std::unexpected(SkipDirError());
    }
    return {};
  };
  return WalkPostorderAt(ctx, base, rootName, root, atDepth, walk);
}

Status WalkDepth(const Context& ctx, const std::string& root, int depth, const WalkFunc& walk) {
  return WalkDepthAt(ctx, AT_FDCWD, root, root, depth, walk);
}

}  // namespace vmq::util
