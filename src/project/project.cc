#include "project/project.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "util/log.h"

#ifndef VMQ_VERSION
#define VMQ_VERSION "0.0.0"
#endif

namespace vmq::project {

const std::string Version = VMQ_VERSION;
bool CloudEdition = false;
std::string ServerFullDisplayName;

namespace {
std::string projectRoot;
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

util::Status InitFrom(const char* exePath) {
  const char* edition = std::getenv("VELMORA_QUORBIT_EDITION");
  CloudEdition = edition != nullptr && std::string_view(edition) == "cloud";

  const char* root = std::getenv("QUORBIT");
  if (root != nullptr && *root != '\0') {
    projectRoot = root;
  } else {
    if (exePath == nullptr) return util::Fail("readlink /proc/self/exe: %s", util::ErrnoText(errno));
    std::string dir = CleanPath(exePath);
    for (int k = 0; k < 2; ++k) {
      const size_t slash = dir.rfind('/');
      dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    }
    projectRoot = dir;
  }

  ServerFullDisplayName = "Velmora Quorbit v" + Version;
  if (CloudEdition) ServerFullDisplayName += " [Cloud Edition]";
  return {};
}

void Init() {
  char buf[PATH_MAX];
  const char* exe = ::realpath("/proc/self/exe", buf);
  auto status = InitFrom(exe);
  if (!status) util::Fatalf("Error: Unable to determine the project root: %s", status.error());
}

const std::string& Root() { return projectRoot; }

std::string Path(std::string_view relativePath) {
  if (!relativePath.empty() && relativePath[0] == '/') return std::string(relativePath);
  if (relativePath.empty()) return CleanPath(projectRoot);
  return CleanPath(projectRoot + "/" + std::string(relativePath));
}

}  // namespace vmq::project
