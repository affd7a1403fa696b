// The configuration check of vmqadmin: the server's loading sequence and resolution in their
// checking forms, and the checks of its own (secrets, files the settings name), so that every
// mistake of every file is found in one run and placed at the file and line of the setting at
// fault.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/schema/config.h"
#include "config/schema/ini_reader.h"
#include "config/schema/problem.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "logger/logger.h"
#include "util/crypt/key_source.h"
#include "vmqadmin/command_line.h"
#include "vmqadmin/problems.h"

namespace vmq::vmqadmin {

// AdminLogger is the run's logger in vmqadmin. While collecting (the check), it keeps the
// warnings and errors the library logs, which become problems (Logged), and holds its
// informational lines back; Release ends the collecting and writes the lines held back to the
// standard log or drops them. A plain check drops them (nothing was done, and they only repeat
// what a valid check says); a run that does something (-generate-config, -encrypt-config-value,
// -append-migration, the launcher's files) shows them, as it shows its lines afterwards. When
// quiet it writes only warnings and errors. It notes whether an error was logged: a file the
// command was asked to write that could not be written.
class AdminLogger final : public logger::Logger {
 public:
  void Log(logger::Severity severity, std::string_view message) override;
  void Line(std::string_view message) override { Log(logger::Severity::Info, message); }
  void Collect() { collecting_ = true; }
  void Release(bool show);
  void Quiet(bool on) { quiet_ = on; }
  bool ErrorLogged() const { return errorLogged_; }
  const std::vector<config::Problem>& Logged() const { return logged_; }

 private:
  bool collecting_ = false;
  bool quiet_ = false;
  bool errorLogged_ = false;
  std::vector<config::Problem> logged_;
  std::vector<std::string> held_;
};

// Checked is a configuration loaded and resolved (as a dry run) by the check, with everything it
// found: the problems of the files (first, in file and line order), then those of resolution
// and of vmqadmin's own checks (in file and line order too). The request and the services are
// the run's, for the task the options name; request.check is the checking read, which knows
// where each setting was set.
struct Checked {
  config::Configuration cfg;
  // What the files and options wrote, before resolution changed it: each path setting they set
  // with its texts, and the git credentials (resolution puts their hosts in lower case).
  std::vector<std::pair<config::Setting, std::vector<std::string>>> writtenPaths;
  std::map<std::string, config::GitCredentialConfig> writtenGit;
  config::Request request;
  config::Services services;
  std::shared_ptr<AdminLogger> log;
  std::vector<config::Setting> fromCommandLine;  // settings the options changed
  std::vector<Problem> problems;

  bool HasErrors() const;
  // Locate is where the setting's value comes from: the line of the file that set it last, the
  // command line, or its default; for a subsection itself, the header that first names it.
  Origin Locate(const config::Setting& setting) const;
  // LocateInEntry is Locate, but for a key of a named subsection that nothing set there (it
  // holds the value the entry started with), the header that first names the subsection.
  Origin LocateInEntry(const config::Setting& setting) const;
};

// ExistingKey is the server's key file as vmqadmin takes it, never creating one: key holds no
// key source when nothing is at the key file's path (not even a link) and in the cloud edition
// (the request's), and the error of what the server would refuse; warning what the server warns
// about it at every start (config::OpenKeyFile).
struct ExistingKey {
  std::string path;
  util::Result<std::shared_ptr<util::crypt::KeySource>> key;
  std::string warning;
};
ExistingKey ExistingKeySource(const config::Configuration& cfg, const config::Request& request);

// Check runs the check over the server's arguments (program name first, vmqadmin's own options
// already taken out). A run that cannot go on gives the command's exit status instead, after
// writing why: 2 for a command line the server's parser refuses or an option value that names
// nothing (with the nearest name when one is close), 0 after the usage text for -h, 1 when no
// configuration file is named. forTask: the command goes on to do something whatever the options
// ask (the launcher's files); the library's informational lines are then shown, as they are for
// the tasks that options ask for.
std::expected<Checked, int> Check(std::span<const std::string> serverArgs, const AdminOptions& options,
                                  bool forTask = false);

// GenerateOptionWords are the words -generate-options takes.
const std::vector<std::string>& GenerateOptionWords();

// Report writes the problems as the options ask (text on standard error, JSON objects on
// jsonFd); in text form a check with errors ends with a line that counts them. A failed write
// is returned ("write standard output: no space left on device").
util::Status Report(const Checked& checked, const AdminOptions& options, int jsonFd);

// Summary is the line of a check that found no error: the files read, the migrated settings
// when there are any, and the edition and version.
std::string Summary(const config::Request& request);

}  // namespace vmq::vmqadmin
