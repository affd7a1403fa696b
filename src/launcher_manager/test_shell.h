// Test helpers: running the openssl command line and handling scratch directories.
#pragma once

#include <pwd.h>
#include <stdio.h>
#include <unistd.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vmq::launcher_manager::testing {

struct CommandResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string output;  // standard output and standard error
};

inline CommandResult Shell(const std::string& command) {
  CommandResult r;
  FILE* p = popen(("( " + command + " ) 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string MakeTempDir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

inline void RemoveTree(const std::string& dir) {
  if (!dir.empty()) Shell("rm -rf '" + dir + "'");
}

// TestOwner is an account other than ours when we may give files away, else ourselves.
inline std::string TestOwner() {
  if (geteuid() == 0) return "daemon";
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

}  // namespace vmq::launcher_manager::testing
