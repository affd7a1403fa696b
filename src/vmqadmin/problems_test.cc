/*
 * Pins both renderings of a problem byte for byte, then the order that sorting gives to a shuffled
 * list. The expected strings include the closing line feed and the null members, so a change in
 * punctuation or member order fails here. Neither test touches a real file; the paths are just
 * text.
 */
#include "vmqadmin/problems.h"

#include <gtest/gtest.h>

namespace vmq::vmqadmin {
namespace {

TEST(ProblemsTest, TextAndJSONForEveryKindOfPlace) {
  struct Case {
    Problem p;
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {{Location::At("/etc/a.gcfg", 3, 1), "Server.Adress", Severity::Error, "unknown key \"Adress\" in [Server]",
        "did you mean \"Address\"?"},
       "/etc/a.gcfg:3: error: unknown key \"Adress\" in [Server]; did you mean \"Address\"?\n",
       R"({"file":"/etc/a.gcfg","line":3,"setting":"Server.Adress","severity":"error","message":"unknown key \"Adress\" in [Server]","suggestion":"did you mean \"Address\"?"})"
       "\n"},
      {{Location::At("/etc/b.gcfg", 0, 2), "", Severity::Error, "cannot read the file: stat /etc/b.gcfg: permission denied", ""},
       "/etc/b.gcfg: error: cannot read the file: stat /etc/b.gcfg: permission denied\n",
       R"({"file":"/etc/b.gcfg","line":null,"setting":null,"severity":"error","message":"cannot read the file: stat /etc/b.gcfg: permission denied","suggestion":null})"
       "\n"},
      {{Location::Of(LocationKind::CommandLine), "Scheduler.MaxProcesses", Severity::Error, "too many", ""},
       "command line: error: too many\n",
       R"({"file":"command line","line":null,"setting":"Scheduler.MaxProcesses","severity":"error","message":"too many","suggestion":null})"
       "\n"},
      {{Location::Of(LocationKind::Default), "Server.SameSite", Severity::Warning, "risky", ""},
       "default: warning: risky\n",
       R"({"file":"default","line":null,"setting":"Server.SameSite","severity":"warning","message":"risky","suggestion":null})"
       "\n"},
      // A byte that is not UTF-8 (quoted from a file) cannot end the JSON output.
      {{Location(), "", Severity::Error, "unexpected character \"\xFF\"", ""},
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
      {Location::Of(LocationKind::Default), "", Severity::Error, "d", ""},
      {Location::At("/b", 2, 2), "", Severity::Error, "b2", ""},
      {Location(), "", Severity::Error, "none", ""},
      {Location::At("/a", 9, 1), "", Severity::Error, "a9", ""},
      {Location::Of(LocationKind::CommandLine), "", Severity::Error, "c", ""},
      {Location::At("/a", 3, 1), "", Severity::Error, "a3", ""},
      {Location::At("/a", 3, 1), "", Severity::Warning, "a3 again", ""},
  };
  SortProblems(ps);
  std::vector<std::string> order;
  // Each message is unique, so the list of messages alone identifies the resulting order.
  for (const Problem& p : ps) order.push_back(p.message);
  EXPECT_EQ(order, (std::vector<std::string>{"a3", "a3 again", "a9", "b2", "c", "d", "none"}));
}

}  // namespace
}  // namespace vmq::vmqadmin
