// The configuration loading sequence: which files are read and in which order (the migration
// file first, then the main configuration files), then the command-line options, then the pass
// that records where the encrypted values sit.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/schema/config.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "util/error.h"

namespace vmq::config {

// LoadOutcome is how a load ended. When `loaded`, the record is filled and goes on to Resolve.
// Otherwise the load stopped where Load ends the process, and the outcome says what Load would
// write and the status it would end with:
//   status 1: `error` is the report Load writes as a standard log line ("No configuration
//             loaded. ...", "Error: Couldn't read configuration file '...': ...", "Error:
//             Couldn't determine file absolute path for '...': ...");
//   status 2: an option error; `error` is the parser's line ("flag provided but not defined:
//             -x") and `parserText` what Load writes to standard error: that line, a line feed
//             and the usage text;
//   status 0: -h or -help; `parserText` is the usage text, `error` is empty.
struct LoadOutcome {
  bool loaded = true;
  int exitStatus = 0;
  util::Error error;
  std::string parserText;
};

// TryLoad runs the loading sequence over `args` (the process arguments, program name first)
// and never ends the process. cfg must hold every default (NewConfiguration); request comes
// with the caller's part (its edition, a checking read) and receives the options' and the
// files':
//   1. touchLastReload; 2. request.sourceFiles = determineSourceFiles(args);
//   3. read the files (readSourceFiles); with none and requireFile, status 1 "No configuration loaded.
//      Specify a configuration file using --config file.gcfg.";
//   4. unless ignoreCommandLine, parse the options of args after the program name;
//   5. record where each encrypted value sits.
// A stopped load leaves cfg partly filled: use a fresh record for the next attempt. Lines other
// than the reports go through the services' logger, as for Load.
LoadOutcome TryLoad(Configuration& cfg, Request& request, const Services& services, bool requireFile,
                    bool ignoreCommandLine, std::span<const std::string> args);

// Load is TryLoad over osArgs() for the server's start-up: when the load stops it writes the
// report (a standard log line for status 1, the parser's text on standard error otherwise) and
// ends the process with the outcome's status. Reloads and tools use TryLoad.
void Load(Configuration& cfg, Request& request, const Services& services, bool requireFile, bool ignoreCommandLine);

// readSourceFiles reads request.sourceFiles: the migration file (a failure is logged and
// loading goes on), then each main file (a failure is returned: "Error: Couldn't read
// configuration file '%s': %s"); each file read that other accounts can change is warned about
// (writableByOthers). When the migration file has content, the record is compared with one
// loaded without it and request.migrated is set when the migration changes the effective
// settings; args decide the wording of that line (isAppendMigration). With request.check the
// reads are checking reads: each file is named to the check, and a file that cannot be read is
// recorded there and skipped instead of ending the load.
util::Status readSourceFiles(Configuration& cfg, Request& request, const Services& services,
                             std::span<const std::string> args);

// writableByOthers is the warning (without "Warning: ") for a configuration file that accounts
// other than root and the process's own can change: "Other accounts can change the configuration
// file "/srv/x.gcfg": it belongs to the account vmq-cache; every account can write its folder
// "/srv" (mode 0777)". Through the file itself (an untrusted owner, group or other write) or a
// folder above it (the same, sticky folders excepted), of the path as named and of the file it
// leads to. Refusing such a file would stop existing installations, so the server starts with
// it: readSourceFiles writes the warning through the services' logger for every file it reads,
// and a configuration check reports it at the file. No value when nothing else can change it,
// or when the file cannot be read.
std::optional<std::string> writableByOthers(const std::string& path);

// determineSourceFiles is the list of files to read, from args (program name first) and
// VELMORA_QUORBIT_CONFIG: the migration file first, the main configuration files after it in
// order; empty when no main file is named. The migration file is the last -migration-config
// value, else the first configuration file when its name ends with "-migration.gcfg", else
// derived from the first configuration file ("/etc/srv/server.gcfg" gives
// "/etc/srv/server-migration.gcfg"). Naming the migration file again as a configuration file
// drops it, with a line on the standard log. A path that cannot be made absolute is an error.
util::Result<std::vector<std::string>> determineSourceFiles(std::span<const std::string> args);
// The same over osArgs(); a path that cannot be made absolute ends the process with status 1.
std::vector<std::string> determineSourceFiles();

// getConfigFilesFromArgs is every value of the file option `name` in args (program name
// included), in order: "-NAME=V", "--NAME=V", "-NAME V" (the argument is matched as a prefix),
// made absolute against the working directory and cleaned. A value that cannot be made absolute
// is the error "Error: Couldn't determine file absolute path for '%s': %s".
util::Result<std::vector<std::string>> getConfigFilesFromArgs(std::span<const std::string> args,
                                                              std::string_view name);
// The same over osArgs(); that error ends the process with status 1.
std::vector<std::string> getConfigFilesFromArgs(std::string_view name);

// isAppendMigration is whether an argument begins with "-append-migration" or
// "--append-migration"; without args, over osArgs().
bool isAppendMigration(std::span<const std::string> args);
bool isAppendMigration();

}  // namespace vmq::config
