// Installation root, edition and display name, settled once at program start.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vmq::project {

// The product version, fixed at build time.
extern const std::string Version;
// True when VELMORA_QUORBIT_EDITION is exactly "cloud".
extern bool CloudEdition;
// "Velmora Quorbit v<Version>", plus " [Cloud Edition]" in the cloud edition.
extern std::string ServerFullDisplayName;

// Init settles the edition, the installation root and the display name. Every program calls it
// first; it ends the process with status 1 when the root cannot be determined. Calling it again
// (tests do) settles everything anew from the current environment.
void Init();

// InitFrom is Init with the executable path given; returns the error Init would stop with.
util::Status InitFrom(const char* exePathOrNull);

// Root is the installation root: $QUORBIT when set and not empty, else the running
// executable's path without its last two elements.
const std::string& Root();

// Path anchors a relative path at the root (cleaned); absolute paths come back unchanged.
std::string Path(std::string_view relativePath);

// CleanPath resolves redundant separators, "." and ".." textually.
std::string CleanPath(std::string_view path);

}  // namespace vmq::project
