/*
 * Checks the descriptor helpers and the file functions built beside them against real files,
 * pipes, devices and links. The tests with files work in a scratch directory of their own and then
 * look at the outcome through separate system calls, such as stat, readlink or a directory
 * listing, not only through the return value. Where a test needs a process-wide limit, a closed
 * standard stream, rival writers or a writer to kill, it forks; the child reports by exit code,
 * because a gtest failure recorded there would not reach the parent. Some expectations depend on
 * whether the tests run as root.
 */
#include "util/fd.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <filesystem>
#include <csignal>
#include <sys/wait.h>
#include <algorithm>
#include <vector>

#include "util/files.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"

namespace vmq::util {
namespace {

TEST(ReadRegularFile, RefusesWhatIsNotAFileAndWhatIsTooLarge) {
  TempDirForTest dir;
  const std::string file = dir.path() + "/f", fifo = dir.path() + "/fifo";
  ASSERT_TRUE(WriteFileAtomic(file, "12345", 0600));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The limit is inclusive: five bytes pass with a limit of 5 and fail with 4.
  EXPECT_EQ(ReadRegularFile(file, 5).value(), "12345");
  EXPECT_EQ(ReadRegularFile(file, 4).error().Message(), "read " + file + ": larger than 4 bytes");
  // A plain blocking open of a FIFO without a writer would wait for one, so it also matters here
  // that the call returns at all.
  EXPECT_EQ(ReadRegularFile(fifo, 100).error().Message(), "read " + fifo + ": not a regular file");
  // This device never reaches an end. The expected text shows that it is refused for its type, not
  // after 100 bytes have been read and found too many.
  EXPECT_EQ(ReadRegularFile("/dev/zero", 100).error().Message(), "read /dev/zero: not a regular file");
  EXPECT_EQ(ReadRegularFile(dir.path(), 100).error().Message(), "read " + dir.path() + ": not a regular file");

  // A link is followed unless the caller refuses one at the final name.
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(ReadRegularFile(link, 5).value(), "12345");
  EXPECT_EQ(ReadRegularFile(link, 5, FinalLink::kRefuse).error().Message(), "open " + link + ": is a symbolic link");
  EXPECT_EQ(ReadRegularFile(file, 5, FinalLink::kRefuse).value(), "12345");
}

// A file large enough that its buffer's pages are mapped before the read: read whole, byte for
// byte, and one byte over the limit still refused.
TEST(ReadRegularFile, ReadsALargeFileWholeUpToItsLimit) {
  TempDirForTest dir;
  const std::string file = dir.path() + "/large";
  // 1 MiB and 3 bytes is above the 256 KiB from which PrefaultBuffer acts, and is not a whole
  // number of pages, so the tail is covered too.
  std::string text((1 << 20) + 3, '\0');
  // 7919 % 26 is 15, so the text runs a, p, e, t and so on through the whole alphabet before
  // repeating. The period of 26 does not divide a page of 4096 bytes, so data displaced by one
  // page would not compare equal.
  for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('a' + (i * 7919) % 26);
  ASSERT_TRUE(WriteFileAtomic(file, text, 0600));
  EXPECT_EQ(ReadRegularFile(file, text.size()).value(), text);
  // A limit far above the size must change neither the content nor the length of the result.
  EXPECT_EQ(ReadRegularFile(file, 64 << 20).value(), text);
  EXPECT_EQ(ReadRegularFile(file, text.size() - 1).error().Message(),
            "read " + file + ": larger than " + std::to_string(text.size() - 1) + " bytes");
}

TEST(WriteFileAtomic, GivesExactModeReplacesOrKeepsAndLeavesNoTemporaryFile) {
  TempDirForTest dir;
  const std::string path = dir.path() + "/out";
  // Under this umask a mode given only at creation would come out as 0600, since 0644 & ~077 is
  // 0600. The 0644 expected below therefore needs the mode to be set regardless of the umask.
  const mode_t old = ::umask(077);
  ASSERT_TRUE(WriteFileAtomic(path, "one", 0644));
  ::umask(old);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_TRUE(WriteFileAtomic(path, "two", 0600));
  EXPECT_EQ(ReadFile(path).value(), "two");
  // Without replacing, an existing name is an error that callers can recognise by EEXIST, and the
  // old content has to survive the attempt.
  auto kept = WriteFileAtomic(path, "three", 0600, Replace::kNo);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().Errno(), EEXIST);
  EXPECT_EQ(ReadFile(path).value(), "two");
  auto missing = WriteFileAtomic(dir.path() + "/no/such/out", "x", 0600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Errno(), ENOENT);
  // Only "out" may be left. A temporary file abandoned by the refused third write would raise the
  // count.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path().filename() != "fifo";
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomic, HandsTheFileToTheOwnerGiven) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give a file to nobody";
  TempDirForTest dir;
  const std::string path = dir.path() + "/owned";
  auto nobody = GetUsernameIds("nobody");
  ASSERT_TRUE(nobody) << nobody.error().Message();
  // The mode includes the set-group-ID bit. The check below masks with 07777 rather than 0777, so
  // losing that bit would be noticed.
  ASSERT_TRUE(WriteFileAtomic(path, "x", 02640, Replace::kYes, *nobody));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->uid);
  EXPECT_EQ(st.st_gid, nobody->gid);
  EXPECT_EQ(st.st_mode & 07777, 02640u) << "the mode is set again after the owner";
}

