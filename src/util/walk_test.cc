#include "util/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "util/permissions.h"
#include "util/temp_dir_for_test.h"

namespace vmq::util {
namespace {

// root/{d1/{d2/{f3}, f2}, f1, link -> d1, z}
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Dir("root/d1/d2");
    tmp_.File("root/d1/d2/f3");
    tmp_.File("root/d1/f2");
    tmp_.File("root/f1");
    tmp_.File("root/z");
    ASSERT_EQ(::symlink("d1", (tmp_ / "root/link").c_str()), 0);
    root_ = tmp_ / "root";
  }

  // A walk function that records paths (relative to the root) and answers per path.
  WalkFunc Recorder(std::map<std::string, Error> answers = {}) {
    return [this, answers](const std::string& path, const FileInfo* info, const Error* err) -> Status {
      std::string rel = path == root_ ? "." : path.substr(root_.size() + 1);
      seen_.push_back(rel + (info && info->IsDir() ? "/" : "") + (err ? "!" + err->Message() : ""));
      if (auto it = answers.find(rel); it != answers.end()) return std::unexpected(it->second);
      return {};
    };
  }

  TempDirForTest tmp_;
  std::string root_;
  std::vector<std::string> seen_;
  Context ctx_;
};

TEST_F(WalkTest, ChildrenBeforeTheirDirectoryInByteOrder) {
  const WalkFunc never = [](const std::string&, const FileInfo*, const Error*) -> Status { return {}; };
  ASSERT_TRUE(WalkPostorder(ctx_, root_, never, Recorder()));
  EXPECT_EQ(seen_, (std::vector<std::string>{"d1/d2/f3", "d1/d2/", "d1/f2", "d1/", "f1", "link", "z", "./"}));
}

TEST_F(WalkTest, WalkDepthHandsOverButDoesNotEnter) {
  ASSERT_TRUE(WalkDepth(ctx_, root_, 0, Recorder()));
  EXPECT_EQ(seen_, (std::vector<std::string>{"./"}));
  seen_.clear();
  ASSERT_TRUE(WalkDepth(ctx_, root_, 1, Recorder()));
  EXPECT_EQ(seen_, (std::vector<std::string>{"d1/", "f1", "link", "z", "./"}));
  seen_.clear();
  ASSERT_TRUE(WalkDepth(ctx_, root_ + "/", 2, Recorder()));
  EXPECT_EQ(seen_.size(), 7u);  // the root written with "/" counts as the same root
}

