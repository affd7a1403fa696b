// vmqadmin prepare: the server's start-up preparation of the installation, without the server.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/runtime/load.h"
#include "config/runtime/resolve.h"
#include "config/runtime/run.h"
#include "config/schema/config.h"
#include "config/schema/global.h"
#include "config/schema/option_task.h"
#include "config/schema/setting_keys.h"
#include "config/schema/settings.h"
#include "logger/logger.h"
#include "util/context.h"
#include "util/fd.h"
#include "util/log.h"
#include "util/sprintf.h"
#include "vmqadmin/check.h"
#include "vmqadmin/command_line.h"
#include "vmqadmin/problems.h"
#include "vmqadmin/vmqadmin.h"

namespace vmq::vmqadmin {
namespace {

using logger::Severity;

// PrepareLogger writes the preparation's lines as -q and --format ask (information is left out
// of both; JSON objects go to standard output) and counts the directories the Part's lines say
// were made ("Creating ...") and repaired ("Updating ..."). "Using X directory: P" right after
// "Creating X directory: P" says nothing more and is left out. The cache repairs log from their
// own threads.
class PrepareLogger final : public logger::Logger {
 public:
  explicit PrepareLogger(const AdminOptions& options) : options_(options) {}

  void Log(Severity severity, std::string_view message) override {
    std::lock_guard lock(mu_);
    if (severity == Severity::Info) {
      if (message.starts_with("Creating ")) {
        created_++;
        lastCreated_ = message.substr(sizeof("Creating ") - 1);
      } else {
        if (message.starts_with("Updating ")) repaired_++;
        const bool repeat = message.starts_with("Using ") && message.substr(sizeof("Using ") - 1) == lastCreated_;
        lastCreated_.clear();
        if (repeat) return;
      }
    }
    write(severity, message);
  }
  void Line(std::string_view message) override { Log(Severity::Info, message); }

  // Problem writes the failure: the start-up's line as it stands, or a JSON object.
  void Problem(const config::Problem& p) {
    std::lock_guard lock(mu_);
    if (options_.format == Format::JSON) {
      jsonStatus_ = jsonStatus_ ? util::WriteAll(STDOUT_FILENO, ProblemJSON(p), "standard output") : jsonStatus_;
    } else {
      util::LogLine(p.message);
    }
  }

  // Info writes one of prepare's own informational lines.
  void Info(std::string_view message) {
    std::lock_guard lock(mu_);
    write(Severity::Info, message);
  }

  // Failed: the run ended with an error, which a "Creating ..." line right before is about.
  void Failed() {
    std::lock_guard lock(mu_);
    if (!lastCreated_.empty()) created_--;
    lastCreated_.clear();
  }

  size_t Created() const {
    std::lock_guard lock(mu_);
    return created_;
  }
  size_t Repaired() const {
    std::lock_guard lock(mu_);
    return repaired_;
  }
  const util::Status& JSONStatus() const { return jsonStatus_; }

 private:
  void write(Severity severity, std::string_view message) {
    if (severity == Severity::Info && (options_.quiet || options_.format == Format::JSON)) return;
    if (options_.format == Format::JSON) {
      jsonStatus_ = jsonStatus_ ? util::WriteAll(STDOUT_FILENO,
                                                 ProblemJSON({.severity = severity, .message = std::string(message)}),
                                                 "standard output")
                                : jsonStatus_;
      return;
    }
    util::LogLine(logger::LineText(severity, message));
  }

