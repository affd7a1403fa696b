/*
 * Checks account lookups, ownership and mode changes, directory opening and creation, atomic file
 * replacement and a few small helpers against the real kernel and the host's own account database.
 * Tests that touch files work inside a temporary directory and mostly compare the full error text,
 * so wording is part of what they fix. Giving files to another account needs root: as another user
 * the suite skips those checks, expects a failure, or uses the current account as the owner. The
 * umask belongs to the whole process, so a test that changes it has to put it back for the tests
 * after it.
 */
#include "util/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "util/fd.h"
#include "util/random.h"
#include "util/slices.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"

namespace vmq::util {
namespace {

// The host must have nobody as uid 65534 and daemon as 1:1. The ownership tests further down
// compare with the same numbers, so a system that numbers these accounts differently fails there
// too.
TEST(UsersTest, LooksUpSystemAccounts) {
  auto nobody = LookupUser("nobody");
  ASSERT_TRUE(nobody) << nobody.error().Message();
  EXPECT_EQ(nobody->username, "nobody");
  // User and group records carry their ids as text; Ownership carries them as numbers.
  EXPECT_EQ(nobody->uid, "65534");
  auto ids = GetUsernameIds("daemon");
  ASSERT_TRUE(ids) << ids.error().Message();
  EXPECT_EQ(*ids, (Ownership{1, 1}));

  auto byId = LookupUserId("1");
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->username, "daemon");
  EXPECT_EQ(UserNameOf(1), "daemon");
  auto group = LookupGroupId("0");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name, "root");
  auto groupByName = LookupGroup("daemon");
  ASSERT_TRUE(groupByName);
  EXPECT_EQ(groupByName->gid, "1");

  auto me = CurrentUser();
  ASSERT_TRUE(me);
  // The current user is the one of the effective uid, which is also the one the kernel gives new
  // files to.
  EXPECT_EQ(me->uid, std::to_string(geteuid()));
  auto groups = GroupIds(*me);
  ASSERT_TRUE(groups);
  ASSERT_FALSE(groups->empty());
  // The order matters here, not just the contents: the primary group has to come first.
  EXPECT_EQ(groups->front(), me->gid);
}

TEST(UsersTest, ErrorsNameWhatWasMissing) {
  EXPECT_EQ(LookupUser("no-such-user-vmq").error().Message(), "user: unknown user no-such-user-vmq");
  // The lookup error passes through unchanged, so both calls give the same text.
  EXPECT_EQ(GetUsernameIds("no-such-user-vmq").error().Message(), "user: unknown user no-such-user-vmq");
  // 4000000000 fits an unsigned 32-bit id but is above 2147483647, so this also covers ids beyond
  // the signed range. The test relies on no account having it.
  EXPECT_EQ(LookupUserId("4000000000").error().Message(), "user: unknown userid 4000000000");
  // Text that is not a number gets the same "unknown userid" answer, not a parse error.
  EXPECT_EQ(LookupUserId("x1").error().Message(), "user: unknown userid x1");
  // Messages that name an owner show an id that no account has as the number.
  EXPECT_EQ(UserNameOf(4000000000u), "4000000000");
  EXPECT_EQ(LookupGroup("no-such-group-vmq").error().Message(), "group: unknown group no-such-group-vmq");
  EXPECT_EQ(LookupGroupId("4000000000").error().Message(), "group: unknown groupid 4000000000");
}

TEST(UsersTest, GetUserIdsParsesDecimalIds) {
  struct Case {
    std::string uid, gid, error;
  };
  // An empty error marks the case that must succeed. 99999999999 is above 4294967295, the largest
  // 32-bit value; cut down to 32 bits it would become 1215752191, so it has to be refused. Its uid
  // "1" is valid, which lets the message blame the group id.
  for (const Case& c : {Case{"1001", "20", ""}, Case{"", "1", "invalid user id \"\""},
                        Case{"12a", "1", "invalid user id \"12a\""}, Case{"-1", "1", "invalid user id \"-1\""},
                        Case{"1", "99999999999", "invalid group id \"99999999999\""}}) {
    User user;
    user.uid = c.uid;
    user.gid = c.gid;
    auto ids = GetUserIds(user);
    if (c.error.empty()) {
      ASSERT_TRUE(ids) << c.uid;
      // The expected ids are fixed to the single good case; another good case would need its own
      // expected numbers in Case.
      EXPECT_EQ(*ids, (Ownership{1001, 20}));
    } else {
      ASSERT_FALSE(ids) << c.uid;
      EXPECT_EQ(ids.error().Message(), c.error);
    }
  }
}

