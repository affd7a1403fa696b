// The standard log: one line per message on standard error, in the form
//   [prefix]YYYY/MM/DD HH:MM:SS message
// with the local date and time, and a line feed unless the message ends with one.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "util/sprintf.h"

namespace vmq::util {

// SetLogPrefix sets the text placed directly before the date (for example "[jobgauge]:").
void SetLogPrefix(std::string prefix);

// SetLogFd sends the standard log to another descriptor (standard error by default).
void SetLogFd(int fd);

// LogTimestamp is t in local time as a log line starts with, "2006/01/02 15:04:05 ".
std::string LogTimestamp(std::time_t t);

// LogLine writes one message; the whole line goes out in a single write.
void LogLine(std::string_view message);

// FormatLogLine returns the line LogLine would write now, without writing it.
std::string FormatLogLine(std::string_view message);

template <class... Args>
void Logf(std::string_view format, const Args&... args) {
  LogLine(Sprintf(format, args...));
}

// Fatalf writes the message as a log line and ends the process with status 1.
template <class... Args>
[[noreturn]] void Fatalf(std::string_view format, const Args&... args);

[[noreturn]] void FatalLine(std::string_view message);

template <class... Args>
[[noreturn]] void Fatalf(std::string_view format, const Args&... args) {
  FatalLine(Sprintf(format, args...));
}

}  // namespace vmq::util