  const AdminOptions& options_;
  mutable std::mutex mu_;
  size_t created_ = 0;
  size_t repaired_ = 0;
  std::string lastCreated_;
  util::Status jsonStatus_;
};

std::string count(size_t n, std::string_view one, std::string_view many) {
  return util::Sprintf("%d %s", n, n == 1 ? one : many);
}

// keyFileText: what became of the key file at path, which existed before the run or not.
std::string keyFileText(bool existed, const std::string& path, bool cloud) {
  if (cloud) return "no key file in the cloud edition";
  if (existed) return "key file kept";
  struct stat st{};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return "no key file made";
  return "key file created";
}

// summary is prepare's last line: what it made and repaired, the key file, and its status; in
// JSON one object with the same members.
int summary(PrepareLogger& log, const AdminOptions& options, bool existed, const std::string& keyPath, bool cloud,
            int status) {
  const std::string key = keyFileText(existed, keyPath, cloud);
  if (options.format == Format::JSON) {
    const std::string line = util::Sprintf(
        "{\"created\":%d,\"repaired\":%d,\"keyFile\":\"%s\",\"status\":%d}\n", log.Created(), log.Repaired(),
        key == "key file created" ? "created" : key == "key file kept" ? "kept" : "none", status);
    if (auto st = log.JSONStatus() ? util::WriteAll(STDOUT_FILENO, line, "standard output") : log.JSONStatus(); !st) {
      util::LogLine(st.error().Message());
      return 1;
    }
    return status;
  }
  if (options.quiet) return status;
  // On standard output, as the check's own last line: standard error keeps the start-up's lines.
  const std::string line = util::Sprintf("%s: %s created, %d repaired, %s (status %d)",
                              status == 0 ? "Installation prepared" : "Installation not prepared",
                              count(log.Created(), "directory", "directories"), log.Repaired(), key, status) + "\n";
  if (auto st = util::WriteAll(STDOUT_FILENO, line, "standard output"); !st) {
    util::LogLine(st.error().Message());
    return 1;
  }
  return status;
}

}  // namespace

int Prepare(std::span<const std::string> serverArgs) {
  std::vector<std::string> args(serverArgs.begin(), serverArgs.end());
  auto taken = TakeAdminOptions(args);
  if (!taken) {
    std::fprintf(stderr, "vmqadmin: %s\n", taken.error().Message().c_str());
    return 2;
  }
  const AdminOptions own = *taken;
  if (own.showOrigin || own.force) {
    std::fputs("vmqadmin prepare: --show-origin and --force belong to \"vmqadmin configure\"\n", stderr);
    return 2;
  }
  // The check first, as a dry run that changes nothing and writes nothing yet: where the key
  // file is, and the check's form of a file the start-up cannot read.
  AdminOptions quiet = own;
  quiet.quiet = true;
  auto checked = Check(args, quiet);
  if (!checked) return checked.error();
  // The one-off tasks make a run a dry run, which would prepare nothing.
  if (config::RequestedTask(checked->request) != config::OptionTask::None) {
    util::LogLine(
        "vmqadmin prepare: -generate-config, -encrypt-config-value and -append-migration belong to "
        "\"vmqadmin configure\"");
    return 2;
  }
  const bool cloud = checked->request.cloud;
  const std::string keyPath = cloud ? std::string() : ExistingKeySource(checked->cfg, checked->request).path;
  struct stat st{};
  const bool keyExisted = !keyPath.empty() && ::lstat(keyPath.c_str(), &st) == 0;

  // Not a dry run: the hierarchy is made, the key file opened or created and the caches
  // repaired, exactly as at the server's start, with its lines. The repairs are waited for; a
  // repair that fails is a warning, as it is for the server.
  auto log = std::make_shared<PrepareLogger>(own);
  config::Run run;
  run.SetLogger(log);
  config::LoadOutcome loaded = run.TryLoad(true, false, args);
  if (!loaded.loaded) {
    // A file the start-up refuses: what the check says of it (at its lines, with suggestions),
    // then the start-up's own line.
    if (auto reported = Report(*checked, own, STDOUT_FILENO); !reported) util::LogLine(reported.error().Message());
    log->Problem({.kind = config::ProblemKind::Logged, .message = loaded.error.Message()});
    return summary(*log, own, keyExisted, keyPath, cloud, 1);
  }
  config::ResolveResult resolved = run.Resolve(util::Context());
  if (resolved.background) resolved.background->Wait();
  if (!resolved.status) {
    log->Failed();
    // The failure at the setting it comes from ("Server.DataDir: mkdir ...: permission denied").
    std::string message = resolved.status.error().Message();
    // The first setting an administrator writes; the key file itself, not a setting, is at fault
    // in a failure that names it.
    const bool aboutKeyFile = !keyPath.empty() && message.find(keyPath) != std::string::npos;
    auto at = std::find_if(resolved.failedSettings.begin(), resolved.failedSettings.end(),
                           [](const config::Setting& s) { return !s.key || !s.key->Is(config::flags::Internal); });
    if (!aboutKeyFile && at != resolved.failedSettings.end()) {
      const std::string name = config::SettingName(*at);
      if (message.find(name) == std::string::npos) message = name + ": " + message;
    }
    log->Problem({.kind = config::ProblemKind::Logged, .message = std::move(message)});
    return summary(*log, own, keyExisted, keyPath, cloud, 1);
  }
  if (!keyExisted && !keyPath.empty() && ::lstat(keyPath.c_str(), &st) == 0) {
    const passwd* pw = ::getpwuid(st.st_uid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    log->Info(util::Sprintf("Created key file: %s (mode %s, owner %s)", keyPath, mode,
                            pw ? std::string(pw->pw_name) : std::to_string(st.st_uid)));
  }
  return summary(*log, own, keyExisted, keyPath, cloud, 0);
}

}  // namespace vmq::vmqadmin
