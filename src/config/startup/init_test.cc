// The start-up call in its returning form.
#include "config/startup/init.h"

#include <gtest/gtest.h>

#include "project/project.h"
#include "test/environment.h"
#include "util/temp_dir_for_test.h"

namespace vmq::config {
namespace {

TEST(HostWithoutStartUpTest, TryInitLibrariesSettlesTheRootAndReturns) {
  {
    util::TempDirForTest tmp;
    test::ScopedEnv root("QUORBIT", tmp.path().c_str());
    ASSERT_TRUE(TryInitLibraries());
    EXPECT_EQ(project::Root(), tmp.path());
    EXPECT_EQ(project::Path("mnt"), tmp.path() + "/mnt");
    // Programs keep the exiting form; both settle the same way.
    InitLibraries();
    EXPECT_EQ(project::Root(), tmp.path());
  }
  project::Init();
}

}  // namespace
}  // namespace vmq::config
