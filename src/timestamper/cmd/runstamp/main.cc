// runstamp: runs a job program, stamps each line of its output and records it in the output
// directory, reporting its own and the program's process id on descriptor 3.
#include <string>
#include <vector>

#include "project/project.h"
#include "timestamper/job.h"
#include "util/log.h"
#include "util/process.h"

int main(int argc, char** argv) {
  project::Init();
  util::IgnoreSigpipe();
  if (argc < 3) {
    util::Fatalf("Insufficient arguments. %s <outdir> <program> <program-args>", argc > 0 ? argv[0] : "");
  }
  const std::vector<std::string> args(argv + 3, argv + argc);
  auto code = timestamper::Runstamp(1, 2, 3, "/proc/self/fd/3", argv[1], argv[2], args);
  if (!code) util::Fatalf("Error: %s", code.error());
  return *code;
}
