#include "launcher_manager/util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "test/temp_dir.h"

namespace vmq::launcher_manager {
namespace {

TEST(Accounts, IdsComeFromTheUserDatabase) {
  auto daemon = GetUsernameIds("daemon");
  ASSERT_TRUE(daemon) << daemon.error().Message();
  auto account = util::LookupUser("daemon");
  ASSERT_TRUE(account);
  // The account record holds its ids as decimal text, hence the conversion.
  EXPECT_EQ(std::to_string(daemon->uid), account->uid);
  EXPECT_EQ(std::to_string(daemon->gid), account->gid);
  EXPECT_EQ(launcher_manager::GetUserIds(*account), daemon);

  auto missing = GetUsernameIds("no-such-user-vmq");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "user: unknown user no-such-user-vmq");
  Account broken = *account;
  // A parser that stopped at the first non-digit would accept this as 12; the whole text must be a
  // number.
  broken.uid = "12a";
  EXPECT_FALSE(launcher_manager::GetUserIds(broken));
}

class TempDir : public ::testing::Test {
 protected:
  test::TempDir tmp{"lm-util"};
  std::string dir = tmp.path();
};

using ChownTest = TempDir;

TEST_F(ChownTest, ChangesTheLinkItselfToTheOwnersPrimaryGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  std::string target = dir + "/target", link = dir + "/link";
  std::ofstream(target) << "x";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  auto ids = GetUsernameIds("daemon");
  ASSERT_TRUE(ids);
  ASSERT_TRUE(Chown(link, "daemon"));
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ids->uid);
  EXPECT_EQ(st.st_gid, ids->gid);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The tests run as root here, so the target still belongs to user 0 unless Chown followed the
  // link.
  EXPECT_EQ(st.st_uid, 0u);

  // The target exists, so this error can only come from the name lookup, which precedes lchown.
  auto unknown = Chown(target, "no-such-user-vmq");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "user: unknown user no-such-user-vmq");
  auto missing = Chown(dir + "/none", "daemon");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "lchown " + dir + "/none: no such file or directory");
}

using FileExistsTest = TempDir;

TEST_F(FileExistsTest, TellsMissingFromUnreadable) {
  std::ofstream(dir + "/file") << "x";
  ASSERT_EQ(symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()), 0);
  EXPECT_EQ(FileExists(dir + "/file"), true);
  EXPECT_EQ(FileExists(dir), true);
  EXPECT_EQ(FileExists(dir + "/missing"), false);
  EXPECT_EQ(FileExists(dir + "/dangling"), false);

  auto denied = FileExists("/secret/file", [](const std::string&, struct stat*) { return EACCES; });
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().Message(), "stat /secret/file: permission denied");
}

}  // namespace
}  // namespace vmq::launcher_manager
