/*
 * Path handling on plain text. CleanPath does the main work: it splits at slashes, keeps a stack
 * of elements and joins what is left; CleanJoin and AbsolutePath feed it. Dir and BaseName do not
 * clean, so "." and ".." are ordinary elements to them.
 */
#include "util/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vmq::util {

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the element before it unless that is an unresolved ".." too: "a/../../b"
      // pops "a", keeps one ".." and gives "../b". In a rooted path with nothing left to pop it is
      // dropped.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string CleanJoin(std::string_view dir, std::string_view name) { return CleanPath(JoinPath(dir, name)); }

Result<std::string> AbsolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Fail(SysError("getwd", errno));
    cwd.resize(cwd.size() * 2);
  }
  // Cuts at the NUL that getcwd wrote; the rest of the buffer would otherwise become part of the
  // path.
  cwd.resize(cwd.find('\0'));
  return CleanJoin(cwd, path);
}

std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string BaseName(std::string_view path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For the empty path end - 1 would wrap around, hence the test for 0.
  const size_t slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
  if (slash == std::string_view::npos || end == 1) return std::string(path.substr(0, end));
  return std::string(path.substr(slash + 1, end - slash - 1));
}

std::string Dir(std::string_view path) {
  const std::string trimmed = TrimTrailingSlashes(std::string(path));
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  // The cut can leave slashes: "a//b" is cut to "a/", then trimmed to "a".
  return TrimTrailingSlashes(trimmed.substr(0, slash));
}

}  // namespace vmq::util
