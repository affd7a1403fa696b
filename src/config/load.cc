#include "config/load.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config_write.h"
#include "config/encrypted.h"
#include "config/flags.h"
#include "config/global.h"
#include "project/project.h"
#include "util/log.h"

namespace vmq::config {
namespace {

constexpr std::string_view kMigrationSuffix = "-migration.gcfg";

// absolutePath is path made absolute against the working directory and cleaned; the empty
// path is the working directory.
util::Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return project::CleanPath(path);
  std::string cwd;
  for (size_t size = 256;; size *= 2) {
    cwd.resize(size);
    if (getcwd(cwd.data(), size) != nullptr) break;
    if (errno != ERANGE) return util::Fail(util::SysError("getwd", errno));
  }
  cwd.resize(cwd.find('\0'));
  return project::CleanPath(path.empty() ? cwd : cwd + "/" + path);
}

std::string absoluteOrExit(const std::string& path) {
  auto abs = absolutePath(path);
  if (!abs) util::Fatalf("Error: Couldn't determine file absolute path for '%s': %s", path, abs.error());
  return *abs;
}

// The migration file that belongs to a main configuration file: its directory joined with its
// base name up to the first "." and "-migration.gcfg".
std::string derivedMigrationFile(const std::string& file) {
  size_t slash = file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  base = base.substr(0, base.find('.'));
  return project::CleanPath(dir + "/" + base + std::string(kMigrationSuffix));
}

// The canonical text that decides whether the migration file changes the effective settings.
std::string canonicalText(const Configuration& cfg) {
  WriterOptions options;
  options.ModifiedSettings = true;
  options.InternalSettings = true;
  return WriteCanonical(cfg, options);
}

// The one place where a parse of the command line ends the process.
[[noreturn]] void exitAfterParse(const flagExit& e) {
  std::fflush(nullptr);
  const char* p = e.text.data();
  size_t left = e.text.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::_Exit(e.status);
}

}  // namespace

std::vector<std::string> getConfigFilesFromArgs(std::string_view name) {
  const std::vector<std::string>& args = osArgs();
  const std::string single = "-" + std::string(name);
  const std::string dbl = "--" + std::string(name);
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (!a.starts_with(single) && !a.starts_with(dbl)) continue;
    std::string value;
    if (size_t eq = a.find('='); eq != std::string::npos) value = a.substr(eq + 1);
    else if (i + 1 < args.size()) value = args[i + 1];
    out.push_back(absoluteOrExit(value));
  }
  return out;
}

bool isAppendMigration() {
  for (const std::string& a : osArgs()) {
    if (a.starts_with("-append-migration") || a.starts_with("--append-migration")) return true;
  }
  return false;
}

std::vector<std::string> determineSourceFiles() {
  std::optional<std::string> migration;
  if (auto explicitFiles = getConfigFilesFromArgs("migration-config"); !explicitFiles.empty()) {
    migration = explicitFiles.back();
  }
  const bool explicitMigration = migration.has_value();

  std::vector<std::string> candidates = getConfigFilesFromArgs("config");
  if (candidates.empty()) {
    const char* env = std::getenv("VELMORA_QUORBIT_CONFIG");
    if (env != nullptr && *env != '\0') {
      std::string_view list = env;
      for (;;) {
        size_t comma = list.find(',');
        candidates.push_back(absoluteOrExit(std::string(list.substr(0, comma))));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    }
  }
  if (candidates.empty()) return {};

  std::vector<std::string> mains;
  for (size_t i = 0; i < candidates.size(); i++) {
    const std::string& c = candidates[i];
    if (i == 0 && !explicitMigration) {
      if (c.ends_with(kMigrationSuffix)) {
        migration = c;
        continue;
      }
      migration = derivedMigrationFile(c);
      mains.push_back(c);
      continue;
    }
    if (c == *migration) {
      util::Logf("Ignoring attempt to load twice the migration file '%s'", c);
      continue;
    }
    mains.push_back(c);
  }
  // A migration file alone is no configuration.
  if (mains.empty()) return {};
  std::vector<std::string> out;
  out.reserve(mains.size() + 1);
  out.push_back(*migration);
  out.insert(out.end(), mains.begin(), mains.end());
  return out;
}

void load(Configuration& cfg) {
  if (cfg.sourceFiles_.empty()) return;
  Configuration baseline = cfg;
  const std::string& migrationFile = cfg.sourceFiles_.front();
  bool migrationPresent = false;
  if (auto size = cfg.LoadFromFile(migrationFile); !size) {
    cfg.logger_->Logf("Couldn't read migration file '%s': %s", migrationFile, size.error());
  } else {
    migrationPresent = *size > 0;
    cfg.logger_->Logf("Loaded server migration from '%s'", migrationFile);
  }
  for (size_t i = 1; i < cfg.sourceFiles_.size(); i++) {
    const std::string& file = cfg.sourceFiles_[i];
    if (auto size = cfg.LoadFromFile(file); !size) {
      util::Fatalf("Error: Couldn't read configuration file '%s': %s", file, size.error());
    }
    if (migrationPresent) {
      if (auto size = baseline.LoadFromFile(file); !size) {
        util::Fatalf("Error: Couldn't read configuration file '%s': %s", file, size.error());
      }
    }
    cfg.logger_->Logf("Loaded server configuration from '%s'", file);
  }
  if (!migrationPresent || canonicalText(cfg) == canonicalText(baseline)) {
    cfg.logger_->Logf("The migration file does not affect the configuration");
    return;
  }
  cfg.migrated_ = true;
  if (isAppendMigration()) {
    cfg.logger_->Logf("Migration settings loaded, moving them to the main configuration file...");
  } else {
    cfg.logger_->Logf(
        "Warning: Migrated settings should be moved to the main configuration file. Stop Velmora Quorbit and run "
        "\"vmqadmin configure -append-migration\" once to do that automatically.");
  }
}

void Load(Configuration& cfg, bool requireFile, bool ignoreCommandLine) {
  cfg.touchLastReload();
  cfg.sourceFiles_ = determineSourceFiles();
  if (!cfg.sourceFiles_.empty()) {
    load(cfg);
  } else if (requireFile) {
    util::Fatalf("No configuration loaded. Specify a configuration file using --config file.gcfg.");
  }
  if (!ignoreCommandLine) {
    const std::vector<std::string>& args = osArgs();
    std::span<const std::string> rest(args);
    if (!rest.empty()) rest = rest.subspan(1);
    if (auto exit = parseFlags(cfg, rest)) exitAfterParse(*exit);
  }
  locateEncryptedStrings(cfg, "");
}

}  // namespace vmq::config
