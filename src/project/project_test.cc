#include "project/project.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The root an executable of this build gives: its folder's parent (build/tests/x gives build).
std::string rootOfThisBinary() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
}

// expectInFreshProcess runs body in a fresh run of this binary (gtest's threadsafe death-test
// style re-executes it), where nothing has read the root or the edition before; a failed check
// in body writes its reason to standard error and the child exits with 1.
void expectInFreshProcess(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::fflush(nullptr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

void check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

template <class A, class B>
void checkEq(const A& got, const B& want, const char* what) {
  std::ostringstream s;
  s << what << ": got \"" << got << "\", want \"" << want << "\"";
  check(got == want, s.str());
}

TEST(Project, EditionIsExactlyCloud) {
  EnvGuard g("VELMORA_QUORBIT_EDITION");
  const struct {
    const char* value;
    bool cloud;
  } cases[] = {{"cloud", true}, {"Cloud", false}, {"cloud ", false}, {"", false}};
  for (const auto& c : cases) {
    setenv("VELMORA_QUORBIT_EDITION", c.value, 1);
    ASSERT_TRUE(InitFrom("/opt/vmq/bin/prog"));
    EXPECT_EQ(static_cast<bool>(CloudEdition), c.cloud) << c.value;
    EXPECT_EQ(ServerFullDisplayName.str().ends_with(" [Cloud Edition]"), c.cloud);
    EXPECT_TRUE(ServerFullDisplayName.str().starts_with("Velmora Quorbit v" + Version));
  }
}

TEST(Project, TheDisplayNameFollowsTheEdition) {
  EnvGuard g("VELMORA_QUORBIT_EDITION");
  unsetenv("VELMORA_QUORBIT_EDITION");
  ASSERT_TRUE(InitFrom("/opt/vmq/bin/prog"));
  const std::string onPremises = "Velmora Quorbit v" + Version;
  EXPECT_EQ(ServerFullDisplayName, onPremises);
  EXPECT_EQ(FullDisplayName(false), onPremises);
  EXPECT_EQ(FullDisplayName(true), onPremises + " [Cloud Edition]");
  setenv("VELMORA_QUORBIT_EDITION", "cloud", 1);
  ASSERT_TRUE(InitFrom("/opt/vmq/bin/prog"));
  EXPECT_TRUE(CloudEdition);
  EXPECT_EQ(ServerFullDisplayName, onPremises + " [Cloud Edition]");
  EXPECT_EQ("Generating " + ServerFullDisplayName + " configuration",
            "Generating " + onPremises + " [Cloud Edition] configuration");
  unsetenv("VELMORA_QUORBIT_EDITION");
  ASSERT_TRUE(InitFrom("/opt/vmq/bin/prog"));
  EXPECT_EQ(ServerFullDisplayName, onPremises);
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
}

// A root that cannot be determined is an error, not an exit, and is not kept: the next use
// settles it again.
TEST(Project, UndeterminedRootIsReturnedAndTriedAgain) {
  EnvGuard g("QUORBIT");
  unsetenv("QUORBIT");
  util::Status failed = InitFrom(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "Unable to determine the project root: readlink /proc/self/exe: no such file or directory");
  EXPECT_EQ(Root(), rootOfThisBinary());
  EXPECT_EQ(Path("mnt"), rootOfThisBinary() + "/mnt");
  EXPECT_TRUE(TryInit());
}

// A host that never calls Init gets the root and edition its environment names, from whichever
// thread reads them first.
TEST(Project, SettledOnFirstUseWithoutInit) {
  const struct {
    const char* quorbit;  // null: unset
    const char* edition;
    std::string wantRoot;  // empty: this binary's root
    bool cloud;
  } cases[] = {
      {"/srv/quorbit-root", nullptr, "/srv/quorbit-root", false},
      {"", "cloud", "", true},
      {nullptr, "Cloud", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("QUORBIT=") + (c.quorbit ? c.quorbit : "(unset)"));
    expectInFreshProcess([&] {
      if (c.quorbit) setenv("QUORBIT", c.quorbit, 1);
      else unsetenv("QUORBIT");
      if (c.edition) setenv("VELMORA_QUORBIT_EDITION", c.edition, 1);
      else unsetenv("VELMORA_QUORBIT_EDITION");
      const std::string want = c.wantRoot.empty() ? rootOfThisBinary() : c.wantRoot;
      std::vector<std::string> roots(8), names(8);
      std::vector<int> editions(8);
      std::vector<std::thread> readers;
      for (size_t i = 0; i < roots.size(); i++) {
        readers.emplace_back([&, i] {
          roots[i] = Path("mnt");
          editions[i] = CloudEdition ? 1 : 0;
          names[i] = ServerFullDisplayName.str();
        });
      }
      for (std::thread& t : readers) t.join();
      for (size_t i = 0; i < roots.size(); i++) {
        checkEq(roots[i], want + "/mnt", "Path(\"mnt\")");
        checkEq(editions[i], c.cloud ? 1 : 0, "CloudEdition");
        checkEq(names[i], "Velmora Quorbit v" + Version + (c.cloud ? " [Cloud Edition]" : ""),
                "ServerFullDisplayName");
      }
      checkEq(Root(), want, "Root()");
    });
  }
}

}  // namespace
}  // namespace vmq::project
