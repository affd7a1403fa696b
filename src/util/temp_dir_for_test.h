// The tests' temporary folder (test::TempDir) under the name the util and configuration tests
// use, and two small questions they ask about files and the account.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test/temp_dir.h"

namespace vmq::util {

using TempDirForTest = test::TempDir;

inline mode_t ModeOf(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

inline bool RunningAsRoot() { return ::geteuid() == 0; }

}  // namespace vmq::util