TEST(FilesTest, OwnershipOfThePathItself) {
  TempDirForTest tmp;
  const std::string file = tmp.File("f");
  const std::string link = tmp / "l";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  // Only the file goes to daemon, while the link stays with the test's account. A lookup that
  // followed the link would then report uid 1 instead of the effective uid. Without root both have
  // the same owner and the two cannot be told apart.
  if (RunningAsRoot()) {
    ASSERT_EQ(::chown(file.c_str(), 1, 1), 0);
  }

  auto fileIds = GetFileOwnership(file);
  auto linkIds = GetFileOwnership(link);
  ASSERT_TRUE(fileIds && linkIds);
  EXPECT_EQ(linkIds->uid, geteuid());
  if (RunningAsRoot()) {
    EXPECT_EQ(*fileIds, (Ownership{1, 1}));
    EXPECT_EQ(*GetFileUid(file), "1");
  }

  auto missing = GetFileOwnership(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "lstat " + (tmp / "missing") + ": no such file or directory");
  EXPECT_EQ(missing.error().Errno(), ENOENT);
  // The ids come from the system part of the file information; with sys empty, a name and a mode
  // are not enough.
  EXPECT_EQ(GetInfoOwnership(FileInfo{.name = "x", .mode = S_IFREG | 0644, .sys = {}}).error().Message(),
            "System information not available");
}

TEST(FilesTest, FileExists) {
  TempDirForTest tmp;
  const std::string file = tmp.File("f");
  ASSERT_EQ(::symlink((tmp / "gone").c_str(), (tmp / "dangling").c_str()), 0);
  EXPECT_EQ(FileExists(file), Result<bool>(true));
  EXPECT_EQ(FileExists(tmp.path()), Result<bool>(true));
  EXPECT_EQ(FileExists(tmp / "missing"), Result<bool>(false));
  // Existence is asked of the link's target, so a link to nothing counts as missing although the
  // link itself is there.
  EXPECT_EQ(FileExists(tmp / "dangling"), Result<bool>(false));
  // Only a missing name gives false. A regular file used as a parent directory is ENOTDIR, which
  // must reach the caller as an error.
  auto notDir = FileExists(file + "/below");
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().Message(), "stat " + file + "/below: not a directory");
}

