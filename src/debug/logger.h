// Region-scoped debug logging. Lines go to standard output as
//   YYYY/MM/DD HH:MM:SS /path/of/caller.cc:LINE: (region) message
// and only while the logger's region is switched on (see InitLog).
#pragma once

#include <concepts>
#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "debug/region.h"
#include "debug/stack.h"
#include "util/sprintf.h"

namespace vmq::debug {

// FormatAt is a message format together with the place that passed it; it converts
// implicitly from text, so callers write logger.Logf("x %d", n) and the call site is kept.
struct FormatAt {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  FormatAt(const S& s, std::source_location loc = std::source_location::current())  // NOLINT
      : format(s), location(loc) {}
  std::string_view format;
  std::source_location location;
};

// WriteDebugLine writes one debug line (date, time, call site, text) to the debug output in
// a single write; lines of different threads never mix.
void WriteDebugLine(const std::source_location& location, std::string_view text);

// SetDebugLogFd sends debug lines to another descriptor (standard output by default).
void SetDebugLogFd(int fd);

// JsonText<T>::Of(value) is the compact JSON of a value, or "[error: <reason>]". It is defined
// in debug/log_json.h, which keeps the JSON library out of this header: include that header
// where you call Logger::LogJson.
template <class T>
struct JsonText;

class Logger {
 public:
  Logger(ProductRegion region, std::string preamble) : region_(region), preamble_(std::move(preamble)) {}

  ProductRegion Region() const { return region_; }
  const std::string& Preamble() const { return preamble_; }

  // Enabled reports whether the logger's region is switched on.
  bool Enabled() const { return IsRegionEnabled(region_); }

  // Logf writes the preamble and the formatted message; the arguments are not formatted
  // while the region is off.
  template <class... Args>
  void Logf(FormatAt format, const Args&... args) const {
    if (!Enabled()) return;
    std::string text = preamble_;
    util::AppendF(text, format.format, args...);
    WriteDebugLine(format.location, text);
  }

  // Stack writes the formatted message, a line feed and the stack traces of all threads.
  template <class... Args>
  void Stack(FormatAt format, const Args&... args) const {
    if (!Enabled()) return;
    std::string text = preamble_;
    util::AppendF(text, format.format, args...);
    text += '\n';
    text += FullStack();
    WriteDebugLine(format.location, text);
  }

  // LogJson writes the message, a blank and the value as compact JSON; a value without a
  // JSON form (for example text that is not UTF-8) is written as "[error: <reason>]".
  // Callers include debug/log_json.h.
  template <class T>
  void LogJson(std::string_view message, const T& value,
               std::source_location location = std::source_location::current()) const {
    if (!Enabled()) return;
    const std::string json = JsonText<T>::Of(value);
    std::string text = preamble_;
    text += message;
    text += ' ';
    text += json;
    WriteDebugLine(location, text);
  }

  // PreambleLogger gives a logger for the same region whose preamble is this one's
  // followed directly by extra.
  Logger PreambleLogger(std::string_view extra) const { return Logger(region_, preamble_ + std::string(extra)); }

  // Trunc returns s when it has at most n bytes, else its first n bytes and "...".
  static std::string Trunc(std::string_view s, std::size_t n);

 private:
  ProductRegion region_;
  std::string preamble_;
};

// NewLogger gives a logger for region with the preamble "(name) ".
Logger NewLogger(ProductRegion region);

}  // namespace vmq::debug
