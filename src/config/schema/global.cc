/*
 * Holds the current configuration behind a reader-writer lock, and a copy of the process arguments
 * that is read on first use. Readers share ownership of the record, so one taken earlier outlives
 * its replacement.
 */
#include "config/schema/global.h"

#include <fstream>
#include <iterator>

#include "util/thread_annotations.h"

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
    // Arguments are separated by NULs, so "a\0\0b\0" gives "a", "" and "b"; a last one without a
    // NUL runs to the end.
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

const std::vector<std::string>& osArgs() { return argsStore(); }

void setOsArgs(std::vector<std::string> args) { argsStore() = std::move(args); }

}  // namespace vmq::config
