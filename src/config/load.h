// The configuration loading sequence: which files are read and in which order (the migration
// file first, then the main configuration files), then the command-line options, then the pass
// that records where the encrypted values sit.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace vmq::config {

// Load fills cfg, which must hold every default (NewConfiguration) and its logger:
//   1. touchLastReload; 2. sourceFiles_ = determineSourceFiles();
//   3. read the files (load); with none and requireFile, the process ends with status 1 after
//      "No configuration loaded. Specify a configuration file using --config file.gcfg.";
//   4. unless ignoreCommandLine, parse the options of osArgs() after the program name (an
//      option error ends the process with status 2 after the error and the usage text, -h or
//      -help with status 0 after the usage text);
//   5. record where each encrypted value sits.
// Fatal reports go to the process's standard log; everything else through cfg's logger.
void Load(Configuration& cfg, bool requireFile, bool ignoreCommandLine);

// load reads cfg.sourceFiles_: the migration file (a failure is logged and loading goes on),
// then each main file (a failure ends the process with status 1). When the migration file has
// content, the record is compared with one loaded without it and cfg.migrated_ is set when the
// migration changes the effective settings.
void load(Configuration& cfg);

// determineSourceFiles is the list of files to read, from osArgs() and VELMORA_QUORBIT_CONFIG:
// the migration file first, the main configuration files after it in order; empty when no main
// file is named. The migration file is the last -migration-config value, else the first
// configuration file when its name ends with "-migration.gcfg", else derived from the first
// configuration file ("/etc/srv/server.gcfg" gives "/etc/srv/server-migration.gcfg"). Naming the
// migration file again as a configuration file drops it, with a line on the standard log.
std::vector<std::string> determineSourceFiles();

// getConfigFilesFromArgs is every value of the file option `name` in osArgs() (program name
// included), in order: "-NAME=V", "--NAME=V", "-NAME V" (the argument is matched as a prefix),
// made absolute against the working directory and cleaned. A value that cannot be made absolute
// ends the process with status 1.
std::vector<std::string> getConfigFilesFromArgs(std::string_view name);

// isAppendMigration is whether an argument begins with "-append-migration" or
// "--append-migration".
bool isAppendMigration();

}  // namespace vmq::config
