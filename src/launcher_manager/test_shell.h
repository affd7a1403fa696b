// Test helpers: running the openssl command line and handling scratch directories, through
// the tests' shared helpers (src/test).
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "test/files.h"
#include "test/program.h"
#include "test/temp_dir.h"

namespace vmq::launcher_manager::testing {

using test::MakeTempDir;
using test::ReadFile;
using test::RemoveTree;
using test::WriteFile;

struct CommandResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string output;  // standard output and standard error
};

// Shell runs a shell command line with its standard error where its standard output goes.
inline CommandResult Shell(const std::string& command) {
  const test::RunResult r = test::Run({.program = "/bin/sh", .args = {"-c", "( " + command + " ) 2>&1"}});
  return CommandResult{r.exit && r.exit->Exited() ? r.exit->Code() : -1, r.out};
}

// TestOwner is an account other than ours when we may give files away, else ourselves.
inline std::string TestOwner() {
  if (geteuid() == 0) return "daemon";
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

}  // namespace vmq::launcher_manager::testing
