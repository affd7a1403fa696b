// The line logger through which the configuration library reports what it does.
#pragma once

#include <string_view>

#include "util/log.h"
#include "util/sprintf.h"

namespace vmq::logger {

// Logger receives informational and warning lines ("Warning: ..."); one call, one line.
class Logger {
 public:
  virtual ~Logger() = default;

  // Logf formats the message with util::Sprintf's verbs and writes it as one line.
  template <class... Args>
  void Logf(std::string_view format, const Args&... args) {
    Line(util::Sprintf(format, args...));
  }

  // Line writes one already formatted message.
  virtual void Line(std::string_view message) = 0;
};

// StandardLogger writes to the process's standard log (standard error, dated).
class StandardLogger final : public Logger {
 public:
  void Line(std::string_view message) override { util::LogLine(message); }
};

}  // namespace vmq::logger
