// Installation root, edition and display name. Each is settled from the environment (and, for
// the root, the running executable's path) the first time it is read, from any thread; the
// programs settle them first thing with Init. A host that never calls Init still gets the root
// and edition its environment names.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vmq::project {

// The product version, fixed at build time.
extern const std::string Version;

// Edition reads as a bool: true when VELMORA_QUORBIT_EDITION is exactly "cloud". It is settled
// once per process (again by Init) and cannot be assigned: code that runs for an edition of its
// own (the configuration's loading and resolution, for a test of the other edition) is given
// the edition instead.
class Edition {
 public:
  constexpr Edition() = default;
  Edition(const Edition&) = delete;
  Edition& operator=(const Edition&) = delete;

  operator bool() const;
};
extern const Edition CloudEdition;

// FullDisplayName is the server's full display name in an edition: "Velmora Quorbit v<Version>",
// plus " [Cloud Edition]" in the cloud edition.
const std::string& FullDisplayName(bool cloud);

// DisplayName reads as a const std::string&: FullDisplayName of the process's edition.
class DisplayName {
 public:
  constexpr DisplayName() = default;
  DisplayName(const DisplayName&) = delete;
  DisplayName& operator=(const DisplayName&) = delete;

  const std::string& str() const;
  operator const std::string&() const { return str(); }

  friend bool operator==(const DisplayName& a, std::string_view b) { return a.str() == b; }
  friend std::string operator+(const char* a, const DisplayName& b) { return a + b.str(); }
  friend std::string operator+(const std::string& a, const DisplayName& b) { return a + b.str(); }
  friend std::string operator+(const DisplayName& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const DisplayName& a, const std::string& b) { return a.str() + b; }
  friend std::ostream& operator<<(std::ostream& out, const DisplayName& name);
};
extern const DisplayName ServerFullDisplayName;

// Init settles the edition, the installation root and the display name anew from the current
// environment. Every program calls it first; it ends the process with status 1 and
// "Error: Unable to determine the project root: REASON" when the root cannot be determined.
void Init();

// TryInit is Init that never ends the process: it returns "Unable to determine the project
// root: REASON" instead, and leaves the root to be settled again on its next use.
util::Status TryInit();

// InitFrom is TryInit with the executable path given (null: unavailable).
util::Status InitFrom(const char* exePathOrNull);

// TryRoot is the installation root: $QUORBIT when set and not empty (taken as it is), else the
// running executable's path with symbolic links resolved, without its last two elements.
// Settled on first use; a failure is returned and not kept, so a later call tries again.
util::Result<std::string> TryRoot();

// Root is TryRoot's root, or the empty text when it cannot be determined; relative paths then
// stay relative to the working directory (Path never anchors them at "/").
std::string Root();

// Path anchors a relative path at the root (cleaned); absolute paths come back unchanged. An
// empty path gives the cleaned root.
std::string Path(std::string_view relativePath);


}  // namespace vmq::project
