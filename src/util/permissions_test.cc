#include "util/permissions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "util/files.h"
#include "util/temp_dir_for_test.h"

namespace vmq::util {
namespace {

TEST(AddPermissionsTest, AddsDirectoryOrFileBits) {
  struct Case {
    ChmodTreeFn fn;
    mode_t in, out;
  };
  // The rules only add bits: 04002 with 0640 gives 04642, set-id bit included. Dropping that bit
  // is ChmodTree's doing, not the rule's. The link row shows that anything but a directory gets
  // the file bits.
  for (const Case& c : std::vector<Case>{
           {GroupReadable, S_IFDIR | 0700, S_IFDIR | 0750},
           {GroupReadable, S_IFREG | 0600, S_IFREG | 0640},
           {OpenToOwner, S_IFDIR | 0005, S_IFDIR | 0705},
           {OpenToOwner, S_IFREG | 0400, S_IFREG | 0600},
           {OpenToOwner, S_IFLNK | 0777, S_IFLNK | 0777},
           {OpenToOwnerAndGroupReadable, S_IFDIR | 0000, S_IFDIR | 0750},
           {OpenToOwnerAndGroupReadable, S_IFIFO | 04002, S_IFIFO | 04642},
           {AddPermissionsFunc(0001, 0002), S_IFDIR | 0700, S_IFDIR | 0701},
           {AddPermissionsFunc(0001, 0002), S_IFREG | 0700, S_IFREG | 0702},
       }) {
    EXPECT_EQ(c.fn("p", c.in), c.out) << std::oct << c.in;
  }
}

class TreeTest : public ::testing::Test {
 protected:
  // The modes cover both outcomes under OpenToOwner: "ro" at 0400 lacks owner write and must
  // change, while the other entries in the tree already have what the rule adds.
  void SetUp() override {
    root_ = tmp_.Dir("t", 0755);
    tmp_.Dir("t/a", 0700);
    tmp_.File("t/a/ro", 0400);
    tmp_.File("t/a/suid", 04700);
    tmp_.File("t/b", 0644);
    tmp_.Dir("t/c", 0755);
    outside_ = tmp_.File("outside", 0600);
    ASSERT_EQ(::symlink(outside_.c_str(), (root_ + "/a/link").c_str()), 0);
  }
  TempDirForTest tmp_;
  std::string root_, outside_;
};

TEST_F(TreeTest, OpenToOwnerOnlyAddsMissingBits) {
  ASSERT_TRUE(ChmodTree(root_, OpenToOwner));
  EXPECT_EQ(ModeOf(root_), 0755u);
  EXPECT_EQ(ModeOf(root_ + "/a"), 0700u);
  EXPECT_EQ(ModeOf(root_ + "/a/ro"), 0600u);
  EXPECT_EQ(ModeOf(root_ + "/a/suid"), 04700u);  // bits already there: nothing is written
  EXPECT_EQ(ModeOf(root_ + "/b"), 0644u);
}

TEST_F(TreeTest, ChangedModesLoseSetIdBitsAndLinksAreNotFollowed) {
  ASSERT_TRUE(ChmodTree(root_, OpenToOwnerAndGroupReadable));
  EXPECT_EQ(ModeOf(root_ + "/a"), 0750u);
  EXPECT_EQ(ModeOf(root_ + "/a/ro"), 0640u);
  // The group read bit is missing, so the mode is written, and only its low nine bits: 04700
  // becomes 0740.
  EXPECT_EQ(ModeOf(root_ + "/a/suid"), 0740u);
  EXPECT_EQ(ModeOf(outside_), 0600u);
}

TEST_F(TreeTest, VisitsDirectoriesFirstAndStopsAtTheFirstFailure) {
  std::vector<std::string> seen;
  ASSERT_TRUE(ChmodTree(root_, [&](const std::string& path, mode_t mode) {
    seen.push_back(path.substr(root_.size()));
    // Returning the mode as it came means no difference and no write, so this pass only records
    // the visits.
    return mode;
  }));
  // The root is the empty text. "/a" is followed by its contents in byte order, and only then by
  // its sibling "/b".
  EXPECT_EQ(seen, (std::vector<std::string>{"", "/a", "/a/link", "/a/ro", "/a/suid", "/b", "/c"}));

  // A rule that would change a link's bits leaves the link and its target alone.
  ASSERT_TRUE(ChmodTree(root_, [](const std::string&, mode_t mode) { return S_ISLNK(mode) ? mode & ~0777 : mode; }));
  EXPECT_EQ(ModeOf(outside_), 0600u);

  auto s = ChmodTree(tmp_ / "missing", OpenToOwner);
  EXPECT_EQ(s.error().Message(), "lstat " + (tmp_ / "missing") + ": no such file or directory");

  // A symbolic link as the root is left alone, its target too.
  EXPECT_TRUE(ChmodTree(root_ + "/a/link", OpenToOwnerAndGroupReadable));
  EXPECT_EQ(ModeOf(outside_), 0600u);
}

TEST_F(TreeTest, ChownRChangesEveryEntryItself) {
  if (!RunningAsRoot()) GTEST_SKIP() << "changing owners needs root";
  ASSERT_TRUE(ChownR(root_, 1, 1));
  // The link is in the list as well: its own owner has to change, not its target's.
  for (const char* rel : {"", "/a", "/a/ro", "/a/suid", "/a/link", "/b", "/c"}) {
    EXPECT_EQ(*GetFileOwnership(root_ + rel), (Ownership{1, 1})) << rel;
  }
  // Root created this file, so it is still 0:0 unless the change went through the link.
  EXPECT_EQ(*GetFileOwnership(outside_), (Ownership{0, 0}));

  ASSERT_TRUE(ChownTree(root_, "nobody"));
  // Expects the system's account "nobody" to have 65534 as both user and group id.
  EXPECT_EQ(*GetFileOwnership(root_ + "/a/ro"), (Ownership{65534, 65534}));
  // The process's own account is a no-op, even over files that others own.
  ASSERT_TRUE(ChownTree(root_, "root"));
  // The test runs as root here, so naming "root" returns early and the ids from the step before
  // remain.
  EXPECT_EQ(*GetFileOwnership(root_ + "/a/ro"), (Ownership{65534, 65534}));
}

// A file with a second name (the one outside the tree stands for a root file that an account
// linked into its cache) is neither opened up nor given away unless it already belongs to the
// tree's owner; a file with one name is.
TEST_F(TreeTest, HardLinkedFilesOfOthersAreLeftAndReported) {
  const std::string linked = tmp_.File("t/c/linked", 0400);
  ASSERT_EQ(::link(linked.c_str(), (tmp_ / "elsewhere").c_str()), 0);
  const std::string single = tmp_.File("t/c/single", 0400);
  std::vector<std::string> reported;
  const uid_t target = RunningAsRoot() ? 65534 : ::geteuid() + 1;
  const HardLinkGuard guard{target, [&](const std::string& path, const struct stat& st) {
                              reported.push_back(path.substr(root_.size()) + " " + std::to_string(st.st_nlink));
                            }};
  const Ownership nobody{65534, 65534};
  const ChmodTreeFn fn = OpenToOwner;
  ASSERT_TRUE(ChownChmodTreeAt(AT_FDCWD, root_.c_str(), root_, RunningAsRoot() ? &nobody : nullptr, &fn, &guard));
  EXPECT_EQ(reported, std::vector<std::string>{"/c/linked 2"});
  EXPECT_EQ(ModeOf(linked), 0400u);
  EXPECT_EQ(ModeOf(single), 0600u);
  EXPECT_EQ(GetFileOwnership(linked)->uid, ::geteuid());
  if (RunningAsRoot()) {
    EXPECT_EQ(*GetFileOwnership(single), nobody);
    // Once the file is the owner's, its links do not matter.
    reported.clear();
    ASSERT_EQ(::chown(linked.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(ChownChmodTreeAt(AT_FDCWD, root_.c_str(), root_, &nobody, &fn, &guard));
    EXPECT_EQ(reported, std::vector<std::string>{});
    EXPECT_EQ(ModeOf(linked), 0600u);
  }
}

// ChangeAt changes the file it was shown, not whatever bears the name by then.
TEST_F(TreeTest, ChangeAtRefusesANameThatNowStandsForAnotherFile) {
  const std::string path = root_ + "/b";
  struct stat seen{};
  ASSERT_EQ(::lstat(path.c_str(), &seen), 0);
  const std::string other = tmp_.File("other", 0400);
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  const mode_t mode = 0666;
  auto s = ChangeAt(AT_FDCWD, path.c_str(), path, seen, nullptr, &mode);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "chmod " + path + ": the file was replaced meanwhile");
  EXPECT_EQ(ModeOf(path), 0400u);
  ASSERT_EQ(::lstat(path.c_str(), &seen), 0);
  ASSERT_TRUE(ChangeAt(AT_FDCWD, path.c_str(), path, seen, nullptr, &mode));
  EXPECT_EQ(ModeOf(path), 0666u);
}

TEST_F(TreeTest, ChownTreeErrors) {
  // The name is looked up before the walk starts, so an unknown account fails with no entry
  // changed.
  EXPECT_EQ(ChownTree(root_, "no-such-user-vmq").error().Message(), "user: unknown user no-such-user-vmq");
  EXPECT_EQ(ChownR(tmp_ / "missing", 1, 1).error().Message(),
            "lstat " + (tmp_ / "missing") + ": no such file or directory");
  if (!RunningAsRoot()) {
    // The walk begins with the root and stops at the first failure, so the message names root_ and
    // not an entry below it.
    EXPECT_EQ(ChownR(root_, 1, 1).error().Message(), "lchown " + root_ + ": operation not permitted");
  }
}

}  // namespace
}  // namespace vmq::util
