// Where the shim's key lives: a deployment setting, never built in.
#pragma once

#include <string>
#include <vector>

#include "envshim/encrypted_value.h"
#include "util/error.h"

namespace vmq::envshim {

// The environment variable that names the key file.
inline constexpr char kKeyFileVariable[] = "ENVSHIM_KEY_FILE";

// KeyFilePath is the value of ENVSHIM_KEY_FILE in the given NAME=VALUE list (the last entry
// wins) or, when it is unset or empty, "etc/envshim.key" below the installation root.
// REQUIRES: project::Init has run.
std::string KeyFilePath(const std::vector<std::string>& environ);

// LoadKeyFile reads a key file: 64 hexadecimal digits, one final line feed allowed. Anything
// but a regular file (a FIFO, a device, a directory) is refused at once: "not a regular file".
// Errors: "Unable to read key file "PATH": REASON", "Invalid key file "PATH": REASON".
util::Result<Key> LoadKeyFile(const std::string& path);

}  // namespace vmq::envshim
