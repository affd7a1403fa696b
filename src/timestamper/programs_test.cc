// runstamp and streamstamp as the hosting server runs them: real processes, pipes and files.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test/temp_dir.h"
#include "timestamper/stamp.h"
#include "timestamper/testing.h"
#include "util/fd.h"

namespace vmq::timestamper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs each shared case once per tool name given in the instantiation below, as a real child
// process whose streams and descriptor 3 end in pipes. A case passes its temporary folder as the
// output folder, then compares what came through the pipes with what the two job files hold. The
// tools are expected to behave alike except on descriptor 3, where runstamp reports process ids of
// 8 bytes each and streamstamp writes nothing. The tests at the end cover that reporting by
// itself.
class ProgramsTest : public ::testing::TestWithParam<const char*> {
 protected:
  bool IsRunstamp() const { return std::string(GetParam()) == "runstamp"; }
  // Puts the test's folder in front of the program. Cases that need another output folder, or too
  // few arguments, call RunTool directly.
  RunResult Run(const std::vector<std::string>& program, const RunOptions& opt = {}) {
    std::vector<std::string> args{dir_.string()};
    args.insert(args.end(), program.begin(), program.end());
    return RunTool(GetParam(), args, opt);
  }
  std::string Stdout() { return ReadFile(dir_ / "job.stdout"); }
  std::string Stderr() { return ReadFile(dir_ / "job.stderr"); }

  test::TempDir tmp_{"stamp-test"};
  // Initialised from tmp_, so it has to stay declared after it.
  fs::path dir_ = tmp_.path();
};

TEST_P(ProgramsTest, ExitStatusAndOutputOfTheProgram) {
  const timespec before = Now();
  auto r = Run({"sh", "-c", "printf x; exit 3"});
  const timespec after = Now();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LineTexts(r.out), std::vector<std::string>{"x"});
  EXPECT_EQ(Stdout(), r.out);
  EXPECT_EQ(Stderr(), "");
  // Stamps have a fixed width and run from year down to nanosecond, so comparing them as strings
  // compares them in time.
  EXPECT_LE(Stamp(before), r.out.substr(0, kStampSize));
  EXPECT_LE(r.out.substr(0, kStampSize), Stamp(after));

  // 143 is 128 + 15 and 137 is 128 + 9: the tool turns the program's death by a signal into an
  // exit code. Had the tool itself been killed, status would be 1000 plus the signal.
  EXPECT_EQ(Run({"sh", "-c", "kill -TERM $$"}).status, 143);
  EXPECT_EQ(Run({"sh", "-c", "kill -KILL $$"}).status, 137);
  EXPECT_EQ(Run({"true"}).status, 0);
}

TEST_P(ProgramsTest, StreamsStaySeparateEndToEnd) {
  auto r = Run({"sh", "-c", "echo to-out; echo to-err >&2; printf '\\n\\na\\000b\\377\\376\\r\\n'"});
  EXPECT_EQ(r.status, 0);
  // The explicit length 5 keeps the text from ending at its NUL byte. The "\r" before the last
  // newline is not part of the recorded line.
  EXPECT_EQ(LineTexts(r.out), (std::vector<std::string>{"to-out", "", "", std::string("a\0b\xff\xfe", 5)}));
  EXPECT_EQ(LineTexts(r.err), std::vector<std::string>{"to-err"});
  EXPECT_EQ(Stdout(), r.out);
  EXPECT_EQ(Stderr(), r.err);
}

TEST_P(ProgramsTest, LongLinesKeepOneStamp) {
  // 12388 bytes, handed to the shell as $0. The copy on standard error has no newline, yet
  // LineTexts fails on an unterminated line, so the tool has to end it. A second stamp inside the
  // line would show up in its text.
  const std::string line(3 * 4096 + 100, 'L');
  auto r = Run({"sh", "-c", "printf '%s\\n' \"$0\"; printf '%s' \"$0\" >&2", line});
  EXPECT_EQ(LineTexts(r.out), std::vector<std::string>{line});
  EXPECT_EQ(LineTexts(r.err), std::vector<std::string>{line});
  EXPECT_EQ(Stdout(), r.out);
  EXPECT_EQ(Stderr(), r.err);
}

