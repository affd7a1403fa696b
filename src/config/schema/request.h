// The run's request: what one run of the configuration asks for besides its settings. The
// options fill most of it while they are loaded (TryLoad), the loading sequence the files it
// read, and the caller the rest; the caller hands it to Resolve and to the special actions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "project/project.h"

namespace vmq::config {

class ReadCheck;  // the checking read (ini_reader.h)

// Request is a plain value. ForceDryRun, isDryRun and IsMigrated are the record's operations of
// that name: they live here, beside the fields they read and set.
struct Request {
  // The edition the run is for: its options are registered, its resolution steps run. The
  // process's own (project::CloudEdition) unless the caller chooses, as a test of the other
  // edition does.
  bool cloud = project::CloudEdition;

  // What the options ask; every parse of the options resets them first.
  std::string generateFile;                   // -generate-config: the file Write writes
  std::string generateOptions;                // -generate-options
  std::vector<std::string> generateSections;  // -generate-sections
  bool encryptingValue = false;               // -encrypt-config-value (EncryptValue)
  std::string migrationFile;                  // -migration-config, as the parser read it
  bool appendMigration = false;               // -append-migration (Migrate)

  // What the loading sequence found.
  std::vector<std::string> sourceFiles;  // the migration file first, then the main files
  bool migrated = false;                 // the migration file changes the effective settings

  // The caller's.
  bool dryRun = false;  // ForceDryRun: compute everything, change nothing on disk
  // A checking load (a configuration check): every read reports to it and goes on, and the
  // files the loading sequence cannot read are noted there instead of ending the load.
  std::shared_ptr<ReadCheck> check;

  bool IsMigrated() const { return migrated; }
  // ForceDryRun marks the run a dry run; nothing clears it.
  void ForceDryRun() { dryRun = true; }
  // isDryRun: a generate-config run, an encrypt run or a run marked with ForceDryRun. Resolution
  // then creates, changes and repairs nothing on disk (an encrypt run still opens the key file).
  bool isDryRun() const { return !generateFile.empty() || encryptingValue || dryRun; }
};

}  // namespace vmq::config
