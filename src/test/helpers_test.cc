/*
 * Checks the test helpers against the real system: file reading and writing, the scoped
 * environment variable, removal of temporary folders, and running programs. The tests make real
 * files, links, mounts and child processes, then look at what is returned or left behind. Handing
 * files to another account and mounting need root, so other accounts leave those parts out.
 * Elapsed times are held below what the started sleeps would take, which shows that the time limit
 * ended the wait.
 */
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "test/environment.h"
#include "test/files.h"
#include "test/program.h"
#include "test/temp_dir.h"

namespace vmq::test {
namespace {

using namespace std::chrono_literals;

bool Exists(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(FilesTest, WholeContentBothWays) {
  TempDir dir;
  // The length 13 is 5 + 1 + 6 + 1 bytes; without it the text would stop at the NUL.
  const std::string text("line\n\0binary\xff", 13);
  ASSERT_TRUE(WriteFile(dir / "f", text));
  EXPECT_EQ(ReadFile(dir / "f"), text);
  ASSERT_TRUE(WriteFile(dir / "f", "short"));  // emptied first
  EXPECT_EQ(ReadFile(dir / "f"), "short");
  EXPECT_EQ(ReadFile(dir / "missing"), "");
  EXPECT_FALSE(WriteFile(dir / "no/such/folder", "x"));
}

// Whatever the variable held before, set or not, is what it holds after.
TEST(ScopedEnvTest, PutsBackWhatWasThere) {
  const char* name = "VMQ_SCOPED_ENV_TEST";
  // A null pointer stands for an unset variable, which must stay distinct from one set to the
  // empty string.
  for (const char* before : {static_cast<const char*>(nullptr), "old", ""}) {
    for (const char* during : {static_cast<const char*>(nullptr), "new"}) {
      if (before) ::setenv(name, before, 1);
      else ::unsetenv(name);
      {
        ScopedEnv env(name, during);
        const char* now = std::getenv(name);
        EXPECT_EQ(now ? std::string(now) : "(unset)", during ? during : "(unset)");
      }
      const char* after = std::getenv(name);
      EXPECT_EQ(after ? std::string(after) : "(unset)", before ? before : "(unset)");
    }
  }
  ::unsetenv(name);
}

// What a test may leave in its folder: entries it made unreadable, read-only or handed to
// another account, links that lead out of it, a deep chain. All of it goes, and nothing that
// a link names outside.
TEST(TempDirTest, RemovesWhateverTheTestLeftAndNothingOutside) {
  TempDir outside("vmq-outside");
  const std::string victim = outside.File("victim", 0600, "keep\n");
  outside.Dir("folder");
  const std::string kept = outside.File("folder/kept", 0600, "keep\n");
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    dir.Dir("locked");
    dir.File("locked/f", 0000, "x");
    // The file went in first because, except for root, a folder of mode 0000 takes no new entries.
    dir.Dir("locked", 0000);
    dir.Dir("readonly/inner");
    dir.File("readonly/f", 0444, "x");
    dir.Dir("readonly", 0500);
    ASSERT_EQ(::symlink(victim.c_str(), (dir / "to-file").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "to-folder").c_str()), 0);
    std::string deep = "d";
    // This gives 301 nested folders in a relative path of 601 characters.
    for (int k = 0; k < 300; ++k) deep += "/d";
    dir.Dir(deep);
    dir.File(deep + "/end", 0600, "x");
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      ASSERT_NE(nobody, nullptr);
      const std::string theirs = dir.Dir("theirs", 0700);
      dir.File("theirs/f", 0600, "x");
      ASSERT_EQ(::chown((theirs + "/f").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // Shows that the folder was there, so its absence after the block is the work of the
    // destructor.
    ASSERT_TRUE(Exists(dir / "locked"));
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(ReadFile(victim), "keep\n");
  EXPECT_EQ(ReadFile(kept), "keep\n");
}

TEST(TempDirTest, LeavesAnotherFileSystemBelowItAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  const std::string mnt = dir.Dir("mnt");
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  dir.File("mnt/f", 0644, "on the mount");
  dir.File("beside", 0644, "x");
  // The mount point is refused, which leaves its parent non-empty, so both failures are reported;
  // "beside" is removed all the same.
  EXPECT_EQ(RemoveTree(dir.path()), mnt + ": Invalid cross-device link; " + dir.path() + ": Directory not empty");
  EXPECT_EQ(ReadFile(mnt + "/f"), "on the mount");
  EXPECT_FALSE(Exists(dir / "beside"));
  // Unmounting must come before dir is destroyed, or its removal would meet the mount again. The
  // checks above use EXPECT, so a failure there still reaches this line.
  ASSERT_EQ(::umount2(mnt.c_str(), MNT_DETACH), 0);
}

TEST(RunTest, ExitStatusOutputsAndStartFailures) {
  struct Case {
    std::string script;
    int status;
    std::string exit, out, err;
  } cases[] = {
      {"echo out; echo err >&2", 0, "exit status 0", "out\n", "err\n"},
      {"printf x; exit 3", 3, "exit status 3", "x", ""},
      {"kill -TERM $$", 1015, "signal: terminated", "", ""},
      {"read line; echo \"[$line]\"", 0, "exit status 0", "[]\n", ""},  // standard input is /dev/null
  };
  for (const Case& c : cases) {
    const RunResult r = test::Run({.program = "sh", .args = {"-c", c.script}});
    EXPECT_EQ(r.status, c.status) << c.script;
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(r.exit) << r.error;
    EXPECT_EQ(r.exit->String(), c.exit);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_GT(r.pid, 0);
    EXPECT_FALSE(r.timedOut);
  }
  const RunResult missing = test::Run({.program = "no-such-program-here"});
  EXPECT_EQ(missing.status, -1);
  EXPECT_FALSE(missing.exit);
  EXPECT_EQ(missing.error, R"(exec: "no-such-program-here": executable file not found in $PATH)");
}

TEST(RunTest, InputEnvironmentAndDescriptors) {
  TempDir dir;
  // 3 MiB is far more than a pipe holds by default, so Run must read the output while it is still
  // writing the input, or both sides would block.
  const std::string big(3 << 20, 'i');
  RunResult r = test::Run({.program = "cat", .input = big});
  EXPECT_EQ(r.out.size(), big.size());
  // Compared as a bool so that a failure does not print megabytes.
  EXPECT_TRUE(r.out == big);
  // Input the program never reads does not hold the run up, nor end it with SIGPIPE.
  r = test::Run({.program = "sh", .args = {"-c", "exit 4"}, .input = big});
  EXPECT_EQ(r.status, 4);
  r = test::Run({.program = "cat", .inputFile = dir.File("in", 0644, "from a file")});
  EXPECT_EQ(r.out, "from a file");

  // The list replaces the whole environment, so HOME is gone and the shell prints the fallback
  // "unset".
  r = test::Run({.program = "sh", .args = {"-c", "echo \"$A|${HOME-unset}\""}, .env = std::vector<std::string>{"A=b"}});
  EXPECT_EQ(r.out, "b|unset\n");

  r = test::Run({.program = "sh",
           .args = {"-c", "echo three >&3; echo four >&4; [ -e /proc/self/fd/1 ] || echo no stdout >&2"},
           .outputs = {3, 4},
           .closed = {1}});
  EXPECT_EQ(r.outputs, (std::vector<std::string>{"three\n", "four\n"}));
  EXPECT_EQ(r.err, "no stdout\n");

  // Standard output into a file: what stood there is replaced; a full device fails the write.
  const std::string file = dir.File("out", 0644, "an earlier, longer text");
  r = test::Run({.program = "echo", .args = {"into the file"}, .stdoutFile = file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(file), "into the file\n");
  r = test::Run({.program = "sh", .args = {"-c", "echo x || echo failed >&2"}, .stdoutFile = "/dev/full"});
  // A search, not equality, because the shell may add its own message about the failed write.
  EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
  r = test::Run({.program = "true", .stdoutFile = dir / "missing/out"});
  // The output file is opened before the program is started, so this counts as a failed start.
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error, "open " + (dir / "missing/out") + ": no such file or directory");
}

TEST(RunTest, TimeLimitEndsTheProgramAndWhatHoldsItsStreams) {
  RunResult r = test::Run({.program = "sleep", .args = {"30"}, .timeLimit = 200ms});
  EXPECT_TRUE(r.timedOut);
  // 1000 plus SIGKILL, which is 9.
  EXPECT_EQ(r.status, 1009);
  EXPECT_LT(r.elapsed, 10s);
  // The program has ended; a process it left behind keeps its standard output open.
  r = test::Run({.program = "sh", .args = {"-c", "sleep 3 & echo started"}, .timeLimit = 300ms});
  EXPECT_TRUE(r.timedOut);
  // The shell had already exited with 0 when the limit passed, so the kill cannot change its
  // status; only the background sleep kept the pipe open.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(r.elapsed, 2.5s);
  // One that closes its streams and goes on.
  r = test::Run({.program = "sh", .args = {"-c", "exec >&- 2>&-; sleep 30"}, .timeLimit = 300ms});
  EXPECT_TRUE(r.timedOut);
  // Both pipes end early, so the reading loop finishes before the limit; the wait for the exit
  // then uses up the remaining time and kills the program.
  EXPECT_EQ(r.status, 1009);
}

TEST(RunTest, HeldStandardOutputAndWatchers) {
  std::vector<std::string> seen;
  const RunResult r = test::Run({.program = "sh",
                           .args = {"-c", "echo out; sleep 0.2; echo marker >&2"},
                           .watchStdout = [&](const std::string& text) { seen.push_back("out " + text); },
                           .watchStderr = [&](const std::string& text) { seen.push_back("err " + text); },
                           .holdStdoutUntil = "marker"});
  EXPECT_TRUE(r.sawHoldText);
  // "out" is written first but seen second: standard output stays unread in its pipe until the
  // marker shows up on standard error.
  EXPECT_EQ(seen, (std::vector<std::string>{"err marker\n", "out out\n"}));
  EXPECT_EQ(BuiltProgram("envshim"), std::string(VMQ_BIN_DIR) + "/envshim");
}

}  // namespace
}  // namespace vmq::test
