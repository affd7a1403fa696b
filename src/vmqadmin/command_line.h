// vmqadmin's own options, taken out of the server's command line before the library sees it,
// and the paths of that command line made absolute against the working directory.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vmq::vmqadmin {

enum class Format { Text, JSON };

struct AdminOptions {
  bool quiet = false;       // -q, --quiet: report problems only
  Format format = Format::Text;  // --format text|json
  bool showOrigin = false;  // --show-origin: where each value of -generate-config - comes from
  bool force = false;       // --force: -generate-config may write over a file the run reads
};

// TakeAdminOptions removes vmqadmin's options from serverArgs (program name first) wherever they
// stand among the server's options (where the server's option parser would read an option:
// before the first argument that is none, and not as another option's value), and makes the
// values of the server's path options absolute against the working directory and clean:
// -config, -migration-config, -generate-config (except "-", standard output), -data-dir,
// -mount-dir, -tls-key, -tls-cert, -appdir and -html-include. Values that begin with "/" or "$"
// stay as they are. A bad --format value is an error ("invalid value "x" for --format: expected
// text or json").
util::Result<AdminOptions> TakeAdminOptions(std::vector<std::string>& serverArgs);

// AsksForUsage: the server's option parser answers the server's arguments (program name first)
// with the usage text (a -h or -help where it reads an option), which needs no configuration file.
bool AsksForUsage(std::span<const std::string> serverArgs);

// IsPathOption: the server's option takes a path (the options listed above).
bool IsPathOption(std::string_view name);

// OptionNames are the names of every option of the running edition and of vmqadmin's own, for
// "did you mean".
std::vector<std::string> OptionNames();

// Absolute is path made absolute against the working directory and cleaned.
util::Result<std::string> Absolute(std::string_view path);

}  // namespace vmq::vmqadmin