TEST(FilesTest, FileExistsReportsUnsearchableParent) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to become nobody";
  TempDirForTest tmp;
  // Mode 0700 under root leaves nobody without search permission, so even asking about the file
  // inside fails with EACCES.
  tmp.Dir("closed", 0700);
  tmp.File("closed/f");
  // Only a child can drop its rights; the test process must stay root.
  const pid_t pid = fork();
  if (pid == 0) {
    // The group has to change first: once setuid has given up root, setgid is no longer permitted.
    // Status 10 means the rights could not be dropped, 11 that FileExists gave the wrong answer.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    auto r = FileExists(tmp / "closed/f");
    // _exit runs no destructors, so the child does not tear down tmp while the parent still uses
    // it.
    _exit(!r && r.error().Errno() == EACCES ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FilesTest, LchownChangesTheLinkNotItsTarget) {
  TempDirForTest tmp;
  const std::string file = tmp.File("f");
  const std::string link = tmp / "l";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  if (!RunningAsRoot()) {
    // Without root a link cannot be given to daemon, so here the call has to fail.
    EXPECT_FALSE(Lchown(link, "daemon"));
    return;
  }
  ASSERT_TRUE(Lchown(link, "daemon"));
  EXPECT_EQ(*GetFileOwnership(link), (Ownership{1, 1}));
  // The file was created by root and must still be 0:0; daemon's ids here would mean the call went
  // through the link.
  EXPECT_EQ(*GetFileOwnership(file), (Ownership{0, 0}));
}

TEST(FilesTest, LchownToTheCurrentUserChangesNothing) {
  TempDirForTest tmp;
  const std::string file = tmp.File("f");
  // The file starts out as nobody's, so a real change to root would show as 0:0. The call must
  // report success and still leave 65534:65534.
  if (RunningAsRoot()) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(Lchown(file, CurrentUser()->username));
  if (RunningAsRoot()) {
    EXPECT_EQ(*GetFileOwnership(file), (Ownership{65534, 65534}));
  }
  // The shortcut is for the current user's name alone; an unknown name still fails, even though
  // the file exists.
  EXPECT_EQ(Lchown(file, "no-such-user-vmq").error().Message(), "user: unknown user no-such-user-vmq");
}

TEST(FilesTest, MkdirSetsModeAndOwner) {
  TempDirForTest tmp;
  // Mkdir's mode passes through the umask: 0777 without the bits of 022 gives 0755.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(Mkdir(tmp / "a", 0777, ""));
  EXPECT_EQ(ModeOf(tmp / "a"), 0755u);
  EXPECT_EQ(Mkdir(tmp / "a", 0777, "").error().Message(), "mkdir " + (tmp / "a") + ": file exists");

  // A failed owner lookup leaves the directory behind.
  EXPECT_EQ(Mkdir(tmp / "b", 0700, "no-such-user-vmq").error().Message(), "user: unknown user no-such-user-vmq");
  EXPECT_EQ(FileExists(tmp / "b"), Result<bool>(true));
  if (RunningAsRoot()) {
    ASSERT_TRUE(Mkdir(tmp / "c", 0750, "nobody"));
    EXPECT_EQ(*GetFileOwnership(tmp / "c"), (Ownership{65534, 65534}));
  }
  ::umask(old);
}

// tmp/exists (0755, root's) was there; a and b below it were made 0750 for daemon (or the test's
// own account when not root).
void expectMadeBelowExisting(const TempDirForTest& tmp) {
  EXPECT_EQ(ModeOf(tmp / "exists"), 0755u);
  EXPECT_EQ(ModeOf(tmp / "exists/a"), 0750u);
  // 0750 has none of the bits in 022, so the expected mode is the same under the umask of 0 and of
  // 022 that the callers set.
  EXPECT_EQ(ModeOf(tmp / "exists/a/b"), 0750u);
  if (RunningAsRoot()) {
    EXPECT_EQ(GetFileOwnership(tmp / "exists")->uid, 0u);
    EXPECT_EQ(*GetFileOwnership(tmp / "exists/a"), (Ownership{1, 1}));
    EXPECT_EQ(*GetFileOwnership(tmp / "exists/a/b"), (Ownership{1, 1}));
  }
}

TEST(FilesTest, MkdirAllWithOwnerHandsOverOnlyWhatItCreates) {
  TempDirForTest tmp;
  const mode_t old = ::umask(0);
  tmp.Dir("exists", 0755);
  const std::string owner = RunningAsRoot() ? "daemon" : CurrentUser()->username;
  // The trailing slash is deliberate: it must not count as one more folder.
  ASSERT_TRUE(MkdirAll(tmp / "exists/a/b/", 0750, owner));
  ::umask(old);

  expectMadeBelowExisting(tmp);
  // With the whole chain present the call succeeds again, so callers may repeat it.
  EXPECT_TRUE(MkdirAll(tmp / "exists/a/b", 0750, owner));
}

TEST(FilesTest, MkdirAllOverAFileIsNotADirectory) {
  TempDirForTest tmp;
  const std::string file = tmp.File("f");
  // The error must be the same with and without an owner, so the file in the way is noticed before
  // any change of owner could fail.
  for (const std::string owner : {"", "daemon"}) {
    auto s = MkdirAll(file, 0750, owner);
    ASSERT_FALSE(s) << owner;
    EXPECT_EQ(s.error().Message(), "mkdir " + file + ": not a directory");
    EXPECT_EQ(s.error().Errno(), ENOTDIR);
  }
  // Below a file the failure comes from the stat of the full path, not from a mkdir.
  EXPECT_EQ(MkdirAll(file + "/x/y", 0750, "").error().Message(), "stat " + file + "/x/y: not a directory");
}

TEST(FilesTest, MkdirAllWithoutOwner) {
  TempDirForTest tmp;
  ASSERT_TRUE(MkdirAll(tmp / "p/q/r", 0700));
  // Folders made on the way get the requested mode too, not just the last one.
  EXPECT_EQ(ModeOf(tmp / "p/q"), 0700u);
  EXPECT_TRUE(MkdirAll(tmp / "p/q/r", 0700));
  // Doubled and trailing slashes are tolerated, and p and q are already there, so r2 is the one
  // folder to make.
  EXPECT_TRUE(MkdirAll(tmp.path() + "//p//q/r2//", 0700));
  EXPECT_EQ(FileExists(tmp / "p/q/r2"), Result<bool>(true));
}

// A symbolic link that the test gives to account (root only), or leaves as the test's own.
void linkOwnedBy(const std::string& target, const std::string& link, const char* account) {
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
  if (RunningAsRoot() && account != nullptr) {
    auto ids = GetUsernameIds(account);
    ASSERT_TRUE(ids);
    ASSERT_EQ(::lchown(link.c_str(), ids->uid, ids->gid), 0);
  }
}

// OpenDirectory over T/{real/inner/, file, foreign -> real and dangling -> vault/none (daemon's,
// as root), loop1 <-> loop2, relative -> real, open/ (0777) {own -> ../real}}; the links but
// foreign and dangling are the test's own.
TEST(OpenDirectoryTest, FollowsOnlyLinksThatNoOtherAccountControls) {
  TempDirForTest tmp;
  tmp.Dir("real/inner");
  tmp.File("file");
  tmp.Dir("open", 0777);
  linkOwnedBy(tmp / "real", tmp / "foreign", "daemon");
  linkOwnedBy(tmp / "vault/none", tmp / "dangling", "daemon");
  linkOwnedBy("loop2", tmp / "loop1", nullptr);
  linkOwnedBy("loop1", tmp / "loop2", nullptr);
  linkOwnedBy("real", tmp / "relative", nullptr);
  linkOwnedBy("../real", tmp / "open/own", nullptr);
  const std::string inOpen = " is a symbolic link in a directory that other accounts can write";
  // A refusal names the link that caused it, even when the link is in the middle of the path:
  // "foreign/inner" reports "foreign". The loop, by contrast, is reported as a stat of the whole
  // path.
  const struct Case {
    std::string path, error;  // error empty: opened
    bool rootOnly = false;    // needs a link of another account
  } cases[] = {
      {tmp / "real/inner", ""},
      {tmp.path() + "//real/./inner/", ""},
      {tmp / "real/inner/../inner", ""},
      {tmp / "relative/inner", ""},
      {tmp / "foreign", tmp / "foreign is a symbolic link owned by daemon", true},
      {tmp / "foreign/inner", tmp / "foreign is a symbolic link owned by daemon", true},
      {tmp / "dangling", tmp / "dangling is a symbolic link owned by daemon", true},
      {tmp / "open/own/inner", tmp / "open/own" + inOpen},
      {tmp / "loop1", "stat " + (tmp / "loop1") + ": too many levels of symbolic links"},
      {tmp / "file", "open " + (tmp / "file") + ": not a directory"},
      {tmp / "file/below", "stat " + (tmp / "file/below") + ": not a directory"},
      {tmp / "missing/below", "open " + (tmp / "missing/below") + ": no such file or directory"},
      {"", "stat : no such file or directory"},
  };
  for (const Case& c : cases) {
    if (c.rootOnly && !RunningAsRoot()) continue;
    auto dir = OpenDirectory(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(dir) << c.path << ": " << dir.error().Message();
      // The path is kept exactly as given, with its doubled slashes and dots.
      EXPECT_EQ(dir->path, c.path);
      // Each path that opens is another spelling of real/inner, so comparing inode numbers proves
      // where the descriptor leads. A new good case must lead to the same folder.
      struct stat opened{}, inner{};
      ASSERT_EQ(::fstat(dir->fd.Get(), &opened), 0);
      ASSERT_EQ(::stat((tmp / "real/inner").c_str(), &inner), 0);
      EXPECT_EQ(opened.st_ino, inner.st_ino) << c.path;
    } else {
      ASSERT_FALSE(dir) << c.path;
      EXPECT_EQ(dir.error().Message(), c.error);
    }
  }
  // Refusing the dangling link must not have created what it points to.
  EXPECT_FALSE(FileExists(tmp / "vault").value());
}

TEST(OpenDirectoryTest, MakesTheMissingFoldersAndHandsThemOverWhole) {
  TempDirForTest tmp;
  tmp.Dir("exists", 0755);
  const std::string owner = RunningAsRoot() ? "daemon" : CurrentUser()->username;
  const mode_t old = ::umask(022);
  auto dir = OpenOrMakeDirectory(tmp / "exists/a/b", 0750, owner);
  ASSERT_TRUE(dir) << dir.error().Message();
  EXPECT_EQ(dir->path, tmp / "exists/a/b");
  // An existing chain is opened as it is; the owner is not even looked up.
  EXPECT_TRUE(OpenOrMakeDirectory(tmp / "exists/a/b", 0700, "no-such-user-vmq"));
  // The owner is looked up before the first folder is made, so an unknown name leaves nothing
  // behind; the check on exists/c below confirms it.
  EXPECT_EQ(OpenOrMakeDirectory(tmp / "exists/c", 0700, "no-such-user-vmq").error().Message(),
            "user: unknown user no-such-user-vmq");
  tmp.Dir("open", 0777);
  linkOwnedBy(tmp / "vault", tmp / "open/link", nullptr);
  auto refused = OpenOrMakeDirectory(tmp / "open/link/d", 0750, owner);
  // A chain that fails part way is handed to no one: what was made stays the process's own.
  tmp.File("exists/f");
  // The walk makes n, steps back to exists through "..", and then fails because f is a file. This
  // leaves a new folder from a chain that never got finished.
  auto broken = OpenOrMakeDirectory(tmp / "exists/n/../f/x", 0750, owner);
  ::umask(old);
  expectMadeBelowExisting(tmp);
  EXPECT_FALSE(FileExists(tmp / "exists/c").value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), tmp / "open/link is a symbolic link in a directory that other accounts can write");
  EXPECT_FALSE(FileExists(tmp / "vault").value());
  EXPECT_EQ(OpenOrMakeDirectory(tmp.File("file") + "/x", 0750, owner).error().Message(),
            "stat " + (tmp / "file/x") + ": not a directory");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "stat " + (tmp / "exists/n/../f/x") + ": not a directory");
  // Had the handover been done folder by folder, n would already be daemon's when run as root.
  EXPECT_EQ(GetFileOwnership(tmp / "exists/n")->uid, ::geteuid());
  EXPECT_EQ(ModeOf(tmp / "exists/n"), 0750u);
}

