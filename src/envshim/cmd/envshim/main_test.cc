// The envshim program, run as the hosting server runs it.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <gtest/gtest.h>
#include <regex>

#include "envshim/encrypted_value.h"
#include "envshim/testing.h"
#include "test/files.h"
#include "test/program.h"

extern char** environ;

namespace vmq::envshim {
namespace {

using test::ReadFile;

// status stays -1 when the program could not be started, a value that no exit status can have.
struct Outcome {
  int status = -1;  // the shim's exit status, or 1000 + signal
  std::string out, err;
};

// The message of a single standard log line, checked for its date and time.
std::string LogMessage(const std::string& err) {
  static const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ([^\n]*)\n)");
  std::smatch m;
  // The pattern must cover the whole text, so a second line or a missing line feed fails. The text
  // itself is returned then, and the caller's comparison shows it.
  if (!std::regex_match(err, m, line)) return "not one log line: " + err;
  return m[1];
}

class EnvshimProgram : public TempDirTest {
 protected:
  EnvshimProgram() : TempDirTest("envshim_prog", "envshim.key") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // Not reached if the base SetUp failed fatally, as the macro returns first.
    marker_ = dir_ + "/started";
  }

  std::string Sealed(std::string_view plain) { return Encrypt(key_, plain); }

  // A document with the given variables, already sealed.
  std::string Doc(const std::vector<std::pair<std::string, std::string>>& vars, const std::string& stdinText = "") {
    // Names and stdinText go into the JSON unescaped, so the caller writes a line feed as
    // backslash and n and has to escape quotes.
    std::string doc = R"({"Environment":[)";
    for (size_t i = 0; i < vars.size(); ++i) {
      if (i) doc += ",";
      doc += R"({"Name":")" + vars[i].first + R"(","Value":")" + Sealed(vars[i].second) + R"("})";
    }
    return doc + R"(],"Stdin":")" + stdinText + R"("})";
  }

  // Runs envshim with `args` after it, the document on its standard input, this process's
  // environment plus ENVSHIM_KEY_FILE (unless `withKeyVar` is false) and `extraEnv`. Another
  // program can be run in the shim's place.
  Outcome Run(const std::string& doc, const std::vector<std::string>& args, std::vector<std::string> extraEnv = {},
              bool withKeyVar = true, const std::string& program = test::BuiltProgram("envshim")) {
    // The document comes from a regular file, as the server hands it over.
    const std::string docPath = dir_ + "/doc";
    EXPECT_TRUE(test::WriteFile(docPath, doc));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("ENVSHIM_KEY_FILE=")) env.emplace_back(*e);
    }
    if (withKeyVar) env.push_back("ENVSHIM_KEY_FILE=" + keyFile_);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const test::RunResult r = test::Run({.program = program, .args = args, .env = env, .inputFile = docPath});
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_FALSE(r.timedOut);
    return Outcome{r.status, r.out, r.err};
  }

  // A program that leaves a trace when it runs.
  std::vector<std::string> Marking() { return {"sh", "-c", "touch " + marker_}; }
  // Meaningful once Run has returned, since Run waits for the shim to end.
  bool Started() const { return std::filesystem::exists(marker_); }

  // kKeyHex must be a valid key, because the result is used without a test.
  Key key_ = *ParseKeyHex(kKeyHex);
  std::string marker_;
};

TEST_F(EnvshimProgram, RunsTheProgramWithDecryptedVariables) {
  // The word after the script becomes $0 of sh -c, hence the ignored argument. printf repeats its
  // format for the six values, grep counts the DUP entries, and cat copies the Stdin text.
  const Outcome o = Run(Doc({{"FIRST", "one"}, {"HOME", "/elsewhere"}, {"DUP", "a"}, {"DUP", "b"}, {"EMPTY", ""}},
                            "line 1\\nline 2"),
                        {"sh", "-c", "printf '%s|' \"$FIRST\" \"$HOME\" \"$DUP\" \"${EMPTY-unset}\" "
                                     "\"${ENVSHIM_KEY_FILE-unset}\" \"$INHERITED\"; env | grep -c '^DUP='; cat",
                         "ignored-arg0"},
                        {"HOME=/root", "INHERITED=kept"});
  EXPECT_EQ(o.status, 0) << o.err;
  // Field by field: the document's HOME beats the inherited one, the later DUP wins and leaves a
  // single entry, EMPTY is set but empty, the key file variable is not passed on, and INHERITED
  // comes through.
  EXPECT_EQ(o.out, "one|/elsewhere|b||unset|kept|1\nline 1\nline 2");
  EXPECT_EQ(o.err, "");
}

