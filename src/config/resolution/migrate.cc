#include "config/resolution/migrate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "config/schema/config_write.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/log.h"
#include "util/path.h"

namespace vmq::config {

namespace {

constexpr std::string_view kMigrationHeader =
    "\n"
    "; This is an automatically generated file and it should not be\n"
    "; modified. Use the command `vmqadmin configure --append-migration` to\n"
    "; move any settings declared here to your main configuration file.\n"
    ";\n"
    "; The Configuration Migration section in the Configuration Appendix\n"
    "; of the Admin Guide explains how to work with the migration file.\n"
    ";\n";

// The comparisons and the migration file use the canonical text of the modified settings.
std::string canonicalText(const Configuration& cfg) {
  WriterOptions options;
  options.ModifiedSettings = true;
  options.InternalSettings = true;
  return WriteCanonical(cfg, options);
}

// The current local time in RFC 3339 form with whole seconds ("Z" in UTC).
std::string rfc3339Now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return out + buf;
}

std::string datedComment(std::string_view what) { return "; " + rfc3339Now() + ": " + std::string(what) + "\n"; }

// Whether a line is one of the dated comments a migration adds ("; 2021-03-04T10:20:30Z: ...").
bool isDatedComment(std::string_view line) {
  constexpr std::string_view form = "; dddd-dd-ddTdd:dd:dd";
  if (line.size() < form.size() + 2) return false;
  for (size_t i = 0; i < form.size(); i++) {
    const char c = line[i];
    if (form[i] == 'd' ? !(c >= '0' && c <= '9') : c != form[i]) return false;
  }
  return line.find(": ", form.size()) != std::string_view::npos;
}

// The dated comment lines of an earlier migration file, kept when it is written again.
std::vector<std::string> datedCommentsIn(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (isDatedComment(line)) out.push_back(line + "\n");
  }
  return out;
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether text is a well-formed URL with the scheme http or https (any letter case): no control
// bytes, valid percent escapes, and a numeric port when the authority has one.
bool isHttpURL(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(text[0])) return false;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (scheme != "http" && scheme != "https") return false;
  for (size_t i = 0; i < text.size(); i++) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return true;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  size_t portColon = authority.rfind(':');
  if (size_t bracket = authority.rfind(']'); bracket != std::string_view::npos) {
    if (!authority.starts_with('[')) return false;
    portColon = bracket + 1 < authority.size() ? bracket + 1 : std::string_view::npos;
    if (portColon != std::string_view::npos && authority[portColon] != ':') return false;
  }
  if (portColon != std::string_view::npos) {
    for (char c : authority.substr(portColon + 1)) {
      if (!isAsciiDigit(c)) return false;
    }
  }
  return true;
}

}  // namespace

util::Result<bool> noContextExtractor(MigrationContext, Configuration&) { return false; }

Revision checkDatabaseMailSettings(const Configuration& cfg) {
  return cfg.Server.EmailProvider == EmailProviderType::kNone ? needsMigrationConfigRevision : atMailSettingsConfigRevision;
}

util::Result<std::string> migrateDatabaseMailSettings(Configuration& effective, Configuration& migrated,
                                                      const ContextExtractorFunc& extract) {
  if (effective.Server.DatabaseEmailSettings) {
    util::LogLine("Email settings migration has been disabled via Server.DatabaseEmailSettings, skipping");
    return std::string();
  }
  bool found = false;
  if (extract) {
    auto got = extract(mailMigrationContext, migrated);
    if (!got) return std::unexpected(std::move(got.error()));
    found = *got;
  }
  if (!found) return std::string();
  copyMailSettings(migrated, effective);
  return datedComment("Mail settings migrated from the database. Passwords are encrypted.");
}

