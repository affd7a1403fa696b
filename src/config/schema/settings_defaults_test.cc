/*
 * Checks how the text of a declared default is classified and turned into a value. Each table row
 * goes through ParseDefaultText, and the resulting DefaultText is then questioned through With,
 * Initial and IsDerived. Later tests apply the same parser to the defaults in Schema() and pin the
 * helpers for the temporary directory, for list defaults and for compilation concurrency. Results
 * that depend on the environment are made fixed by setting the variables first.
 */
#include "config/schema/settings_defaults.h"

#include <gtest/gtest.h>

#include <map>

#include "config/schema/settings.h"
#include "config/schema/testing.h"
#include "util/sprintf.h"

namespace vmq::config {
namespace {

// The switch has no default label, so compilers that warn about unhandled enumerators can point
// here when a form is added. A value outside the enumerators gives "?".
std::string formName(DefaultForm form) {
  switch (form) {
    case DefaultForm::kZero: return "zero";
    case DefaultForm::kLiteral: return "literal";
    case DefaultForm::kReference: return "reference";
    case DefaultForm::kConcurrency: return "concurrency";
    case DefaultForm::kTempDir: return "tempdir";
    case DefaultForm::kNodeName: return "nodename";
    case DefaultForm::kInstallRelative: return "install-relative";
    case DefaultForm::kDisplayName: return "displayname";
  }
  return "?";
}

TEST(DefaultTextTest, FormsAndTheirParts) {
  struct Case {
    const char* declared;
    const char* form;
    const char* text;       // as kept, backquotes removed
    const char* reference;  // kReference only
    const char* with;       // With("X")
    const char* initial;    // Initial(), with TMPDIR=/scratch and the node name node-7; "-" for none
  } cases[] = {
      {"", "zero", "", "", "X", "-"},
      {"15m", "literal", "15m", "", "X", "15m"},
      {"text/, image/", "literal", "text/, image/", "", "X", "text/, image/"},
      {"`none`", "literal", "none", "", "X", "none"},
      {"{Server.DataDir}/db", "reference", "{Server.DataDir}/db", "Server.DataDir", "X/db", "-"},
      {"{Applications.RunAs}", "reference", "{Applications.RunAs}", "Applications.RunAs", "X", "-"},
      {"{unclosed", "literal", "{unclosed", "", "X", "{unclosed"},
      {"#DEFAULT_CONCURRENCY", "concurrency", "#DEFAULT_CONCURRENCY", "", "X", "-"},
      {"#DEFAULT_CONCURRENCY2", "literal", "#DEFAULT_CONCURRENCY2", "", "X", "#DEFAULT_CONCURRENCY2"},
      {"$TMPDIR", "tempdir", "$TMPDIR", "", "X", "/scratch"},
      {"$TMPDIR/quorbit-server/vmhostd-monitor.socket", "tempdir", "$TMPDIR/quorbit-server/vmhostd-monitor.socket",
       "", "X/quorbit-server/vmhostd-monitor.socket", "/scratch/quorbit-server/vmhostd-monitor.socket"},
      {"/var/$TMPDIR", "literal", "/var/$TMPDIR", "", "X", "/var/$TMPDIR"},
      {"$VELMORA_QUORBIT_NODE_NAME", "nodename", "$VELMORA_QUORBIT_NODE_NAME", "", "X", "node-7"},
      {"./docs", "install-relative", "./docs", "", "Xdocs", "./docs"},
      {"Velmora Quorbit vX.Y.Z-NNNN", "displayname", "Velmora Quorbit vX.Y.Z-NNNN", "", "X",
       "Velmora Quorbit vX.Y.Z-NNNN"},
      {"Served by Velmora Quorbit vX.Y.Z-NNNN.", "displayname", "Served by Velmora Quorbit vX.Y.Z-NNNN.", "",
       "Served by X.", "Served by Velmora Quorbit vX.Y.Z-NNNN."},
  };
  // Both variables must be set before the loop, because the tempdir and nodename rows expect
  // /scratch and node-7 in Initial().
  ScopedEnv tmp("TMPDIR", "/scratch");
  ScopedEnv node("VELMORA_QUORBIT_NODE_NAME", "node-7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    const DefaultText d = ParseDefaultText(c.declared);
    EXPECT_EQ(formName(d.form), c.form);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.reference, c.reference);
    // With is checked for the symbolic forms alone, so the "X" in the with column of zero and
    // literal rows is a filler that no expectation reads.
    if (d.form != DefaultForm::kZero && d.form != DefaultForm::kLiteral) {
      EXPECT_EQ(d.With("X"), c.with);
    }
    // The "-" keeps a missing value apart from an empty one: an Initial() holding "" would fail a
    // row that expects "-".
    EXPECT_EQ(d.Initial().value_or("-"), c.initial);
    // Having no initial value is not enough to be derived: the empty default has none either, yet
    // IsDerived must be false for it.
    EXPECT_EQ(d.IsDerived(), d.form == DefaultForm::kReference || d.form == DefaultForm::kConcurrency);
  }
}

TEST(DefaultTextTest, TempDirStandsForTMPDIROrTmp) {
  // The cast gives both elements the type const char*; with a bare nullptr the element type of the
  // braced list could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv tmp("TMPDIR", value);
    EXPECT_EQ(TempDirValue(), "/tmp");
    EXPECT_EQ(ParseDefaultText("$TMPDIR/x").Initial(), "/tmp/x");
  }
  ScopedEnv tmp("TMPDIR", "/scratch");
  EXPECT_EQ(TempDirValue(), "/scratch");
}

