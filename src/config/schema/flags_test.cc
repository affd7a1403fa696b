/*
 * Tests the option parser first on a small set of its own, then on the options that each edition
 * registers. DemoFlags ties options to its fields, so those tests read the fields after Parse.
 * EditionFlagsTest starts from a fresh configuration and request, applies optional file text,
 * takes a snapshot of the settings and then parses, so a test can compare exactly what the options
 * changed. A parse that succeeds returns nothing; help or an error returns a flagExit with the
 * status and the text to print.
 */
#include "config/schema/flags.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "config/schema/config.h"
#include "config/schema/request.h"
#include "config/schema/settings.h"
#include "test/files.h"

namespace vmq::config {
namespace {

using Args = std::vector<std::string>;

// A small option set with one option of each kind, for the parser's own rules.
struct DemoFlags {
  // The options write through the addresses given in the constructor, so a DemoFlags is used where
  // it was built and not copied or moved.
  flagSet fs{"demo"};
  std::string name, token;
  bool verbose = false, color = false;
  std::int64_t count = 0;
  double ratio = 0;
  Duration wait, secretWait;
  DebugLogType regions;

  // Registering also writes the default into the target: name reads "x y" even after a refused
  // parse. MarkSecret has to follow the option it names, since a mark on an unregistered name
  // makes Parse refuse.
  DemoFlags() {
    fs.StringVar(&name, "name", "x y", "The \"name\" to use");
    fs.BoolVar(&verbose, "verbose", false, "Talk more");
    fs.BoolVar(&color, "color", true, "Use colors");
    fs.Int64Var(&count, "count", 3, "How many");
    fs.Float64Var(&ratio, "ratio", 0, "The ratio");
    fs.ConfigDurationVar(&wait, "wait", Duration(std::chrono::seconds(90)), "How long");
    fs.ConfigDebugLogVar(&regions, "regions", DebugLogType{}, "Regions");
    fs.StringVar(&token, "token", "hunter2", "The token");
    fs.MarkSecret("token");
    fs.ConfigDurationVar(&secretWait, "secret-wait", Duration{}, "A secret span");
    fs.MarkSecret("secret-wait");
  }
};

// Options stand in name order, not in the order of registration. Booleans show no kind, string
// defaults are quoted, and 90 seconds prints as 1m30s. The token has a non-empty default yet shows
// none, because it is marked secret.
constexpr std::string_view kDemoUsage =
    "Usage of demo:\n"
    "  -color\n"
    "    Use colors (default true)\n"
    "  -count int\n"
    "    How many (default 3)\n"
    "  -name string\n"
    "    The \"name\" to use (default \"x y\")\n"
    "  -ratio float\n"
    "    The ratio\n"
    "  -regions region-list\n"
    "    Regions\n"
    "  -secret-wait duration\n"
    "    A secret span\n"
    "  -token string\n"
    "    The token\n"
    "  -verbose\n"
    "    Talk more\n"
    "  -wait duration\n"
    "    How long (default 1m30s)\n";

TEST(FlagSetTest, UsageListsOptionsInNameOrderWithKindsAndNonZeroDefaults) {
  DemoFlags d;
  EXPECT_EQ(d.fs.Usage(), kDemoUsage);
}

// A name registered twice, or a secret mark on no option, is the program's fault, not the
// user's: the set keeps its first registration and refuses to parse, and the process goes on.
TEST(FlagSetTest, RegistrationFaultsRefuseToParse) {
  DemoFlags d;
  std::string again;
  // Two duplicates and a stray mark follow, but RegistrationError keeps the first fault, so the
  // message names this option and not the later ones.
  d.fs.StringVar(&again, "name", "other", "Registered twice");
  bool* twice = d.fs.Bool("verbose", true, "Registered twice too");
  d.fs.MarkSecret("no-such-option");
  ASSERT_NE(d.fs.RegistrationError(), nullptr);
  EXPECT_EQ(d.fs.RegistrationError()->Message(), "demo flag redefined: name");
  EXPECT_EQ(d.fs.Usage(), kDemoUsage);
  EXPECT_EQ(*twice, true);  // the refused value stays alive for whoever holds it
  // The exit text is the fault alone, without the usage that a user's mistake brings. Nothing is
  // applied either: name keeps its default in spite of -name=a.
  EXPECT_EQ(d.fs.Parse(Args{"-name=a"}), (flagExit{2, "demo flag redefined: name\n"}));
  EXPECT_EQ(d.name, "x y");

  DemoFlags e;
  e.fs.MarkSecret("no-such-option");
  EXPECT_EQ(e.fs.Parse(Args{}), (flagExit{2, "demo flag not defined: no-such-option\n"}));

  DemoFlags fine;
  EXPECT_EQ(fine.fs.RegistrationError(), nullptr);
}

TEST(FlagSetTest, AcceptedForms) {
  // The initial values repeat the defaults of DemoFlags, so a row names just what its arguments
  // change while the loop still compares the other fields. A default changed there must be changed
  // here too.
  struct Case {
    Args args;
    std::string name = "x y";
    bool verbose = false;
    bool color = true;
    std::int64_t count = 3;
    double ratio = 0;
    std::chrono::nanoseconds wait = std::chrono::seconds(90);
    Args rest = {};
  };
  using namespace std::chrono_literals;
  // A non-boolean option takes the next argument even when it starts with a dash, so --name
  // -verbose sets name to "-verbose". A boolean does not, so "false" after -verbose is left over.
  // Integers take base prefixes: 0x1F is 31 and 010 is octal 8. Parsing ends at the first argument
  // that is no option, a lone "-" included, and keeps it; "--" also ends it but is dropped, so
  // -verbose -- -- leaves one "--".
  const Case cases[] = {
      {.args = {"-name=a"}, .name = "a"},
      {.args = {"--name=a=b"}, .name = "a=b"},
      {.args = {"-name", "a"}, .name = "a"},
      {.args = {"--name", "-verbose"}, .name = "-verbose"},
      {.args = {"-name="}, .name = ""},
      {.args = {"-name", "a", "-name", "b"}, .name = "b"},
      {.args = {"-verbose", "rest"}, .verbose = true, .rest = {"rest"}},
      {.args = {"-verbose", "false"}, .verbose = true, .rest = {"false"}},
      {.args = {"-color=false", "-verbose=T"}, .verbose = true, .color = false},
      {.args = {"-color=0"}, .color = false},
      {.args = {"-count=0x1F"}, .count = 31},
      {.args = {"-count=010"}, .count = 8},
      {.args = {"-count", "-12"}, .count = -12},
      {.args = {"-count=+0"}, .count = 0},
      {.args = {"-ratio=1.5e1"}, .ratio = 15},
      {.args = {"-ratio=.25"}, .ratio = 0.25},
      {.args = {"-ratio=5e-1", "-ratio=1e-400"}, .ratio = 0},  // too small for a double: 0
      {.args = {"-wait=1d12h"}, .wait = 36h},
      {.args = {"-wait", "0"}, .wait = 0s},
      {.args = {"--", "-name=a"}, .rest = {"-name=a"}},
      {.args = {"-", "-name=a"}, .rest = {"-", "-name=a"}},
      {.args = {"file", "-name=a"}, .rest = {"file", "-name=a"}},
      {.args = {"-verbose", "--", "--"}, .verbose = true, .rest = {"--"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    DemoFlags d;
    EXPECT_EQ(d.fs.Parse(c.args), std::nullopt);
    EXPECT_TRUE(d.fs.Parsed());
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.verbose, c.verbose);
    EXPECT_EQ(d.color, c.color);
    EXPECT_EQ(d.count, c.count);
    EXPECT_EQ(d.ratio, c.ratio);
    EXPECT_EQ(d.wait.Value(), c.wait);
    EXPECT_EQ(d.fs.Args(), c.rest);
  }
}

TEST(FlagSetTest, ErrorsPrintTheMessageAndTheUsageAndEndWithStatusTwo) {
  struct Case {
    Args args;
    std::string message;
  };
  // An unknown --nope=secret is reported as -nope, without the text after "=". The value 08 fails
  // because 8 is no octal digit, and 9223372036854775808 is one above the largest signed 64-bit
  // integer. A double that is too large is an error, while the tiny 1e-400 in AcceptedForms is
  // taken as 0. Unprintable characters come back escaped.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=secret"}, "flag provided but not defined: -nope"},
      {{"-name"}, "flag needs an argument: -name"},
      {{"-verbose", "-count"}, "flag needs an argument: -count"},
      {{"-count=many"}, "invalid value \"many\" for flag -count: parse error"},
      {{"-count=08"}, "invalid value \"08\" for flag -count: parse error"},
      {{"-count=0x"}, "invalid value \"0x\" for flag -count: parse error"},
      {{"-count=9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -count: value out of range"},
      {{"-ratio=1e999"}, "invalid value \"1e999\" for flag -ratio: value out of range"},
      {{"-ratio=nan"}, "invalid value \"nan\" for flag -ratio: parse error"},
      {{"-ratio=+-1"}, "invalid value \"+-1\" for flag -ratio: parse error"},
      {{"-count=\u00a0"}, "invalid value \"\\u00a0\" for flag -count: parse error"},
      {{"-count=1\u200b\u2028\ufeff"}, "invalid value \"1\\u200b\\u2028\\ufeff\" for flag -count: parse error"},
      {{"-verbose=yes"}, "invalid boolean value \"yes\" for -verbose: parse error"},
      {{"-wait=10"}, "invalid value \"10\" for flag -wait: missing unit in duration \"10\""},
      {{"-wait=\n"}, "invalid value \"\\n\" for flag -wait: invalid duration \"\\n\""},
      {{"---name=x"}, "bad flag syntax: ---name"},
      {{"-=hunter2"}, "bad flag syntax: -"},
      // A secret's value, and the reason that may quote it, are never shown.
      {{"-secret-wait=hunter2"}, "invalid value for flag -secret-wait"},
      {{"-token"}, "flag needs an argument: -token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    DemoFlags d;
    auto exit = d.fs.Parse(c.args);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 2);
    EXPECT_EQ(exit->text, c.message + "\n" + std::string(kDemoUsage));
    // The unknown option is named as data, for the caller's suggestion.
    EXPECT_EQ(exit->undefined, c.args[0].find("nope") != std::string::npos ? "nope" : "");
  }
}

TEST(FlagSetTest, HelpPrintsTheUsageAndEndsWithStatusZero) {
  for (const char* arg : {"-h", "-help", "--help", "--h"}) {
    DemoFlags d;
    // The unknown -nope would end the parse with status 2, so status 0 shows that parsing stopped
    // at the help option before it.
    auto exit = d.fs.Parse(Args{"-verbose", arg, "-nope"});
    ASSERT_TRUE(exit.has_value()) << arg;
    EXPECT_EQ(exit->status, 0);
    EXPECT_EQ(exit->text, kDemoUsage);
  }
  // A registered -h is an ordinary option.
  flagSet fs("x");
  bool h = false;
  fs.BoolVar(&h, "h", false, "Here");
  EXPECT_EQ(fs.Parse(Args{"-h"}), std::nullopt);
  EXPECT_TRUE(h);
}

TEST(FlagSetTest, SetLookupAndVisit) {
  DemoFlags d;
  ASSERT_EQ(d.fs.Parse(Args{"-count=4", "-name=z", "-count=5"}), std::nullopt);
  EXPECT_EQ(d.fs.NFlag(), 2u);
  std::vector<std::string> given;
  d.fs.Visit([&](const flag& f) { given.push_back(f.Name); });
  EXPECT_EQ(given, (Args{"count", "name"}));
  ASSERT_NE(d.fs.Lookup("count"), nullptr);
  // DefValue keeps the default's text from registration, while Value gives the current value, here
  // the last of 4 and 5. NFlag above counts options and not occurrences, hence 2 for three
  // arguments.
  EXPECT_EQ(d.fs.Lookup("count")->DefValue, "3");
  EXPECT_EQ(d.fs.Lookup("count")->Value->String(), "5");
  EXPECT_EQ(d.fs.Lookup("none"), nullptr);
  EXPECT_TRUE(d.fs.Set("verbose", "true").has_value());
  EXPECT_TRUE(d.verbose);
  EXPECT_EQ(d.fs.Set("none", "1").error().Message(), "no such flag -none");
}

// The record's settings as "Section.Key" → printable texts, named subsections included.
std::map<std::string, std::vector<std::string>> allSettings(const Configuration& cfg) {
  // Several texts per setting let a list key such as Debug.Log be compared value by value. Each
  // subsection has entries of its own, so one that a parse creates shows up in changed() as new
  // settings.
  std::map<std::string, std::vector<std::string>> out;
  for (const SectionInfo& s : Schema()) {
    for (const std::string& sub : s.Subsections(cfg)) {
      for (const KeyInfo& k : s.keys) out[SettingName(s, sub, k)] = k.Texts(s.Find(cfg, sub));
    }
  }
  return out;
}

// parse() and usage() replace cfg, request and before on each call, so a test that needs its own
// starting state fills cfg and request itself and calls parseFlags directly.
class EditionFlagsTest : public ::testing::Test {
 protected:
  // Parses args over a fresh record (after `files`, applied as file text) in the given edition.
  std::optional<flagExit> parse(bool cloud, const Args& args, std::string_view files = "") {
    request = Request();
    // The edition must be set before parseFlags, as it decides which options exist: -run-as is
    // unknown in the cloud edition and -appdir outside it.
    request.cloud = cloud;
    cfg = NewConfiguration();
    if (!files.empty()) {
      auto st = cfg.LoadFromText(files);
      // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
      // The message is evaluated just on failure, when there is an error to read.
      EXPECT_TRUE(st.has_value()) << st.error().Message();
    }
    // Taken after the files and before the options: with Listen = :3939 in the file and -listen
    // :4000, changed() reports :4000 and no other setting from the file.
    before = allSettings(cfg);
    return parseFlags(cfg, request, args);
  }

  // The settings that differ from `before`, with their new texts.
  std::map<std::string, std::vector<std::string>> changed() const {
    // Walks the settings as they are now, so one that is missing from before counts as changed. An
    // option that sets the value already in force leaves no trace here.
    std::map<std::string, std::vector<std::string>> out;
    for (auto& [k, v] : allSettings(cfg)) {
      auto it = before.find(k);
      if (it == before.end() || it->second != v) out[k] = v;
    }
    return out;
  }

  std::string usage(bool cloud, std::string_view files = "") {
    // Help ends the parse with the usage as its text, and the defaults in that text are those in
    // force after the files.
    auto exit = parse(cloud, Args{"-h"}, files);
    EXPECT_TRUE(exit.has_value());
    return exit ? exit->text : "";
  }

  Configuration cfg;
  Request request;
  std::map<std::string, std::vector<std::string>> before;
};

TEST_F(EditionFlagsTest, OptionsWriteTheirSettings) {
  using Changes = std::map<std::string, std::vector<std::string>>;
  struct Case {
    bool cloud;
    Args args;
    std::string files;
    Changes want;
  };
  // Expected values are in the settings' printed form, not as typed: 0x10 becomes 16, 1d becomes
  // 24h0m0s and WARN becomes warn, but the version 1.10 keeps its last zero because it is held as
  // text. List order counts: the defaults xdr-streaming and xdr-polling come first, then the
  // file's iframe-htmlfile, then the options' values. A protocol can come through either of two
  // spellings of the option, and a repeated ldap is added once.
  const Case cases[] = {
      {false, {"-listen", ":4000"}, "[HTTP]\nListen = :3939\n", {{"HTTP.Listen", {":4000"}}}},
      {false, {"-sched-load-factor=1e-400"}, "", {{"Scheduler.LoadFactor", {"0"}}}},
      {false,
       {"-sched-min-proc=1", "-sched-max-proc", "0x10", "-sched-max-conns=7", "-sched-load-factor=0.25",
        "-init-timeout=2m", "-idle-timeout=1d", "-conn-timeout=0", "-read-timeout=90s"},
       "",
       {{"Scheduler.MinProcesses", {"1"}},
        {"Scheduler.MaxProcesses", {"16"}},
        {"Scheduler.MaxConnsPerProcess", {"7"}},
        {"Scheduler.LoadFactor", {"0.25"}},
        {"Scheduler.InitTimeout", {"2m0s"}},
        {"Scheduler.IdleTimeout", {"24h0m0s"}},
        {"Scheduler.ConnectionTimeout", {"0s"}},
        {"Scheduler.ReadTimeout", {"1m30s"}}}},
      {false,
       {"-logplex-endpoint=https://l", "-logplex-token=tok", "-logplex-name=n", "-https-listen=:443",
        "-tls-key=k.pem", "-tls-cert=c.pem", "-http-redirect-listen=:80", "-http-redirect-target=https://x"},
       "",
       {{"Logplex.Endpoint", {"https://l"}},
        {"Logplex.Token", {"tok"}},
        {"Logplex.Name", {"n"}},
        {"HTTPS.Listen", {":443"}},
        {"HTTPS.Key", {"k.pem"}},
        {"HTTPS.Certificate", {"c.pem"}},
        {"HTTPRedirect.Listen", {":80"}},
        {"HTTPRedirect.Target", {"https://x"}}}},
      {false,
       {"-url-normalization-redirects=false", "-reset-email-settings", "-reset-secret-key", "-reset-instrumentation",
        "-vivra-error-sanitization=f", "-websockets=0", "-vivra-stale-worker-redirects=false",
        "-vivra-isolation=False", "-client-debugging", "-client-transport-debugging", "-debug-stacks=false",
        "-detect-stalls"},
       "",
       {{"Server.URLNormalizationRedirects", {"false"}},
        {"Server.ResetEmailSettings", {"true"}},
        {"Database.ResetSecretKey", {"true"}},
        {"Database.ResetInstrumentation", {"true"}},
        {"Applications.VivraErrorSanitization", {"false"}},
        {"Applications.Websockets", {"false"}},
        {"Applications.VivraStaleWorkerRedirects", {"false"}},
        {"Applications.VivraIsolation", {"false"}},
        {"Client.Debugging", {"true"}},
        {"Client.TransportDebugging", {"true"}},
        {"Debug.Stacks", {"false"}},
        {"Debug.DetectStalls", {"true"}}}},
      {false,
       {"-disconnect-delay=1m", "-heartbeat-delay=5s", "-force-pandoc-version=2", "-minimum-pandoc2-rnotedown-version=1.10",
        "-minimum-pandoc211-rnotedown-version=2.6", "-client-reconnect-timeout=0", "-detect-leaks=WARN",
        "-debug-listen=:6060"},
       "",
       {{"Applications.DisconnectDelay", {"1m0s"}},
        {"Applications.HeartbeatDelay", {"5s"}},
        {"Applications.ForcePandocVersion", {"2"}},
        {"Applications.MinimumPandoc2RNotedownVersion", {"1.10"}},
        {"Applications.MinimumPandoc211RNotedownVersion", {"2.6"}},
        {"Client.ReconnectTimeout", {"0s"}},
        {"Debug.DetectLeaks", {"warn"}},
        {"Debug.Listen", {":6060"}}}},
      // The two list kinds add to what the files gave.
      {false, {"-debug-log=ldap saml", "-debug-log", "ldap"}, "[Debug]\nLog = ldap\n",
       {{"Debug.Log", {"ldap", "saml"}}}},
      {false, {"-disabled-protocols=websocket,xhr-polling", "-disabled-protocol=jsonp-polling"},
       "[Applications]\nDisabledProtocol = iframe-htmlfile\n",
       {{"Applications.DisabledProtocol",
         {"xdr-streaming", "xdr-polling", "iframe-htmlfile", "websocket", "xhr-polling", "jsonp-polling"}}}},
      {false,
       {"-run-as=svc", "-address=https://q.example", "-sender-email=q@example.com", "-hide-emails", "-data-dir=/d",
        "-mount-dir=/m"},
       "",
       {{"Applications.RunAs", {"svc"}},
        {"Server.Address", {"https://q.example"}},
        {"Server.SenderEmail", {"q@example.com"}},
        {"Server.HideEmailAddresses", {"true"}},
        {"Server.DataDir", {"/d"}},
        {"Mount.BaseDir", {"/m"}}}},
      {true,
       {"-appdir=/app", "-html-include=/i.html", "-passthrough-creds-header", "-passthrough-vivra-headers=true",
        "-process-log=Structured"},
       "",
       {{"Server.AppDir", {"/app"}},
        {"Server.HtmlInclude", {"/i.html"}},
        {"Authentication.PassthroughCredsHeader", {"true"}},
        {"Applications.VivraSessionsProxyHeaders", {"true"}},
        {"Applications.ProcessLog", {"structured"}}}},
      // Accepted, and changing nothing.
      {false, {"-config=/etc/x.gcfg", "--config", "/etc/y.gcfg"}, "", {}},
      {true, {"-prefix=/x", "-preload", "-config=/etc/x.gcfg"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(parse(c.cloud, c.args, c.files), std::nullopt);
    // The whole map is compared, so a row also fails when an option touches a setting that the row
    // does not list.
    EXPECT_EQ(changed(), c.want);
  }
}

TEST_F(EditionFlagsTest, PrivateTargetsAreResetThenSet) {
  request = Request();
  request.cloud = false;
  cfg = NewConfiguration();
  // parse() would start from a fresh Request, so the stale values are put in by hand here.
  request.generateFile = "old";
  request.generateOptions = "old";
  request.migrationFile = "old";
  request.appendMigration = true;
  request.encryptingValue = true;
  // Even without arguments the five fields are cleared, so a request used for an earlier parse
  // does not carry its file names or switches into the next.
  ASSERT_EQ(parseFlags(cfg, request, Args{}), std::nullopt);
  EXPECT_EQ(request.generateFile, "");
  EXPECT_EQ(request.generateOptions, "");
  EXPECT_EQ(request.migrationFile, "");
  EXPECT_FALSE(request.appendMigration);
  EXPECT_FALSE(request.encryptingValue);

  ASSERT_EQ(parseFlags(cfg, request,
                       Args{"-generate-config=out.gcfg", "-generate-options", "modified,document",
                            "-migration-config=/m.gcfg", "-append-migration", "-encrypt-config-value"}),
            std::nullopt);
  EXPECT_EQ(request.generateFile, "out.gcfg");
  EXPECT_EQ(request.generateOptions, "modified,document");
  EXPECT_EQ(request.migrationFile, "/m.gcfg");
  EXPECT_TRUE(request.appendMigration);
  EXPECT_TRUE(request.encryptingValue);
}

TEST_F(EditionFlagsTest, GenerateSections) {
  struct Case {
    Args args;
    Args sections;
    Args rest;
  };
  // The value is split at commas, blanks around a part are dropped and empty parts are kept, so "
  // ,a,,b " gives "", "a", "" and "b". Repeated options add to the list. Without "=" the option
  // takes no next argument, as a boolean would: it yields one empty name and leaves Server over.
  // "=true" reads the same as that bare form.
  const Case cases[] = {
      {{"-generate-sections=Server", "-generate-sections=HTTP"}, {"Server", "HTTP"}, {}},
      {{"-generate-sections=Server, HTTP"}, {"Server", "HTTP"}, {}},
      {{"-generate-sections= ,a,,b "}, {"", "a", "", "b"}, {}},
      {{"-generate-sections", "Server"}, {""}, {"Server"}},
      {{"--generate-sections=true"}, {""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    request = Request();
    request.cloud = false;
    cfg = NewConfiguration();
    // Built here with initFlags instead of parseFlags, because the leftover arguments are read
    // from the set below.
    flagSet fs("Velmora Quorbit");
    initFlags(cfg, request, fs);
    EXPECT_EQ(fs.Parse(c.args), std::nullopt);
    EXPECT_EQ(request.generateSections, c.sections);
    EXPECT_EQ(fs.Args(), c.rest);
  }
}

TEST_F(EditionFlagsTest, ErrorsOfTheRealOptions) {
  struct Case {
    bool cloud;
    Args args;
    std::string message;
  };
  // The first three rows give an option to the edition that lacks it. When a setting's own check
  // refuses a value, its message follows the parser's prefix, so the value appears twice, first in
  // double quotes and then in single ones.
  const Case cases[] = {
      {true, {"-run-as=svc"}, "flag provided but not defined: -run-as"},
      {false, {"-appdir=/app"}, "flag provided but not defined: -appdir"},
      {false, {"-prefix=/x"}, "flag provided but not defined: -prefix"},
      {false, {"-sched-max-proc=many"}, "invalid value \"many\" for flag -sched-max-proc: parse error"},
      {false, {"-sched-load-factor=half"}, "invalid value \"half\" for flag -sched-load-factor: parse error"},
      {false, {"-websockets=on"}, "invalid boolean value \"on\" for -websockets: parse error"},
      {false, {"-detect-leaks=maybe"},
       "invalid value \"maybe\" for flag -detect-leaks: invalid DetectLeaks value 'maybe'. Allowed internal values "
       "are [warn panic]"},
      {false, {"-disabled-protocol=carrier-pigeon"},
       "invalid value \"carrier-pigeon\" for flag -disabled-protocol: invalid DisabledProtocols value "
       "'carrier-pigeon'. Allowed values are [websocket xhr-streaming iframe-eventsource iframe-htmlfile "
       "xhr-polling iframe-xhr-polling jsonp-polling]"},
      {true, {"-process-log=loud"},
       "invalid value \"loud\" for flag -process-log: invalid ProcessLog value 'loud'. Allowed internal values are "
       "[none stdout structured]"},
      {false, {"-logplex-token"}, "flag needs an argument: -logplex-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // usage() runs a parse of its own over a fresh record, so the expected text shows the plain
    // defaults, and the failed parse must print the same ones.
    auto want = usage(c.cloud);
    auto exit = parse(c.cloud, c.args);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 2);
    EXPECT_EQ(exit->text, c.message + "\n" + want);
  }
}

TEST_F(EditionFlagsTest, UsageListsEveryOptionOfTheEditionAndNoSecret) {
  const std::set<std::string> common = {
      "logplex-endpoint", "logplex-token", "logplex-name", "sched-min-proc", "sched-max-proc", "sched-max-conns",
      "sched-load-factor", "init-timeout", "idle-timeout", "conn-timeout", "read-timeout", "listen",
      "https-listen", "tls-key", "tls-cert", "http-redirect-listen", "http-redirect-target",
      "url-normalization-redirects", "config", "reset-email-settings", "reset-secret-key",
      "reset-instrumentation", "vivra-error-sanitization", "websockets", "disabled-protocols",
      "disabled-protocol", "disconnect-delay", "heartbeat-delay", "vivra-stale-worker-redirects",
      "vivra-isolation", "force-pandoc-version", "minimum-pandoc2-rnotedown-version",
      "minimum-pandoc211-rnotedown-version", "client-reconnect-timeout", "client-debugging",
      "client-transport-debugging", "detect-leaks", "debug-log", "debug-stacks", "debug-listen",
      "detect-stalls", "generate-config", "generate-options", "generate-sections", "migration-config",
      "append-migration", "encrypt-config-value"};
  const std::set<std::string> cloud = {"appdir", "html-include", "passthrough-creds-header",
                                       "passthrough-vivra-headers", "prefix", "preload", "process-log"};
  const std::set<std::string> onPrem = {"run-as", "address", "sender-email", "hide-emails", "data-dir", "mount-dir"};
  // A set drops repeats silently, so the count catches a name listed twice above. It must be
  // raised with each option added to common.
  ASSERT_EQ(common.size(), 47u);
  // The token is secret and must not appear in the usage. The listen address must appear as a
  // default, which shows that defaults come from the record after the files were applied.
  const std::string files = "[Logplex]\nToken = tok-s3cr3t\n[HTTP]\nListen = :3939\n";
  for (bool isCloud : {false, true}) {
    SCOPED_TRACE(isCloud ? "cloud" : "on-premises");
    std::string text = usage(isCloud, files);
    ASSERT_TRUE(text.starts_with("Usage of Velmora Quorbit:\n"));
    std::set<std::string> listed;
    // An option line starts with two spaces and a dash; help lines are indented by four spaces and
    // do not match. The name ends at a space when a kind follows, or at the line feed for a
    // boolean. With "\n  -listen string" at pos 100, the name starts at 104, end is 110 and the
    // length is 110 - 100 - 4 = 6.
    for (size_t pos = text.find("\n  -"); pos != std::string::npos; pos = text.find("\n  -", pos + 1)) {
      size_t end = text.find_first_of(" \n", pos + 4);
      listed.insert(text.substr(pos + 4, end - pos - 4));
    }
    std::set<std::string> want = common;
    want.insert((isCloud ? cloud : onPrem).begin(), (isCloud ? cloud : onPrem).end());
    // Comparing whole sets catches a missing option as well as one registered but not listed here.
    EXPECT_EQ(listed, want);
    EXPECT_EQ(text.find("tok-s3cr3t"), std::string::npos);
    EXPECT_NE(text.find("  -logplex-token string\n    The token to use when connecting to logplex\n"),
              std::string::npos);
    EXPECT_NE(text.find("  -listen string\n    Listen for HTTP requests on the specified address:port (default "
                        "\":3939\")\n"),
              std::string::npos);
    EXPECT_NE(text.find("  -sched-load-factor float\n    The load factor for the scheduler. (default 0.5)\n"),
              std::string::npos);
    EXPECT_NE(text.find("  -init-timeout duration\n    Maximum time to wait for an app to start (default 1m0s)\n"),
              std::string::npos);
    // A list default is joined with commas and, unlike a string, stands without quotes.
    EXPECT_NE(text.find("  -disabled-protocol protocol-list\n    Protocol to disable on the SockJS client (default "
                        "xdr-streaming,xdr-polling)\n"),
              std::string::npos);
    EXPECT_NE(text.find("  -append-migration\n    Attempt to move the migrated settings to the main configuration "
                        "file.\n"),
              std::string::npos);
  }
}

// The whole usage text of each edition over the defaults: every option's name, kind, help text
// and default shown, exactly as the option table gives them.
TEST_F(EditionFlagsTest, UsageOfEachEditionOverTheDefaults) {
  for (const auto& [isCloud, file] : {std::pair{false, "usage_onprem.txt"}, std::pair{true, "usage_cloud.txt"}}) {
    SCOPED_TRACE(file);
    // A change to an option's name, kind, help text or default has to be made in these files too,
    // in both of them when the editions share the option.
    const std::string want = test::ReadFile(std::string(VMQ_SOURCE_DIR) + "/src/config/schema/testdata/" + file);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(usage(isCloud), want);
  }
}

TEST_F(EditionFlagsTest, SchedulerOptionsNeedTheDefaultRecord) {
  request = Request();
  request.cloud = false;
  cfg = NewConfiguration();
  // Removes the unnamed entry that the scheduler options write to, so the parse has to create it
  // again before it can store 9. parse() is not used because it would build a new configuration
  // with the entry in place.
  cfg.Scheduler.clear();
  ASSERT_EQ(parseFlags(cfg, request, Args{"-sched-max-proc=9"}), std::nullopt);
  // Checked with ASSERT first, since at() throws when the entry is absent.
  ASSERT_EQ(cfg.Scheduler.count(""), 1u);
  EXPECT_EQ(cfg.Scheduler.at("").MaxProcesses, 9);
}

}  // namespace
}  // namespace vmq::config
