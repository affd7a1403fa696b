// Configuration migration: numbered revisions that bring an installation's settings up to date
// without editing the administrator's file. Migrated settings go to the migration file, which
// the loading step reads ahead of the main files, or on request are appended to the first main
// configuration file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/schema/config.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "logger/logger.h"
#include "util/error.h"

namespace vmq::config {

// Revision numbers the states of a configuration; the revisions run from 1 up to, but not
// including, newestConfigRevision.
using Revision = int;
inline constexpr Revision needsMigrationConfigRevision = 0;  // a check's "still needs it"
inline constexpr Revision atMailSettingsConfigRevision = 1;
inline constexpr Revision atSamlSettingsConfigRevision = 2;
inline constexpr Revision newestConfigRevision = 3;

// MigrationContext names a group of settings kept outside the configuration files.
using MigrationContext = std::string_view;
inline constexpr MigrationContext mailMigrationContext = "mail";

// ContextExtractorFunc fills `into` with the settings the hosting server keeps for the context
// (for "mail": Server.EmailProvider and the SMTP keys, passwords sealed) and says whether it
// found any. Supplied by the hosting server, which reads them from its database.
using ContextExtractorFunc = std::function<util::Result<bool>(MigrationContext context, Configuration& into)>;

// noContextExtractor finds nothing; for programs without access to the server's database.
util::Result<bool> noContextExtractor(MigrationContext context, Configuration& into);

// A check returns needsMigrationConfigRevision, or the revision the configuration is at.
using RevisionCheckFunc = Revision (*)(const Configuration& cfg);
// A migration changes the effective configuration in place, puts the new settings into the
// migrated one and returns a dated comment line ("; <RFC 3339 time>: ...\n") or "".
using RevisionMigrationFunc = util::Result<std::string> (*)(Configuration& effective, Configuration& migrated,
                                                            const ContextExtractorFunc& extract);

// Revision 1: mail settings that older releases kept in the database.
Revision checkDatabaseMailSettings(const Configuration& cfg);
util::Result<std::string> migrateDatabaseMailSettings(Configuration& effective, Configuration& migrated,
                                                      const ContextExtractorFunc& extract);
// Revision 2: the single SAML metadata key split into IdPMetaDataURL and IdPMetaDataPath.
Revision checkSamlMetadataSettings(const Configuration& cfg);
util::Result<std::string> migrateSamlMetadataSettings(Configuration& effective, Configuration& migrated,
                                                      const ContextExtractorFunc& extract);

// A copy takes from one configuration into another the keys that a revision's migration sets
// in the effective configuration.
using RevisionCopyFunc = void (*)(const Configuration& from, Configuration& to);
// Server.EmailProvider and the SMTP section (the password keeps its Location).
void copyMailSettings(const Configuration& from, Configuration& to);
// SAML.IdPMetaDataURL and SAML.IdPMetaDataPath.
void copySamlMetadataSettings(const Configuration& from, Configuration& to);

// The revision tables, indexed by revision (entry 0 is unused and null).
extern const RevisionCheckFunc revisionChecks[newestConfigRevision];
extern const RevisionMigrationFunc revisionMigrations[newestConfigRevision];
extern const RevisionCopyFunc revisionCopies[newestConfigRevision];

// migrateRevisions runs the check of every revision on the effective configuration and the
// migration of each that needs it, in ascending order; the first failing migration ends the run.
// The result is the canonical text of the migrated configuration (modified and internal
// settings). The migrations' comment lines are appended to *comments when it is given.
util::Result<std::string> migrateRevisions(Configuration& effective, Configuration& migrated,
                                           const ContextExtractorFunc& extract,
                                           std::vector<std::string>* comments = nullptr);

// The migration file's text for a content: "" for an empty content, otherwise the generated-file
// header, the content, a line end and "; End of the migration" with a line end.
std::string migrationFileText(std::string_view content);

// The two writers of the migration. writeMigrationFile writes migrationFileText(content) with
// mode 0600, replacing the file whole (writeConfigFile: a failure leaves the old file; a path
// that is not a regular file is refused), and logs the outcome. appendMainConfig appends
// content to a file (created 0600 when missing, else keeping its mode and, for root, its owner)
// by replacing it whole with its text followed by content, so that it is never seen half
// appended; a result above kMaxConfigFileSize is refused. On failure the file is as it was.
using MigrationFileWriterFunc =
    std::function<void(logger::Logger& log, const std::string& fileName, std::string_view content)>;
using MainConfigAppenderFunc = std::function<util::Status(const std::string& fileName, std::string_view content)>;
void writeMigrationFile(logger::Logger& log, const std::string& fileName, std::string_view content);
util::Status appendMainConfig(const std::string& fileName, std::string_view content);

// MigrationWriters are the writers Migrate works through: the two above, or others a caller
// (a test) puts in their place.
struct MigrationWriters {
  MigrationFileWriterFunc migrationFileWriter = writeMigrationFile;
  MainConfigAppenderFunc mainConfigAppender = appendMainConfig;
};

// Migrate runs the migration after loading (request.sourceFiles: the migration file, then the
// main files; request.migrated) and writes the migration file, or with request.appendMigration
// appends the migrated settings to the first main file and empties the migration file; lines go
// to the services' logger. Returns whether it appended. Errors: "path to migration file
// missing", a read error of the migration file, a migration's error, an append error (the main
// file is then as it was). A migration file that cannot be written is only logged. Runs
// single-threaded, before the configuration is shared.
//
// The append is safe against a kill at any point and against a second run at once: runs on the
// same main file are serialised by flock(2) on a lock file beside it (".NAME.lock", kept); under
// the lock the files are read again (the revisions run on that fresh reading, and what they
// change is copied into cfg), and a journal beside the main file (".NAME.append-migration")
// lets the run after a killed one finish its move instead of appending the settings a second
// time. Every file is replaced whole.
util::Result<bool> Migrate(Configuration& cfg, const Request& request, const Services& services,
                           const ContextExtractorFunc& extract, const MigrationWriters& writers = {});

}  // namespace vmq::config