TEST_F(WalkTest, SkipDirAndErrors) {
  // SkipDir from a file ends its directory, the directory's own call included.
  ASSERT_TRUE(WalkDepth(ctx_, root_, 10, Recorder({{"d1/d2/f3", SkipDirError()}})));
  EXPECT_EQ(seen_, (std::vector<std::string>{"d1/d2/f3", "d1/f2", "d1/", "f1", "link", "z", "./"}));
  seen_.clear();
  // SkipDir from a directory ends only that directory.
  ASSERT_TRUE(WalkDepth(ctx_, root_, 10, Recorder({{"d1", SkipDirError()}})));
  EXPECT_EQ(seen_, (std::vector<std::string>{"d1/d2/f3", "d1/d2/", "d1/f2", "d1/", "f1", "link", "z", "./"}));
  seen_.clear();
  // SkipDir at the top is success.
  EXPECT_TRUE(WalkDepth(ctx_, root_, 10, Recorder({{"z", SkipDirError()}})));
  seen_.clear();
  // Any other error stops everything at once, even one that reads like SkipDir.
  auto s = WalkDepth(ctx_, root_, 10, Recorder({{"d1/f2", Error("stop")}}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "stop");
  EXPECT_EQ(seen_, (std::vector<std::string>{"d1/d2/f3", "d1/d2/", "d1/f2"}));
  seen_.clear();
  s = WalkDepth(ctx_, root_, 10, Recorder({{"d1/f2", Error(SkipDirError().Message())}}));
  ASSERT_FALSE(s);
  EXPECT_EQ(seen_, (std::vector<std::string>{"d1/d2/f3", "d1/d2/", "d1/f2"}));
}

TEST_F(WalkTest, CancelledWalkEndsAtTheNextEntry) {
  auto s = WalkDepth(ctx_, root_, 10, [&](const std::string& path, const FileInfo*, const Error*) -> Status {
    seen_.push_back(path);
    ctx_.Cancel();
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "context canceled");
  // d2 had no entry left to check before, so it is still handed over.
  EXPECT_EQ(seen_, (std::vector<std::string>{root_ + "/d1/d2/f3", root_ + "/d1/d2"}));
}

TEST_F(WalkTest, ADirectorySwappedForALinkIsNotFollowed) {
  // While d1 is being walked, it is moved away and a link to another tree takes its place:
  // the rest of d1 still comes from the directory that was opened.
  tmp_.Dir("elsewhere/f2");
  auto recorder = Recorder();
  auto s = WalkPostorder(ctx_, root_, [](const std::string&, const FileInfo*, const Error*) -> Status { return {}; },
                         [&](const std::string& path, const FileInfo* info, const Error* err) -> Status {
                           if (path == root_ + "/d1/d2/f3") {
                             ::rename((root_ + "/d1").c_str(), (root_ + "/d1.moved").c_str());
                             ::symlink((tmp_ / "elsewhere").c_str(), (root_ + "/d1").c_str());
                           }
                           return recorder(path, info, err);
                         });
  ASSERT_TRUE(s);
  EXPECT_EQ(seen_, (std::vector<std::string>{"d1/d2/f3", "d1/d2/", "d1/f2", "d1/", "f1", "link", "z", "./"}));
}

TEST_F(WalkTest, MissingRootGoesToTheWalkFunction) {
  root_ = tmp_ / "missing";
  auto s = WalkDepth(ctx_, root_, 1, Recorder({{".", Error("given up")}}));
  EXPECT_EQ(seen_, (std::vector<std::string>{".!lstat " + root_ + ": no such file or directory"}));
  EXPECT_EQ(s.error().Message(), "given up");
}

TEST_F(WalkTest, UnlistableDirectoryIsHandedOverWithTheError) {
  if (RunningAsRoot()) GTEST_SKIP() << "root lists every directory";
  ::chmod((root_ + "/d1").c_str(), 0300);
  ASSERT_TRUE(WalkDepth(ctx_, root_, 10, Recorder()));
  ::chmod((root_ + "/d1").c_str(), 0755);
  EXPECT_EQ(seen_.front(), "d1/!open " + root_ + "/d1: permission denied");
}

// Builds top/c/c/... depth folders deep (0700) through descriptors: the path is soon longer
// than any system call takes.
void MakeChain(const std::string& top, int depth) {
  UniqueFd fd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  for (int i = 0; i < depth; i++) {
    ASSERT_EQ(::mkdirat(fd.Get(), "c", 0700), 0);
    fd.Reset(::openat(fd.Get(), "c", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
  }
}

// Removes the chain from the bottom up, climbing through "..".
void RemoveChain(const std::string& top, int depth) {
  UniqueFd fd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < depth; i++) fd.Reset(::openat(fd.Get(), "c", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < depth && fd.Valid(); i++) {
    fd.Reset(::openat(fd.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ::unlinkat(fd.Get(), "c", AT_REMOVEDIR);
  }
}

// Applies fn to the descriptor of the folder at each level (1 is top/c).
void AtLevels(const std::string& top, int depth, const std::function<void(int level, int fd)>& fn) {
  UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int level = 1; level <= depth; level++) {
    fd.Reset(::openat(fd.Get(), "c", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid()) << level;
    fn(level, fd.Get());
  }
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

// The descriptor limit lowered to a few more than are open, for the test's lifetime.
class FewDescriptors {
 public:
  FewDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(e.path().filename().string()));
    }
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest) + 1 + 2 * kDirsKeptOpen;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A chain of folders far deeper than the call stack or the descriptor limit would allow a
// recursive walk, with both walks of util over it.
class DeepTreeTest : public ::testing::Test {
 protected:
  static constexpr int kDepth = 30000;
  static void SetUpTestSuite() {
    tmp_ = new TempDirForTest;
    top_ = tmp_->Dir("top", 0755);
    MakeChain(top_, kDepth);
  }
  static void TearDownTestSuite() {
    RemoveChain(top_, kDepth);
    delete tmp_;
  }

  static inline TempDirForTest* tmp_ = nullptr;
  static inline std::string top_;
  Context ctx_;
};

TEST_F(DeepTreeTest, WalkPostorderKeepsAFixedNumberOfDescriptors) {
  const int before = OpenDescriptors();
  int seen = 0, atInnermost = 0;
  std::string innermost = top_;
  for (int i = 0; i < kDepth; i++) innermost += "/c";
  FewDescriptors limit;
  const WalkFunc never = [](const std::string&, const FileInfo*, const Error*) -> Status { return {}; };
  const WalkFunc walk = [&](const std::string& path, const FileInfo* info, const Error* err) -> Status {
    if (err != nullptr) return std::unexpected(*err);
    // Post-order: the innermost folder first, the top last.
    const std::string& expected = seen == 0 ? innermost : seen == kDepth ? top_ : "";
    if (!expected.empty() && path != expected) return Fail("unexpected %s", path.substr(0, 80));
    if (seen == 0) atInnermost = OpenDescriptors();
    if (!info->IsDir()) return Fail("not a directory");
    seen++;
    return {};
  };
  auto s = WalkPostorder(ctx_, top_, never, walk);
  ASSERT_TRUE(s) << s.error().Message().substr(0, 200);
  EXPECT_EQ(seen, kDepth + 1);
  EXPECT_LE(atInnermost, before + static_cast<int>(kDirsKeptOpen) + 2);
}

TEST_F(DeepTreeTest, ChmodTreeRepairsEveryLevel) {
  AtLevels(top_, kDepth, [](int level, int fd) {
    if (level == 2 || level == kDepth) ::fchmod(fd, 0500);
  });
  {
    FewDescriptors limit;
    ASSERT_TRUE(ChmodTree(top_, OpenToOwner));
  }
  int wrong = 0;
  AtLevels(top_, kDepth, [&](int, int fd) {
    struct stat st{};
    ::fstat(fd, &st);
    wrong += (st.st_mode & 07777) != 0700;
  });
  EXPECT_EQ(wrong, 0);
}

// A folder whose descriptor the walk had closed, moved elsewhere while the walk was below it:
// climbing back through it fails instead of walking on in the folder it was moved to.
TEST(DirStackTest, AFolderMovedWhileItsDescriptorWasClosedEndsTheWalk) {
  TempDirForTest tmp;
  const std::string top = tmp.Dir("top", 0755);
  constexpr int kDepth = 3 * kDirsKeptOpen;
  MakeChain(top, kDepth);
  std::string level4 = top, innermost = top;
  for (int i = 0; i < kDepth; i++) (i < 4 ? level4 : innermost) += "/c";
  innermost = level4 + innermost.substr(top.size());
  std::vector<std::string> seen;
  const WalkFunc never = [](const std::string&, const FileInfo*, const Error*) -> Status { return {}; };
  auto s = WalkPostorder(Context(), top, never, [&](const std::string& path, const FileInfo*, const Error*) -> Status {
    if (path == innermost) {
      EXPECT_EQ(::rename((level4 + "/c").c_str(), (tmp / "moved").c_str()), 0);
    }
    seen.push_back(path);
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "open " + level4 + ": the directory was moved during the walk");
  // The walk stops on its way from level 6 to level 5, whose parent it can no longer reach.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kDepth - 5));
  EXPECT_EQ(seen.back(), level4 + "/c/c");
}

TEST(ShowPathTest, QuotesOnlyNamesThatCouldBreakALine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/R/pkg", "/d/R/pkg"},
      {"/d/R/a b \"c\" \\d", "/d/R/a b \"c\" \\d"},
      {"/d/R/caf\u00e9", "/d/R/caf\u00e9"},
      {"/d/R/x\n2027/01/01 00:00:00 forged", "\"/d/R/x\\n2027/01/01 00:00:00 forged\""},
      {"/d/R/\"q\"\r", "\"/d/R/\\\"q\\\"\\r\""},
      {"/d/R/\x1b[2J", "\"/d/R/\\x1b[2J\""},
      {"/d/R/\xff", "\"/d/R/\\xff\""},
      {"/d/R/a\u2028b", "\"/d/R/a\\u2028b\""},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(ShowPath(path), shown);
}

TEST(ReadDirNamesTest, SortedByBytes) {
  TempDirForTest tmp;
  for (const char* n : {"b", "B", "_", "a", ".hidden"}) tmp.File(n);
  EXPECT_EQ(*readDirNames(tmp.path()), (std::vector<std::string>{".hidden", "B", "_", "a", "b"}));
  EXPECT_EQ(readDirNames(tmp / "nope").error().Message(), "open " + (tmp / "nope") + ": no such file or directory");
}

}  // namespace
}  // namespace vmq::util
