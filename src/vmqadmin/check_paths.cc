// The check's rows of what the path settings name on disk, and of how they are written.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/schema/setting_keys.h"
#include "util/path.h"
#include "util/sprintf.h"
#include "vmqadmin/check_rows.h"
#include "vmqadmin/value_text.h"

// POSIX leaves this declaration to the program. It has to stay outside the namespaces, or it would
// name another variable than the C library's.
extern char** environ;

namespace vmq::vmqadmin {
namespace {

namespace S = config::settings;
using config::KeyInfo;
using config::ProblemKind;
using config::SectionInfo;
using config::Setting;
using config::SettingKey;

// What stands at a path, or at the nearest folder above it that exists: `path` is where the
// status was found (found: false when even that could not be told).
struct OnDisk {
  std::string path;
  // Filled only when found is true, so test found, or call IsDir, before reading st_mode.
  struct stat st {};
  bool found = false;

  bool IsDir() const { return found && S_ISDIR(st.st_mode); }
};

// Paths looked at, each once.
class StatCache {
 public:
  // Climbs from path towards the root until stat succeeds. With a regular file at /srv/a, the path
  // /srv/a/b/c fails twice with ENOTDIR and ends at /srv/a. stat follows links, so a link to a
  // directory counts as a directory, and a dangling link counts as missing. The reference returned
  // stays valid while the cache lives, because std::map does not move its elements on insertion.
  const OnDisk& Nearest(const std::string& path) {
    auto [it, made] = nearest_.try_emplace(path);
    // A path that could not be told is cached too, with found false, and is not tried again.
    if (!made) return it->second;
    std::string at = path;
    for (;;) {
      OnDisk& d = it->second;
      // Set before stat, so that after a failure path still names the place where the climb
      // stopped.
      d.path = at;
      if (::stat(at.c_str(), &d.st) == 0) {
        d.found = true;
        break;
      }
      // What keeps the path from being made stands higher up; anything else cannot be told.
      if ((errno != ENOENT && errno != ENOTDIR) || at == "/" || at.empty() || at == ".") break;
      // The tests above for "/", "." and the empty string end the climb where there is no folder
      // further up to try; without them the loop could go on forever.
      at = util::Dir(at);
    }
    return it->second;
  }

 private:
  std::map<std::string, OnDisk> nearest_;
};

std::string kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a directory";
}

// A path that cannot be resolved is used as written; the failure itself is not reported here.
std::string resolved(const config::Configuration& cfg, const std::string& raw) {
  auto path = cfg.resolveFile(raw, false);
  return path ? *path : raw;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  // Copies the "NAME=value" strings, so the result does not change if the environment does later.
  for (char** e = environ; e != nullptr && *e != nullptr; e++) out.emplace_back(*e);
  return out;
}

}  // namespace

