/*
 * Keeps two process-wide settings, the edition and the installation root, each settled by its
 * first reader or anew by the Init functions. Every root comes from rootFrom, where a non-empty
 * QUORBIT wins over the executable's path. The edition is an atomic behind a once flag and the
 * root an optional under a mutex, so any thread may read them first. The display name is chosen
 * from the edition at each read.
 */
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
#include "util/path.h"

#ifndef VMQ_VERSION
#define VMQ_VERSION "0.0.0"
#endif

namespace vmq::project {

const std::string Version = VMQ_VERSION;
const Edition CloudEdition;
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
  // The program lives in ROOT/bin.
  return util::Dir(util::Dir(util::CleanPath(exePath)));
}

util::Result<std::string> rootOfThisProcess() {
  char buf[PATH_MAX];
  const char* exe = ::realpath("/proc/self/exe", buf);
  // After a success errno may hold an old value; rootFrom reads it only when the path is null.
  return rootFrom(exe, errno);
}

util::Status settleAll(util::Result<std::string> root) {
  settleEdition();
  // The once flag is spent above, so a later first read cannot store again; this store lets a
  // repeated call take up a changed environment.
  isCloud.store(editionFromEnvironment());
  std::lock_guard lock(rootLock);
  // The new edition stays in force even when the root fails.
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

// Init only changes which of the two strings is picked, so a reference handed out earlier stays
// valid.
const std::string& FullDisplayName(bool cloud) {
  // Never destroyed: the name may be read until the very end of the process.
  static const std::string* const onPremises = new std::string("Velmora Quorbit v" VMQ_VERSION);
  static const std::string* const cloudName = new std::string(*onPremises + " [Cloud Edition]");
  return cloud ? *cloudName : *onPremises;
}

const std::string& DisplayName::str() const { return FullDisplayName(CloudEdition); }

std::ostream& operator<<(std::ostream& out, const DisplayName& name) { return out << name.str(); }

util::Status InitFrom(const char* exePath) { return settleAll(rootFrom(exePath, exePath ? 0 : ENOENT)); }

util::Status TryInit() { return settleAll(rootOfThisProcess()); }

void Init() {
  if (auto status = TryInit(); !status) util::Fatalf("Error: %s", status.error());
}

util::Result<std::string> TryRoot() {
  std::lock_guard lock(rootLock);
  if (settledRoot) return *settledRoot;
  // The lock is held during the lookup, so racing first readers agree on one root; a failure
  // leaves settledRoot empty.
  auto root = rootOfThisProcess();
  if (root) settledRoot = *root;
  return root;
}

std::string Root() { return TryRoot().value_or(std::string()); }

std::string Path(std::string_view relativePath) {
  // Absolute paths are not cleaned and need no root: "/abs/../x" stays so, while "a/../b" under
  // /opt/vmq gives /opt/vmq/b.
  if (!relativePath.empty() && relativePath[0] == '/') return std::string(relativePath);
  return util::CleanJoin(Root(), relativePath);
}

}  // namespace vmq::project
