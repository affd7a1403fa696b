// Content app modes: the kind of a piece of content, which decides how it runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace vmq::apptypes {

// X(constant, value, canonical name, description)
#define VMQ_APP_MODES(X)                                                              \
  X(VivraMode, 1, "vivra", "Vivra application")                                       \
  X(VivraRwdMode, 2, "rwd-vivra", "interactive R Notedown document")                  \
  X(StaticRwdMode, 3, "rwd-static", "R Notedown document")                            \
  X(StaticMode, 4, "static", "static content")                                        \
  X(DuctrelAPIMode, 5, "api", "Ductrel API")                                          \
  X(TensorFlowModelAPI, 6, "tensorflow-saved-model", "TensorFlow model")              \
  X(StaticJupyterMode, 7, "jupyter-static", "Jupyter notebook")                       \
  X(PythonAPIMode, 8, "python-api", "Python API")                                     \
  X(PythonDashMode, 9, "python-dash", "Dash application")                             \
  X(PythonStreamlitMode, 10, "python-streamlit", "Streamlit application")             \
  X(PythonBokehMode, 11, "python-bokeh", "Bokeh application")

enum AppModeValue : std::int32_t {
  UnknownMode = 0,
#define VMQ_APP_MODE_ENUM(constant, value, name, description) constant = value,
  VMQ_APP_MODES(VMQ_APP_MODE_ENUM)
#undef VMQ_APP_MODE_ENUM
};

// AppMode is a mode value with its predicates; every value outside 1 to 11 acts as
// UnknownMode. Implicitly made from the constants: AppMode m = PythonDashMode.
class AppMode {
 public:
  constexpr AppMode() = default;
  constexpr AppMode(AppModeValue v) : value_(v) {}  // NOLINT: the constants are modes
  constexpr explicit AppMode(std::int32_t v) : value_(v) {}

  constexpr std::int32_t Value() const { return value_; }
  constexpr bool operator==(const AppMode&) const = default;

  // String is AppModeToString of the mode.
  std::string_view String() const;
  // Description is user-facing wording; "unknown content type" outside 1 to 11.
  std::string_view Description() const;

  constexpr bool IsDuctrelAPI() const { return value_ == DuctrelAPIMode; }
  constexpr bool IsPythonAPI() const { return value_ == PythonAPIMode; }
  constexpr bool IsAPIApp() const { return IsDuctrelAPI() || IsPythonAPI(); }
  constexpr bool IsDashApp() const { return value_ == PythonDashMode; }
  constexpr bool IsStreamlitApp() const { return value_ == PythonStreamlitMode; }
  constexpr bool IsBokehApp() const { return value_ == PythonBokehMode; }
  // IsPythonApp: interactive Python web applications; not the Python API.
  constexpr bool IsPythonApp() const { return IsDashApp() || IsStreamlitApp() || IsBokehApp(); }
  constexpr bool IsVivraApp() const { return value_ == VivraMode || value_ == VivraRwdMode; }
  constexpr bool IsTensorFlowModelAPI() const { return value_ == TensorFlowModelAPI; }
  // IsWorkerApp: run as a process that serves requests (every mode but the three static ones).
  constexpr bool IsWorkerApp() const { return IsVivraApp() || IsPythonApp() || IsAPIApp() || IsTensorFlowModelAPI(); }
  constexpr bool IsStaticRwd() const { return value_ == StaticRwdMode; }
  constexpr bool IsStaticJupyter() const { return value_ == StaticJupyterMode; }
  constexpr bool IsStaticReport() const { return IsStaticRwd() || IsStaticJupyter(); }
  constexpr bool IsStaticContent() const { return value_ == StaticMode; }

 private:
  std::int32_t value_ = UnknownMode;
};

// AppModeFromString matches the eleven canonical names exactly (case-sensitive, untrimmed);
// "unknown" is never accepted. Error: "Unrecognized app mode: '<text>'".
util::Result<AppMode> AppModeFromString(std::string_view text);

// AppModeToString is the canonical name; "unknown" outside 1 to 11.
std::string_view AppModeToString(AppMode mode);

}  // namespace vmq::apptypes
