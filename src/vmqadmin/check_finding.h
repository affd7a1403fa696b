// What one of the check's own inspections of a value or a file finds, before the check makes a
// Problem of it (at the setting's line, or at `line` of the file).
#pragma once

#include <cstddef>
#include <string>

#include "config/schema/problem.h"

namespace vmq::vmqadmin {

// Finding is one thing found, in the check's words: the message and, where there is one, how to
// mend it (Problem::message and Problem::suggestion). `line` is the line of the file for the
// inspections that read a whole file, 0 where the caller places it (at the setting's line, or at
// the file as a whole).
struct Finding {
  config::Severity severity = config::Severity::Error;
  std::string message{};
  std::string suggestion{};
  std::size_t line = 0;

  bool operator==(const Finding&) const = default;
};

}  // namespace vmq::vmqadmin
