#include "vmqadmin/vmqadmin.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_write.h"
#include "config/encrypted.h"
#include "config/flags.h"
#include "config/global.h"
#include "config/launcher.h"
#include "config/load.h"
#include "config/migrate.h"
#include "config/resolve.h"
#include "config/option_task.h"
#include "logger/logger.h"
#include "project/project.h"
#include "util/context.h"
#include "util/crypt/key_source.h"
#include "util/log.h"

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
    "\n"
    "OPTIONS are the server's command-line options; name the configuration file with\n"
    "--config FILE. \"vmqadmin configure -h\" lists them all.\n";

namespace {

// The standard log, noting whether a file that the command was asked to write could not be
// written: the library only logs those failures, but for this command they are its result.
class CommandLogger final : public logger::Logger {
 public:
  void Line(std::string_view message) override {
    if (message.starts_with("Failed to generate config file: ") ||
        message.starts_with("Failed to generate migration config file: ")) {
      writeFailed_ = true;
    }
    util::LogLine(message);
  }
  bool WriteFailed() const { return writeFailed_; }

 private:
  bool writeFailed_ = false;
};

struct Loaded {
  config::Configuration cfg;
  std::shared_ptr<CommandLogger> log;
};

// asksForHelp: the option parser, run over the server's options on a scratch record, answers
// them with the usage text (a -h or -help where it reads an option, not after the first
// argument that is none or as another option's value); that needs no configuration file.
bool asksForHelp(std::span<const std::string> serverArgs) {
  if (serverArgs.empty()) return false;
  config::Configuration scratch = config::NewConfiguration();
  std::optional<config::flagExit> exit = config::parseFlags(scratch, serverArgs.subspan(1));
  return exit && exit->status == 0;
}

int fail(const util::Error& e) {
  util::LogLine(e.Message());
  return 1;
}

// load constructs the record with every default, loads it from the files and options of
// serverArgs and resolves it as a dry run: nothing under the data directory is created, changed
// or repaired (an encrypt run still opens, or creates, the key file). When it cannot go on, it
// reports as the server would and gives the command's exit status: 1 after the library's
// message, 2 after an option error and the usage text, 0 after the usage text for -h.
std::expected<Loaded, int> load(std::span<const std::string> serverArgs) {
  Loaded l{config::NewConfiguration(), std::make_shared<CommandLogger>()};
  l.cfg.SetLogger(l.log);
  config::LoadOutcome loaded = config::TryLoad(l.cfg, !asksForHelp(serverArgs), false, serverArgs);
  if (!loaded.loaded) {
    if (loaded.exitStatus == 1) return std::unexpected(fail(loaded.error));
    std::fflush(stdout);
    std::fputs(loaded.parserText.c_str(), stderr);
    return std::unexpected(loaded.exitStatus);
  }
  l.cfg.ForceDryRun();
  config::ResolveResult r = config::Resolve(l.cfg, util::Context());
  if (r.background) r.background->Wait();
  if (!r.status) return std::unexpected(fail(r.status.error()));
  return l;
}

std::string checkSummary(const config::Configuration& cfg) {
  std::string files;
  for (const std::string& f : config::MainConfigFiles(cfg)) {
    if (!files.empty()) files += ", ";
    files += f;
  }
  std::string out = "Configuration is valid: " + files;
  if (cfg.IsMigrated()) out += " with the migrated settings of " + config::MigrationFile(cfg);
  out += project::CloudEdition ? "; cloud edition" : "; on-premises edition";
  out += " of Velmora Quorbit v" + project::Version;
  return out;
}

// existingKeySource is the server's key source when its key file exists; vmqadmin never
// creates one outside an encrypt run. The cloud edition has none.
util::Result<std::shared_ptr<util::crypt::KeySource>> existingKeySource(const config::Configuration& cfg) {
  if (project::CloudEdition) return std::shared_ptr<util::crypt::KeySource>();
  std::string joined = cfg.Database.Dir;
  if (!joined.empty() && !joined.ends_with('/')) joined += '/';
  joined += cfg.Database.SecretKeyFilename;
  auto path = cfg.resolveFile(joined, false);
  if (!path) return util::Fail(path.error());
  struct stat st{};
  if (::stat(path->c_str(), &st) != 0 && errno == ENOENT) return std::shared_ptr<util::crypt::KeySource>();
  return util::crypt::NewKeySource(*path, false);
}

}  // namespace

int Configure(std::span<const std::string> serverArgs) {
  auto loaded = load(serverArgs);
  if (!loaded) return loaded.error();
  config::Configuration& cfg = loaded->cfg;
  switch (config::RequestedTask(cfg)) {
    case config::OptionTask::GenerateConfig:
      config::Write(cfg);
      return loaded->log->WriteFailed() ? 1 : 0;
    case config::OptionTask::EncryptValue:
      if (auto handled = config::EncryptValue(cfg); !handled) return fail(handled.error());
      return 0;
    case config::OptionTask::AppendMigration:
      // There is no server database here, so the mail settings it may keep are not found.
      if (auto appended = config::Migrate(cfg, config::noContextExtractor); !appended) {
        return fail(appended.error());
      }
      return loaded->log->WriteFailed() ? 1 : 0;
    case config::OptionTask::None:
      break;
  }
  std::printf("%s\n", checkSummary(cfg).c_str());
  return 0;
}

int Launcher(std::span<const std::string> serverArgs) {
  auto loaded = load(serverArgs);
  if (!loaded) return loaded.error();
  const config::Configuration& cfg = loaded->cfg;
  std::shared_ptr<util::crypt::KeySource> key;
  if (cfg.Launcher.Kubernetes) {
    auto opened = existingKeySource(cfg);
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
  std::vector<std::string> serverArgs{args[0]};
  serverArgs.insert(serverArgs.end(), args.begin() + 2, args.end());
  if (command == "configure") return Configure(serverArgs);
  if (command == "launcher") return Launcher(serverArgs);
  if (command == "prepare") return Prepare(serverArgs);
  std::fprintf(stderr, "vmqadmin: unknown command \"%s\"\n%s", command.c_str(), kUsage.data());
  return 2;
}

}  // namespace vmq::vmqadmin