TEST_P(ProgramsTest, FilesAreEmptiedAndCreatedWithMode0666BeforeTheUmask) {
  { std::ofstream(dir_ / "job.stdout") << "old content\n"; }
  // A child inherits the umask. With 0 the files show the mode asked for, 0666; with 027 that
  // becomes 0640. The old value is restored before the first ASSERT, which could leave the test
  // early.
  const mode_t saved = ::umask(0);
  auto r = Run({"echo", "new"});
  ::umask(027);
  auto r2 = RunTool(GetParam(), {(dir_ / "sub").string(), "true"});
  fs::create_directory(dir_ / "sub2");
  RunTool(GetParam(), {(dir_ / "sub2").string(), "true"});
  ::umask(saved);
  EXPECT_EQ(LineTexts(Stdout()), std::vector<std::string>{"new"});
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "job.stderr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  ASSERT_EQ(::stat((dir_ / "sub2" / "job.stdout").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A missing output directory.
  EXPECT_EQ(r2.status, 1);
  EXPECT_EQ(LogMessage(r2.err), "Error: Unable to create stdout file: open " + (dir_ / "sub").string() +
                                    "/job.stdout: no such file or directory");
  // Eight bytes are one id: runstamp has reported itself before it opens the files, and no program
  // was started to supply a second.
  EXPECT_EQ(r2.fd3.size(), IsRunstamp() ? 8u : 0u);
}

