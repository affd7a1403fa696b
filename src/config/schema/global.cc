#include "config/schema/global.h"

#include <fstream>
#include <iterator>

#include "util/thread_annotations.h"

#include "config/runtime/resolve.h"

namespace vmq::config {
namespace {

util::SharedMutex currentConfigLock;
std::shared_ptr<const Configuration> currentConfig VMQ_GUARDED_BY(currentConfigLock);

std::vector<std::string> readCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

std::vector<std::string>& argsStore() {
  static std::vector<std::string> args = readCmdline();
  return args;
}

}  // namespace

std::shared_ptr<const Configuration> Config() {
  util::ReaderLock lock(currentConfigLock);
  return currentConfig;
}

void SetConfig(std::shared_ptr<const Configuration> cfg) {
  util::WriterLock lock(currentConfigLock);
  currentConfig = std::move(cfg);
}

ReloadResult Reload(Run& next, bool requireFile, bool ignoreCommandLine, std::span<const std::string> args,
                    const util::Context& ctx) {
  ReloadResult r;
  r.load = next.TryLoad(requireFile, ignoreCommandLine, args);
  if (!r.load.loaded) return r;
  // Resolve touches process-wide state only when it succeeds, so a failed reload leaves the
  // server as it was; the grants and sanitizer headers of a good one may be added while requests
  // are served.
  ResolveResult resolved = next.Resolve(ctx);
  r.background = std::move(resolved.background);
  r.resolved = std::move(resolved.status);
  if (!r.resolved) return r;
  next.Install();
  r.installed = true;
  return r;
}

const std::vector<std::string>& osArgs() { return argsStore(); }

void setOsArgs(std::vector<std::string> args) { argsStore() = std::move(args); }

}  // namespace vmq::config
