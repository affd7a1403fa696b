#include "timestamper/stamp_main.h"

#include "project/project.h"
#include "util/log.h"
#include "util/process.h"

namespace vmq::timestamper {

int StampMain(int argc, char** argv, StampJob job) {
  project::Init();
  util::IgnoreSigpipe();
  if (argc < 3) {
    util::Fatalf("Insufficient arguments. %s <outdir> <program> <program-args>", argc > 0 ? argv[0] : "");
  }
  // An empty folder would put the files at the root of the file system.
  if (argv[1][0] == '\0') util::Fatalf("Error: Unable to use the output directory: its name is empty");
  const std::vector<std::string> args(argv + 3, argv + argc);
  auto code = job(argv[1], argv[2], args);
  if (!code) util::Fatalf("Error: %s", code.error());
  return *code;
}

}  // namespace vmq::timestamper
