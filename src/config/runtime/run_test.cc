// The libraries in a host that skips the programs' start-up call.
#include "config/runtime/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/runtime/resolve.h"
#include "config/schema/config.h"
#include "config/schema/testing.h"
#include "project/project.h"
#include "util/context.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"

namespace vmq::config {
namespace {

// A host's run whose record resolves on this machine with its data in dir; the mount base, the
// docs and the Pandoc installations are left to the installation root.
config::Run recordIn(const std::string& dir) {
  config::Run run;
  run.SetLogger(std::make_shared<SharedLinesLogger>());
  Configuration& cfg = run.cfg;
  cfg.Server.DataDir = dir + "/data";
  cfg.Server.TempDir = dir;
  cfg.Applications.RunAs = util::RunningAsRoot() ? "nobody" : util::CurrentUser().value().username;
  cfg.Applications.Pandoc1Dir.clear();
  cfg.Applications.Pandoc2Dir.clear();
  cfg.Applications.Pandoc211Dir.clear();
  return run;
}

// Without InitLibraries the root still comes from QUORBIT, or else from where the executable
// lies, and never defaults to "/" (which put the bind mounts at /mnt/app ... /mnt/job).
TEST(HostWithoutStartUpTest, ResolveUsesTheRootOfTheEnvironment) {
  expectInFreshProcess([] {
    util::TempDirForTest tmp;
    const std::string root = tmp.path();
    setenv("QUORBIT", root.c_str(), 1);
    unsetenv("VELMORA_QUORBIT_EDITION");
    config::Run run = recordIn(root);
    const Configuration& cfg = run.cfg;
    ResolveResult r = run.Resolve(util::Context());
    if (r.background) r.background->Wait();
    ChildChecks c;
    c.Eq(r.status ? std::string() : r.status.error().Message(), "", "Resolve");
    c.Eq(cfg.Mount.BaseDir, root + "/mnt", "Mount.BaseDir");
    c.Eq(std::filesystem::is_directory(root + "/mnt/app"), true, "mnt/app made below the root");
    c.Eq(std::filesystem::is_directory(root + "/mnt/job"), true, "mnt/job made below the root");
    c.Eq(cfg.Server.DocsDir, root + "/docs", "Server.DocsDir");
    c.Eq(cfg.Applications.Pandoc2Dir, root + "/ext/pandoc/2.9", "Applications.Pandoc2Dir");
    c.Eq(cfg.Server.ServerName, "Velmora Quorbit v" + project::Version, "Server.ServerName");
    return c.failures;
  });

  // No QUORBIT: the executable's folder's parent (build/tests/config_test gives build); the
  // cloud edition, which lays out no data directories, from VELMORA_QUORBIT_EDITION. A dry run,
  // so that nothing is made there.
  expectInFreshProcess([] {
    const std::string exeRoot = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
    unsetenv("QUORBIT");
    setenv("VELMORA_QUORBIT_EDITION", "cloud", 1);
    config::Run run = recordIn(std::filesystem::temp_directory_path().string());
    const Configuration& cfg = run.cfg;
    run.ForceDryRun();
    ResolveResult r = run.Resolve(util::Context());
    if (r.background) r.background->Wait();
    ChildChecks c;
    c.Eq(r.status ? std::string() : r.status.error().Message(), "", "Resolve");
    c.Eq(cfg.Applications.Pandoc1Dir, exeRoot + "/ext/pandoc/1.19", "Applications.Pandoc1Dir");
    c.Eq(cfg.Server.ServerName, "Velmora Quorbit v" + project::Version + " [Cloud Edition]", "Server.ServerName");
    return c.failures;
  });
}

}  // namespace
}  // namespace vmq::config