// Writers racing for one name without replacing: exactly one wins, the others see EEXIST, and
// the file is one writer's data whole.
TEST(WriteFileAtomic, ConcurrentCreatorsWithoutReplacingLeaveOneWholeFile) {
  TempDirForTest dir;
  const std::string path = dir.path() + "/key";
  constexpr int kWriters = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; i++) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child writes its own letter, so a mixture of two writers would show in the content.
      // The exit code is 0 for the winner, 1 for EEXIST and 2 for another failure; _exit keeps the
      // child from running the exit handlers it inherited from the test.
      auto s = WriteFileAtomic(path, std::string(100000, static_cast<char>('a' + i)), 0600, Replace::kNo);
      ::_exit(s ? 0 : s.error().Errno() == EEXIST ? 1 : 2);
    }
    children.push_back(pid);
  }
  int won = 0, lost = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A child that ended with 2 adds to neither counter, so an unexpected error makes the count of
    // losers fall short.
    won += WEXITSTATUS(status) == 0;
    lost += WEXITSTATUS(status) == 1;
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(lost, kWriters - 1);
  const std::string data = ReadFile(path).value();
  ASSERT_EQ(data.size(), 100000u);
  // Finding no byte that differs from the first means that the file came from a single writer.
  EXPECT_EQ(data.find_first_not_of(data[0]), std::string::npos);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) entries++;
  EXPECT_EQ(entries, 1);
}

// A writer killed at whatever point leaves no file or the whole file, and no temporary file.
TEST(WriteFileAtomic, AKilledWriterLeavesNothingHalfWritten) {
  TempDirForTest dir;
  const std::string path = dir.path() + "/big";
  const std::string data(16 << 20, 'z');
  // The delays are in microseconds. How far the child gets in that time depends on scheduling, so
  // the checks accept both outcomes: an empty directory, or the finished file.
  for (int delayUs : {0, 2000, 20000}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(WriteFileAtomic(path, data, 0600, Replace::kNo) ? 0 : 1);
    ::usleep(delayUs);
    ::kill(pid, SIGKILL);
    int status = 0;
    // The status is deliberately not examined, as the child may have exited before the signal
    // came. Waiting still matters: after it the child can no longer change the directory being
    // listed.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().string(), path) << "left behind after " << delayUs << "us";
      EXPECT_EQ(std::filesystem::file_size(e.path()), data.size());
    }
    // The next round writes with Replace::kNo and would meet EEXIST if the file stayed. Removing a
    // name that does not exist is no error here.
    std::filesystem::remove(path);
  }
}

TEST(RemoveTemporaries, RemovesOnlyTheTemporaryFilesOfThePath) {
  TempDirForTest dir;
  const std::string path = dir.path() + "/server.gcfg";
  const std::vector<std::string> stale = {".server.gcfg.tmp-Ab3dE9", ".server.gcfg.tmp-zzzzzz"};
  // These are near misses: the file itself, a suffix of five characters where the stale names have
  // six, another file's temporary, and a different kind of suffix.
  const std::vector<std::string> kept = {"server.gcfg", ".server.gcfg.tmp-short", ".other.gcfg.tmp-Ab3dE9",
                                         ".server.gcfg.append-migration"};
  for (const auto& names : {stale, kept}) {
    for (const std::string& name : names) ASSERT_TRUE(WriteFileAtomic(dir.path() + "/" + name, "x", 0600));
  }
  ASSERT_TRUE(RemoveTemporaries(path));
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so both lists are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

TEST(WriteFull, ReportsAReaderThatWentAway) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, the write fails with EPIPE instead of ending the test process.
  EXPECT_EQ(WriteFull(fds[1], "x"), EPIPE);
  ::close(fds[1]);
}

