// vmqadmin explain, run as the built program: what it says of a setting is compared with the
// schema's tables (the documentation and the default come from them, never from a copy here).
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/schema/saml_types.h"
#include "config/schema/setting_keys.h"
#include "config/schema/settings.h"
#include "config/schema/settings_defaults.h"
#include "util/temp_dir_for_test.h"
#include "vmqadmin/vmqadmin_for_test.h"

namespace vmq::vmqadmin {
namespace {

namespace S = config::settings;
using json = nlohmann::json;
using testrun::Outcome;

class ExplainTest : public ::testing::Test {
 protected:
  Outcome run(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {"explain"};
    args.insert(args.end(), words.begin(), words.end());
    return testrun::RunOnce(args, testrun::RunOptions{.extraEnv = env});
  }
  json explainJSON(const std::string& name, const std::vector<std::string>& env = {}) {
    Outcome o = run({name, "--format", "json"}, env);
    EXPECT_EQ(o.status, 0) << name << ": " << o.err;
    EXPECT_EQ(o.err, "") << name;
    return json::parse(o.out, nullptr, false);
  }

  util::TempDirForTest tmp;
};

// The default a key's table declares: its text, or the zero value of its type for a blank one.
std::string declared(const config::KeyInfo& k) {
  if (!k.defaultText.empty()) return k.parsedDefault.text;
  switch (k.kind) {
    case config::Kind::Bool: return "false";
    case config::Kind::Int:
    case config::Kind::Float:
    case config::Kind::Port:
    case config::Kind::Duration: return "0";
    default: break;
  }
  return "";
}

// One setting of each kind; what the JSON form says of it besides what the tables give.
TEST_F(ExplainTest, SettingsOfEachKindAsTheTablesDeclareThem) {
  struct Case {
    std::string name;  // as given on the command line
    config::Setting setting;
    std::string type;
    std::optional<std::vector<std::string>> values, internalValues;
    json options;  // [{"name", "editions"}]
    std::string editions;
    bool secret = false, internal = false, list = false;
    std::optional<std::string> inherits = std::nullopt;
  };
  const json none = json::array();
  const std::vector<Case> cases = {
      // A duration, whose default is written with the day unit.
      {"Jobs.OldestCompleted", S::Jobs::OldestCompleted, "Duration", {}, {}, none, "both"},
      // An enumeration with internal values, named without regard to case.
      {"python.versionmatching", S::Python::VersionMatching, "PVersionMatchingType",
       config::PVersionMatchingType::Enumerate(), config::PVersionMatchingType::EnumerateInternal(), none, "both"},
      // An enumeration with internal values only, set by an option.
      {"Debug.DetectLeaks", S::Debug::DetectLeaks, "DetectLeaksType", std::nullopt,
       config::DetectLeaksType::EnumerateInternal(), json::array({{{"name", "-detect-leaks"}, {"editions", "both"}}}),
       "both", false, true},
      // A list of enumeration values that two options add to.
      {"Applications.DisabledProtocol", S::Applications::DisabledProtocols, "DisabledProtocolsType",
       config::DisabledProtocolsType::Enumerate(), config::DisabledProtocolsType::EnumerateInternal(),
       json::array({{{"name", "-disabled-protocols"}, {"editions", "both"}},
                    {{"name", "-disabled-protocol"}, {"editions", "both"}}}),
       "both", false, false, true},
      {"Server.CustomHeader", S::Server::CustomHeaders, "list of texts", {}, {}, none, "both", false, false, true},
      {"SMTP.Password", S::SMTP::Password, "EncryptedString", {}, {}, none, "both", true},
      {"Default-LDAP.BindPassword", S::Default_LDAP::BindPassword, "EncryptedString", {}, {}, none, "both", true},
      {"LDAP \"corp\".BindPassword", S::LDAP::BindPassword.In("corp"), "EncryptedString", {}, {}, none, "both", true,
       false, false, "Default_LDAP.BindPassword"},
      // A per-mode scheduler key takes the value of [Scheduler]; its option writes only that.
      {"Scheduler.IdleTimeout", S::Scheduler::IdleTimeout, "Duration", {}, {},
       json::array({{{"name", "-idle-timeout"}, {"editions", "both"}}}), "both"},
      {"Scheduler \"python-dash\".IdleTimeout", S::Scheduler::IdleTimeout.In("python-dash"), "Duration", {}, {}, none,
       "both", false, false, false, "Scheduler.IdleTimeout"},
      // A key of the cloud edition alone, and one that only the on-premises edition's option sets.
      {"Server.AppDir", S::Server::AppDir, "text", {}, {}, json::array({{{"name", "-appdir"}, {"editions", "cloud"}}}),
       "cloud", false, true},
      {"Server.DataDir", S::Server::DataDir, "text", {}, {},
       json::array({{{"name", "-data-dir"}, {"editions", "on-premises"}}}), "both"},
      {"Scheduler.LoadFactor", S::Scheduler::LoadFactor, "floating-point", {}, {},
       json::array({{{"name", "-sched-load-factor"}, {"editions", "both"}}}), "both"},
  };
  for (const Case& c : cases) {
    const config::KeyInfo& k = *c.setting.key;
    const json j = explainJSON(c.name);
    ASSERT_TRUE(j.is_object()) << c.name;
    EXPECT_EQ(j["setting"], config::SettingName(c.setting)) << c.name;
    EXPECT_EQ(j["section"], c.setting.section->name) << c.name;
    EXPECT_EQ(j["subsection"], c.setting.sub.empty() ? json() : json(c.setting.sub)) << c.name;
    EXPECT_EQ(j["key"], k.name) << c.name;
    EXPECT_EQ(j["type"], c.type) << c.name;
    EXPECT_EQ(j["default"], declared(k)) << c.name;
    EXPECT_EQ(j["documentation"], k.doc) << c.name;
    EXPECT_EQ(j["values"], c.values ? json(*c.values) : json()) << c.name;
    EXPECT_EQ(j["internalValues"], c.internalValues ? json(*c.internalValues) : json()) << c.name;
    EXPECT_EQ(j["options"], c.options) << c.name;
    EXPECT_EQ(j["editions"], c.editions) << c.name;
    EXPECT_EQ(j["secret"], c.secret) << c.name;
    EXPECT_EQ(j["internal"], c.internal) << c.name;
    EXPECT_EQ(j["list"], c.list) << c.name;
    EXPECT_EQ(j["inherits"], c.inherits ? json(*c.inherits) : json()) << c.name;
    EXPECT_EQ(j["units"], c.type == "Duration" ? json({"ns", "us", "µs", "ms", "s", "m", "h", "d"}) : json()) << c.name;
  }
  EXPECT_EQ(S::Jobs::OldestCompleted.Info().defaultText, "30d");
}

// The text form says the same; its documentation is the table's, wrapped.
TEST_F(ExplainTest, TextFormOfAPerModeSchedulerKey) {
  const config::KeyInfo& k = S::Scheduler::IdleTimeout.Info();
  Outcome o = run({"Scheduler \"python-dash\".IdleTimeout"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::string head =
      "Scheduler \"python-dash\".IdleTimeout\n"
      "  Type:      Duration: a span of time such as 90s, 1h30m or 7d; units ns, us,\n"
      "             ms, s, m, h, and d for days\n"
      "  Default:   that of Scheduler.IdleTimeout, " + k.parsedDefault.text + "\n"
      "  Option:    none (-idle-timeout sets Scheduler.IdleTimeout)\n"
      "  Editions:  both\n"
      "  Secret:    no\n"
      "  Internal:  no\n"
      "  List:      no\n"
      "\n";
  ASSERT_EQ(o.out.substr(0, head.size()), head);
  std::istringstream doc(o.out.substr(head.size()));
  std::string joined;
  for (std::string line; std::getline(doc, line);) {
    EXPECT_TRUE(line.starts_with("  ") && line.size() <= 78) << line;
    joined += (joined.empty() ? "" : " ") + line.substr(2);
  }
  EXPECT_EQ(joined, k.doc);
}

TEST_F(ExplainTest, EnumerationSecretAndCloudKeysInText) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;  // lines the text holds, whole
  };
  const std::vector<Case> cases = {
      {"Server.EmailProvider",
       {"  Values:    \"none\", \"SMTP\", \"Sendmail\"; internal: \"print\"", "  Default:   \"none\""}},
      {"SMTP.Password",
       {"  Secret:    yes: seal the value with \"vmqadmin configure --config FILE",
        "             -encrypt-config-value\" and write the sealed text"}},
      {"Server.AppDir", {"  Option:    -appdir (cloud edition only)", "  Editions:  cloud only",
                         "  Internal:  yes: left out of generated files unless"}},
      {"Server.CustomHeader", {"  Default:   none (an empty list)", "  List:      yes: each CustomHeader line adds one element"}},
  };
  for (const Case& c : cases) {
    Outcome o = run({c.name});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const std::string& line : c.lines) {
      EXPECT_NE(("\n" + o.out).find("\n" + line + "\n"), std::string::npos) << c.name << ": " << line << "\n" << o.out;
    }
  }
}

// Symbolic defaults as they come out here, worked out by the library's dry run: the environment,
// the installation root, the CPUs, another setting; nothing is created.
TEST_F(ExplainTest, DefaultsAsThisMachineResolvesThem) {
  const std::string root = tmp.Dir("root");
  const std::string scratch = tmp.Dir("scratch");
  const std::vector<std::string> env = {"TMPDIR=" + scratch, "QUORBIT=" + root,
                                        "VELMORA_QUORBIT_NODE_NAME=node-7"};
  const bool dataDirBefore = std::filesystem::exists("/var/lib/velmora-quorbit");
  struct Case {
    std::string name;
    std::optional<std::string> resolved;
  };
  const std::vector<Case> cases = {
      {"Server.TempDir", scratch},
      {"Metrics.DomainSocket", scratch + "/quorbit-server/vmhostd-monitor.socket"},
      {"Server.DocsDir", root + "/docs"},
      {"Server.NodeName", "node-7"},
      {"Database.Dir", "/var/lib/velmora-quorbit/db"},
      {"SQLite.Dir", "/var/lib/velmora-quorbit/db"},
      {"Metrics.User", "velmora-quorbit"},
      {"Server.CompilationConcurrency", std::to_string(config::determineCompilationConcurrency().concurrency)},
      {"Server.DataDir", std::nullopt},  // a literal default stands as it is
      {"Jobs.OldestCompleted", std::nullopt},
  };
  for (const Case& c : cases) {
    const json j = explainJSON(c.name, env);
    EXPECT_EQ(j["resolved"], c.resolved ? json(*c.resolved) : json()) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
  EXPECT_TRUE(std::filesystem::is_empty(root));
  EXPECT_EQ(std::filesystem::exists("/var/lib/velmora-quorbit"), dataDirBefore);

  Outcome o = run({"Database.Dir"}, env);
  EXPECT_NE(o.out.find("\n  Default:   \"{Server.DataDir}/db\", here \"/var/lib/velmora-quorbit/db\"\n"),
            std::string::npos)
      << o.out;

  // A TempDir that does not exist stops the dry run's data directories before the database's:
  // a default naming another setting is then that setting's value in its place.
  const json j = explainJSON("SQLite.Dir", {"TMPDIR=" + tmp.path() + "/missing"});
  EXPECT_EQ(j["resolved"], "/var/lib/velmora-quorbit/db");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/missing"));
}

// A section alone: one line per key with its type and default, and the subsections it takes.
TEST_F(ExplainTest, SectionListsItsKeys) {
  const config::SectionInfo& scheduler = config::Section(config::SectionId::Scheduler);
  const json j = explainJSON("scheduler");
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["section"], "Scheduler");
  ASSERT_EQ(j["keys"].size(), scheduler.keys.size());
  for (size_t i = 0; i < scheduler.keys.size(); i++) {
    const config::KeyInfo& k = scheduler.keys[i];
    EXPECT_EQ(j["keys"][i], json({{"key", k.name},
                                  {"type", k.type},
                                  {"default", declared(k)},
                                  {"inherits", nullptr},
                                  {"internal", k.IsInternal()}}));
  }
  EXPECT_EQ(j["subsections"]["names"],
            json({"vivra", "rwd-vivra", "rwd-static", "static", "api", "tensorflow-saved-model", "jupyter-static",
                  "python-api", "python-dash", "python-streamlit", "python-bokeh"}));
  EXPECT_EQ(j["subsections"]["inherits"], "Scheduler");

  // A mode's subsection takes every value of [Scheduler].
  const json vivra = explainJSON("Scheduler \"vivra\"");
  EXPECT_EQ(vivra["subsection"], "vivra");
  EXPECT_EQ(vivra["keys"][0]["inherits"], "Scheduler.MaxProcesses");

  Outcome o = run({"HTTP"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "HTTP\n"
            "  Listen       text     \"\"\n"
            "  NoWarning    boolean  false\n"
            "  ForceSecure  boolean  false\n");

  o = run({"Default_LDAP"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\n  UniqueIdAttribute "), std::string::npos) << o.out;
  o = run({"LDAP"});
  EXPECT_NE(o.out.find("\nSubsections: [LDAP \"NAME\"], any NAME; each starts from the values of\nDefault_LDAP.\n"),
            std::string::npos)
      << o.out;
}

// A name explain cannot take: the nearest name when one is close, status 2, nothing on
// standard output.
TEST_F(ExplainTest, UnknownNamesGetTheNearestOne) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"Server.Adress"}, "vmqadmin: unknown key \"Adress\" in Server; did you mean Server.Address?\n"},
      {{"Server.Listen", "--format", "json"},
       "vmqadmin: unknown key \"Listen\" in Server; did you mean HTTP.Listen, HTTPS.Listen or HTTPRedirect.Listen?\n"},
      {{"Servr.DataDir"}, "vmqadmin: unknown section \"Servr\"; did you mean Server.DataDir?\n"},
      {{"Databse"}, "vmqadmin: unknown section \"Databse\"; did you mean Database?\n"},
      {{"Nothing.Here"}, "vmqadmin: unknown section \"Nothing\"\n"},
      {{"Scheduler \"vivr\".MaxProcesses"},
       "vmqadmin: no app mode is named \"vivr\" (Scheduler subsections are named by app modes); did you mean "
       "Scheduler \"vivra\".MaxProcesses?\n"},
      {{"Server \"x\".DataDir"}, "vmqadmin: the section Server takes no subsection name; did you mean Server.DataDir?\n"},
      {{"Server."},
       "vmqadmin: cannot read the setting name \"Server.\": write Section.Key, Section, or Section \"NAME\".Key\n"},
      {{"Scheduler \"vivra"},
       "vmqadmin: cannot read the setting name \"Scheduler \\\"vivra\": write Section.Key, Section, or Section "
       "\"NAME\".Key\n"},
      {{}, "vmqadmin: explain needs the name of a setting or a section\n"
           "Usage: vmqadmin explain Section.Key|Section [--format text|json]\n"},
      {{"Server", "HTTP"}, "vmqadmin: explain takes one name, not also \"HTTP\"\n"
                           "Usage: vmqadmin explain Section.Key|Section [--format text|json]\n"},
      {{"Server", "--format=xml"}, "vmqadmin: invalid value \"xml\" for --format: expected text or json\n"
                                   "Usage: vmqadmin explain Section.Key|Section [--format text|json]\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.words);
    EXPECT_EQ(o.status, 2) << c.err;
    EXPECT_EQ(o.out, "") << c.err;
    EXPECT_EQ(o.err, c.err);
  }
  Outcome o = run({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Usage: vmqadmin explain Section.Key|Section [--format text|json]\n");
}

// Output that cannot be written is a failure, said on standard error.
TEST_F(ExplainTest, StandardOutputThatCannotBeWrittenIsAFailure) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"explain", "Server.DataDir"}, {"--bash-completion"}}) {
    Outcome o = testrun::RunOnce(args, testrun::RunOptions{.stdoutPath = "/dev/full"});
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(o.LastMessage(), "write standard output: no space left on device") << args[0];
  }
}

// The completion the package installs is what the command prints.
TEST_F(ExplainTest, CompletionScriptIsTheBuiltOne) {
  Outcome o = testrun::RunOnce({"--bash-completion"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, test::ReadFile(std::string(VMQ_BIN_DIR) + "/../completion/vmqadmin"));
  EXPECT_NE(o.out.find("\ncomplete -F _vmqadmin vmqadmin\n"), std::string::npos);
}

}  // namespace
}  // namespace vmq::vmqadmin
