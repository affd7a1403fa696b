/*
 * Tests the lookup, replacement and checking of scheduler records, mostly by loading short
 * configuration texts and comparing the resulting values or error messages. The lookup tests
 * follow a value from a mode's own record to the default record and on to the declared defaults.
 * The resolve test runs a table of texts through the status-returning check, so the collecting
 * form with a sink is not exercised here.
 */
#include "config/resolution/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmq::config {
namespace {

// Starts from NewConfiguration, so keys absent from the text keep their declared defaults. The
// check is EXPECT because gtest's ASSERT macros need a function returning void.
Configuration configFromText(const std::string& text) {
  Configuration cfg = NewConfiguration();
  auto st = cfg.LoadFromText(text);
  EXPECT_TRUE(st) << st.error().Message();
  return cfg;
}

// Success becomes an empty string, so the table below can compare both outcomes with one
// EXPECT_EQ.
std::string resolveError(const Configuration& cfg) {
  auto st = resolveSchedulerSettings(cfg);
  return st ? std::string() : st.error().Message();
}

TEST(SchedulerSettingsTest, EveryModeGetsTheDefaultRecordWithoutEntries) {
  Configuration cfg = configFromText("[Scheduler]\nMaxProcesses = 7\nIdleTimeout = 30s\n");
  // The last name is no app mode, which shows that the lookup accepts unknown names and leaves
  // rejecting them to resolveSchedulerSettings.
  for (const char* mode : {"vivra", "python-dash", "api", "not-a-mode"}) {
    SchedulerConfig s = GetSchedulerSettingsForAppMode(cfg, mode);
    EXPECT_EQ(s.MaxProcesses, 7) << mode;
    EXPECT_EQ(s.IdleTimeout.String(), "30s") << mode;
    EXPECT_EQ(s.MaxConnsPerProcess, 20) << mode;
    EXPECT_EQ(s.LoadFactor, 0.5) << mode;
    EXPECT_EQ(s.ReadTimeout.String(), "1h0m0s") << mode;
  }
}

TEST(SchedulerSettingsTest, PerModeSubsectionInheritsWhatItDoesNotSet) {
  Configuration cfg = configFromText(
      "[Scheduler]\nMaxProcesses = 4\nInitTimeout = 2m\nMinProcessesLimit = 3\n"
      "[Scheduler \"vivra\"]\nMaxProcesses = 5\nIdleTimeout = 0\nLoadFactor = 0\nMinProcesses = 0\n"
      "[Scheduler \"python-dash\"]\nReadTimeout = 10s\nMaxProcessesLimit = 30\n");
  SchedulerConfig vivra = GetSchedulerSettingsForAppMode(cfg, "vivra");
  EXPECT_EQ(vivra.MaxProcesses, 5);
  EXPECT_EQ(vivra.IdleTimeout.String(), "0s");  // zero is a real value
  EXPECT_EQ(vivra.LoadFactor, 0.0);
  EXPECT_EQ(vivra.MinProcesses, 0);
  EXPECT_EQ(vivra.InitTimeout.String(), "2m0s");
  EXPECT_EQ(vivra.MaxConnsPerProcess, 20);
  // Inheritance has two levels: 3 comes from the [Scheduler] text, while the 20 on the next line
  // was set nowhere and is the declared default.
  EXPECT_EQ(vivra.MinProcessesLimit, 3);
  EXPECT_EQ(vivra.MaxProcessesLimit, 20);
  EXPECT_EQ(vivra.ConnectionTimeout.String(), "1h0m0s");
  EXPECT_EQ(vivra.ReadTimeout.String(), "1h0m0s");

  SchedulerConfig dash = GetSchedulerSettingsForAppMode(cfg, "python-dash");
  EXPECT_EQ(dash.MaxProcesses, 4);
  // The 5s is the default record's value; the zero set for vivra does not reach another mode.
  EXPECT_EQ(dash.IdleTimeout.String(), "5s");
  EXPECT_EQ(dash.LoadFactor, 0.5);
  EXPECT_EQ(dash.ReadTimeout.String(), "10s");
  EXPECT_EQ(dash.MaxProcessesLimit, 30);

  // The stored records keep their unset markers.
  EXPECT_EQ(cfg.Scheduler.at("vivra").InitTimeout, InvalidDuration());
  EXPECT_EQ(cfg.Scheduler.at("python-dash").MaxProcesses, -1);
  // The duration marker is a large positive value, so a below-zero test like the one for counts
  // would miss it.
  EXPECT_EQ(InvalidDuration().String(), "999999h0m0s");
}

TEST(SchedulerSettingsTest, SetDefaultDropsPerModeEntries) {
  Configuration cfg = configFromText("[Scheduler \"vivra\"]\nMaxProcesses = 5\n");
  SchedulerConfig s = GetDefaultSchedulerSettings(cfg);
  s.MaxProcesses = 9;
  SetDefaultSchedulerSettings(cfg, s);
  ASSERT_EQ(cfg.Scheduler.size(), 1u);
  EXPECT_EQ(GetDefaultSchedulerSettings(cfg).MaxProcesses, 9);
  // The mode's own 5 went with its entry, so the lookup now falls back to the new default of 9.
  EXPECT_EQ(GetSchedulerSettingsForAppMode(cfg, "vivra").MaxProcesses, 9);
  s.MaxProcesses = 1;  // a copy was stored
  EXPECT_EQ(GetDefaultSchedulerSettings(cfg).MaxProcesses, 9);
}

TEST(SchedulerSettingsTest, MissingDefaultRecordFallsBackToDeclaredDefaults) {
  Configuration cfg;  // no entries at all
  EXPECT_EQ(GetSchedulerSettingsForAppMode(cfg, "vivra").MaxProcesses, 3);
  // The lookup takes the configuration as const and so inserts nothing. The next call passes a
  // non-const cfg, which picks the mutable overload and creates the entry, hence the size of 1
  // afterwards.
  EXPECT_TRUE(cfg.Scheduler.empty());
  EXPECT_EQ(GetDefaultSchedulerSettings(cfg).MaxProcessesLimit, 20);
  EXPECT_EQ(cfg.Scheduler.size(), 1u);
}

TEST(SchedulerSettingsTest, Resolve) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Keys left out of [Scheduler] hold defaults, so MaxProcesses = 21 fails against a limit of 20,
  // and MinProcesses = 4 fails against a MaxProcesses of 3. Equal values pass. In a mode's record,
  // keys left out stay at -1: MinProcessesLimit = 2 alone fails since 2 > -1, while a record
  // setting just IdleTimeout passes because -1 is not greater than -1. Mode names are
  // case-sensitive.
  const std::vector<Case> cases = {
      {"", ""},
      {"[Scheduler]\nMinProcesses = 3\nMaxProcesses = 3\nMinProcessesLimit = 3\nMaxProcessesLimit = 3\n", ""},
      {"[Scheduler]\nMinProcessesLimit = 10\nMaxProcessesLimit = 5\n",
       "Scheduler..MinProcessesLimit cannot be greater than Scheduler..MaxProcessesLimit"},
      {"[Scheduler]\nMaxProcesses = 21\n",
       "Scheduler..MaxProcesses cannot be greater than Scheduler..MaxProcessesLimit"},
      {"[Scheduler]\nMinProcesses = 11\nMaxProcesses = 20\n",
       "Scheduler..MinProcesses cannot be greater than Scheduler..MinProcessesLimit"},
      {"[Scheduler]\nMinProcesses = 4\n",
       "Scheduler..MinProcesses cannot be greater than Scheduler..MaxProcesses"},
      // Per-mode records are checked as stored: an unset limit (-1) is below any count.
      {"[Scheduler \"vivra\"]\nMaxProcesses = 5\n",
       "Scheduler.vivra.MaxProcesses cannot be greater than Scheduler.vivra.MaxProcessesLimit"},
      {"[Scheduler \"vivra\"]\nMaxProcesses = 5\nMaxProcessesLimit = 5\n", ""},
      {"[Scheduler \"python-dash\"]\nMinProcessesLimit = 2\n",
       "Scheduler.python-dash.MinProcessesLimit cannot be greater than Scheduler.python-dash.MaxProcessesLimit"},
      {"[Scheduler \"python-dash\"]\nIdleTimeout = 0\n", ""},
      {"[Scheduler \"no-such-mode\"]\nMaxProcesses = 1\n", "Unrecognized app mode: 'no-such-mode'"},
      {"[Scheduler \"Vivra\"]\n", "Unrecognized app mode: 'Vivra'"},
      {"[Scheduler \"unknown\"]\n", "Unrecognized app mode: 'unknown'"},
  };
  for (const Case& c : cases) {
    // The text is streamed so that a failure shows which case it came from.
    EXPECT_EQ(resolveError(configFromText(c.text)), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vmq::config