// Each group of settings asks the same cache for the nearest thing on disk and judges by two
// facts: whether that thing is at the path itself (at.path == path) or above it, and what kind it
// is. Where found is false nothing is reported, since nothing is known. Only the hierarchy's
// directories depend on the edition; log files, R installations and Python executables are looked
// at in the cloud edition too.
void CheckDirectories(const Checked& c, const ExistingKey&, config::ProblemSink& sink) {
  const config::Configuration& cfg = c.cfg;
  StatCache disk;
  auto report = [&sink](SettingKey setting, Severity severity, std::string message, std::string suggestion) {
    sink.Report({.kind = ProblemKind::SettingFile,
                 .severity = severity,
                 .settings = {setting},
                 .message = std::move(message),
                 .suggestion = std::move(suggestion)});
  };

  // The directories of the hierarchy that settings name (on premises, where the server makes
  // them), which the server's start refuses or cannot make when they, or the first folder above
  // them on disk, are something else. Each such thing once, at the first setting leading to it.
  // An encrypt run's resolution makes the key file's folders and says what stands in their way.
  if (!c.request.cloud && !c.request.encryptingValue) {
    struct Directory {
      SettingKey setting;
      const std::string& value;
      // True for the entries below that leave it out; Metrics.DataPath alone ties it to another
      // setting.
      bool inUse = true;
    };
    const Directory dirs[] = {
        {S::Server::DataDir, cfg.Server.DataDir},
        {S::Server::TempDir, cfg.Server.TempDir},
        {S::Server::LandingDir, cfg.Server.LandingDir},
        {S::Server::SourcePackageDir, cfg.Server.SourcePackageDir},
        {S::Database::Dir, cfg.Database.Dir},
        {S::SQLite::Dir, cfg.SQLite.Dir},
        {S::Metrics::DataPath, cfg.Metrics.DataPath, cfg.Metrics.Enabled},
        {S::Mount::BaseDir, cfg.Mount.BaseDir},
    };
    std::set<std::string> reported;
    for (const Directory& d : dirs) {
      if (!d.inUse || d.value.empty()) continue;
      const std::string path = resolved(cfg, d.value);
      const OnDisk& at = disk.Nearest(path);
      // The insertion comes last so that only offending paths enter the set. If Server.DataDir is
      // /srv/f/data and Database.Dir is /srv/f/db, with /srv/f a regular file, both lead to /srv/f
      // and only Server.DataDir is reported. A directory that is merely missing, under a folder
      // that exists, is no problem.
      if (!at.found || at.IsDir() || !reported.insert(at.path).second) continue;
      const std::string name = config::SettingName(d.setting);
      if (at.path == path) {
        report(d.setting, Severity::Error, util::Sprintf("%s names %s, not a directory: %s", name, kindOf(at.st.st_mode), path),
               "name a directory");
      } else {
        report(d.setting, Severity::Error,
               util::Sprintf("%s names a directory in %s, which is %s, not a directory: %s", name, at.path,
                             kindOf(at.st.st_mode), path),
               "name a directory");
      }
    }
  }

  // Log files, which the server opens for writing: their directory must be there.
  struct Log {
    SettingKey setting;
    const std::string& value;
    bool inUse;
  };
  const Log logs[] = {
      {S::Server::AccessLog, cfg.Server.AccessLog, true},
      {S::Server::AuditLog, cfg.Server.AuditLog, cfg.Server.AuditLogFormat.IsRequiresOutput()},
      {S::Database::QueryLogFile, cfg.Database.QueryLogFile, true},
  };
  for (const Log& l : logs) {
    if (!l.inUse || l.value.empty()) continue;
    const std::string path = resolved(cfg, l.value);
    const std::string name = config::SettingName(l.setting);
    const OnDisk& at = disk.Nearest(path);
    if (!at.found) continue;
    // Something already stands at the log's own path; a directory is the only kind refused.
    if (at.path == path) {
      if (at.IsDir()) report(l.setting, Severity::Error, util::Sprintf("%s names a directory, not a file: %s", name, path),
                             "name the log file in it");
      continue;
    }
    if (!at.IsDir()) {
      report(l.setting, Severity::Error,
             util::Sprintf("%s names a file in %s, which is %s, not a directory: %s", name, at.path,
                           kindOf(at.st.st_mode), path),
             "name a file in a directory");
    } else if (at.path != util::Dir(path)) {
      // The nearest thing is a directory but not the log's parent, so the parent is missing. For
      // /var/log/vmq/access.log with only /var/log on disk, at.path is /var/log while the parent
      // is /var/log/vmq. Were /var/log/vmq there, the two would be equal and nothing would be
      // said.
      report(l.setting, Severity::Error,
             util::Sprintf("%s names a file in a directory that does not exist: %s", name, util::Dir(path)),
             "make the directory, or name a file in one that exists");
    }
  }

  // R installations and Python executables: the server looks for them at start and does
  // without the ones it cannot find.
  std::set<std::string> seen;
  for (const std::string& raw : cfg.Server.RVersions) {
    const std::string path = resolved(cfg, raw);
    // Duplicates are told by the resolved path, so two spellings of one installation give one
    // warning.
    if (raw.empty() || !seen.insert(path).second) continue;
    const OnDisk& at = disk.Nearest(path);
    // Passes over what cannot be told and what is a directory at the path itself. What remains is
    // either another kind of thing there or nothing there, and the message below picks between the
    // two by at.path.
    if (!at.found || (at.path == path && at.IsDir())) continue;
    report(S::Server::RVersions, Severity::Warning,
           at.path == path ? util::Sprintf("Server.RVersion names %s, not the directory of an R installation: %s",
                                           kindOf(at.st.st_mode), path)
                           : util::Sprintf("Server.RVersion names an R installation that does not exist: %s", path),
           "name the root directory of an R installation, or remove the line");
  }
  // Leaves the whole function, so a check that does not concern Python has to stand above this
  // line.
  if (!cfg.Python.Enabled) return;
  // Starts afresh, so that a path already named as an R installation is still checked as a Python
  // executable.
  seen.clear();
  for (const std::string& raw : cfg.Python.Executables) {
    const std::string path = resolved(cfg, raw);
    if (raw.empty() || !seen.insert(path).second) continue;
    const OnDisk& at = disk.Nearest(path);
    if (!at.found) continue;
    std::string message;
    if (at.path != path) {
      message = util::Sprintf("Python.Executable names a file that does not exist: %s", path);
    } else if (!S_ISREG(at.st.st_mode)) {
      message = util::Sprintf("Python.Executable names %s, not a Python executable: %s", kindOf(at.st.st_mode), path);
    } else if ((at.st.st_mode & 0111) == 0) {
      // The mask 0111 takes the execute bits of owner, group and others together: mode 0644 leaves
      // 0 and is reported, while 0744 leaves 0100 and passes. It does not tell whether a
      // particular user may run the file.
      message = util::Sprintf("Python.Executable names a file that is not executable: %s", path);
    } else {
      continue;
    }
    report(S::Python::Executables, Severity::Warning, std::move(message),
           "name the python executable of an installation, or remove the line");
  }
}

