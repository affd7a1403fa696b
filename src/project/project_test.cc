#include "project/project.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vmq::project {
namespace {

struct EnvGuard {
  explicit EnvGuard(const char* name) : name(name) {
    if (const char* v = std::getenv(name)) saved = v, had = true;
  }
  ~EnvGuard() {
    if (had) setenv(name, saved.c_str(), 1);
    else unsetenv(name);
    Init();
  }
  const char* name;
  std::string saved;
  bool had = false;
};

TEST(Project, EditionIsExactlyCloud) {
  EnvGuard g("VELMORA_QUORBIT_EDITION");
  const struct {
    const char* value;
    bool cloud;
  } cases[] = {{"cloud", true}, {"Cloud", false}, {"cloud ", false}, {"", false}};
  for (const auto& c : cases) {
    setenv("VELMORA_QUORBIT_EDITION", c.value, 1);
    ASSERT_TRUE(InitFrom("/opt/vmq/bin/prog"));
    EXPECT_EQ(CloudEdition, c.cloud) << c.value;
    EXPECT_EQ(ServerFullDisplayName.ends_with(" [Cloud Edition]"), c.cloud);
    EXPECT_TRUE(ServerFullDisplayName.starts_with("Velmora Quorbit v" + Version));
  }
}

TEST(Project, RootAndPath) {
  EnvGuard g("QUORBIT");
  unsetenv("QUORBIT");
  ASSERT_TRUE(InitFrom("/opt/vmq/bin/prog"));
  EXPECT_EQ(Root(), "/opt/vmq");
  EXPECT_EQ(Path("ext/pandoc/2.9"), "/opt/vmq/ext/pandoc/2.9");
  EXPECT_EQ(Path("/abs/../x"), "/abs/../x");
  EXPECT_EQ(Path("a/../b"), "/opt/vmq/b");
  EXPECT_EQ(Path(""), "/opt/vmq");

  setenv("QUORBIT", "rel/root", 1);
  ASSERT_TRUE(InitFrom(nullptr)) << "the executable's path is not needed when QUORBIT is set";
  EXPECT_EQ(Path("docs"), "rel/root/docs");

  unsetenv("QUORBIT");
  auto failed = InitFrom(nullptr);
  ASSERT_FALSE(failed);
}

}  // namespace
}  // namespace vmq::project
