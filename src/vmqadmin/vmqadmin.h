// vmqadmin, the administrator's command: the configuration library's tools without the hosting
// server. `vmqadmin configure [OPTIONS]` checks a configuration or carries out the task its
// options ask for; `vmqadmin prepare [OPTIONS]` prepares the installation as the server's start
// would; `vmqadmin launcher [OPTIONS]` writes the job launcher's files. OPTIONS are the server's
// own command-line options. `vmqadmin explain NAME` tells what a setting or section is.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace vmq::vmqadmin {

// The command's own usage text.
extern const std::string_view kUsage;

// The commands: each word with what runs it over the command line after the word (program name
// first).
struct CommandRow {
  std::string_view name;
  int (*run)(std::span<const std::string> serverArgs);
};
extern const std::array<CommandRow, 4> kCommands;

// Run runs one command line (program name first) and returns the exit status: 0 on success, 1
// for a failure (logged as one line on standard error), 2 for a command line it cannot use
// (after the usage text). The server's -h writes the option usage text and gives 0. Run never
// ends the process itself.
int Run(std::span<const std::string> args);

// Configure and Launcher run one command over the server's command line (program name first,
// the command word removed).
int Configure(std::span<const std::string> serverArgs);
int Launcher(std::span<const std::string> serverArgs);

// Prepare loads and resolves the configuration for real, as the server's start-up does: it
// creates the data directory hierarchy with its modes and owners, opens or creates the key
// file and runs the cache repairs, waiting for them. Returns 0, 1 after the error, 2 when the
// options ask for a task of `configure`. A second run changes nothing. Package scripts and
// administrators run it before the server's first start.
int Prepare(std::span<const std::string> serverArgs);

}  // namespace vmq::vmqadmin
