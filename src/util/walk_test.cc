#include "util/walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(ReadDirNamesTest, SortedByBytes) {
  TempDirForTest tmp;
  for (const char* n : {"b", "B", "_", "a", ".hidden"}) tmp.File(n);
  EXPECT_EQ(*readDirNames(tmp.path()), (std::vector<std::string>{".hidden", "B", "_", "a", "b"}));
  EXPECT_EQ(readDirNames(tmp / "nope").error().Message(), "open " + (tmp / "nope") + ": no such file or directory");
}

}  // namespace
}  // namespace vmq::util
