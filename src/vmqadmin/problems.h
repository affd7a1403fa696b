// The problems a configuration check reports (config::Problem), and their text and JSON forms.
#pragma once

#include <string>
#include <vector>

#include "config/schema/problem.h"

namespace vmq::vmqadmin {

using config::Origin;
using config::OriginKind;
using config::Problem;
using config::Severity;

// SortProblems puts problems in file and line order (files in reading order, then the command
// line, then defaults, then the rest), keeping the order of problems at the same place.
void SortProblems(std::vector<Problem>& problems);
// PlacedBefore: a comes before b in that order (a value from a comes before one from b).
bool PlacedBefore(const Origin& a, const Origin& b);

// SettingText is the setting a problem is about, as the check names it: for a name the schema
// lacks, the name as the file wrote it ("Server.Adress", the section "Databse"); otherwise the
// first of its settings (config::SettingName: "Server.Address", `Scheduler "vivra".MaxProcesses`,
// `Scheduler "vivr"`); "" when it names none.
std::string SettingText(const Problem& p);

// ProblemText is one line, line feed included: "FILE:LINE: error: MESSAGE; SUGGESTION", with
// "command line" or "default" for the place, or no place at all.
std::string ProblemText(const Problem& p);

// ProblemJSON is one JSON object and a line feed, with the members file (a path, "command
// line", "default" or null), line (null when there is none), setting (SettingText, null when
// empty), severity ("error" or "warning"), message and suggestion (null when empty). Bytes that
// are not UTF-8 are replaced.
std::string ProblemJSON(const Problem& p);

}  // namespace vmq::vmqadmin