TEST_P(ProgramsTest, StandardErrorFileCannotBeCreated) {
  // A directory under the file's name makes the open fail even for root, which a permission bit
  // would not.
  fs::create_directory(dir_ / "job.stderr");
  // The message is expected to show the folder without the trailing "//./".
  auto r = RunTool(GetParam(), {dir_.string() + "//./", "touch", (dir_ / "ran").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LogMessage(r.err),
            "Error: Unable to create stderr file: open " + (dir_ / "job.stderr").string() + ": is a directory");
  EXPECT_EQ(Stdout(), "");
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  EXPECT_EQ(r.fd3.size(), IsRunstamp() ? 8u : 0u);
}

// The output folder may belong to the job's account, which can plant anything at the files'
// names before the timestamper (with more rights) opens them: nothing but a regular file of one
// name is opened, and a refusal comes at once, before the program starts, leaving what the plant
// points at as it was.
TEST_P(ProgramsTest, PlantedOutputFilesAreRefused) {
  // Lies beside the output folder, not in it, so clearing that folder between cases leaves it
  // alone.
  const fs::path victim = dir_ / "victim", out = dir_ / "out";
  struct Case {
    const char* what;
    const char* name;  // the file planted
    std::function<void(const fs::path&)> plant;
    const char* reason;
    // Opening a FIFO for writing without a reader blocks or, with O_NONBLOCK, fails; with a reader
    // it succeeds. Both situations must end in the same refusal.
    bool readerOnFifo = false;  // someone holds the FIFO open for reading
  } cases[] = {
      {"link to a file", "job.stdout", [&](const fs::path& at) { fs::create_symlink(victim, at); }, "is a symbolic link"},
      {"dangling link", "job.stdout", [&](const fs::path& at) { fs::create_symlink(dir_ / "made", at); },
       "is a symbolic link"},
      {"FIFO", "job.stdout", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, "not a regular file"},
      {"FIFO with a reader", "job.stdout", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
       "not a regular file", true},
      {"hard link", "job.stdout", [&](const fs::path& at) { fs::create_hard_link(victim, at); }, "has 2 hard links"},
      {"link as stderr", "job.stderr", [&](const fs::path& at) { fs::create_symlink(victim, at); }, "is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the last case's plant but not what a link points at, and brings the victim back to a
    // single hard link.
    fs::remove_all(out);
    fs::remove(dir_ / "made");
    fs::create_directory(out);
    { std::ofstream(victim) << "someone else's data\n"; }
    const fs::path planted = out / c.name;
    c.plant(planted);
    util::UniqueFd reader;
    // O_NONBLOCK lets this open return at once although nobody has the FIFO open for writing.
    if (c.readerOnFifo) reader.Reset(::open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));

    auto r = RunTool(GetParam(), {out.string(), "touch", (dir_ / "ran").string()});
    EXPECT_EQ(r.status, 1);
    const std::string which = std::string(c.name) == "job.stdout" ? "stdout" : "stderr";
    EXPECT_EQ(LogMessage(r.err),
              "Error: Unable to create " + which + " file: open " + planted.string() + ": " + c.reason);
    // Opening through a link with truncation would have emptied the victim; following the dangling
    // link would have created "made".
    EXPECT_EQ(ReadFile(victim), "someone else's data\n");
    EXPECT_FALSE(fs::exists(dir_ / "made"));
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
    EXPECT_EQ(r.fd3.size(), IsRunstamp() ? 8u : 0u);
    // Standard output's file is opened first, so it already exists, empty, when the other one is
    // refused.
    if (which == "stderr") {
      EXPECT_EQ(ReadFile(out / "job.stdout"), "");
    }
  }
}

TEST_P(ProgramsTest, MissingProgram) {
  auto r = Run({"no-such-program-here"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LogMessage(r.err),
            "Error: Unable to run no-such-program-here: exec: \"no-such-program-here\": executable file not found in $PATH");
  // Both files are created before the program is looked up, so a failed start still leaves them
  // behind, empty.
  EXPECT_TRUE(fs::exists(dir_ / "job.stdout"));
  EXPECT_TRUE(fs::exists(dir_ / "job.stderr"));
  EXPECT_EQ(Stdout() + Stderr(), "");
  if (IsRunstamp()) {
    ASSERT_EQ(r.fd3.size(), 8u);
    EXPECT_EQ(BigEndian(r.fd3), r.pid);
  }
}

TEST_P(ProgramsTest, InsufficientArguments) {
  // These give argc 1 and 2, both under the 3 that StampMain asks for. It stops before the job
  // begins, hence nothing on descriptor 3.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"dir"}}) {
    auto r = RunTool(GetParam(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LogMessage(r.err), std::string("Insufficient arguments. ") + VMQ_BIN_DIR + "/" + GetParam() +
                                     " <outdir> <program> <program-args>");
    EXPECT_EQ(r.fd3, "");
  }
}

TEST_P(ProgramsTest, ProgramGetsCleanSignalsAndNoDescriptor3) {
  // Ignored and blocked signals of the caller do not reach the program.
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  // The signal mask and ignored signals survive fork and exec, so the caller's settings can be
  // passed down. Both are put back right after the run to keep other tests unaffected.
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  struct sigaction ign{}, oldInt{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &oldInt);
  auto r = Run({"sh", "-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status; echo x >&3"}, RunOptions{.fd3 = true, .stdinText = "", .holdStdoutUntil = ""});
  sigaction(SIGINT, &oldInt, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(LineTexts(r.out), (std::vector<std::string>{"SigBlk:\t0000000000000000", "SigIgn:\t0000000000000000"}));
  EXPECT_NE(r.status, 0);  // descriptor 3 is not open in the program
  EXPECT_EQ(LineTexts(r.err).size(), 1u);
  // The program did start, so runstamp has sent both ids, 2 * 8 bytes.
  EXPECT_EQ(r.fd3.size(), IsRunstamp() ? 16u : 0u);
}

TEST_P(ProgramsTest, BackgroundProcessHoldingThePipe) {
  auto r = Run({"sh", "-c", "(while :; do echo bg; sleep 0.05; done) & echo fg"});
  EXPECT_EQ(r.status, 0);
  // The loop keeps the pipe open after the shell has exited, so end of file never comes and only
  // kGracePeriod, 1 second, ends the run. The upper bound is loose to allow for a slow machine.
  EXPECT_GE(r.elapsed, 0.9s);
  EXPECT_LT(r.elapsed, 10s);
  const auto texts = LineTexts(Stdout());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "fg"), texts.end());
  EXPECT_EQ(Stdout(), r.out);
  // 300 ms is about six rounds of the 0.05 s loop: what the leftover process prints must not reach
  // the file once the tool has gone.
  const auto size = fs::file_size(dir_ / "job.stdout");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fs::file_size(dir_ / "job.stdout"), size);
}

