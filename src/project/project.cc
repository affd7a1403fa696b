#include "project/project.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "util/log.h"

#ifndef VMQ_VERSION
#define VMQ_VERSION "0.0.0"
#endif

namespace vmq::project {

const std::string Version = VMQ_VERSION;
Edition CloudEdition;
const DisplayName ServerFullDisplayName;

namespace {

bool editionFromEnvironment() {
  const char* edition = std::getenv("VELMORA_QUORBIT_EDITION");
  return edition != nullptr && std::string_view(edition) == "cloud";
}

std::once_flag editionOnce;
std::atomic<bool> isCloud{false};

void settleEdition() {
  std::call_once(editionOnce, [] { isCloud.store(editionFromEnvironment()); });
}

// The root once settled; empty until then, and again after a failed Init.
std::mutex rootLock;
std::optional<std::string> settledRoot;

// rootFrom settles the root from the environment and the executable's path (null: unavailable,
// for the reason exeErrno).
util::Result<std::string> rootFrom(const char* exePath, int exeErrno) {
  const char* root = std::getenv("QUORBIT");
  if (root != nullptr && *root != '\0') return std::string(root);
  if (exePath == nullptr) {
    return util::Fail("Unable to determine the project root: readlink /proc/self/exe: %s", util::ErrnoText(exeErrno));
  }
  std::string dir = CleanPath(exePath);
  for (int k = 0; k < 2; ++k) {
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  }
  return dir;
}

util::Result<std::string> rootOfThisProcess() {
  char buf[PATH_MAX];
  const char* exe = ::realpath("/proc/self/exe", buf);
  return rootFrom(exe, errno);
}

util::Status settleAll(util::Result<std::string> root) {
  settleEdition();
  isCloud.store(editionFromEnvironment());
  std::lock_guard lock(rootLock);
  if (!root) {
    settledRoot.reset();
    return util::Fail(root.error());
  }
  settledRoot = std::move(*root);
  return {};
}

}  // namespace

Edition::operator bool() const {
  settleEdition();
  return isCloud.load();
}

Edition& Edition::operator=(bool cloud) {
  settleEdition();
  isCloud.store(cloud);
  return *this;
}

const std::string& DisplayName::str() const {
  // Never destroyed: the name may be read until the very end of the process.
  static const std::string* const onPremises = new std::string("Velmora Quorbit v" VMQ_VERSION);
  static const std::string* const cloud = new std::string(*onPremises + " [Cloud Edition]");
  return CloudEdition ? *cloud : *onPremises;
}

std::ostream& operator<<(std::ostream& out, const DisplayName& name) { return out << name.str(); }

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

util::Status InitFrom(const char* exePath) { return settleAll(rootFrom(exePath, exePath ? 0 : ENOENT)); }

util::Status TryInit() { return settleAll(rootOfThisProcess()); }

void Init() {
  if (auto status = TryInit(); !status) util::Fatalf("Error: %s", status.error());
}

util::Result<std::string> TryRoot() {
  std::lock_guard lock(rootLock);
  if (settledRoot) return *settledRoot;
  auto root = rootOfThisProcess();
  if (root) settledRoot = *root;
  return root;
}

std::string Root() { return TryRoot().value_or(std::string()); }

std::string Path(std::string_view relativePath) {
  if (!relativePath.empty() && relativePath[0] == '/') return std::string(relativePath);
  const std::string root = Root();
  if (relativePath.empty()) return CleanPath(root);
  if (root.empty()) return CleanPath(relativePath);
  return CleanPath(root + "/" + std::string(relativePath));
}

}  // namespace vmq::project
