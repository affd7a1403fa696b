#include "vmqadmin/vmqadmin.h"

#include <array>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/resolution/encrypted.h"
#include "config/resolution/migrate.h"
#include "config/runtime/launcher.h"
#include "config/runtime/load.h"
#include "config/runtime/resolve.h"
#include "config/schema/config.h"
#include "config/schema/config_write.h"
#include "config/schema/flags.h"
#include "config/schema/global.h"
#include "config/schema/option_task.h"
#include "logger/logger.h"
#include "project/project.h"
#include "util/context.h"
#include "util/crypt/key_source.h"
#include "util/fd.h"
#include "util/log.h"
#include "vmqadmin/check.h"
#include "vmqadmin/command_line.h"
#include "vmqadmin/completion.h"
#include "vmqadmin/explain.h"
#include "vmqadmin/generate.h"

namespace vmq::vmqadmin {

const std::string_view kUsage =
    "Usage: vmqadmin COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  configure  Check the configuration, or run the action that OPTIONS name:\n"
    "             -generate-config FILE, -encrypt-config-value or -append-migration.\n"
    "  prepare    Prepare the installation as the server's start does: create the data\n"
    "             directories, the key file, and repair the caches. Run it before the\n"
    "             first start.\n"
    "  launcher   Write the job launcher's configuration files and print the path of its\n"
    "             main file.\n"
    "  explain    Explain a setting (Section.Key) or a section, as text or with --format\n"
    "             json: its type, default, values, option, editions and documentation.\n"
    "\n"
    "OPTIONS are the server's command-line options; name the configuration file with\n"
    "--config FILE. \"vmqadmin configure -h\" lists them all. vmqadmin's own:\n"
    "  -q, --quiet           report problems only\n"
    "  --format text|json    problems as lines, or as one JSON object each\n"
    "  --show-origin         with -generate-config -, where each value comes from\n"
    "  --force               with -generate-config, write over a file the run reads\n"
    "  --version             print the version\n";

const std::array<CommandRow, 4> kCommands = {{
    {"configure", Configure},
    {"prepare", Prepare},
    {"launcher", Launcher},
    {"explain", [](std::span<const std::string> args) { return Explain(args.subspan(1)); }},
}};

namespace {

int fail(const util::Error& e) {
  util::LogLine(e.Message());
  return 1;
}


// checkAndReport runs the configuration check over the command's arguments and reports its
// problems: the checked configuration, or the command's exit status when it must end here.
std::expected<Checked, int> checkAndReport(std::span<const std::string> serverArgs, AdminOptions& own,
                                           bool forTask = false) {
  std::vector<std::string> args(serverArgs.begin(), serverArgs.end());
  auto taken = TakeAdminOptions(args);
  if (!taken) {
    std::fprintf(stderr, "vmqadmin: %s\n", taken.error().Message().c_str());
    return std::unexpected(2);
  }
  own = *taken;
  auto checked = Check(args, own, forTask);
  if (!checked) return std::unexpected(checked.error());

  const bool toStandardOutput = checked->request.generateFile == "-";
  if (own.showOrigin && !toStandardOutput) {
    std::fputs("vmqadmin: --show-origin annotates the configuration that -generate-config - writes\n", stderr);
    return std::unexpected(2);
  }
  // JSON goes to standard output, unless that carries the generated configuration.
  if (auto reported = Report(*checked, own, toStandardOutput ? STDERR_FILENO : STDOUT_FILENO); !reported) {
    return std::unexpected(fail(reported.error()));
  }
  if (checked->HasErrors()) return std::unexpected(1);
  return checked;
}

}  // namespace

int Configure(std::span<const std::string> serverArgs) {
  AdminOptions own;
  // The checked configuration lives until the process ends (main ends it with _Exit): freeing a
  // large configuration entry by entry costs more than some of the check's rows.
  static std::optional<std::expected<Checked, int>> kept;
  auto& checked = kept.emplace(checkAndReport(serverArgs, own));
  if (!checked) return checked.error();
  config::Configuration& cfg = checked->cfg;
  config::Request& request = checked->request;
  const config::Services& services = checked->services;
  switch (config::RequestedTask(request)) {
    case config::OptionTask::GenerateConfig:
      if (request.generateFile == "-") return GenerateToStandardOutput(*checked, own.showOrigin);
      // A failure has been logged.
      return config::Write(cfg, request, services) ? 0 : 1;
    case config::OptionTask::EncryptValue:
      if (auto handled = config::EncryptValue(request, services); !handled) return fail(handled.error());
      return 0;
    case config::OptionTask::AppendMigration:
      // There is no server database here, so the mail settings it may keep are not found.
      if (auto appended = config::Migrate(cfg, request, services, config::noContextExtractor); !appended) {
        return fail(appended.error());
      }
      // The migration file that could not be written has been logged as an error.
      return checked->log->ErrorLogged() ? 1 : 0;
    case config::OptionTask::None:
      break;
  }
  if (own.quiet || own.format != Format::Text) return 0;
  if (auto st = util::WriteAll(STDOUT_FILENO, Summary(request) + "\n", "standard output"); !st) {
    return fail(st.error());
  }
  return 0;
}

int Launcher(std::span<const std::string> serverArgs) {
  AdminOptions own;
  auto checked = checkAndReport(serverArgs, own, true);
  if (!checked) return checked.error();
  const config::Configuration& cfg = checked->cfg;
  std::shared_ptr<util::crypt::KeySource> key;
  if (cfg.Launcher.Kubernetes) {
    // The check has reported the key file's warning already.
    auto opened = ExistingKeySource(cfg, checked->request).key;
    if (!opened) return fail(opened.error());
    key = std::move(*opened);
  }
  auto made = config::CreateLauncherConfigurations(
      cfg.Launcher, [&key](const config::EncryptedString& v) { return config::TryDecrypt(v, key); });
  if (!made) return fail(made.error());
  std::printf("%s\n", made->launcherServerConfigFileName.c_str());
  return 0;
}

int Run(std::span<const std::string> args) {
  if (args.size() < 2) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  const std::string& command = args[1];
  if (command == "-h" || command == "-help" || command == "--help" || command == "help") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (command == "--version" || command == "-version" || command == "version") {
    std::printf("vmqadmin (Velmora Quorbit) %s\n", project::Version.c_str());
    return 0;
  }
  if (command == "--bash-completion") return PrintBashCompletion();
  std::vector<std::string> serverArgs{args[0]};
  serverArgs.insert(serverArgs.end(), args.begin() + 2, args.end());
  for (const CommandRow& c : kCommands) {
    if (command == c.name) return c.run(serverArgs);
  }
  std::fprintf(stderr, "vmqadmin: unknown command \"%s\"\n%s", command.c_str(), kUsage.data());
  return 2;
}

}  // namespace vmq::vmqadmin