// A writer waiting on a full pipe that nobody reads is let go by its cancel descriptor, and says
// how much the pipe took.
TEST(WriteFull, WaitingOnAFullPipeEndsWhenCancelled) {
  int fds[2];
  // The write end must be non-blocking: a full pipe then gives EAGAIN, which is what leads
  // WriteFull into poll, where it watches the cancel descriptor. A blocking write would wait in
  // the kernel instead.
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  const int pipeSize = ::fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(pipeSize, 0);
  int cancel[2];
  ASSERT_EQ(::pipe2(cancel, O_CLOEXEC), 0);
  // The cancel descriptor is readable before the write starts. WriteFull looks at it only once the
  // pipe is full, so the first half of the data still goes out.
  ASSERT_EQ(::write(cancel[1], "x", 1), 1);
  const std::string data(static_cast<std::size_t>(pipeSize) * 2, 'a');
  std::size_t written = 0;
  EXPECT_EQ(WriteFull(fds[1], data, &written, cancel[0]), ECANCELED);
  EXPECT_EQ(written, static_cast<std::size_t>(pipeSize));
  for (int fd : {fds[0], fds[1], cancel[0], cancel[1]}) ::close(fd);
}

TEST(WriteFull, TellsHowMuchWentOutBeforeAFailure) {
  TempDirForTest dir;
  const std::string path = dir.path() + "/limited";
  // In a child, since the file size limit holds for the whole process.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10, 10};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    std::size_t written = 99;
    // The first write takes 10 of the 16 bytes and the next fails with EFBIG, leaving 6 unwritten:
    // 16 - 6 = 10. This relies on SIGXFSZ being ignored, as the signal would otherwise end the
    // child.
    if (WriteFull(fd, "0123456789abcdef", &written) != EFBIG || written != 10) ::_exit(3);
    // The file is already at its limit, so nothing goes out, and written must be set back from 10
    // to 0.
    if (WriteFull(fd, "x", &written) != EFBIG || written != 0) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(path).value(), "0123456789");

  // Writes to this device fail with ENOSPC, which gives a failure on the very first write. The 99
  // put into written shows that it is set even then.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  std::size_t written = 99;
  EXPECT_EQ(WriteFull(full, "abc", &written), ENOSPC);
  EXPECT_EQ(written, 0u);
  ::close(full);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(WriteFull(null, "abc", &written), 0);
  EXPECT_EQ(written, 3u);
  ::close(null);
}

