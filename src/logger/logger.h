// The line logger through which the configuration library reports what it does.
#pragma once

#include <string>
#include <string_view>

#include "util/log.h"
#include "util/sprintf.h"

namespace vmq::logger {

// Severity is how a line weighs: information, a warning (the library goes on; something may
// not work as meant), or an error (what was asked for was not done).
enum class Severity { Info, Warning, Error };

// LineText is a message as a log line shows it: a warning begins with "Warning: ",
// information and errors stand as given. Messages never carry the prefix themselves.
inline std::string LineText(Severity severity, std::string_view message) {
  if (severity == Severity::Warning) return std::string("Warning: ").append(message);
  return std::string(message);
}

// Logger receives the library's lines, one call one line, each with its severity.
class Logger {
 public:
  virtual ~Logger() = default;

  // Logf formats a message with util::Sprintf's verbs and writes it as information.
  template <class... Args>
  void Logf(std::string_view format, const Args&... args) {
    Log(Severity::Info, util::Sprintf(format, args...));
  }
  // Warnf and Errorf do the same for a warning and an error.
  template <class... Args>
  void Warnf(std::string_view format, const Args&... args) {
    Log(Severity::Warning, util::Sprintf(format, args...));
  }
  template <class... Args>
  void Errorf(std::string_view format, const Args&... args) {
    Log(Severity::Error, util::Sprintf(format, args...));
  }

  // Log writes one formatted message of a severity. By default it is the line LineText gives,
  // written through Line; a logger that routes by severity overrides it.
  virtual void Log(Severity severity, std::string_view message) {
    if (severity == Severity::Warning) {
      Line(LineText(severity, message));
    } else {
      Line(message);
    }
  }

  // Line writes one line as it stands (information, or a line LineText made).
  virtual void Line(std::string_view message) = 0;
};

// StandardLogger writes to the process's standard log (standard error, dated).
class StandardLogger final : public Logger {
 public:
  void Line(std::string_view message) override { util::LogLine(message); }
};

}  // namespace vmq::logger
