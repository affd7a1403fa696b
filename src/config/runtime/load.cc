/*
 * Turns the process arguments, or VELMORA_QUORBIT_CONFIG when they name no file, into an ordered
 * file list, and fills a Configuration from those files and then from the options. TryLoad drives
 * the sequence: determineSourceFiles puts the migration file at the front, readSourceFiles relies
 * on that position, and parseFlags runs afterwards so that an option overrides a file. The Request
 * carries state between the steps: the file list, the optional ReadCheck that makes reading
 * lenient, and the migrated mark. Failures travel back as a Result or a LoadOutcome, and the forms
 * over osArgs() turn them into the end of the process.
 */
#include "config/runtime/load.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "config/resolution/encrypted.h"
#include "config/schema/config_write.h"
#include "config/schema/flags.h"
#include "config/schema/global.h"
#include "config/schema/ini_reader.h"
#include "project/project.h"
#include "util/fd.h"
#include "util/file_access.h"
#include "util/log.h"
#include "util/path.h"

namespace vmq::config {
namespace {

// Used both to build the derived name and to recognise a migration file named as the first
// configuration file, so the two agree on what such a name looks like.
constexpr std::string_view kMigrationSuffix = "-migration.gcfg";

util::Result<std::string> absoluteOrError(const std::string& path) {
  auto abs = util::AbsolutePath(path);
  if (!abs) return util::Fail("Error: Couldn't determine file absolute path for '%s': %s", path, abs.error());
  return abs;
}

// The migration file that belongs to a main configuration file: its directory joined with its
// base name up to the first "." and "-migration.gcfg".
std::string derivedMigrationFile(const std::string& file) {
  size_t slash = file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  // The cut is at the first dot, not the last: "server.v2.gcfg" gives "server" and so
  // "server-migration.gcfg". A name without a dot is kept whole, because find then returns npos.
  base = base.substr(0, base.find('.'));
  return util::CleanJoin(dir, base + std::string(kMigrationSuffix));
}

// The canonical text that decides whether the migration file changes the effective settings.
util::Result<std::string> canonicalText(const Configuration& cfg) {
  WriterOptions options;
  options.ModifiedSettings = true;
  options.InternalSettings = true;
  return TryWriteCanonical(cfg, options);
}

// exitWith ends the process the way Load's failure table says: a standard log line for
// status 1, the option parser's text on standard error otherwise.
[[noreturn]] void exitWith(const LoadOutcome& outcome) {
  if (outcome.exitStatus == 1) util::FatalLine(outcome.error.Message());
  // _Exit runs no exit handlers and flushes no stdio buffers, so output still buffered has to be
  // pushed out here or it is lost.
  std::fflush(nullptr);
  // The process ends next whatever happens: a standard error that is gone costs only the text.
  (void)util::WriteFull(STDERR_FILENO, outcome.parserText);
  std::_Exit(outcome.exitStatus);
}

// Sets loaded to false, which a default LoadOutcome has as true: returning {} from TryLoad means
// success, and a stop goes through here.
LoadOutcome stopped(int status, util::Error error, std::string parserText = {}) {
  return LoadOutcome{
      .loaded = false, .exitStatus = status, .error = std::move(error), .parserText = std::move(parserText)};
}

// At every start: a checking read leaves the warning to the check, which places it at the file.
void warnWhenWritableByOthers(const Request& request, const Services& services, const std::string& file) {
  if (request.check) return;
  if (auto warning = writableByOthers(file)) services.Log().Log(Severity::Warning, *warning);
}

// loadFile reads one file into cfg, reporting to check when there is one.
util::Result<std::int64_t> loadFile(Configuration& cfg, const std::string& file, ReadCheck* check) {
  return check ? cfg.LoadFromFile(file, *check) : cfg.LoadFromFile(file);
}

// Unwraps a result for the forms that have no way to return an error. The dereference relies on
// FatalLine ending the process when r holds none.
template <class T>
T orExit(util::Result<T> r) {
  if (!r) util::FatalLine(r.error().Message());
  return std::move(*r);
}

// The folders above path, nearest first, up to "/".
void addFolders(std::string path, std::vector<std::string>& out) {
  // For "/srv/q/x.gcfg" this appends "/srv/q", "/srv" and "/". The test for "." ends the walk for
  // a relative path, which never reaches "/".
  while (path != "/" && path != ".") {
    path = util::Dir(path);
    out.push_back(path);
  }
}

}  // namespace

// Collects one reason for the file and one for each distinct folder that others can write, then
// joins them with "; ". st is reused for the folders, so the file's own reason has to be taken
// first.
std::optional<std::string> writableByOthers(const std::string& path) {
  struct stat st{};
  // A file that cannot be read is reported by its read.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::vector<std::string> reasons;
  if (const util::OtherAccess a = util::WhoElseCanWrite(st); a.Any()) {
    reasons.push_back(util::DescribeAccess(a, "it", "write"));
  }
  // Whoever can write a folder above the file can put another file (or link) in its place: the
  // folders of the path as named, and of the file it leads to when links are on the way.
  std::vector<std::string> folders;
  addFolders(path, folders);
  // realpath returns memory from malloc, which is why it is released with free. When it fails, the
  // folders of the path as named are still examined.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    addFolders(real, folders);
    std::free(real);
  }
  // Without links both walks give the same folders, and "/" comes up in both in any case. Device
  // and inode identify a folder whatever its spelling, so it is reported once, under the name met
  // first.
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string& folder : folders) {
    if (::stat(folder.c_str(), &st) != 0) continue;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    if (const util::OtherAccess a = util::WhoElseCanWrite(st); a.Any()) {
      reasons.push_back(util::DescribeAccess(a, util::Sprintf("its folder %q", folder), "write"));
    }
  }
  if (reasons.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& r : reasons) joined += (joined.empty() ? "" : "; ") + r;
  return util::Sprintf("Other accounts can change the configuration file %q: %s", path, joined);
}