TEST_F(EnvshimProgram, OpensADocumentSealedByPyNaCl) {
  const std::string script = std::string(R"PY(
import base64, json, sys, nacl.secret
box = nacl.secret.SecretBox(bytes.fromhex(")PY") + kKeyHex + R"PY("))
seal = lambda v: base64.encodebytes(bytes(box.encrypt(v))).decode()
json.dump({"environment": [{"name": "LONG", "value": seal(b"z" * 500)}, {"NAME": "SHORT", "VALUE": seal(b"s")}],
           "stdin": "from python", "extra": [1, 2]}, open(sys.argv[1], "w"))
)PY";
  const std::string docPath = dir_ + "/py.json";
  const test::RunResult sealed = test::Run({.program = "/usr/bin/python3", .args = {"-c", script, docPath}});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  const Outcome o = Run(ReadFile(docPath), {"sh", "-c", "printf '%s %s ' \"${#LONG}\" \"$SHORT\"; cat"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "500 s from python");
}

TEST_F(EnvshimProgram, EndsWithTheProgramsStatus) {
  // A program killed by a signal is reported as a shell does it, 128 plus the signal: 137 for KILL
  // (9) and 143 for TERM (15).
  struct Case {
    std::vector<std::string> args;
    int want;
  } cases[] = {
      {{"true"}, 0},
      {{"sh", "-c", "exit 7"}, 7},
      {{"sh", "-c", "exit 255"}, 255},
      {{"sh", "-c", "kill -KILL $$"}, 137},
      {{"sh", "-c", "kill -TERM $$"}, 143},
  };
  for (const auto& c : cases) {
    // An empty object is a valid document, without variables and without input for the program.
    const Outcome o = Run("{}", c.args);
    EXPECT_EQ(o.status, c.want) << c.args.back();
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(EnvshimProgram, FailuresStopBeforeTheProgramStarts) {
  const std::string good = Sealed("v");
  std::string url;  // a valid sealing written with the URL-safe alphabet
  while (url.find_first_of("-_") == std::string::npos) {
    url = Sealed("v");
    for (char& ch : url) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  }
  const std::string b64of39 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUm";  // the bytes 0 to 38
  const std::string otherKey = Encrypt(*ParseKeyHex(std::string(64, 'b')), "v");
  const std::string elem = R"({"Name":"GOOD","Value":")" + good + R"("})";
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"", "Invalid input format: parse error at line 1, column 1: syntax error while parsing value - unexpected "
           "end of input; expected '[', '{', or a literal"},
      {"{} []", "Invalid input format: parse error at line 1, column 4: syntax error while parsing value - "
                "unexpected '['; expected end of input"},
      {R"({"Environment":[{"Name":1}]})", "Invalid input format: field Environment[0].Name must be a string, not a number"},
      {R"({"Environment":[)" + elem + R"(,{"Name":"SHORT","Value":")" + b64of39 + R"("}]})",
       "Unable to decrypt variable SHORT"},
      {R"({"Environment":[)" + elem + R"(,{"Name":"URLSAFE","Value":")" + url + R"("}]})",
       "Unable to decrypt variable URLSAFE"},
      {R"({"Environment":[)" + elem + R"(,{"Name":"OTHERKEY","Value":")" + otherKey + R"("}]})",
       "Unable to decrypt variable OTHERKEY"},
      // A name that would set another variable than it says.
      {R"({"Environment":[)" + elem + R"(,{"Name":"A=B","Value":")" + good + R"("}]})",
       "Invalid input format: field Environment[1].Name must be a non-empty name without \"=\" or NUL"},
  };
  for (const auto& c : cases) {
    const Outcome o = Run(c.doc, Marking());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(LogMessage(o.err), c.want);
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(Started()) << c.want;
  }
}

