// Values that read otherwise than they were meant: cut at a comment character, a path with a
// variable that expands to nothing or a "~" that is not expanded, a sealed value cut short.
// Messages do not name the setting: the caller writes "Section.Key: " before them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vmqadmin/check_finding.h"

namespace vmq::vmqadmin {

// FindCutValue reads a key's statement as the file reader does (`statement` is the file from the
// start of the statement's line; the lines after it are read only when the value goes on with a
// final "\") and finds an unquoted ";" or "#" that follows a non-blank character of the value:
// the reader ends the value there and takes the rest for a comment, which is never what was
// meant (`Address = https://x.example/#/board`). A comment after a blank (`Listen = :3939 ; main
// port`) is not one. A warning, whose suggestion is the statement with the whole value quoted;
// for a secret setting neither says anything of the value.
std::optional<Finding> FindCutValue(std::string_view statement, bool secret);

// FindUnsetVariables finds the $NAME and ${NAME} references of a path that resolveFile expands
// to nothing in `environment` (NAME=VALUE entries): a variable that is not set there or is
// empty, "${}", and a "${" that is not closed (it stays in the path as written). Warnings, one
// per variable, saying what the path becomes.
std::vector<Finding> FindUnsetVariables(std::string_view path, std::span<const std::string> environment);

// FindTildePath finds a path that begins with "~", which nothing expands: the path is taken
// below the installation root. A warning; the suggestion is the home folder of `environment`'s
// HOME for "~" and "~/...".
std::optional<Finding> FindTildePath(std::string_view path, std::span<const std::string> environment);

// FindBrokenSealedText finds a secret's value that looks like a sealed value cut short, or
// otherwise not whole, by a copy and paste: an error. Only text that is very unlikely to be a
// password counts: 52 characters or more of the standard base64 alphabet (44 with "=" at the
// end; a sealed value has at least 56), "=" only at the end, not valid base64 (a valid text is a
// whole sealed value, or the plain base64 of something else), with upper and lower case letters
// and digits, with a "+", a "/" or a final "=" (so that no password of letters and digits alone
// counts), and with as many different characters, as few "+" and "/", and as few pairs of lower
// case letters and vowels as random base64 of its length has (so that words and separators do
// not). About nine cut sealed values in ten are found. What cannot be told apart: base64 of random bytes
// whose "=" padding was taken off, which reads as a sealed value that lost its own.
std::optional<Finding> FindBrokenSealedText(std::string_view value);

}  // namespace vmq::vmqadmin