util::Result<std::vector<std::string>> getConfigFilesFromArgs(std::span<const std::string> args,
                                                              std::string_view name) {
  const std::string single = "-" + std::string(name);
  const std::string dbl = "--" + std::string(name);
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (!a.starts_with(single) && !a.starts_with(dbl)) continue;
    std::string value;
    // The value starts after the first "=", so it may itself contain "=". An option that is the
    // last argument and has no "=" leaves value empty, and the empty text goes through the same
    // path step as the others.
    if (size_t eq = a.find('='); eq != std::string::npos) value = a.substr(eq + 1);
    else if (i + 1 < args.size()) value = args[i + 1];
    auto abs = absoluteOrError(value);
    if (!abs) return util::Fail(abs.error());
    out.push_back(std::move(*abs));
  }
  return out;
}

std::vector<std::string> getConfigFilesFromArgs(std::string_view name) {
  return orExit(getConfigFilesFromArgs(osArgs(), name));
}

bool isAppendMigration(std::span<const std::string> args) {
  for (const std::string& a : args) {
    // What follows the prefix is not looked at, so "--append-migration=false" counts as well.
    if (a.starts_with("-append-migration") || a.starts_with("--append-migration")) return true;
  }
  return false;
}

bool isAppendMigration() { return isAppendMigration(osArgs()); }

