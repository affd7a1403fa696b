#include "config/migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "config/config_write.h"
#include "util/log.h"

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
std::vector<std::string> datedCommentsOf(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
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

std::unexpected<util::Error> sysFail(std::string_view op, const std::string& path) {
  return util::Fail(util::SysError(std::string(op) + " " + path, errno));
}

// Writes all of data to fd; a write that takes nothing is "short write".
util::Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysFail("write", path);
    }
    if (n == 0) return util::Fail("short write");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Replaces the file at path with text, mode 0600: written to a new file in the same directory
// and renamed over it. A symbolic link is followed, so the file it names is replaced. As root,
// the new file keeps the owner of the file it replaces.
util::Status replaceFile(const std::string& path, std::string_view text) {
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target = resolved.string();
  }
  const bool existed = ::stat(target.c_str(), &st) == 0;

  const size_t slash = target.rfind('/');
  std::string temp = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  temp += "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return sysFail("open", path);
  auto fail = [&](std::unexpected<util::Error> err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };
  if (::fchmod(fd, 0600) != 0) return fail(sysFail("chmod", path));
  if (existed && ::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0)) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) return fail(sysFail("chown", path));
  }
  if (auto s = writeAll(fd, text, path); !s) return fail(std::unexpected(std::move(s.error())));
  if (::fsync(fd) != 0) return fail(sysFail("sync", path));
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return sysFail("close", path);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto err = sysFail("rename", path);
    ::unlink(temp.c_str());
    return err;
  }
  return {};
}

}  // namespace

util::Result<bool> noContextExtractor(MigrationContext, Configuration&) { return false; }

Revision checkDatabaseMailSettings(const Configuration& cfg) {
  return cfg.Server.EmailProvider.Value() == "none" ? needsMigrationConfigRevision : atMailSettingsConfigRevision;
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
  effective.Server.EmailProvider = migrated.Server.EmailProvider;
  // The password keeps the name its plain-text warning gives.
  std::string location = std::move(effective.SMTP.Password.Location);
  effective.SMTP = migrated.SMTP;
  effective.SMTP.Password.Location = std::move(location);
  return datedComment("Mail settings migrated from the database. Passwords are encrypted.");
}

Revision checkSamlMetadataSettings(const Configuration& cfg) {
  const SAMLConfig& saml = cfg.SAML;
  if (cfg.Authentication.Provider.Value() == "saml" && saml.IdPMetaDataURL.empty() &&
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
  migrated.SAML.IdPMetaDataURL = saml.IdPMetaDataURL;
  migrated.SAML.IdPMetaDataPath = saml.IdPMetaDataPath;
  return datedComment("SAML metadata options migrated to new settings.");
}

const RevisionCheckFunc revisionChecks[newestConfigRevision] = {
    nullptr, checkDatabaseMailSettings, checkSamlMetadataSettings};
const RevisionMigrationFunc revisionMigrations[newestConfigRevision] = {
    nullptr, migrateDatabaseMailSettings, migrateSamlMetadataSettings};

util::Result<std::string> migrateRevisions(Configuration& effective, Configuration& migrated,
                                           const ContextExtractorFunc& extract,
                                           std::vector<std::string>* comments) {
  for (Revision r = atMailSettingsConfigRevision; r < newestConfigRevision; r++) {
    if (revisionChecks[r](effective) != needsMigrationConfigRevision) continue;
    util::Logf("Migrating configuration to revision %d", r);
    auto comment = revisionMigrations[r](effective, migrated, extract);
    if (!comment) return std::unexpected(std::move(comment.error()));
    if (comments != nullptr && !comment->empty()) comments->push_back(std::move(*comment));
  }
  return canonicalText(migrated);
}

std::string migrationFileText(std::string_view content) {
  if (content.empty()) return std::string();
  std::string out(kMigrationHeader);
  out += content;
  out += "\n; End of the migration\n";
  return out;
}

void writeMigrationFile(logger::Logger& log, const std::string& fileName, std::string_view content) {
  if (auto s = replaceFile(fileName, migrationFileText(content)); !s) {
    log.Logf("Failed to generate migration config file: %s", s.error().Message());
    log.Logf("Warning: Migrated configuration is not on disk. Adjust the permissions on disk to allow "
             "writing to '%s'. Alternatively, use the option \"-migration-config\" to specify a "
             "different path.",
             fileName);
    return;
  }
  if (!content.empty()) {
    log.Logf("Configuration migrated. Additional settings were written to: %s", fileName);
    log.Line("Warning: Migrated settings should be moved to the main configuration file. Stop Velmora "
             "Quorbit and run \"vmqadmin configure -append-migration\" once to do that automatically.");
  } else {
    log.Logf("Keeping an empty migration file for future use at: %s", fileName);
  }
}

util::Status appendMainConfig(const std::string& fileName, std::string_view content) {
  int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return sysFail("open", fileName);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto err = sysFail("stat", fileName);
    ::close(fd);
    return err;
  }
  util::Status s = writeAll(fd, content, fileName);
  if (s && ::fsync(fd) != 0 && errno != EINVAL) s = sysFail("sync", fileName);
  if (!s) {
    // Cut back what part of the text went in: the file stays as it was.
    (void)::ftruncate(fd, st.st_size);
    ::close(fd);
    return s;
  }
  if (::close(fd) != 0) return sysFail("close", fileName);
  return {};
}

MigrationFileWriterFunc migrationFileWriter = writeMigrationFile;
MainConfigAppenderFunc mainConfigAppender = appendMainConfig;

util::Result<bool> Migrate(Configuration& cfg, const ContextExtractorFunc& extract) {
  if (cfg.sourceFiles_.size() < 2) return util::Fail("path to migration file missing");
  const std::string migrationFile = cfg.sourceFiles_[0];
  const std::string mainFile = cfg.sourceFiles_[1];
  logger::Logger& log = cfg.Log();

  // The migrated settings start from the initial values, not from zero values: the canonical
  // text then holds exactly what the migration file changes, and a key the revisions do not
  // touch can never be written out at its zero value ("Enabled = false") and switch a feature off.
  Configuration migrated = NewConfiguration();
  std::vector<std::string> comments;
  if (cfg.migrated_) {
    if (auto read = migrated.LoadFromFile(migrationFile); !read) return std::unexpected(std::move(read.error()));
    comments = datedCommentsOf(migrationFile);
  }
  const std::string before = canonicalText(migrated);

  auto after = migrateRevisions(cfg, migrated, extract, &comments);
  if (!after) return std::unexpected(std::move(after.error()));
  if (after->empty()) {
    log.Line("Already using the latest revision of Velmora Quorbit configuration. No settings migrated.");
    return false;
  }

  // The dated comments ride along with the settings; the comparisons see only the settings.
  std::string content;
  for (const std::string& c : comments) content += c;
  if (!content.empty()) content += "\n";
  content += *after;

  if (cfg.appendMigration_) {
    std::string text = "\n; Migrated settings section. Feel free to reorganize them.\n";
    text += content;
    if (auto s = mainConfigAppender(mainFile, text); !s) return std::unexpected(std::move(s.error()));
    log.Logf("Migrated settings have been moved to the main configuration file at '%s'.", mainFile);
    migrationFileWriter(log, migrationFile, "");
    return true;
  }
  if (before == *after) {
    log.Line("Migration file is already in the latest revision. No new settings migrated.");
    return false;
  }
  migrationFileWriter(log, migrationFile, content);
  return false;
}

}  // namespace vmq::config