// Walks the schema for keys flagged as paths, in every subsection the configuration has, and keeps
// those that Locate traces to a file or the command line. The texts are read from c.cfg as it
// stands at the call, so it must run before resolution rewrites the paths.
std::vector<std::pair<Setting, std::vector<std::string>>> WrittenPaths(const Checked& c) {
  std::vector<std::pair<Setting, std::vector<std::string>>> out;
  for (const SectionInfo& s : config::Schema()) {
    for (const KeyInfo& k : s.keys) {
      if (!k.Is(config::flags::Path)) continue;
      for (const std::string& sub : s.Subsections(c.cfg)) {
        Setting setting(s, sub, &k);
        const OriginKind from = c.Locate(setting).kind;
        // Drops settings that hold a default, which nobody wrote and so nobody can mend.
        if (from != OriginKind::File && from != OriginKind::CommandLine) continue;
        out.emplace_back(std::move(setting), k.Texts(s.Find(c.cfg, sub)));
      }
    }
  }
  return out;
}

// Reads c.writtenPaths and not c.cfg, where resolution may already have replaced the variable or
// "~" being looked for.
void CheckPathValues(const Checked& c, const ExistingKey&, config::ProblemSink& sink) {
  const std::vector<std::string> env = environment();
  for (const auto& [setting, values] : c.writtenPaths) {
    // One set for each setting: a variable that gives the same message in two values of a list is
    // reported once, yet again for another setting, whose name makes the message differ.
    std::set<std::string> said;
    for (const std::string& value : values) {
      std::vector<Finding> found = FindUnsetVariables(value, env);
      // Joins the other findings so that both kinds share the duplicate test and the report below.
      if (auto tilde = FindTildePath(value, env)) found.push_back(std::move(*tilde));
      for (Finding& f : found) {
        std::string message = config::SettingName(setting) + ": " + f.message;
        if (!said.insert(message).second) continue;
        sink.Report({.kind = ProblemKind::ValueText,
                     .severity = f.severity,
                     .settings = {setting},
                     .message = std::move(message),
                     .suggestion = std::move(f.suggestion)});
      }
    }
  }
}

}  // namespace vmq::vmqadmin
