// Reading and writing whole files in tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/fd.h"

namespace vmq::test {

// ReadFile is the whole content of the file (links followed), or "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  std::string text;
  if (fd.Valid() && util::ReadToEnd(fd.Get(), SIZE_MAX, text) != 0) return "";
  return text;
}

// WriteFile creates or empties the file (0666 before the umask) and writes text to it; false
// when that fails.
inline bool WriteFile(const std::string& path, std::string_view text) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666));
  return fd.Valid() && util::WriteFull(fd.Get(), text) == 0 && fd.Close("file");
}

}  // namespace vmq::test
