// The bash completion of vmqadmin, made from the same tables as the command: the commands, the
// server's option table, vmqadmin's own options and the configuration schema. The build runs
// `vmqadmin --bash-completion` and the tools package installs what it prints as
// /usr/share/bash-completion/completions/vmqadmin.
#pragma once

#include <string>

namespace vmq::vmqadmin {

// BashCompletionScript is the script: it defines the function _vmqadmin and registers it for
// vmqadmin with `complete -F`. It completes the command word; after configure, prepare and
// launcher the server's options of the running edition (-name and --name) and vmqadmin's own,
// file names after the path options, the values of the enumeration options, of the yes/no ones
// after "=", and of -generate-options and -generate-sections (after a comma, too); after
// explain, section names, then Section.Key once a dot is typed, and --format.
std::string BashCompletionScript();

// PrintBashCompletion writes the script to standard output: 0, or 1 after the error line.
int PrintBashCompletion();

}  // namespace vmq::vmqadmin