Revision checkSamlMetadataSettings(const Configuration& cfg) {
  const SAMLConfig& saml = cfg.SAML;
  if (cfg.Authentication.Provider == AuthProvider::kSAML && saml.IdPMetaDataURL.empty() &&
      saml.IdPMetaDataPath.empty() && !saml.IdPMetaData.empty()) {
    return needsMigrationConfigRevision;
  }
  return atSamlSettingsConfigRevision;
}

util::Result<std::string> migrateSamlMetadataSettings(Configuration& effective, Configuration& migrated,
                                                      const ContextExtractorFunc&) {
  SAMLConfig& saml = effective.SAML;
  if (saml.IdPMetaData.empty()) return std::string();
  if (isHttpURL(saml.IdPMetaData)) {
    saml.IdPMetaDataURL = saml.IdPMetaData;
    saml.IdPMetaDataPath.clear();
  } else {
    saml.IdPMetaDataPath = saml.IdPMetaData;
    saml.IdPMetaDataURL.clear();
  }
  copySamlMetadataSettings(effective, migrated);
  return datedComment("SAML metadata options migrated to new settings.");
}

void copyMailSettings(const Configuration& from, Configuration& to) {
  to.Server.EmailProvider = from.Server.EmailProvider;
  // The password keeps the name its plain-text warning gives.
  std::string location = std::move(to.SMTP.Password.Location);
  to.SMTP = from.SMTP;
  to.SMTP.Password.Location = std::move(location);
}

void copySamlMetadataSettings(const Configuration& from, Configuration& to) {
  to.SAML.IdPMetaDataURL = from.SAML.IdPMetaDataURL;
  to.SAML.IdPMetaDataPath = from.SAML.IdPMetaDataPath;
}

const RevisionCheckFunc revisionChecks[newestConfigRevision] = {
    nullptr, checkDatabaseMailSettings, checkSamlMetadataSettings};
const RevisionMigrationFunc revisionMigrations[newestConfigRevision] = {
    nullptr, migrateDatabaseMailSettings, migrateSamlMetadataSettings};
const RevisionCopyFunc revisionCopies[newestConfigRevision] = {nullptr, copyMailSettings,
                                                               copySamlMetadataSettings};

namespace {

// runRevisions is migrateRevisions that also lists the revisions whose migration changed the
// effective configuration (the ones that returned a comment).
util::Result<std::string> runRevisions(Configuration& effective, Configuration& migrated,
                                       const ContextExtractorFunc& extract, std::vector<std::string>* comments,
                                       std::vector<Revision>* changed) {
  for (Revision r = atMailSettingsConfigRevision; r < newestConfigRevision; r++) {
    if (revisionChecks[r](effective) != needsMigrationConfigRevision) continue;
    util::Logf("Migrating configuration to revision %d", r);
    auto comment = revisionMigrations[r](effective, migrated, extract);
    if (!comment) return std::unexpected(std::move(comment.error()));
    if (comment->empty()) continue;
    if (changed != nullptr) changed->push_back(r);
    if (comments != nullptr) comments->push_back(std::move(*comment));
  }
  return canonicalText(migrated);
}

// MainFileLock holds flock(2) on a lock file beside the main configuration file
// (".NAME.lock", kept). The main file itself cannot carry the lock: it is replaced by rename, and
// a run that opened the new file would lock it while the old one is still held.
class MainFileLock {
 public:
  static util::Result<MainFileLock> Take(const std::string& lockPath) {
    util::UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd.Valid()) return util::Fail(util::SysError("open " + lockPath, errno));
    while (::flock(fd.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) return util::Fail(util::SysError("lock " + lockPath, errno));
    }
    return MainFileLock(std::move(fd));
  }

 private:
  explicit MainFileLock(util::UniqueFd fd) : fd_(std::move(fd)) {}
  util::UniqueFd fd_;
};

// The main file as runs that name it through different links all see it.
std::string realMainFile(const std::string& mainFile) {
  char resolved[PATH_MAX];
  return ::realpath(mainFile.c_str(), resolved) != nullptr ? std::string(resolved) : mainFile;
}

