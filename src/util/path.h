// Paths as text: nothing here looks at the file system; AbsolutePath alone asks for the
// working directory.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vmq::util {

// JoinPath joins a directory path and an entry name with one "/" ("" and "a" give "a").
std::string JoinPath(std::string_view dir, std::string_view name);

// CleanPath resolves redundant separators, "." and ".." textually ("" gives ".").
std::string CleanPath(std::string_view path);

// CleanJoin is JoinPath then CleanPath: "a/" and "../b" give "b".
std::string CleanJoin(std::string_view dir, std::string_view name);

// Dir is the path without its last element: "/a/b/" → "/a", "a" → ".", "/a" → "/".
std::string Dir(std::string_view path);

// AbsolutePath is path made absolute against the working directory and cleaned; the empty
// path is the working directory. Fails with "getwd: ..." when the working directory is gone.
Result<std::string> AbsolutePath(std::string_view path);

// BaseName is the last element of the path: "/a/b/" → "b", "a" → "a", "/" → "/".
std::string BaseName(std::string_view path);

// TrimTrailingSlashes drops the "/" at the end of a path, except for "/" itself.
std::string TrimTrailingSlashes(std::string path);

}  // namespace vmq::util
