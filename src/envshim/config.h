// The document that the hosting server writes to the shim's standard input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vmq::envshim {

// One variable to add; Value is in the encrypted value format (see encrypted_value.h).
struct EnvironmentValue {
  std::string Name;  // used unchanged, no check is made on it
  std::string Value;
  bool operator==(const EnvironmentValue&) const = default;
};

struct Config {
  std::vector<EnvironmentValue> Environment;  // in input order
  std::string Stdin;                          // the program's complete standard input
  bool operator==(const Config&) const = default;
};

// DecodeConfig reads one JSON object. Keys match the fields without regard to ASCII letter
// case, a later key overriding an earlier one; unknown keys are ignored; null counts as absent.
// Wrong types, syntax errors, empty input and anything but white space after the object (NUL
// bytes included) are errors whose text says what was wrong and where.
util::Result<Config> DecodeConfig(std::string_view text);

}  // namespace vmq::envshim
