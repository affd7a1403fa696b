#include "worker/apptypes/app_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace vmq::apptypes {
namespace {

struct Row {
  AppModeValue mode;
  std::string_view name, description;
  std::string_view predicates;  // the predicates that hold, in the order of Holds below
};

// One letter per predicate: W worker, A API, D Ductrel API, P Python API, Y Python app,
// V Vivra, H Dash, S Streamlit, B Bokeh, R static R Notedown, J static Jupyter,
// E static report, C static content, T TensorFlow.
std::string Holds(AppMode m) {
  std::string s;
  const std::pair<char, bool> p[] = {
      {'W', m.IsWorkerApp()},    {'A', m.IsAPIApp()},       {'D', m.IsDuctrelAPI()},    {'P', m.IsPythonAPI()},
      {'Y', m.IsPythonApp()},    {'V', m.IsVivraApp()},     {'H', m.IsDashApp()},       {'S', m.IsStreamlitApp()},
      {'B', m.IsBokehApp()},     {'R', m.IsStaticRwd()},    {'J', m.IsStaticJupyter()}, {'E', m.IsStaticReport()},
      {'C', m.IsStaticContent()}, {'T', m.IsTensorFlowModelAPI()},
  };
  for (auto [letter, on] : p) {
    if (on) s += letter;
  }
  return s;
}

const Row kRows[] = {
    {VivraMode, "vivra", "Vivra application", "WV"},
    {VivraRwdMode, "rwd-vivra", "interactive R Notedown document", "WV"},
    {StaticRwdMode, "rwd-static", "R Notedown document", "RE"},
    {StaticMode, "static", "static content", "C"},
    {DuctrelAPIMode, "api", "Ductrel API", "WAD"},
    {TensorFlowModelAPI, "tensorflow-saved-model", "TensorFlow model", "WT"},
    {StaticJupyterMode, "jupyter-static", "Jupyter notebook", "JE"},
    {PythonAPIMode, "python-api", "Python API", "WAP"},
    {PythonDashMode, "python-dash", "Dash application", "WYH"},
    {PythonStreamlitMode, "python-streamlit", "Streamlit application", "WYS"},
    {PythonBokehMode, "python-bokeh", "Bokeh application", "WYB"},
};

TEST(AppMode, TableRoundTripAndPredicates) {
  int value = 1;
  for (const auto& row : kRows) {
    const AppMode m = row.mode;
    EXPECT_EQ(m.Value(), value++);
    EXPECT_EQ(AppModeToString(m), row.name);
    EXPECT_EQ(m.String(), row.name);
    EXPECT_EQ(m.Description(), row.description);
    EXPECT_EQ(Holds(m), row.predicates) << row.name;
    auto parsed = AppModeFromString(row.name);
    ASSERT_TRUE(parsed) << row.name;
    EXPECT_EQ(*parsed, m);
  }
}

TEST(AppMode, ValuesWithoutAMode) {
  for (std::int32_t v : {0, -1, 12, 1 << 30}) {
    const AppMode m(v);
    EXPECT_EQ(Holds(m), "") << v;
    EXPECT_EQ(AppModeToString(m), "unknown") << v;
    EXPECT_EQ(m.Description(), "unknown content type") << v;
  }
  EXPECT_EQ(AppMode(), AppMode(UnknownMode));
}

TEST(AppMode, FromStringIsExact) {
  for (std::string_view bad : {"Vivra", " vivra", "vivra ", "", "unknown", "API", "python_api"}) {
    auto got = AppModeFromString(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(), "Unrecognized app mode: '" + std::string(bad) + "'");
  }
}

}  // namespace
}  // namespace vmq::apptypes
