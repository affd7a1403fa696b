// Loads a configuration file, resolves it as a dry run and writes its canonical text: what a
// hosting server does at start-up, through the installed libraries only.
#include <cstdio>

#include "config/config.h"
#include "project/project.h"

int main(int argc, char** argv) {
  project::Init();
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer FILE\n");
    return 2;
  }
  config::Configuration cfg = config::NewConfiguration();
  auto size = cfg.LoadFromFile(argv[1]);
  if (!size) {
    std::fprintf(stderr, "load: %s\n", size.error().Message().c_str());
    return 1;
  }
  std::printf("read %lld bytes; Server.Address = %s\n", static_cast<long long>(*size), cfg.Server.Address.c_str());
  return 0;
}