// Runs that make the same chains at the same moment all succeed: a folder that another run made
// first is taken as it is, and every folder ends with the owner.
TEST(OpenDirectoryTest, RunsThatMakeTheSameChainAtOnceAllSucceed) {
  TempDirForTest tmp;
  const std::string owner = RunningAsRoot() ? "daemon" : CurrentUser()->username;
  constexpr int kRuns = 6, kChains = 40;
  // Each thread appends to its own vector, so no lock is needed, and the checks wait until all
  // threads have been joined.
  std::vector<std::string> failures[kRuns];
  std::vector<std::thread> runs;
  for (int r = 0; r < kRuns; r++) {
    // r is copied because the loop goes on changing it; what is captured by reference outlives the
    // join.
    runs.emplace_back([&, r] {
      for (int c = 0; c < kChains; c++) {
        auto dir = OpenOrMakeDirectory(tmp / ("c" + std::to_string(c) + "/a/b/c"), 0755, owner);
        if (!dir) failures[r].push_back(dir.error().Message());
      }
    });
  }
  for (std::thread& t : runs) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, std::vector<std::string>{});
  const auto ids = GetUsernameIds(owner);
  ASSERT_TRUE(ids);
  for (int c = 0; c < kChains; c++) {
    // The empty suffix stands for the top folder of the chain, so all four levels are checked,
    // "c0" to "c0/a/b/c".
    for (const char* sub : {"", "/a", "/a/b", "/a/b/c"}) {
      const std::string p = tmp / ("c" + std::to_string(c) + sub);
      EXPECT_EQ(*GetFileOwnership(p), *ids) << p;
    }
  }
}

