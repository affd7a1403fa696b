// The configuration record: one member per section, with the members that resolution derives
// from them. What a run asks for besides (generate, encrypt, migrate, dry run, the checking read)
// is its Request (config/request.h); what it works through (the line logger, the program runner,
// the key source) its Services (config/services.h); config/run.h holds the three together for
// the record's owner.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/schema/settings.h"
#include "util/error.h"
#include "util/thread_annotations.h"

namespace vmq::config {

class ReadSink;  // what a read reports to (ini_reader.h)

// kMaxConfigFileSize bounds every configuration and migration file the library reads (64 MiB);
// a larger file, or anything that is not a regular file, is refused when it is read.
inline constexpr std::size_t kMaxConfigFileSize = std::size_t{64} << 20;

// readConfigFile is the whole text of a configuration file as LoadFromFile reads it: its status
// first ("stat PATH: ..."), then "read PATH: is a directory", "read PATH: not a regular file"
// (a device, a FIFO: nothing is read from it) or "read PATH: larger than N bytes".
util::Result<std::string> readConfigFile(const std::string& path);

// getNodeName is $VELMORA_QUORBIT_NODE_NAME when set (even empty), else the kernel's host name
// ("/proc/sys/kernel/hostname", trailing line feed removed).
std::string getNodeName();

// Configuration is copyable: a copy gets its own sections and maps (maps hold records by value)
// and shares the reload lock. Once resolved and installed (SetConfig) it is read-only; Config()
// hands it out as const.
//
// The operations of the host's sequence that concern the run rather than its settings live
// beside what they touch: SetLogger and KeySource on Services, ForceDryRun, isDryRun and
// IsMigrated on Request, and all of them on Run, which holds a record for its owner
// (config/run.h).
class Configuration {
 public:
  // An empty record: every key at the zero value of its type, no map entries, a reload lock of
  // its own. NewConfiguration gives defaults.
  Configuration();

#define MEMBER(T, name, fl) T name{};
#define SUBSECTIONS(T, name) std::map<std::string, T> name{};
#include "config/schema/settings_root.def"

  // LoadFromFile reads one configuration file into the record (format in docs/config-files.md)
  // and returns its size in bytes; what it refuses to read is listed at readConfigFile. On
  // failure the values read before it stay in the record. With a sink the read reports there
  // instead (a checking read goes on past what it reports, and then succeeds).
  util::Result<std::int64_t> LoadFromFile(const std::string& path);
  util::Result<std::int64_t> LoadFromFile(const std::string& path, ReadSink& sink);
  // LoadFromText is LoadFromFile on text already in memory.
  util::Status LoadFromText(std::string_view text);
  util::Status LoadFromText(std::string_view text, ReadSink& sink);

  // resolveFile expands $VAR and ${VAR} (empty when unset) and anchors a relative result at the
  // installation root. Empty gives empty. With mustExist, a missing path is the error
  // "The file 'RAW' (resolved to PATH) does not exist."; expandPath gives PATH without checking.
  util::Result<std::string> resolveFile(std::string_view raw, bool mustExist) const;
  static std::string expandPath(std::string_view raw);

  // touchLastReload sets the time the last Load began, LastReload reads it; under the reload
  // lock, so that the installed record can be asked from any thread.
  void touchLastReload();
  std::chrono::system_clock::time_point LastReload() const;

  // GetRPackageRepositories is "NAME=URL" per RPackageRepository subsection, joined with ","
  // (sorted by name); empty when there is none.
  std::string GetRPackageRepositories() const;

 private:
  friend struct ConfigurationTestAccess;  // the tests look at the lock

  std::shared_ptr<util::SharedMutex> reloadLock_;  // shared by copies
  std::chrono::system_clock::time_point lastReload_ VMQ_GUARDED_BY(*reloadLock_){};
};

// NewConfiguration builds the record the owner hands to Load: every key at its initial value
// (ApplyDefaults), Default_LDAP with the LDAP defaults, the Scheduler map holding the default
// record under "", no other map entries.
Configuration NewConfiguration();

}  // namespace vmq::config
