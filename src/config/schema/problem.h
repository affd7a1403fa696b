// Problems: what the reader, the loading sequence, resolution and a configuration check find
// wrong with a configuration, each a value formed where it is found, with its kind, severity,
// the settings at fault as data and where their values come from. It is turned into text only
// where it is printed: the server's log (the message, logger::LineText), the check's
// FILE:LINE lines and its JSON objects. Nobody recognises a problem by its words.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "config/schema/settings.h"
#include "logger/logger.h"
#include "util/error.h"

namespace vmq::config {

using Severity = logger::Severity;

// What was found. A new kind is one line here; what a check says about it (its wording, its
// suggestion) is keyed by it, never by the message.
enum class ProblemKind {
  // A checking read (ReadCheck):
  Syntax,                // a statement that does not parse
  Text,                  // a NUL byte or a byte that is not UTF-8
  UnknownSection,        // a header naming no section
  UnexpectedSubsection,  // a subsection name on a section that takes none
  UnknownKey,            // a key its section does not have
  BadValue,              // a value its type refuses
  TooManySubsections,
  // The loading sequence (the first four formed by a check from what ReadCheck recorded):
  FileUnreadable,           // a main configuration file
  MigrationFileUnreadable,  // the migration file, which the server may lack
  FileWritableByOthers,     // a configuration file others can change
  RepeatedSetting,          // a single-valued setting one file sets more than once
  MigratedSettings,         // the migration file changes the settings: they should be moved
  // Resolution (KeyFile too, for the key file it opens):
  Resolution,      // one of its checks failed, or warns
  Notice,          // a setting overridden, or a feature its value switches off: a line of the
                   // server's log, which a check reports as a warning
  UnknownAppMode,  // [Scheduler "NAME"] where NAME is no app mode (the subsection)
  SchedulerBound,  // a scheduler value above its bound (the value's setting, then the bound's)
  // What a configuration check finds besides:
  KeyFile,       // the key file, as the server's start takes it (refused, or readable by others)
  Secret,        // a secret setting that does not open with the server's key
  SettingFile,   // a file or directory a setting names that the server cannot use
  Listener,      // a listener's address, or two listeners on one address
  TLS,           // the HTTPS listener's certificate and key, or its versions
  ValueText,     // a value that reads otherwise than meant: cut at a comment, "$VAR" unset, "~"
  FileEncoding,  // a file saved as UTF-16, a byte-order mark inside a file
  SettingRule,   // settings that do not go together, as their documentation or resolution has it
  Edition,       // a setting, or the edition variable, that does not do what it says here
  Logged,        // a warning or an error that the library logged while the check collected
};

// Where the value at fault comes from: a line of a file (line 0: the file as a whole), the
// command line, a setting left at its default, or nowhere in particular.
enum class OriginKind { None, File, CommandLine, Default };

struct Origin {
  OriginKind kind = OriginKind::None;
  std::string file{};
  size_t line = 0;
  size_t fileOrder = 0;  // the file's place in the order the files are read

  static Origin At(std::string file, size_t line, size_t order) {
    return {OriginKind::File, std::move(file), line, order};
  }
  static Origin Of(OriginKind kind) {
    Origin o;
    o.kind = kind;
    return o;
  }
};

// Written is a statement of a file as it was written, for the reader's problems: the section
// and subsection of its header, the key and the value; and the section of the schema that the
// header matched, when one did. Names the schema lacks can only be told this way.
struct Written {
  std::string section{};
  std::string sub{};
  std::string key{};
  std::string value{};
  const SectionInfo* matched = nullptr;
};

// Problem is one problem. `message` is the library's own text for it, the one the server gives
// (an error's message; a warning without the "Warning: " that its log line adds); a check may
// word it its own way from the kind and the data. After a check placed the problem, the setting
// it is placed at comes first in `settings`.
struct Problem {
  ProblemKind kind = ProblemKind::Resolution;
  Severity severity = Severity::Error;
  std::vector<Setting> settings{};  // the settings at fault, most responsible first; may be none
  Origin origin{};
  std::string message{};
  std::string suggestion{};  // how to mend it, "" when nothing is close
  Written written{};

  bool IsError() const { return severity == Severity::Error; }
};

// ServerText is the problem as the server's log shows it: its message, with "Warning: " before
// a warning (logger::LineText), a Notice as the informational line it is there.
inline std::string ServerText(const Problem& p) {
  return p.kind == ProblemKind::Notice ? p.message : logger::LineText(p.severity, p.message);
}

// ProblemSink receives problems in the order they are found.
class ProblemSink {
 public:
  virtual ~ProblemSink() = default;
  virtual void Report(Problem problem) = 0;
};

// SettingError is a failure and the settings at fault, most responsible first: what a check
// that can fail on one of several settings returns, so that its caller need not tell from the
// text which one it was.
struct SettingError {
  util::Error error{};
  std::vector<Setting> settings{};
};
using SettingStatus = std::expected<void, SettingError>;

// FailAt makes the failed SettingStatus.
inline std::unexpected<SettingError> FailAt(util::Error error, std::vector<Setting> settings) {
  return std::unexpected(SettingError{std::move(error), std::move(settings)});
}

}  // namespace vmq::config
