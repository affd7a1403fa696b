// The configuration writer: a configuration in memory back to configuration-file text, for the
// generate-config option (sample and canonical files), the loading step's comparison with the
// migration file and the migration's own file.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/schema/settings.h"
#include "config/schema/settings_types.h"
#include "util/error.h"

namespace vmq::config {

class Configuration;
struct Request;
struct Services;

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
// program with "{SECTION.KEY} depends on {NAME} but it's declared before it" when a default
// names in braces a key declared after it (a fault of the schema, which ours never has).
std::string WriteCanonical(const Configuration& cfg, const WriterOptions& options);

// TryWriteCanonical is WriteCanonical that never ends the process: the schema fault comes back
// as the error.
util::Result<std::string> TryWriteCanonical(const Configuration& cfg, const WriterOptions& options);

// Write writes the file the command line asked for (request.generateFile, options from
// request.generateOptions, sections from request.generateSections), stores the resolved path
// back into request.generateFile and logs the outcome through the services' logger. The file is
// mode 0644, or 0600 when it holds the value of a secret (an EncryptedString key), and is
// replaced whole (writeConfigFile); a device or FIFO such as /dev/stdout is written to. A
// failure is logged as an error ("Failed to generate config file: ...") and returned; the
// caller decides whether to go on.
util::Status Write(const Configuration& cfg, Request& request, const Services& services);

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

}  // namespace vmq::config