TEST_F(EnvshimProgram, KeyFileProblemsStopBeforeAnyDecoding) {
  const std::string doc = Doc({{"A", "v"}});
  struct Case {
    std::string keyContent;  // written to the key file; "-" leaves none, "fifo" makes a FIFO
    std::string want;
  } cases[] = {
      {"-", "Unable to read key file \"" + keyFile_ + "\": no such file or directory"},
      {"fifo", "Unable to read key file \"" + keyFile_ + "\": not a regular file"},
      {"not a key\n", "Invalid key file \"" + keyFile_ + "\": it must hold 64 hexadecimal digits"},
      {std::string(kKeyHex).substr(0, 62) + "\n", "Invalid key file \"" + keyFile_ + "\": it must hold 64 hexadecimal digits"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(keyFile_);
    if (c.keyContent == "fifo") {
      ASSERT_EQ(::mkfifo(keyFile_.c_str(), 0600), 0);  // a writer never comes
    } else if (c.keyContent != "-") {
      ASSERT_TRUE(test::WriteFile(keyFile_, c.keyContent));
    }
    // Even a broken document is not looked at without a key.
    for (const std::string& input : {doc, std::string("broken")}) {
      const Outcome o = Run(input, Marking());
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(LogMessage(o.err), c.want);
      EXPECT_FALSE(Started());
    }
  }
}

TEST_F(EnvshimProgram, DefaultKeyFileIsBelowTheInstallationRoot) {
  std::filesystem::create_directories(dir_ + "/root/etc");
  // Moved and not copied, so the key can be found at the default place alone.
  std::filesystem::rename(keyFile_, dir_ + "/root/etc/envshim.key");
  const std::string doc = Doc({{"A", "from default key"}});
  Outcome o = Run(doc, {"sh", "-c", "echo \"$A\""}, {"QUORBIT=" + dir_ + "/root"}, false);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "from default key\n");
  // An empty variable counts as unset: the default path is used, not a file with an empty name.
  o = Run(doc, {"sh", "-c", "echo \"$A\""}, {"QUORBIT=" + dir_ + "/root", "ENVSHIM_KEY_FILE="}, false);
  EXPECT_EQ(o.out, "from default key\n");
  // The root does not exist, so the message shows the path put together from QUORBIT.
  o = Run(doc, Marking(), {"QUORBIT=" + dir_ + "/nowhere"}, false);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(LogMessage(o.err), "Unable to read key file \"" + dir_ + "/nowhere/etc/envshim.key\": no such file or directory");
  EXPECT_FALSE(Started());
}

