// The host program's own error type, in its own namespace util: the libraries' headers must
// never pick this file up in place of theirs.
#pragma once

#include <string>

namespace util {

struct Error {
  std::string text;
};

inline std::string Describe(const Error& e) { return "consumer error: " + e.text; }

}  // namespace util
