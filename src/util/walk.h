// Post-order tree walks that can stop at a depth and be cancelled, and the stack of open
// directories on which every tree visit of util runs instead of recursing.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/files.h"

namespace vmq::util {

// SkipDir, returned by a predicate or walk function, means "skip this directory"; a walk that
// ends with it reports success.
Error SkipDirError();
bool IsSkipDir(const Error& err);

// A walk function or predicate gets the path, its status (null when it could not be read) and
// the error met on the path (null when none).
using WalkFunc = std::function<Status(const std::string& path, const FileInfo* info, const Error* err)>;

// WalkPostorder walks the tree under root, not following links, children in ascending byte
// order of their names and each directory after its contents. Entries are looked up relative
// to their opened directory, so a link swapped in during the walk is not followed. A directory for which the
// predicate returns an error (or that cannot be listed) is handed to walk without being
// entered. The first error that walk returns ends the walk and is returned, except SkipDir from
// a directory, which ends only that directory; SkipDir from any other entry ends its parent
// directory, parent's own call included. The context is checked before each entry; once it is
// cancelled the walk returns "context canceled". Any depth is walked with at most
// kDirsKeptOpen directory descriptors and no recursion (see DirStack).
Status WalkPostorder(const Context& ctx, const std::string& root, const WalkFunc& predicate,
                     const WalkFunc& walk);
// WalkPostorderAt walks the entry rootName of the open directory base (an O_PATH descriptor
// will do), known by root in paths and messages.
Status WalkPostorderAt(const Context& ctx, int base, const std::string& rootName, const std::string& root,
                       const WalkFunc& predicate, const WalkFunc& walk);

// WalkDepth walks like WalkPostorder, handing directories that lie depth levels below root to
// walk without entering them (depth 0: root itself only).
Status WalkDepth(const Context& ctx, const std::string& root, int depth, const WalkFunc& walk);
Status WalkDepthAt(const Context& ctx, int base, const std::string& rootName, const std::string& root, int depth,
                   const WalkFunc& walk);

// readDirNames lists a directory's entry names without "." and "..", sorted by bytes.
Result<std::vector<std::string>> readDirNames(const std::string& dir);

// ShowPath is a path as messages print it: unchanged, or in %q form when it holds a control
// character, a character that does not print, or bytes that are not UTF-8, so that a name that
// someone else chose cannot break a log line in two or forge one.
std::string ShowPath(std::string_view path);

// How many directory descriptors one DirStack keeps open at most.
inline constexpr std::size_t kDirsKeptOpen = 16;

// DirStack is the chain of directories from a walk's top down to where the walk is, each opened
// relative to the one above it without following a link. Only the deepest kDirsKeptOpen hold a
// descriptor; the deepest two always do. One whose descriptor was closed is opened again through
// ".." of the one below it when the walk climbs back, and must then be the same directory
// (device and inode) as before, else the walk fails: a tree of any depth is walked with a fixed
// number of descriptors, and never into a directory that was moved meanwhile.
class DirStack {
 public:
  // The first directory pushed is the entry of base (AT_FDCWD, or an open directory) that path
  // names in messages; every further one is its parent's path joined with its name.
  DirStack(int base, std::string path) : base_(base), path_(std::move(path)), rootLen_(path_.size()) {}

  // Push opens the entry name of the deepest directory (of base when empty) with
  // O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | flags. When seen is given, what was opened must be
  // the directory that seen describes. Errors: "open PATH: ...".
  Status Push(const std::string& name, const struct stat* seen, int flags);
  // Pop leaves the deepest directory; the one above it becomes the deepest.
  Status Pop();
  // List reads the names of the deepest directory (pushed for reading, not O_PATH), sorted by
  // bytes, without "." and "..". Errors: "readdirent PATH: ...".
  Result<std::vector<std::string>> List();

  std::size_t Size() const { return frames_.size(); }
  bool Empty() const { return frames_.empty(); }
  // Top is the descriptor of the deepest directory, base when there is none.
  int Top() const { return frames_.empty() ? base_ : frames_.back().fd.Get(); }
  // Parent is the descriptor of the directory that holds the deepest one.
  int Parent() const { return frames_.size() < 2 ? base_ : frames_[frames_.size() - 2].fd.Get(); }
  const std::string& Name(std::size_t i) const { return frames_[i].name; }
  const struct stat& Stat() const { return frames_.back().st; }
  // Path is the path of the deepest directory; Entry that of one of its entries. Each stays
  // valid until the next call on the stack.
  const std::string& Path();
  const std::string& Entry(std::string_view name);

 private:
  struct Frame {
    std::string name;
    UniqueFd fd;
    struct stat st;  // of the directory itself, from its descriptor
    std::size_t pathLen;
  };
  const std::string& PathOf(std::size_t frame);

  int base_;
  std::vector<Frame> frames_;
  std::string path_;  // the deepest directory's path, maybe with an entry's name after it
  std::size_t rootLen_;
  std::vector<char> buffer_;  // for getdents64
};

}  // namespace vmq::util
