// The document that the hosting server writes to the shim's standard input.
#pragma once

#include <optional>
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
// bytes included) are errors whose text says what was wrong and where. The text goes through
// QuickDecodeConfig and, when that gives up, through FullDecodeConfig, whose verdict stands.
util::Result<Config> DecodeConfig(std::string_view text);

// FullDecodeConfig is the complete reader, with the messages above.
util::Result<Config> FullDecodeConfig(std::string_view text);

// QuickDecodeConfig reads the documents the hosting server writes in one pass. It gives up
// (empty) on every error and on what it does not take without doubt (a byte order mark, a NUL
// byte, numbers with an exponent or of more than 300 digits); what it reads, FullDecodeConfig
// reads the same.
std::optional<Config> QuickDecodeConfig(std::string_view text);

}  // namespace vmq::envshim