TEST(DefaultTextTest, ListElements) {
  // Blanks around an element are trimmed and empty elements dropped, so " a ,, b," leaves just a
  // and b.
  const std::map<std::string, std::string> cases = {
      {"", "[]"},
      {"a", "[a]"},
      {"text/, image/, application/pdf", "[text/ image/ application/pdf]"},
      {"xdr-streaming,xdr-polling", "[xdr-streaming xdr-polling]"},
      {" a ,, b,", "[a b]"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(util::Sprintf("%v", ListDefaultElements(text)), want) << text;
}

// Every symbolic default of the schema, as both the record's defaults and the writer read it.
TEST(DefaultTextTest, SymbolicDefaultsOfTheSchema) {
  std::map<std::string, std::string> got;
  for (const SectionInfo& s : Schema()) {
    // Sections with named set are skipped, so a symbolic default declared in one of them is not
    // expected in the list below.
    if (s.named) continue;
    for (const KeyInfo& k : s.keys) {
      const DefaultText& d = k.parsedDefault;
      EXPECT_EQ(formName(d.form), formName(ParseDefaultText(k.defaultText).form)) << k.name;
      if (d.form != DefaultForm::kZero && d.form != DefaultForm::kLiteral) {
        // The blank is added even when there is no reference, which is why wanted values such as
        // "tempdir " end in one.
        got[std::string(s.name) + "." + std::string(k.name)] = formName(d.form) + " " + d.reference;
      }
    }
  }
  const std::map<std::string, std::string> want = {
      {"Server.TempDir", "tempdir "},
      {"Server.DocsDir", "install-relative "},
      {"Server.CompilationConcurrency", "concurrency "},
      {"Server.ServerName", "displayname "},
      {"Server.NodeName", "nodename "},
      {"Mount.BaseDir", "install-relative "},
      {"Database.Dir", "reference Server.DataDir"},
      {"SQLite.Dir", "reference Database.Dir"},
      {"Metrics.User", "reference Applications.RunAs"},
      {"Metrics.DataPath", "reference Server.DataDir"},
      {"Metrics.DomainSocket", "tempdir "},
  };
  // The whole maps are compared, so adding, removing or changing a symbolic default in these
  // sections fails here until the list is updated.
  EXPECT_EQ(got, want);
}

TEST(CompilationConcurrencyTest, FromCPUCount) {
  // The pairs follow (cpus - 1) / 2 in integer division, held between 1 and 8: 2 CPUs give 0,
  // raised to 1; 6 give 2, 7 give 3; 256 would give 127 and is cut to 8.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {1, 1}, {2, 1}, {3, 1}, {5, 2}, {6, 2}, {7, 3}, {16, 7}, {17, 8}, {18, 8}, {256, 8}};
  for (const auto& [cpus, want] : cases) EXPECT_EQ(compilationConcurrencyFor(cpus), want) << cpus;
}

}  // namespace
}  // namespace vmq::config
