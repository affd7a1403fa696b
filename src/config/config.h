// The configuration record: one member per section, plus the loading state, the line logger
// and the program runner.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "logger/logger.h"
#include "util/error.h"
#include "util/thread_annotations.h"

// util/crypt/key_source.h; the namespace is util::crypt because glibc declares ::crypt.
namespace vmq::util::crypt {
class KeySource;
}

namespace vmq::config {

class ReadCheck;  // the checking read (ini_reader.h)

// kMaxConfigFileSize bounds every configuration and migration file the library reads (64 MiB);
// a larger file, or anything that is not a regular file, is refused when it is read.
inline constexpr std::size_t kMaxConfigFileSize = std::size_t{64} << 20;

// readConfigFile is the whole text of a configuration file as LoadFromFile reads it: its status
// first ("stat PATH: ..."), then "read PATH: is a directory", "read PATH: not a regular file"
// (a device, a FIFO: nothing is read from it) or "read PATH: larger than N bytes".
util::Result<std::string> readConfigFile(const std::string& path);

// outputter runs a prepared command.
class outputter {
 public:
  virtual ~outputter() = default;
  // Output runs the command and returns what it wrote to standard output. A command that
  // cannot start, or ends other than with status 0, is an error ("exit status 2").
  virtual util::Result<std::string> Output() = 0;
};

// execer runs external programs; tests replace it (Configuration::exe_).
class execer {
 public:
  virtual ~execer() = default;
  virtual std::unique_ptr<outputter> Command(std::string name, std::vector<std::string> args) = 0;
  // LookPath is the full path of the executable found through PATH.
  virtual util::Result<std::string> LookPath(const std::string& name) = 0;
};

// NewSystemExecer runs real programs (util::StartProcess; standard input and standard error on
// /dev/null, standard output captured).
std::shared_ptr<execer> NewSystemExecer();

// getNodeName is $VELMORA_QUORBIT_NODE_NAME when set (even empty), else the kernel's host name
// ("/proc/sys/kernel/hostname", trailing line feed removed).
std::string getNodeName();

// Configuration is copyable: a copy gets its own sections and maps (maps hold records by value)
// but shares the logger, the program runner, the key source and the reload lock.
//
// Members ending in "_" are library-internal: the loading, options, writer, migration and
// resolution code of this library use them directly; nothing outside src/config should.
class Configuration {
 public:
  // An empty record: every key at the zero value of its type, no map entries; logger (the
  // standard log), program runner and reload lock present. NewConfiguration gives defaults.
  Configuration();

#define MEMBER(T, name, fl) T name{};
#define SUBSECTIONS(T, name) std::map<std::string, T> name{};
#include "config/settings_root.def"

  // LoadFromFile reads one configuration file into the record (format in docs/config-files.md)
  // and returns its size in bytes; what it refuses to read is listed at readConfigFile. On
  // failure the values read before it stay in the record.
  util::Result<std::int64_t> LoadFromFile(const std::string& path);
  // LoadFromText is LoadFromFile on text already in memory.
  util::Status LoadFromText(std::string_view text);

  // resolveFile expands $VAR and ${VAR} (empty when unset) and anchors a relative result at the
  // installation root. Empty gives empty. With mustExist, a missing path is the error
  // "The file 'RAW' (resolved to PATH) does not exist."; expandPath gives PATH without checking.
  util::Result<std::string> resolveFile(std::string_view raw, bool mustExist) const;
  static std::string expandPath(std::string_view raw);

  void touchLastReload();
  std::chrono::system_clock::time_point LastReload() const;
  bool IsMigrated() const { return migrated_; }
  void ForceDryRun() { dryRun_ = true; }
  bool isDryRun() const { return !generateFile_.empty() || encryptingValue_ || dryRun_; }
  void SetLogger(std::shared_ptr<logger::Logger> l) { logger_ = std::move(l); }
  // Log is the record's logger, or the standard log when it has none.
  logger::Logger& Log() const;
  // KeySource is absent before resolution and in the cloud edition.
  std::shared_ptr<util::crypt::KeySource> KeySource() const { return keySource_; }

  // GetRPackageRepositories is "NAME=URL" per RPackageRepository subsection, joined with ","
  // (sorted by name); empty when there is none.
  std::string GetRPackageRepositories() const;

  // Library-internal state (see the class comment), in this order.
  std::vector<std::string> sourceFiles_;        // migration file first, then main files
  std::shared_ptr<util::crypt::KeySource> keySource_;
  std::shared_ptr<logger::Logger> logger_;
  std::chrono::system_clock::time_point lastReload_ VMQ_GUARDED_BY(*reloadLock_){};
  std::shared_ptr<util::SharedMutex> reloadLock_;  // shared by copies
  std::string generateFile_;
  std::string generateOptions_;
  std::vector<std::string> generateSections_;
  bool encryptingValue_ = false;
  std::string migrationFile_;
  bool migrated_ = false;
  bool appendMigration_ = false;
  bool dryRun_ = false;
  std::shared_ptr<execer> exe_;
  // While set, every read into the record is a checking read reporting here (ReadCheck); a
  // configuration check sets it for its loading sequence and clears it afterwards.
  std::shared_ptr<ReadCheck> check_;
};

// NewConfiguration builds the record the owner hands to Load: every key at its initial value
// (ApplyDefaults), Default_LDAP with the LDAP defaults, the Scheduler map holding the default
// record under "", no other map entries.
Configuration NewConfiguration();

}  // namespace vmq::config
