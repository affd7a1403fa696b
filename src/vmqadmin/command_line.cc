/*
 * Prepares an argument list for the server's parser by pulling out vmqadmin's own options and
 * making path values absolute. The server's flags, registered on throwaway records, tell which
 * words are options and which of them consume the next word. The scan stops at the first word it
 * cannot place and passes the rest on untouched, leaving the parser to judge them. Whether usage
 * is asked for is settled by running that parser itself on scratch data.
 */
#include "vmqadmin/command_line.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "config/schema/config.h"
#include "config/schema/flags.h"
#include "config/schema/request.h"
#include "project/project.h"
#include "util/path.h"

namespace vmq::vmqadmin {
namespace {

// The array size is written out: a tenth name needs it raised, and a shorter list would leave an
// empty name that matches "".
constexpr std::array<std::string_view, 9> kPathOptions = {
    "config", "migration-config", "generate-config", "data-dir", "mount-dir",
    "tls-key", "tls-cert", "appdir", "html-include"};

// The server's options of the running edition, registered on a scratch record and request.
struct ServerOptions {
  config::Configuration scratch = config::NewConfiguration();
  config::Request request;
  config::flagSet fs{"Velmora Quorbit"};
  ServerOptions() { config::initFlags(scratch, request, fs); }
};

util::Status absolutePathValue(std::string_view name, std::string& value) {
  if (!IsPathOption(name) || value.empty() || value[0] == '/' || value[0] == '$') return {};
  // Only this option reads "-" as standard output; for the others it becomes a file of that name
  // in the working directory.
  if (name == "generate-config" && value == "-") return {};
  auto abs = util::AbsolutePath(value);
  if (!abs) return util::Fail(abs.error());
  value = std::move(*abs);
  return {};
}

}  // namespace

bool IsPathOption(std::string_view name) {
  for (std::string_view p : kPathOptions) {
    if (p == name) return true;
  }
  return false;
}

// serverArgs is replaced only at the end, so a failure leaves the caller's list as it was.
util::Result<AdminOptions> TakeAdminOptions(std::vector<std::string>& serverArgs) {
  AdminOptions own;
  const ServerOptions server;
  std::vector<std::string> kept;
  if (!serverArgs.empty()) kept.push_back(serverArgs[0]);
  size_t i = 1;
  for (; i < serverArgs.size(); i++) {
    const std::string& arg = serverArgs[i];
    if (arg == "--" || arg.size() < 2 || arg[0] != '-') break;
    std::string_view body = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    const size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(body.substr(eq + 1));

    if (name == "q" || name == "quiet") {
      own.quiet = true;
      continue;
    }
    if (name == "show-origin") {
      own.showOrigin = true;
      continue;
    }
    if (name == "force") {
      own.force = true;
      continue;
    }
    if (name == "format") {
      if (!value && i + 1 < serverArgs.size()) value = serverArgs[++i];
      if (value == "text") {
        own.format = Format::Text;
      } else if (value == "json") {
        own.format = Format::JSON;
      } else {
        return util::Fail("invalid value \"%s\" for --format: expected text or json", value.value_or(""));
      }
      continue;
    }
    const config::flag* f = server.fs.Lookup(name);
    if (f == nullptr) {
      // -h, or an unknown option that the server's parser reports: leave it and stop looking.
      break;
    }
    if (value) {
      if (auto st = absolutePathValue(name, *value); !st) return util::Fail(st.error());
      // Keeps the dashes, name and "=" as typed. For "--data-dir=x" that is 12 - 10 + 8 + 1 = 11
      // characters, "--data-dir=", before the new value.
      kept.push_back(arg.substr(0, arg.size() - body.size() + eq + 1) + *value);
      continue;
    }
    kept.push_back(arg);
    // A yes/no option never takes the next word. For the others that word is the value whatever it
    // looks like, so the -q in "-config -q" does not mean quiet.
    if (f->Value->IsBoolFlag() || i + 1 >= serverArgs.size()) continue;
    std::string next = serverArgs[++i];
    if (auto st = absolutePathValue(name, next); !st) return util::Fail(st.error());
    kept.push_back(std::move(next));
  }
  // For an empty list i is 1, past the end; min brings it back to 0.
  kept.insert(kept.end(), serverArgs.begin() + static_cast<std::ptrdiff_t>(std::min(i, serverArgs.size())),
              serverArgs.end());
  serverArgs = std::move(kept);
  return own;
}

bool AsksForUsage(std::span<const std::string> serverArgs) {
  if (serverArgs.empty()) return false;
  config::Configuration scratch = config::NewConfiguration();
  config::Request request;
  // The program name is dropped, which needs the emptiness test above. Status 0 marks usage; other
  // exits are not requests for it.
  std::optional<config::flagExit> exit = config::parseFlags(scratch, request, serverArgs.subspan(1));
  return exit && exit->status == 0;
}

std::vector<std::string> OptionNames() {
  const ServerOptions server;
  // Keep in step with the names matched in TakeAdminOptions.
  std::vector<std::string> names = {"q", "quiet", "format", "show-origin", "force"};
  server.fs.VisitAll([&names](const config::flag& f) { names.push_back(f.Name); });
  return names;
}

}  // namespace vmq::vmqadmin
