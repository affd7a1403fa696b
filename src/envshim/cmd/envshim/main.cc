// envshim: runs a program with environment variables whose values arrive encrypted in a JSON
// document on standard input, and ends with the program's exit status.
#include <cstdlib>
#include <string>
#include <vector>

#include "envshim/envshim.h"
#include "project/project.h"
#include "util/fd.h"
#include "util/log.h"
#include "util/process.h"

extern char** environ;

int main(int argc, char** argv) {
  // Closed standard streams would be taken by the first files we open.
  if (!vmq::util::EnsureStandardDescriptors()) return 1;
  vmq::project::Init();
  if (argc < 2) vmq::util::Fatalf("Insufficient arguments. %s <program> <program-args>", argc > 0 ? argv[0] : "envshim");
  // A program that closes its input early must not end the shim.
  vmq::util::IgnoreSigpipe();

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  const std::vector<std::string> args(argv + 2, argv + argc);
  const auto code = vmq::envshim::runEnvshim(argv[1], args, 0, 1, 2, env);
  if (!code) vmq::util::Fatalf("Error: %s", code.error());
  return *code;
}
