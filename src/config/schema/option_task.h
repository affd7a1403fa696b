// The one-off tasks that command-line options can ask of a configuration run, and the files its
// load read, for programs that carry out those tasks (vmqadmin, a hosting server).
#pragma once

#include <string>
#include <vector>

#include "config/schema/request.h"

namespace vmq::config {

enum class OptionTask {
  None,             // no task: start normally, or just check the configuration
  GenerateConfig,   // -generate-config FILE: write a sample or canonical file (Write)
  EncryptValue,     // -encrypt-config-value: seal one value (EncryptValue)
  AppendMigration,  // -append-migration: move migrated settings into the main file (Migrate)
};

// RequestedTask is the task that the options of the request's load ask for. Given several, the
// one listed first above wins; a program should carry them out in that order too.
OptionTask RequestedTask(const Request& request);

// The files the request's load read: the main configuration files in order, and the migration
// file read before them ("" when no file was named).
std::vector<std::string> MainConfigFiles(const Request& request);
std::string MigrationFile(const Request& request);

}  // namespace vmq::config
