// What the last Load read and which special run of the configuration tools its options ask for.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace config {

enum class SpecialAction {
  None,             // a plain start or a check
  GenerateConfig,   // -generate-config FILE: write a sample or canonical file (Write)
  EncryptValue,     // -encrypt-config-value: seal one value (EncryptValue)
  AppendMigration,  // -append-migration: move migrated settings into the main file (Migrate)
};

// RequestedAction is the special run the options read by the last Load ask for. When several
// are given the first in the order above wins, which is also the order an owner acts on them.
SpecialAction RequestedAction(const Configuration& cfg);

// The files the last Load read: the main configuration files in order, and the migration file
// in front of them ("" when no file was named).
std::vector<std::string> MainConfigFiles(const Configuration& cfg);
std::string MigrationFile(const Configuration& cfg);

}  // namespace config