// OpenPath over T/{d/{e/, f, self -> e, abs -> T/d/e, dangling -> missing, loop -> loop,
// foreign -> e (another account's)}, w/ (0777) {l -> ../d}}.
TEST(OpenPath, FollowsOnlyLinksThatNoOtherAccountControls) {
  TempDirForTest tmp;
  const std::string t = tmp.path();
  tmp.Dir("d/e", 0755);
  tmp.File("d/f");
  tmp.Dir("w", 0777);
  for (const auto& [target, link] : std::vector<std::pair<std::string, std::string>>{
           {"e", "d/self"}, {t + "/d/e", "d/abs"}, {"missing", "d/dangling"}, {"loop", "d/loop"},
           {"e", "d/foreign"}, {"../d", "w/l"}}) {
    // A link stores its target as text, and a relative one is resolved from the directory that
    // holds the link: "e" in d/self means d/e.
    ASSERT_EQ(::symlink(target.c_str(), (tmp / link).c_str()), 0) << link;
  }
  const bool root = RunningAsRoot();
  // Only root can give the link away. Otherwise it stays this account's own and is followed, so
  // its row below expects a different result for each situation.
  if (root) {
    ASSERT_EQ(::lchown((tmp / "d/foreign").c_str(), 65534, 65534), 0);
  }

  struct Case {
    std::string path;
    bool followLast;
    std::string name, at;  // at: where name lies
    bool exists, refused;
    std::vector<std::string> rest;
    std::string error;
  };
  // For d/self/x the link is replaced by its target, so the walk goes on with e, then x, and stops
  // at the missing x. For w/l/e the group and other write bits of w stop it at l, with e left in
  // rest. The loop link puts itself back in front each time, until the 41st link exceeds the 40
  // allowed.
  const std::vector<Case> cases = {
      {t + "/d/e", true, "e", t + "/d/e", true, false, {}, ""},
      {t + "/d/e/", true, "e", t + "/d/e", true, false, {}, ""},
      {t + "/d/e/x/y", true, "x", t + "/d/e/x", false, false, {"y"}, ""},
      {t + "/d/self/x", true, "x", t + "/d/e/x", false, false, {}, ""},
      {t + "/d/abs", true, "e", t + "/d/e", true, false, {}, ""},
      {t + "/d/../d/./e", true, "e", t + "/d/e", true, false, {}, ""},
      {t + "/d/dangling", true, "missing", t + "/d/missing", false, false, {}, ""},
      {t + "/d/self", false, "self", t + "/d/self", true, false, {}, ""},
      // A link that this account made, but in a folder that every account can write.
      {t + "/w/l/e", true, "l", t + "/w/l", true, true, {"e"}, ""},
      {"/", true, ".", "/", true, false, {}, ""},
      {t + "/d/f/x", true, "", "", false, false, {}, "stat " + t + "/d/f/x: not a directory"},
      {t + "/d/loop/x", true, "", "", false, false, {}, "stat " + t + "/d/loop/x: too many levels of symbolic links"},
      {t + "/d/foreign", true, root ? "foreign" : "e", root ? t + "/d/foreign" : t + "/d/e", true, root, {}, ""},
      {"", true, "", "", false, false, {}, "stat : no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto w = OpenPath(c.path, c.followLast);
    // Rows with an error text leave the other fields as placeholders, so nothing else is compared
    // for them.
    if (!c.error.empty()) {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(w) << w.error().Message();
    EXPECT_EQ(w->name, c.name);
    EXPECT_EQ(w->path, c.at);
    EXPECT_EQ(w->st.has_value(), c.exists);
    EXPECT_EQ(w->refusedLink, c.refused);
    EXPECT_EQ(w->rest, c.rest);
    // dir is the directory that holds name, entry is name itself.
    struct stat viaFd{}, viaPath{}, entry{};
    // AT_SYMLINK_NOFOLLOW matters for rows that end on a link: the status must be the link's own.
    // For a missing element the call has to fail, which matches exists being false.
    EXPECT_EQ(::fstatat(w->dir.Get(), w->name.c_str(), &viaFd, AT_SYMLINK_NOFOLLOW) == 0, c.exists);
    EXPECT_EQ(w->entry.Valid(), c.exists);
    if (c.exists) {
      ASSERT_EQ(::lstat(c.at.c_str(), &viaPath), 0);
      EXPECT_EQ(viaFd.st_ino, viaPath.st_ino);
      ASSERT_EQ(::fstat(w->entry.Get(), &entry), 0);
      EXPECT_EQ(entry.st_ino, viaPath.st_ino);
    }
  }
}

// The walk goes on through what the maker makes; when the maker finds that another process made
// the entry first, the walk looks it up again and takes it as it is.
TEST(OpenPath, GoesOnThroughWhatTheMakerMakes) {
  TempDirForTest tmp;
  std::vector<std::string> asked;
  const MakeMissing make = [&](int dirFd, const std::string& name, const std::string& path) -> Result<UniqueFd> {
    asked.push_back(path);
    // An error from the maker ends the walk and reaches the caller unchanged, without the "stat
    // PATH" prefix.
    if (name == "refused") return Fail("refused by the maker");
    if (::mkdirat(dirFd, name.c_str(), 0700) != 0) return Fail(SysError("mkdir " + path, errno));
    // The directory does exist by now. Returning no descriptor makes the walk put the name back
    // and open it again, and this time it is found, so the maker is not asked twice.
    if (name == "raced") return UniqueFd();  // as if another process had made it
    return UniqueFd(::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  };
  auto w = OpenPath(tmp / "raced/made/../made/last", true, make);
  ASSERT_TRUE(w) << w.error().Message();
  // There are three requests for five elements: ".." goes back to raced without the maker, and the
  // second "made" already exists.
  EXPECT_EQ(asked, (std::vector<std::string>{tmp / "raced", tmp / "raced/made", tmp / "raced/made/last"}));
  EXPECT_EQ(w->path, tmp / "raced/made/last");
  ASSERT_TRUE(w->st);
  EXPECT_TRUE(S_ISDIR(w->st->st_mode));
  EXPECT_TRUE(w->entry.Valid());
  EXPECT_TRUE(w->rest.empty());

  // raced is left from the first walk, so the maker is first asked for "refused", and x is never
  // reached.
  auto refused = OpenPath(tmp / "raced/refused/x", true, make);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "refused by the maker");
}

TEST(EnsureStandardDescriptors, OpensTheClosedOnesOnDevNull) {
  // In a child, so the test's own streams stay as they are.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(1);
    // Descriptor 0 is normally open here, so 1 is the lowest free number and the one that open
    // returns.
    if (!EnsureStandardDescriptors()) ::_exit(2);
    // readlink adds no terminator. The zeroed array, with one byte held back from the call,
    // supplies it.
    char target[64] = {};
    if (::readlink("/proc/self/fd/1", target, sizeof target - 1) < 0) ::_exit(3);
    ::_exit(std::string(target) == "/dev/null" && ::fcntl(2, F_GETFD) >= 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  // The code tells which step failed: 2 for the call itself, 3 for reading the link, 4 for a wrong
  // target or a descriptor 2 that is no longer open.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vmq::util
