// runstamp: runs a job program, stamps each line of its output and records it in the output
// directory, reporting its own and the program's process id on descriptor 3.
#include "timestamper/job.h"
#include "timestamper/stamp_main.h"
#include "util/fd.h"

int main(int argc, char** argv) {
  // Closed standard streams would be taken by the first files we open.
  if (!vmq::util::EnsureStandardDescriptors()) return 1;
  return vmq::timestamper::StampMain(argc, argv, [](const std::string& dir, const std::string& program,
                                               const std::vector<std::string>& args) {
    return vmq::timestamper::Runstamp(1, 2, 3, "/proc/self/fd/3", dir, program, args);
  });
}