// A file beside the main file: its folder, ".", its name and the suffix.
std::string besideMainFile(const std::string& mainFile, std::string_view suffix) {
  const std::string dir = util::Dir(mainFile);
  return (dir == "/" ? "" : dir) + "/." + mainFile.substr(mainFile.rfind('/') + 1) + std::string(suffix);
}

// A stable digest of a text (64-bit FNV-1a), to recognise a migration file again.
std::uint64_t digestOf(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The journal of a move, beside the main file (".NAME.append-migration"): a first line naming
// the migration file's content that is being moved ("migration LENGTH DIGEST"), then the exact
// text appended to the main file.
std::string journalHeader(std::string_view migrationText) {
  char line[80];
  std::snprintf(line, sizeof line, "migration %zu %016" PRIx64 "\n", migrationText.size(), digestOf(migrationText));
  return line;
}

util::Status removeJournal(const std::string& journal) {
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
    return util::Fail(util::SysError("remove " + journal, errno));
  }
  util::UniqueFd dir(::open(util::Dir(journal).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
  return {};
}

// Whether the migration file holds nothing (missing or empty): its move is then complete.
bool migrationFileEmpty(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_size == 0;
}

// The migration file's text as the loading step takes it: a file that cannot be read counts as
// no migration file.
std::string migrationTextNow(const std::string& path) {
  auto text = readConfigFile(path);
  return text ? std::move(*text) : std::string();
}

enum class Recovery { kNone, kCompleted };

// recoverMove finishes or discards the move that a killed run left behind (see appendMigration).
util::Result<Recovery> recoverMove(logger::Logger& log, const MigrationWriters& writers, const std::string& journal,
                                   const std::string& mainFile, const std::string& migrationFile) {
  auto recorded = util::ReadRegularFile(journal, 2 * kMaxConfigFileSize);
  if (!recorded) {
    if (recorded.error().Errno() == ENOENT) return Recovery::kNone;
    return util::Fail("Unable to read the record of an earlier move of the migrated settings: %s", recorded.error());
  }
  const size_t eol = recorded->find('\n');
  const std::string header = eol == std::string::npos ? *recorded : recorded->substr(0, eol + 1);
  const std::string_view block =
      eol == std::string::npos ? std::string_view() : std::string_view(*recorded).substr(eol + 1);
  auto mainText = readConfigFile(mainFile);
  if (!mainText) return util::Fail(mainText.error());
  const bool reachedMain = !block.empty() && mainText->find(block) != std::string::npos;
  if (reachedMain && header == journalHeader(migrationTextNow(migrationFile))) {
    // The main file holds the settings and the migration file still holds them too.
    log.Logf("Migrated settings have been moved to the main configuration file at '%s'.", mainFile);
    writers.migrationFileWriter(log, migrationFile, "");
    if (migrationFileEmpty(migrationFile)) {
      if (auto s = removeJournal(journal); !s) return util::Fail(s.error());
    }
    return Recovery::kCompleted;
  }
  // The move never reached the main file, or it finished and a new migration came since: the
  // files are consistent and the run goes on from them.
  if (auto s = removeJournal(journal); !s) return util::Fail(s.error());
  return Recovery::kNone;
}

// appendMigration moves the migrated settings into the first main file.
//
// Invariant: whatever point a run is killed at, the next run under the lock finds one of
//   (a) main file as it was, migration file as it was (no journal, or a journal whose text the
//       main file does not hold): nothing was moved; the move starts over;
//   (b) main file with the block, migration file as it was, journal present: the next run sees
//       the journal's block in the main file and the migration file it names, and only empties
//       the migration file;
//   (c) main file with the block, migration file empty (journal present or not): done.
// It holds because each file is only ever replaced whole (writeConfigFile: temporary file,
// sync, rename), in this order: journal, main file, migration file, journal removed. The main
// file never holds the block twice: a block is appended only when no journal says it is already
// there, and only after the files have been read again under the lock, so that a run that
// waited for another one sees what that one moved.
util::Result<bool> appendMigration(Configuration& cfg, const Request& request, logger::Logger& log,
                                   const ContextExtractorFunc& extract, const MigrationWriters& writers) {
  const std::vector<std::string>& sources = request.sourceFiles;
  const std::string migrationFile = sources[0];
  const std::string mainFile = sources[1];

  const std::string realMain = realMainFile(mainFile);
  auto lock = MainFileLock::Take(besideMainFile(realMain, ".lock"));
  if (!lock) return util::Fail("Unable to lock the main configuration file: %s", lock.error());
  const std::string journal = besideMainFile(realMain, ".append-migration");
  // A run killed in the moment between naming and renaming a new file left it behind.
  for (const std::string& file : {mainFile, migrationFile, journal}) {
    if (auto s = util::RemoveTemporaries(file); !s) {
      log.Warnf("could not remove the temporary files of an earlier run beside %s: %s", file, s.error());
    }
  }
  auto recovered = recoverMove(log, writers, journal, mainFile, migrationFile);
  if (!recovered) return std::unexpected(std::move(recovered.error()));
  if (*recovered == Recovery::kCompleted) return true;

  // The files as they are now, read as the loading step reads them: cfg was loaded before the
  // lock was taken, and another run may have moved the settings since.
  std::vector<std::string> texts;
  for (size_t i = 1; i < sources.size(); i++) {
    auto text = readConfigFile(sources[i]);
    if (!text) return util::Fail("Couldn't read configuration file '%s': %s", sources[i], text.error());
    texts.push_back(std::move(*text));
  }
  const std::string migrationText = migrationTextNow(migrationFile);
  Configuration effective = NewConfiguration();
  Configuration baseline = NewConfiguration();
  const bool present = effective.LoadFromText(migrationText).has_value() && !migrationText.empty();
  for (size_t i = 0; i < texts.size(); i++) {
    if (auto r = effective.LoadFromText(texts[i]); !r) {
      return util::Fail("Couldn't read configuration file '%s': %s", sources[i + 1], r.error());
    }
    // The same text loaded into effective just above, so it cannot fail here.
    if (present) (void)baseline.LoadFromText(texts[i]);
  }
  const bool migratedNow = present && canonicalText(effective) != canonicalText(baseline);

  Configuration migrated = NewConfiguration();
  std::vector<std::string> comments;
  if (migratedNow) {
    if (auto read = migrated.LoadFromText(migrationText); !read) return std::unexpected(std::move(read.error()));
    comments = datedCommentsIn(migrationText);
  }
  std::vector<Revision> changed;
  auto after = runRevisions(effective, migrated, extract, &comments, &changed);
  if (!after) return std::unexpected(std::move(after.error()));
  if (after->empty()) {
    log.Line("Already using the latest revision of Velmora Quorbit configuration. No settings migrated.");
    return false;
  }

  std::string block = "\n; Migrated settings section. Feel free to reorganize them.\n";
  for (const std::string& c : comments) block += c;
  if (!comments.empty()) block += "\n";
  block += *after;

  if (auto s = util::WriteFileAtomic(journal, journalHeader(migrationText) + block, 0600); !s) {
    return util::Fail("Unable to record the move of the migrated settings: %s", s.error());
  }
  if (auto s = writers.mainConfigAppender(mainFile, block); !s) {
    // The append failed and is reported; a journal left behind is discarded by the next run,
    // which does not find the block in the main file.
    (void)removeJournal(journal);
    return std::unexpected(std::move(s.error()));
  }
  log.Logf("Migrated settings have been moved to the main configuration file at '%s'.", mainFile);
  writers.migrationFileWriter(log, migrationFile, "");
  // A migration file that could not be emptied keeps the journal: the next run empties it.
  if (migrationFileEmpty(migrationFile)) {
    if (auto s = removeJournal(journal); !s) return util::Fail(s.error());
  }
  // What the revisions changed takes effect in the caller's configuration too.
  for (Revision r : changed) revisionCopies[r](effective, cfg);
  return true;
}

}  // namespace

util::Result<std::string> migrateRevisions(Configuration& effective, Configuration& migrated,
                                           const ContextExtractorFunc& extract,
                                           std::vector<std::string>* comments) {
  return runRevisions(effective, migrated, extract, comments, nullptr);
}

std::string migrationFileText(std::string_view content) {
  if (content.empty()) return std::string();
  std::string out(kMigrationHeader);
  out += content;
  out += "\n; End of the migration\n";
  return out;
}

void writeMigrationFile(logger::Logger& log, const std::string& fileName, std::string_view content) {
  ConfigFileMode how;
  how.mode = 0600;
  if (auto s = writeConfigFile(fileName, migrationFileText(content), how); !s) {
    log.Errorf("Failed to generate migration config file: %s", s.error().Message());
    log.Warnf("Migrated configuration is not on disk. Adjust the permissions on disk to allow writing to '%s'. "
              "Alternatively, use the option \"-migration-config\" to specify a different path.",
              fileName);
    return;
  }
  if (!content.empty()) {
    log.Logf("Configuration migrated. Additional settings were written to: %s", fileName);
    log.Log(logger::Severity::Warning,
            "Migrated settings should be moved to the main configuration file. Stop Velmora Quorbit and run "
            "\"vmqadmin configure -append-migration\" once to do that automatically.");
  } else {
    log.Logf("Keeping an empty migration file for future use at: %s", fileName);
  }
}

util::Status appendMainConfig(const std::string& fileName, std::string_view content) {
  std::string text;
  if (auto current = util::ReadRegularFile(fileName, kMaxConfigFileSize); current) {
    text = std::move(*current);
  } else if (current.error().Errno() != ENOENT) {
    return util::Fail(current.error());
  }
  // A main file the loading step would refuse is not written.
  if (text.size() + content.size() > kMaxConfigFileSize) {
    return util::Fail("append %s: the file would be larger than %d bytes", fileName, kMaxConfigFileSize);
  }
  text += content;
  ConfigFileMode how;
  how.mode = 0600;
  how.keepMode = true;
  return writeConfigFile(fileName, text, how);
}

util::Result<bool> Migrate(Configuration& cfg, const Request& request, const Services& services,
                           const ContextExtractorFunc& extract, const MigrationWriters& writers) {
  if (request.sourceFiles.size() < 2) return util::Fail("path to migration file missing");
  logger::Logger& log = services.Log();
  if (request.appendMigration) return appendMigration(cfg, request, log, extract, writers);
  const std::string migrationFile = request.sourceFiles[0];

  // The migrated settings start from the initial values, not from zero values: the canonical
  // text then holds exactly what the migration file changes, and a key the revisions do not
  // touch can never be written out at its zero value ("Enabled = false") and switch a feature off.
  Configuration migrated = NewConfiguration();
  std::vector<std::string> comments;
  if (request.migrated) {
    auto text = readConfigFile(migrationFile);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto read = migrated.LoadFromText(*text); !read) return std::unexpected(std::move(read.error()));
    comments = datedCommentsIn(*text);
  }
  const std::string before = canonicalText(migrated);

  auto after = migrateRevisions(cfg, migrated, extract, &comments);
  if (!after) return std::unexpected(std::move(after.error()));
  if (after->empty()) {
    log.Line("Already using the latest revision of Velmora Quorbit configuration. No settings migrated.");
    return false;
  }
  if (before == *after) {
    log.Line("Migration file is already in the latest revision. No new settings migrated.");
    return false;
  }
  // The dated comments ride along with the settings; the comparisons see only the settings.
  std::string content;
  for (const std::string& c : comments) content += c;
  if (!content.empty()) content += "\n";
  content += *after;
  writers.migrationFileWriter(log, migrationFile, content);
  return false;
}

}  // namespace vmq::config
