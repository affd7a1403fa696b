// The problems a configuration check reports, and their text and JSON forms.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vmq::vmqadmin {

enum class Severity { Warning, Error };

// Where a problem is: a line of a file (line 0: the file as a whole), the command line, a
// setting left at its default, or nowhere in particular.
enum class LocationKind { None, File, CommandLine, Default };

struct Location {
  LocationKind kind = LocationKind::None;
  std::string file;
  size_t line = 0;
  size_t fileOrder = 0;  // the file's place in the order the files are read

  static Location At(std::string file, size_t line, size_t order) {
    return {LocationKind::File, std::move(file), line, order};
  }
  static Location Of(LocationKind kind) {
    Location l;
    l.kind = kind;
    return l;
  }
};

struct Problem {
  Location where;
  std::string setting;  // the setting at fault ("Server.Address"), "" when there is none
  Severity severity = Severity::Error;
  std::string message;
  std::string suggestion;  // how to mend it ("did you mean "Address"?"), "" when none is close
};

// SortProblems puts problems in file and line order (files in reading order, then the command
// line, then defaults, then the rest), keeping the order of problems at the same place.
void SortProblems(std::vector<Problem>& problems);

// ProblemText is one line, line feed included: "FILE:LINE: error: MESSAGE; SUGGESTION", with
// "command line" or "default" for the place, or no place at all.
std::string ProblemText(const Problem& p);

// ProblemJSON is one JSON object and a line feed, with the members file (a path, "command
// line", "default" or null), line (null when there is none), setting, severity ("error" or
// "warning"), message and suggestion (null when empty). Bytes that are not UTF-8 are replaced.
std::string ProblemJSON(const Problem& p);

}  // namespace vmq::vmqadmin
