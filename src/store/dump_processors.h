// Rewriting of database dumps that were taken before a migration step changed stored data.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "util/error.h"

namespace vmq::store {

// The core database's migration step at which stored API keys became hashed.
inline constexpr int APIKeyHashingStep = 590;

using DumpProcessor = std::function<util::Result<std::string>(const std::string& dump)>;

// coreDumpProcessor590 replaces, on each line holding at least two single quotes, the text
// between the first two quotes by its HashAPIKey; other lines are unchanged. The first hashing
// failure is returned.
util::Result<std::string> coreDumpProcessor590(const std::string& dump);

// dumpProcessors maps a database ("core", "instrumentation") to its dump rewriters by step.
const std::map<std::string, std::map<int, DumpProcessor>>& dumpProcessors();

}  // namespace vmq::store
