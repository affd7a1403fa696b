// Post-order tree walks that can stop at a depth and be cancelled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/context.h"
#include "util/error.h"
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
// cancelled the walk returns "context canceled".
Status WalkPostorder(const Context& ctx, const std::string& root, const WalkFunc& predicate,
                     const WalkFunc& walk);

// WalkDepth walks like WalkPostorder, handing directories that lie depth levels below root to
// walk without entering them (depth 0: root itself only).
Status WalkDepth(const Context& ctx, const std::string& root, int depth, const WalkFunc& walk);

// readDirNames lists a directory's entry names without "." and "..", sorted by bytes.
Result<std::vector<std::string>> readDirNames(const std::string& dir);

}  // namespace vmq::util
