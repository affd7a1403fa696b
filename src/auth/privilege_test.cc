/*
 * Checks the role table through its public functions: the start-up lists, building by several
 * first readers, and grants both alone and beside readers. The table is one per process and grants
 * are never undone, so what one test grants stays visible to the tests after it. The start-up test
 * therefore has to run before the granting tests when they share a process.
 */
#include "auth/privilege.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace vmq::auth {
namespace {

using authroles::AuthRole;

// A null list becomes the marker "<no entry>", so a privilege without an entry cannot pass for one
// with an empty list.
std::vector<std::string> Names(AuthPrivilege p) {
  std::vector<std::string> out;
  if (const auto* list = RolesWithPrivilege(p)) {
    for (const auto& r : *list) out.push_back(r.String());
  } else {
    out.push_back("<no entry>");
  }
  return out;
}

TEST(RoleTable, AtStartUp) {
  const std::vector<std::string> admin = {"administrator"}, none = {"<no entry>"};
  for (int p = 0; p < kAuthPrivilegeCount; ++p) {
    const auto priv = static_cast<AuthPrivilege>(p);
    // Order counts, since vectors compare element by element: 5 gives publisher then
    // administrator, 11 and 20 to 24 give the marker, and the rest give administrator alone.
    std::vector<std::string> want = p == 5 ? std::vector<std::string>{"publisher", "administrator"}
                                    : p == 11 || p >= 20 ? none
                                                         : admin;
    EXPECT_EQ(Names(priv), want) << AuthPrivilegeName(priv);
    EXPECT_FALSE(RoleHasPrivilege(authroles::AuthRoleViewer, priv));
  }
  EXPECT_EQ(AuthPrivilegeName(AuthPrivilegeDeployBundles), "AuthPrivilegeDeployBundles");
  // 25 equals kAuthPrivilegeCount, one past the last index, so the range check must refuse it
  // before the array is read.
  EXPECT_EQ(RolesWithPrivilege(static_cast<AuthPrivilege>(25)), nullptr);
  EXPECT_TRUE(RoleHasPrivilege(authroles::AuthRolePublisher, AuthPrivilegePublishApps));
  EXPECT_FALSE(RoleHasPrivilege(authroles::AuthRolePublisher, AuthPrivilegeAddUsers));
  EXPECT_FALSE(RoleHasPrivilege(AuthRole("Administrator"), AuthPrivilegeAddUsers));
}

// Nothing builds the table at start: in a fresh process its first readers build it, several at
// once (ThreadSanitizer checks this), and all of them see the start-up lists.
TEST(RoleTable, FirstReadersBuildItTogether) {
  // The "threadsafe" style runs the test binary afresh for the child. A plain fork would inherit a
  // table that an earlier test had already built.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; t++) {
          // Mismatches are counted and returned as the exit status, because a failed expectation
          // inside the child would not reach the parent.
          readers.emplace_back([&wrong] {
            if (Names(AuthPrivilegePublishApps) != std::vector<std::string>{"publisher", "administrator"}) wrong++;
            if (RoleHasPrivilege(authroles::AuthRolePublisher, AuthPrivilegeAddUsers)) wrong++;
          });
        }
        for (std::thread& t : readers) t.join();
        std::_Exit(wrong == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RoleTable, GrantsAppendOnceAndOnlyToTheirPrivilege) {
  RoleGrantPrivilege(authroles::AuthRolePublisher, AuthPrivilegePublishApps);
  EXPECT_EQ(Names(AuthPrivilegePublishApps), (std::vector<std::string>{"publisher", "administrator"}));

  // This privilege starts without an entry, so the grant begins from an empty list and
  // administrator is not added.
  RoleGrantPrivilege(authroles::AuthRolePublisher, AuthPrivilegeChangeVariants);
  EXPECT_EQ(Names(AuthPrivilegeChangeVariants), (std::vector<std::string>{"publisher"}));

  RoleGrantPrivilege(authroles::AuthRolePublisher, AuthPrivilegeAddUsers);
  RoleGrantPrivilege(authroles::AuthRolePublisher, AuthPrivilegeAddUsers);
  EXPECT_EQ(Names(AuthPrivilegeAddUsers), (std::vector<std::string>{"administrator", "publisher"}));
  EXPECT_TRUE(RoleHasPrivilege(authroles::AuthRolePublisher, AuthPrivilegeAddUsers));
  // The lists share nothing: the other administrator-only privileges are untouched.
  EXPECT_EQ(Names(AuthPrivilegeChangeUsers), (std::vector<std::string>{"administrator"}));
  EXPECT_EQ(Names(AuthPrivilegeEmailReport), (std::vector<std::string>{"<no entry>"}));
}

// A reload grants while requests read the table (ThreadSanitizer checks this); a list already
// handed out stays as it was.
TEST(RoleTable, GrantsBesideReaders) {
  const auto* before = RolesWithPrivilege(AuthPrivilegeRemoveVanities);
  ASSERT_NE(before, nullptr);
  const std::vector<authroles::AuthRole> old = *before;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++) {
    readers.emplace_back([] {
      for (int i = 0; i < 2000; i++) {
        // Holds at every moment, because each grant copies the current list before appending; the
        // publisher's answer depends on timing and is ignored.
        EXPECT_TRUE(RoleHasPrivilege(authroles::AuthRoleAdministrator, AuthPrivilegeRemoveVanities));
        (void)RoleHasPrivilege(authroles::AuthRolePublisher, AuthPrivilegeRemoveVanities);
      }
    });
  }
  RoleGrantPrivilege(authroles::AuthRolePublisher, AuthPrivilegeRemoveVanities);
  RoleGrantPrivilege(AuthRole("viewer"), AuthPrivilegeRemoveVanities);
  for (std::thread& t : readers) t.join();
  // The old pointer stays valid because appending to a deque leaves references to its elements
  // intact.
  EXPECT_EQ(*before, old);
  EXPECT_EQ(Names(AuthPrivilegeRemoveVanities), (std::vector<std::string>{"administrator", "publisher", "viewer"}));
}

}  // namespace
}  // namespace vmq::auth
