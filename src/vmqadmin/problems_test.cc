#include "vmqadmin/problems.h"

#include <gtest/gtest.h>

#include "config/schema/setting_keys.h"

namespace vmq::vmqadmin {
namespace {

using config::ProblemKind;
namespace S = config::settings;

Problem Make(Origin where, std::vector<config::Setting> settings, Severity severity, std::string message,
             std::string suggestion = "") {
  return {.severity = severity, .settings = std::move(settings), .origin = std::move(where),
          .message = std::move(message), .suggestion = std::move(suggestion)};
}

TEST(ProblemsTest, TextAndJSONForEveryKindOfPlace) {
  struct Case {
    Problem p;
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      // A name the schema lacks is shown as the file wrote it.
      {{.kind = ProblemKind::UnknownKey, .origin = Origin::At("/etc/a.gcfg", 3, 1),
        .message = "unknown key \"Adress\" in [Server]", .suggestion = "did you mean \"Address\"?",
        .written = {.section = "Server", .key = "Adress"}},
       "/etc/a.gcfg:3: error: unknown key \"Adress\" in [Server]; did you mean \"Address\"?\n",
       R"({"file":"/etc/a.gcfg","line":3,"setting":"Server.Adress","severity":"error","message":"unknown key \"Adress\" in [Server]","suggestion":"did you mean \"Address\"?"})"
       "\n"},
      {Make(Origin::At("/etc/b.gcfg", 0, 2), {}, Severity::Error,
            "cannot read the file: stat /etc/b.gcfg: permission denied"),
       "/etc/b.gcfg: error: cannot read the file: stat /etc/b.gcfg: permission denied\n",
       R"({"file":"/etc/b.gcfg","line":null,"setting":null,"severity":"error","message":"cannot read the file: stat /etc/b.gcfg: permission denied","suggestion":null})"
       "\n"},
      {Make(Origin::Of(OriginKind::CommandLine), {S::Scheduler::MaxProcesses}, Severity::Error, "too many"),
       "command line: error: too many\n",
       R"({"file":"command line","line":null,"setting":"Scheduler.MaxProcesses","severity":"error","message":"too many","suggestion":null})"
       "\n"},
      {Make(Origin::Of(OriginKind::Default), {S::Server::SameSite, S::HTTP::ForceSecure}, Severity::Warning, "risky"),
       "default: warning: risky\n",
       R"({"file":"default","line":null,"setting":"Server.SameSite","severity":"warning","message":"risky","suggestion":null})"
       "\n"},
      // A byte that is not UTF-8 (quoted from a file) cannot end the JSON output.
      {Make(Origin(), {}, Severity::Error, "unexpected character \"\xFF\""),
       "error: unexpected character \"\xFF\"\n",
       "{\"file\":null,\"line\":null,\"setting\":null,\"severity\":\"error\",\"message\":\"unexpected character "
       "\\\"\xEF\xBF\xBD\\\"\",\"suggestion\":null}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProblemText(c.p), c.text);
    EXPECT_EQ(ProblemJSON(c.p), c.json);
  }
}

TEST(ProblemsTest, SortedByFileAndLineThenCommandLineThenDefaults) {
  std::vector<Problem> ps = {
      Make(Origin::Of(OriginKind::Default), {}, Severity::Error, "d"),
      Make(Origin::At("/b", 2, 2), {}, Severity::Error, "b2"),
      Make(Origin(), {}, Severity::Error, "none"),
      Make(Origin::At("/a", 9, 1), {}, Severity::Error, "a9"),
      Make(Origin::Of(OriginKind::CommandLine), {}, Severity::Error, "c"),
      Make(Origin::At("/a", 3, 1), {}, Severity::Error, "a3"),
      Make(Origin::At("/a", 3, 1), {}, Severity::Warning, "a3 again"),
  };
  SortProblems(ps);
  std::vector<std::string> order;
  for (const Problem& p : ps) order.push_back(p.message);
  EXPECT_EQ(order, (std::vector<std::string>{"a3", "a3 again", "a9", "b2", "c", "d", "none"}));
}

}  // namespace
}  // namespace vmq::vmqadmin