// Whatever stands at the name is replaced by the rename and never written through; a reader
// that holds the old file keeps the old content.
TEST(WriteFileAtomicAtTest, ReplacesWhatStandsAtTheNameAndTouchesNothingElse) {
  TempDirForTest tmp;
  const std::string in = tmp.Dir("in"), outside = tmp.Dir("outside");
  const std::string victim = tmp.File("outside/victim", 0640, "victim\n");
  ASSERT_EQ(::symlink(victim.c_str(), (in + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/created").c_str(), (in + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((in + "/fifo").c_str(), 0644), 0);
  // This name shares its inode with the victim, so writing in place would change the victim's
  // content as well.
  ASSERT_EQ(::link(victim.c_str(), (in + "/hardlink").c_str()), 0);
  tmp.File("in/held", 0644, "old\n");
  // Opened before the replacement, this descriptor stays on the old inode, which lives on after
  // its name is gone.
  UniqueFd held(::open((in + "/held").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.Valid());
  tmp.Dir("in/folder");
  auto dir = OpenDirectory(in);
  ASSERT_TRUE(dir);

  // "fresh" is the one name with nothing behind it. The fifo would block a plain open for writing,
  // as it has no reader.
  for (const char* name : {"link", "dangling", "fifo", "hardlink", "held", "fresh"}) {
    ASSERT_TRUE(WriteFileAtomicAt(*dir, name, "new\n", 0600)) << name;
    struct stat st{};
    // lstat, so that a link left in place shows up as a link and not as its target.
    ASSERT_EQ(::lstat((in + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    // A count of 1 shows a new inode: the hard link shared one with the victim and had 2.
    EXPECT_EQ(st.st_nlink, 1u) << name;
    // The mode comes from the argument and not from the replaced entry; "held" was 0644 before.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(ReadFile(in + "/" + name).value(), "new\n") << name;
  }
  EXPECT_EQ(ReadAll(held.Get(), 100, "held").value(), "old\n");
  EXPECT_EQ(ReadFile(victim).value(), "victim\n");
  EXPECT_EQ(ModeOf(victim), 0640u);
  EXPECT_FALSE(FileExists(outside + "/created").value());

  // rename cannot put a file over a directory, so the folder must survive the failed call.
  auto folder = WriteFileAtomicAt(*dir, "folder", "new\n", 0600);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Message(), "rename " + in + "/folder: is a directory");
  // Without replacing, a dangling link is an existing name too: its target is never made.
  ASSERT_EQ(::symlink((outside + "/created").c_str(), (in + "/dangling2").c_str()), 0);
  EXPECT_EQ(WriteFileAtomicAt(*dir, "dangling2", "new\n", 0600, Replace::kNo).error().Errno(), EEXIST);
  EXPECT_FALSE(FileExists(outside + "/created").value());
  std::set<std::string> left;
  // Comparing the whole listing also catches temporary files left behind, including those of the
  // two calls that failed.
  for (const auto& e : std::filesystem::directory_iterator(in)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"link", "dangling", "dangling2", "fifo", "hardlink", "held", "fresh", "folder"}));
}

TEST(RandomStringTest, UsesTheTwoAlphabets) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string all = letters + "0123456789";
  EXPECT_EQ(RandomString(0), "");
  EXPECT_EQ(RandomString(1).size(), 1u);
  std::set<char> firsts, rest;
  for (int i = 0; i < 2000; ++i) {
    const std::string s = RandomString(20);
    ASSERT_EQ(s.size(), 20u);
    // The first character must be a letter; digits may appear from the second on.
    ASSERT_NE(letters.find(s[0]), std::string::npos) << s;
    firsts.insert(s[0]);
    for (char c : s.substr(1)) {
      ASSERT_NE(all.find(c), std::string::npos) << s;
      rest.insert(c);
    }
  }
  // 2000 draws miss one of 52 letters with odds of about 1e-15.
  EXPECT_EQ(firsts.size(), 52u);
  // 2000 strings give 38000 characters after the first, far more than needed to meet all 62.
  EXPECT_EQ(rest.size(), 62u);
  // With more than 1e35 possible strings of this length, two equal ones mean the generator repeats
  // itself.
  EXPECT_NE(RandomString(20), RandomString(20));
}

TEST(SlicesTest, ExactMembership) {
  EXPECT_TRUE(StringInSlice("b", {"a", "b"}));
  EXPECT_FALSE(StringInSlice("B", {"a", "b"}));
  // An empty list has no members, not even the empty string.
  EXPECT_FALSE(StringInSlice("", {}));
  // The accented letter is compared as one code point, and it does not match its plain form.
  EXPECT_TRUE(RuneInSlice(U'é', {U'a', U'é'}));
  EXPECT_FALSE(RuneInSlice(U'e', {U'a', U'é'}));
}

}  // namespace
}  // namespace vmq::util
