// Loads a configuration file, resolves it as a dry run and writes its canonical text: what a
// hosting server does at start-up, through the installed libraries only.
#include <cstdio>
#include <memory>
#include <string>

#include "config/config.h"
#include "config/config_write.h"
#include "config/global.h"
#include "config/init.h"
#include "config/load.h"
#include "config/resolve.h"
#include "logger/logger.h"
#include "util/context.h"

int main(int argc, char** argv) {
  vmq::config::InitLibraries();
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer FILE\n");
    return 2;
  }
  // The file is named the way the server names it; no other option is parsed.
  vmq::config::setOsArgs({argv[0], "--config", argv[1]});
  vmq::config::Configuration cfg = vmq::config::NewConfiguration();
  cfg.SetLogger(std::make_shared<vmq::logger::StandardLogger>());
  vmq::config::Load(cfg, true, true);
  cfg.ForceDryRun();
  vmq::config::ResolveResult resolved = vmq::config::Resolve(cfg, vmq::util::Context());
  if (resolved.background) resolved.background->Wait();
  if (!resolved.status) {
    std::fprintf(stderr, "resolve: %s\n", resolved.status.error().Message().c_str());
    return 1;
  }
  std::fputs(vmq::config::WriteCanonical(cfg, {.ModifiedSettings = true}).c_str(), stdout);
  return 0;
}