TEST_F(EnvshimProgram, ProgramThatCannotStart) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"envshim-no-such-program"},
       "Error: Unable to extract error code: exec: \"envshim-no-such-program\": executable file not found in $PATH"},
      {{dir_ + "/envshim.key"}, "Error: Unable to extract error code: fork/exec " + dir_ + "/envshim.key: permission denied"},
  };
  for (const auto& c : cases) {
    const Outcome o = Run(Doc({{"A", "v"}}), c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(LogMessage(o.err), c.want);
  }
  // The decrypted variables do not steer the lookup.
  const std::string bin = dir_ + "/bin";
  std::filesystem::create_directories(bin);
  ASSERT_TRUE(test::WriteFile(bin + "/envshim-hidden", "#!/bin/sh\ntouch " + marker_ + "\n"));
  std::filesystem::permissions(bin + "/envshim-hidden", std::filesystem::perms::owner_all);
  const Outcome o = Run(Doc({{"PATH", bin}}), {"envshim-hidden"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(LogMessage(o.err),
            "Error: Unable to extract error code: exec: \"envshim-hidden\": executable file not found in $PATH");
  EXPECT_FALSE(Started());
}

TEST_F(EnvshimProgram, DocumentThroughAPipeWithTextAfterIt) {
  // As a shell would feed it: standard input is a pipe, read to its end.
  struct Case {
    std::string input;  // printf format
    std::string want;   // the log message, or "" when the program runs
  } cases[] = {
      {R"({"Stdin":"a"}\n)", ""},
      {R"({"Stdin":"a"}\0garbage)", "Invalid input format: parse error at line 1, column 14: syntax error while "
                                    "parsing value - unexpected NUL byte; expected end of input"},
      {R"({"Stdin":"a"} \0)", "Invalid input format: parse error at line 1, column 15: syntax error while parsing "
                              "value - unexpected NUL byte; expected end of input"},
      {R"({"Stdin":"a"} x)", "Invalid input format: parse error at line 1, column 15: syntax error while parsing "
                            "value - invalid literal; last read: '\"a\"} x'; expected end of input"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(marker_);
    const std::string script = "printf '" + c.input + "' | \"$0\" sh -c 'cat; touch \"$0\"' \"$1\"";
    const Outcome o = Run("", {"-c", script, test::BuiltProgram("envshim"), marker_}, {}, true, "/bin/sh");
    SCOPED_TRACE(c.input);
    if (c.want.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.out, "a");
      EXPECT_TRUE(Started());
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(LogMessage(o.err), c.want);
      EXPECT_FALSE(Started());
    }
  }
}

TEST_F(EnvshimProgram, NoProgramOnTheCommandLine) {
  // The argument count is tested before the input is read, so the document plays no part. The
  // usage text repeats argv[0], here the full path.
  const Outcome o = Run("{}", {});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(LogMessage(o.err), "Insufficient arguments. " VMQ_BIN_DIR "/envshim <program> <program-args>");
}

TEST_F(EnvshimProgram, DocumentBeyondTheLimitIsNotReadToItsEnd) {
  // 1 GiB offered through a pipe: the shim stops at 64 MiB and the writer sees it go.
  const std::string script = "head -c 1073741824 /dev/zero | \"$0\" sh -c 'touch \"$0\"' \"$1\"";
  const Outcome o = Run("", {"-c", script, test::BuiltProgram("envshim"), marker_}, {}, true, "/bin/sh");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(LogMessage(o.err), "Unable to read stdin: the document is larger than 64 MiB");
  EXPECT_FALSE(Started());
}

// The job that looks into its shim: it tries to read the shim's whole memory through /proc
// for the key (its text in either case, its bytes) and for the plain values it was given
// (SECRET_*, and the reversed SECRET_DUP, which a later element overrode), then, when asked,
// makes the shim dump core.
constexpr char kPeeker[] = R"PY(
import os, signal, sys
shim = os.getppid()
key = open(os.environ["KEY_AT"]).read().strip()
needles = {"key text": key.encode(), "key text in upper case": key.upper().encode(), "key": bytes.fromhex(key)}
for name, value in os.environ.items():
    if name.startswith("SECRET_"): needles[name] = value.encode()
needles["overridden value"] = os.environ["SECRET_DUP"][::-1].encode()
try:
    mem = open("/proc/%d/mem" % shim, "rb", buffering=0)
    maps = open("/proc/%d/maps" % shim).read().splitlines()
except OSError as e:
    print("memory: " + os.strerror(e.errno))
else:
    found = set()
    for line in maps:
        fields = line.split()
        if fields[1][0] != "r": continue
        lo, hi = (int(x, 16) for x in fields[0].split("-"))
        # A sanitizer's shadow reservations; the shim's own memory is far smaller.
        if hi - lo > 1 << 28: continue
        try:
            mem.seek(lo)
            data = mem.read(hi - lo)
        except OSError:
            continue
        found.update(name for name, value in needles.items() if value in data)
    print("memory: readable, found: " + (", ".join(sorted(found)) or "nothing"))
sys.stdout.flush()
if sys.argv[1:] == ["quit"]: os.kill(shim, signal.SIGQUIT)
)PY";

class ShimMemory : public EnvshimProgram {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EnvshimProgram::SetUp());
    // A key of its own, so that no byte pattern of it is likely anywhere else.
    const auto rand = [](size_t bytes) {
      unsigned char r[32];
      EXPECT_EQ(::getentropy(r, bytes), 0);
      std::string hex;
      for (size_t i = 0; i < bytes; ++i) {
        hex += "0123456789abcdef"[r[i] >> 4];
        hex += "0123456789abcdef"[r[i] & 15];
      }
      return hex;
    };
    const std::string hex = rand(32);
    key_ = *ParseKeyHex(hex);
    ASSERT_TRUE(test::WriteFile(keyFile_, hex + "\n"));
    const std::string dup = "dup-" + rand(12);
    doc_ = Doc({{"SECRET_LONG", "long plain value " + rand(12)},
                {"SECRET_S", rand(5).substr(0, 9)},
                {"SECRET_DUP", std::string(dup.rbegin(), dup.rend())},
                {"SECRET_DUP", dup}},
               "text for the job");
  }

  // Runs the shim with the peeking job as `uid` (0 or an account), core dumps allowed, in
  // dir_; returns how the shim ended and the job's output. prlimit, env and setpriv each
  // execute the next, so the shim is the process waited for and the job's parent.
  std::pair<util::ExitStatus, std::string> RunAs(uid_t uid, gid_t gid, bool quit, const std::string& program = "") {
    const std::string docPath = dir_ + "/doc";
    EXPECT_TRUE(test::WriteFile(docPath, doc_));
    for (const std::string& p : {dir_, keyFile_, docPath}) EXPECT_EQ(::chown(p.c_str(), uid, gid), 0) << p;
    std::vector<std::string> args = {"--core=unlimited", "/usr/bin/env", "-C", dir_, "/usr/bin/setpriv",
                                     "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups",
                                     program.empty() ? test::BuiltProgram("envshim") : program};
    if (program.empty()) args.insert(args.end(), {"/usr/bin/python3", "-c", kPeeker});
    else args.insert(args.end(), {"-c", "kill -QUIT $$"});
    if (quit) args.push_back("quit");
    const test::RunResult r = test::Run(
        {.program = "/usr/bin/prlimit",
         .args = args,
         .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "ENVSHIM_KEY_FILE=" + keyFile_, "KEY_AT=" + keyFile_},
         .inputFile = docPath});
    EXPECT_TRUE(r.exit) << r.error;
    return {r.exit.value_or(util::ExitStatus::FromExit(-1)), r.out};
  }

  bool CoreLeft() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      if (e.path().filename().string().starts_with("core")) return true;
    }
    return false;
  }

  std::string doc_;
};

