// The configuration writer: a configuration in memory back to configuration-file text, for the
// generate-config option (sample and canonical files), the loading step's comparison with the
// migration file and the migration's own file.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "config/settings_types.h"
#include "util/error.h"

namespace vmq::config {

class Configuration;

// WriterOptions selects the variant of one run.
struct WriterOptions {
  // Leave out every key that would be printed as a comment, and sections left empty by that.
  bool ModifiedSettings = false;
  // Include internal sections and keys.
  bool InternalSettings = false;
  // Append each key's documentation to its line (" # ...").
  bool DocumentSettings = false;
  // Empty: every section. Otherwise only the sections named exactly ("LDAP" also selects
  // Default_LDAP); a first entry that is empty lists the section headers and nothing else.
  std::vector<std::string> Sections;
};

// WriteCanonical returns the configuration text of cfg for the options. Equal configurations give
// equal text; a text written with ModifiedSettings, read into a fresh NewConfiguration record and
// written again gives the same text. Values are printed as configured, never decrypted. Stops the
// program when a default names in braces a key declared after it (a fault of the schema).
std::string WriteCanonical(const Configuration& cfg, const WriterOptions& options);

// Write writes the file the command line asked for (cfg.generateFile_, options from
// cfg.generateOptions_, sections from cfg.generateSections_), stores the resolved path back into
// generateFile_ and logs the outcome through the record's logger. The file is mode 0644, or 0600
// when it holds the value of a secret (an EncryptedString key), and is replaced whole
// (writeConfigFile); a device or FIFO such as /dev/stdout is written to. Failures are only logged.
void Write(Configuration& cfg);

// How writeConfigFile treats the file it replaces.
struct ConfigFileMode {
  mode_t mode = 0644;     // the new file's mode (exact, whatever the umask)
  bool keepMode = false;  // an existing file keeps its own mode instead
  // An existing path that is not a regular file (a device, a FIFO such as /dev/stdout) is
  // written to as it is; otherwise such a path is refused ("write PATH: not a regular file").
  bool writeThroughStreams = false;
};

// writeConfigFile replaces the file at path with text as a whole: written and synced under a
// temporary name in the same folder and renamed into place, so that a reader, a crash or a
// second writer sees the old file or the new one, never a mix. A symbolic link is followed (the
// file it names is replaced, the link stays); run as root, the new file keeps the owner and
// group of the file it replaces; run as another account, a file that is not its own is refused
// ("replace PATH: the file belongs to another account; ..."). Every file the tools generate
// (sample and canonical files, the migration file, the main file the migration is moved into)
// is written this way.
util::Status writeConfigFile(const std::string& path, std::string_view text, const ConfigFileMode& how);

// DurationToConfigString is the configuration form of a span: "0", "45s", "60s", "15m", "1h30m",
// "24h", "1d1h", "7d", "1.5s"; it reads back as the same span.
std::string DurationToConfigString(Duration span);

// splitOptions cuts text at every "," and trims spaces (only) from both ends of each piece; the
// empty text gives one empty piece.
std::vector<std::string> splitOptions(std::string_view text);

// sectionFlags is the value of the generate-sections option: a list of section names, kept in
// the vector it is bound to (its own when constructed without one).
class sectionFlags {
 public:
  sectionFlags() = default;
  explicit sectionFlags(std::vector<std::string>* target) : target_(target) {}

  // Set appends the pieces of text as splitOptions cuts them; "true" (a bare option) counts as
  // the empty text, which asks for the header listing.
  util::Status Set(std::string_view text);
  // String joins the names with single blanks.
  std::string String() const;
  const std::vector<std::string>& Get() const { return target_ ? *target_ : own_; }
  // The option may be given without a value.
  static constexpr bool IsBoolFlag() { return true; }

 private:
  std::vector<std::string> own_;
  std::vector<std::string>* target_ = nullptr;
};

// One printed value: its text and whether it is written in double quotes.
struct SettingValue {
  std::string text;
  bool quoted = false;
};

// settingWriter turns values into text and keys into lines; defaultSettingWriter is the one
// WriteCanonical uses.
class settingWriter {
 public:
  virtual ~settingWriter() = default;
  // Appends the line of one key to out, line end included: "; " when commented out, the name,
  // " = ", the value (quoted with \" \\ \n \t escapes when asked), " # " and the documentation
  // when there is some.
  virtual void writeSettingLn(std::string& out, std::string_view name, std::string_view value, bool quoted,
                              bool commentedOut, std::string_view documentation) const = 0;
  // Sets out to the value texts of a key of record: one for a scalar, one per element for a list.
  virtual void writeSettingValue(const KeyInfo& key, const void* record, std::vector<SettingValue>& out) const = 0;
};

class defaultSettingWriter final : public settingWriter {
 public:
  void writeSettingLn(std::string& out, std::string_view name, std::string_view value, bool quoted,
                      bool commentedOut, std::string_view documentation) const override;
  void writeSettingValue(const KeyInfo& key, const void* record, std::vector<SettingValue>& out) const override;
};

// writeConfigText is WriteCanonical over the given sections of the schema (in root order) with
// the given writer. secretsWritten, when given, is set when a non-empty EncryptedString value is
// printed on an uncommented line.
std::string writeConfigText(const Configuration& cfg, std::span<const SectionInfo> sections,
                            const WriterOptions& options, const settingWriter& writer,
                            bool* secretsWritten = nullptr);

}  // namespace vmq::config