util::Result<std::vector<std::string>> determineSourceFiles(std::span<const std::string> args) {
  std::optional<std::string> migration;
  auto explicitFiles = getConfigFilesFromArgs(args, "migration-config");
  if (!explicitFiles) return util::Fail(explicitFiles.error());
  // The last -migration-config wins, but the values before it must also resolve, since one bad
  // path fails the whole call above.
  if (!explicitFiles->empty()) migration = explicitFiles->back();
  const bool explicitMigration = migration.has_value();

  auto fromArgs = getConfigFilesFromArgs(args, "config");
  if (!fromArgs) return util::Fail(fromArgs.error());
  std::vector<std::string> candidates = std::move(*fromArgs);
  if (candidates.empty()) {
    const char* env = std::getenv("VELMORA_QUORBIT_CONFIG");
    // A variable set to the empty text counts as unset; otherwise it would give one empty file
    // name.
    if (env != nullptr && *env != '\0') {
      std::string_view list = env;
      // Splits at commas. Without a further comma, find gives npos, substr takes the rest as the
      // last item, and the loop ends after adding it.
      for (;;) {
        size_t comma = list.find(',');
        auto abs = absoluteOrError(std::string(list.substr(0, comma)));
        if (!abs) return util::Fail(abs.error());
        candidates.push_back(std::move(*abs));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    }
  }
  // An explicit migration file is dropped here too, as there is no main file for it to go with.
  if (candidates.empty()) return std::vector<std::string>();

  std::vector<std::string> mains;
  for (size_t i = 0; i < candidates.size(); i++) {
    const std::string& c = candidates[i];
    // Without -migration-config the first candidate settles the migration file, in one of two
    // ways: "x-migration.gcfg" is the migration file itself and not a main file, while "x.gcfg" is
    // a main file from which the name is derived.
    if (i == 0 && !explicitMigration) {
      if (c.ends_with(kMigrationSuffix)) {
        migration = c;
        continue;
      }
      migration = derivedMigrationFile(c);
      mains.push_back(c);
      continue;
    }
    // migration holds a value by now, either from the option or from the first pass of this loop.
    // The comparison is on cleaned absolute text, so another spelling through a link is not
    // recognised as the same file.
    if (c == *migration) {
      util::Logf("Ignoring attempt to load twice the migration file '%s'", c);
      continue;
    }
    mains.push_back(c);
  }
  // A migration file alone is no configuration.
  if (mains.empty()) return std::vector<std::string>();
  std::vector<std::string> out;
  out.reserve(mains.size() + 1);
  out.push_back(*migration);
  out.insert(out.end(), mains.begin(), mains.end());
  return out;
}

std::vector<std::string> determineSourceFiles() { return orExit(determineSourceFiles(osArgs())); }

util::Status readSourceFiles(Configuration& cfg, Request& request, const Services& services,
                             std::span<const std::string> args) {
  if (request.sourceFiles.empty()) return {};
  logger::Logger& log = services.Log();
  ReadCheck* check = request.check.get();
  // Must be copied before the migration file is read into cfg: it later receives just the main
  // files and shows what the settings would be without the migration.
  Configuration baseline = cfg;
  // A checked load reads the baseline as leniently, but reports each problem once.
  ReadCheck quiet(true);
  ReadCheck* baselineCheck = check ? &quiet : nullptr;
  const std::string& migrationFile = request.sourceFiles.front();
  bool migrationPresent = false;
  if (check) check->BeginFile(migrationFile);
  if (auto size = loadFile(cfg, migrationFile, check); !size) {
    // The last argument marks the failure as one of the migration file, which need not exist; main
    // files pass false below.
    if (check) check->FileFailed(migrationFile, size.error(), true);
    log.Logf("Couldn't read migration file '%s': %s", migrationFile, size.error());
  } else {
    // An empty migration file cannot change a setting, so the second reading of the main files and
    // the comparison are skipped for it.
    migrationPresent = *size > 0;
    log.Logf("Loaded server migration from '%s'", migrationFile);
    warnWhenWritableByOthers(request, services, migrationFile);
  }
  for (size_t i = 1; i < request.sourceFiles.size(); i++) {
    const std::string& file = request.sourceFiles[i];
    if (check) check->BeginFile(file);
    if (auto size = loadFile(cfg, file, check); !size) {
      // A checked load notes the file and goes on, to report the problems of the others too.
      if (check) {
        check->FileFailed(file, size.error(), false);
        continue;
      }
      return util::Fail("Error: Couldn't read configuration file '%s': %s", file, size.error());
    }
    // The same main files go into baseline in the same order, so the migration file is the one
    // difference between the two records. A file skipped above by a checked load is left out of
    // both.
    if (migrationPresent) {
      if (auto size = loadFile(baseline, file, baselineCheck); !size) {
        return util::Fail("Error: Couldn't read configuration file '%s': %s", file, size.error());
      }
    }
    log.Logf("Loaded server configuration from '%s'", file);
    warnWhenWritableByOthers(request, services, file);
  }
  bool changes = false;
  if (migrationPresent) {
    // Comparing the written text rather than the file's content means a migrated value that a main
    // file overrides does not count as a change.
    auto withMigration = canonicalText(cfg);
    if (!withMigration) return util::Fail(withMigration.error());
    auto without = canonicalText(baseline);
    if (!without) return util::Fail(without.error());
    changes = *withMigration != *without;
  }
  if (!changes) {
    log.Logf("The migration file does not affect the configuration");
    return {};
  }
  request.migrated = true;
  // Reads the raw arguments, because the options have not been parsed into the request yet at this
  // point.
  if (isAppendMigration(args)) {
    log.Logf("Migration settings loaded, moving them to the main configuration file...");
    return {};
  }
  const std::string moveThem =
      "Migrated settings should be moved to the main configuration file. Stop Velmora Quorbit and run "
      "\"vmqadmin configure -append-migration\" once to do that automatically.";
  // A checked load places the warning at the migration file.
  if (check) {
    check->Loading({.kind = ProblemKind::MigratedSettings,
                    .severity = Severity::Warning,
                    .origin = Origin::At(migrationFile, 0, 0),
                    .message = moveThem});
  } else {
    log.Log(Severity::Warning, moveThem);
  }
  return {};
}

LoadOutcome TryLoad(Configuration& cfg, Request& request, const Services& services, bool requireFile,
                    bool ignoreCommandLine, std::span<const std::string> args) {
  cfg.touchLastReload();
  auto files = determineSourceFiles(args);
  if (!files) return stopped(1, files.error());
  request.sourceFiles = std::move(*files);
  if (!request.sourceFiles.empty()) {
    if (auto read = readSourceFiles(cfg, request, services, args); !read) return stopped(1, read.error());
  } else if (requireFile) {
    return stopped(1, util::Error("No configuration loaded. Specify a configuration file using --config file.gcfg."));
  }
  if (!ignoreCommandLine) {
    std::span<const std::string> rest = args;
    // Drops the program name. subspan(1) on an empty span is undefined behaviour, hence the test.
    if (!rest.empty()) rest = rest.subspan(1);
    if (auto exit = parseFlags(cfg, request, rest)) {
      util::Error error;
      // The error takes the first line of the parser's text, without the usage that follows. It
      // has to be copied before the text is moved into the outcome below; status 0 (help) keeps an
      // empty error.
      if (exit->status != 0) error = util::Error(exit->text.substr(0, exit->text.find('\n')));
      return stopped(exit->status, std::move(error), std::move(exit->text));
    }
  }
  // Runs after both the files and the options have filled the record, and also when the command
  // line is ignored.
  locateEncryptedStrings(cfg, "");
  return {};
}

void Load(Configuration& cfg, Request& request, const Services& services, bool requireFile, bool ignoreCommandLine) {
  LoadOutcome outcome = TryLoad(cfg, request, services, requireFile, ignoreCommandLine, osArgs());
  if (!outcome.loaded) exitWith(outcome);
}

}  // namespace vmq::config