TEST_F(ShimMemory, AJobOfTheSameAccountCanNeitherReadItNorMakeItDumpCore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the shim as another account";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  auto [status, out] = RunAs(nobody->pw_uid, nobody->pw_gid, true);
  EXPECT_EQ(out, "memory: Permission denied\n");
  ASSERT_TRUE(status.Signaled()) << status.String();
  EXPECT_EQ(status.Signal(), SIGQUIT);
  EXPECT_FALSE(status.CoreDumped());
  EXPECT_FALSE(CoreLeft());
  // Where a dumpable process of the account leaves a core, the check above means something.
  std::tie(status, out) = RunAs(nobody->pw_uid, nobody->pw_gid, false, "/bin/sh");
  if (!status.Signaled() || !status.CoreDumped()) {
    std::cout << "note: this machine writes no core for any process; the core check proves little here\n";
  }
}

TEST_F(ShimMemory, NeitherTheKeyNorAPlainValueStaysInItsMemory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read the memory of a process that is not dumpable";
  // Root may read it all: what the shim still holds while the job runs is checked there.
  auto [status, out] = RunAs(0, 0, false);
  EXPECT_EQ(out, "memory: readable, found: nothing\n");
  EXPECT_TRUE(status.Success()) << status.String();
}

TEST_F(EnvshimProgram, LargeStdinThatIsNeverRead) {
  // 6 << 20 is 6,291,456 bytes, far more than a Linux pipe holds by default, so the program exits
  // while the shim still has input to deliver.
  const std::string doc = R"({"Stdin":")" + std::string(6 << 20, 'q') + R"("})";
  Outcome o = Run(doc, {"sh", "-c", "exit 3"});
  EXPECT_EQ(o.status, 3);
  // The broken pipe must neither end the shim by SIGPIPE nor be logged; the program's own status
  // is what counts.
  EXPECT_EQ(o.err, "");
  // Here the program takes ten bytes before it leaves, so the delivery breaks off after a
  // successful start.
  o = Run(doc, {"sh", "-c", "head -c 10; exit 4"});
  EXPECT_EQ(o.status, 4);
  EXPECT_EQ(o.out, "qqqqqqqqqq");
  EXPECT_EQ(o.err, "");
}

}  // namespace
}  // namespace vmq::envshim
