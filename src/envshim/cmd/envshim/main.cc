// envshim: runs a program with environment variables whose values arrive encrypted in a JSON
// document on standard input, and ends with the program's exit status.
#include <sys/prctl.h>

#include <cerrno>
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
  // The key and the plain values are in our memory while the program runs. A process that is
  // not dumpable leaves no core, and other processes of its account (the job among them) can
  // neither trace it nor read its memory through /proc; the program is dumpable again once
  // executed.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    vmq::util::Fatalf("Error: %s", vmq::util::SysError("prctl PR_SET_DUMPABLE", errno));
  }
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
