// The one-off tasks that command-line options can ask of a configuration run, and the files the
// last Load read, for programs that carry out those tasks (vmqadmin, a hosting server).
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace vmq::config {

enum class OptionTask {
  None,             // no task: start normally, or just check the configuration
  GenerateConfig,   // -generate-config FILE: write a sample or canonical file (Write)
  EncryptValue,     // -encrypt-config-value: seal one value (EncryptValue)
  AppendMigration,  // -append-migration: move migrated settings into the main file (Migrate)
};

// RequestedTask is the task that the options read by the last Load ask for. Given several, the
// one listed first above wins; a program should carry them out in that order too.
OptionTask RequestedTask(const Configuration& cfg);

// The files the last Load read: the main configuration files in order, and the migration file
// read before them ("" when no file was named).
std::vector<std::string> MainConfigFiles(const Configuration& cfg);
std::string MigrationFile(const Configuration& cfg);

}  // namespace vmq::config
