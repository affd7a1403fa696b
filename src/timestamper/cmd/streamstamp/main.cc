// streamstamp: runs a program, stamps each line of its output and records it in the output
// directory.
#include "timestamper/job.h"
#include "timestamper/stamp_main.h"

int main(int argc, char** argv) {
  return vmq::timestamper::StampMain(argc, argv, [](const std::string& dir, const std::string& program,
                                               const std::vector<std::string>& args) {
    return vmq::timestamper::Streamstamp(1, 2, dir, program, args);
  });
}