TEST_P(ProgramsTest, StalledStandardOutputDoesNotStopStandardError) {
  // The program floods standard output, which nobody reads until standard error has shown the
  // marker that the program writes after the flood has started.
  auto r = Run({"sh", "-c", "yes 0123456789012345678901234567890123456789 | head -n 100000 & sleep 0.3; echo marker >&2; wait"},
               RunOptions{.fd3 = true, .stdinText = "", .holdStdoutUntil = " marker\n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.sawHoldText);
  EXPECT_EQ(LineTexts(r.err), std::vector<std::string>{"marker"});
  // 100000 lines of 41 bytes are about 4 MB, far more than a pipe holds, so the flood really
  // stalls, and still no line may be lost.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 100000);
  EXPECT_EQ(Stdout(), r.out);
}

TEST_P(ProgramsTest, BulkOutputIsRecordedExactly) {
  // Lines of many lengths, some longer than a piece, some with "\r\n".
  std::string input;
  size_t lines = 0;
  // Lengths run 0, 7919, 6838 and so on, below 9000, until 8 MiB are reached. Every fifth line,
  // beginning with the empty first one, ends in "\r\n".
  for (size_t k = 0; input.size() < (8u << 20); ++k, ++lines) {
    input.append((k * 7919) % 9000, static_cast<char>('a' + k % 26));
    input += (k % 5 == 0) ? "\r\n" : "\n";
  }
  auto r = Run({"cat"}, RunOptions{.fd3 = true, .stdinText = input, .holdStdoutUntil = ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), lines);
  // EXPECT_TRUE rather than EXPECT_EQ, which would print megabytes on a mismatch.
  EXPECT_TRUE(Stdout() == r.out);
}

INSTANTIATE_TEST_SUITE_P(Timestampers, ProgramsTest, ::testing::Values("runstamp", "streamstamp"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Runstamp, ReportsBothProcessIdsOnDescriptor3) {
  const test::TempDir dir("runstamp-ids");
  auto r = RunTool("runstamp", {dir.path(), "sh", "-c", "echo $$"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.fd3.size(), 16u);
  EXPECT_EQ(BigEndian(r.fd3), r.pid);
  const auto texts = LineTexts(r.out);
  ASSERT_EQ(texts.size(), 1u);
  // The second id is the program's own: the shell started by the tool prints it as $$.
  EXPECT_EQ(BigEndian(r.fd3.substr(8)), std::stoll(texts[0]));
}

TEST(Runstamp, Descriptor3Closed) {
  const test::TempDir dir("runstamp-nofd3");
  auto r = RunTool("runstamp", {dir.path(), "touch", dir / "ran"}, RunOptions{.fd3 = false, .stdinText = "", .holdStdoutUntil = ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LogMessage(r.err), "Error: Unable to write our PID to caller: write /proc/self/fd/3: bad file descriptor");
  // The id is written before any file is created or the program started, so a failure there leaves
  // no trace in the folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // The same closed descriptor is no obstacle to streamstamp, which does not report ids.
  const test::TempDir dir2("streamstamp-nofd3");
  auto s = RunTool("streamstamp", {dir2.path(), "echo", "fine"}, RunOptions{.fd3 = false, .stdinText = "", .holdStdoutUntil = ""});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(LineTexts(s.out), std::vector<std::string>{"fine"});
}

}  // namespace
}  // namespace vmq::timestamper
