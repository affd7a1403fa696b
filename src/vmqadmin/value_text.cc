#include "vmqadmin/value_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "config/schema/path_variables.h"
#include "util/crypt/base64.h"
#include "util/sprintf.h"

namespace vmq::vmqadmin {
namespace {

constexpr config::Severity kWarning = config::Severity::Warning;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// At a line end: a line feed, or a carriage return before one.
bool LineEnd(std::string_view s, size_t i) {
  return s[i] == '\n' || (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n');
}

// Quoted is text as the file reader reads it back between double quotes.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// The value of a statement as the reader takes it, and as it was meant: up to the first comment
// character that follows a blank (or the end of the line).
struct ValueScan {
  std::string kept;   // what the reader stores
  std::string meant;  // read on past the comment characters that follow a non-blank
  char cutAt = 0;     // the comment character the reader stopped at; 0: none follows a non-blank
};

// ScanValue reads the value that begins at s[i]; absent when the reader refuses the statement.
std::optional<ValueScan> ScanValue(std::string_view s, size_t i) {
  ValueScan out;
  std::string value;     // decoded so far
  size_t keep = 0;       // value's length without trailing unquoted blanks
  bool quoted = false;
  bool inValue = false;  // a non-blank of the value came before
  char prev = ' ';       // the character before, as written (a line start counts as a blank)
  for (; i < s.size(); i++) {
    const char c = s[i];
    if (quoted) {
      if (LineEnd(s, i)) return std::nullopt;
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        if (i + 1 >= s.size()) return std::nullopt;
        const char e = s[++i];
        if (e == 'n') value += '\n';
        else if (e == 't') value += '\t';
        else if (e == '"' || e == '\\') value += e;
        else return std::nullopt;
      } else {
        value += c;
      }
      keep = value.size();
      prev = c;
      continue;
    }
    if (LineEnd(s, i)) break;
    if (c == ';' || c == '#') {
      if (!inValue || IsBlank(prev)) break;
      // A comment to the reader; the rest is read on as the value that was meant.
      if (out.cutAt == 0) {
        out.cutAt = c;
        out.kept = value.substr(0, keep);
      }
      value += c;
      keep = value.size();
      prev = c;
      continue;
    }
    if (c == '\\') {
      const size_t next = i + 1;
      if (next < s.size() && LineEnd(s, next)) {
        i = s[next] == '\r' ? next + 1 : next;  // the value goes on on the next line
        keep = value.size();
        prev = ' ';
        continue;
      }
      return std::nullopt;
    }
    if (c == '"') {
      quoted = true;
    } else {
      value += c;
      if (!IsBlank(c)) keep = value.size();
    }
    if (!IsBlank(c)) inValue = true;
    prev = c;
  }
  if (quoted) return std::nullopt;
  value.resize(keep);
  if (out.cutAt == 0) out.kept = value;
  out.meant = std::move(value);
  return out;
}

std::optional<std::string_view> Lookup(std::span<const std::string> environment, std::string_view name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && std::string_view(entry).starts_with(name)) {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// Becomes says what a path resolves to.
std::string Becomes(std::string_view path) {
  if (path.empty()) return "the path is empty";
  if (path.front() == '/') return util::Sprintf("the path becomes %q", path);
  return util::Sprintf("the path becomes %q below the installation root", path);
}

}  // namespace

std::optional<Finding> FindCutValue(std::string_view statement, bool secret) {
  size_t i = 0;
  while (i < statement.size() && IsBlank(statement[i])) i++;
  const size_t keyStart = i;
  while (i < statement.size() && !IsBlank(statement[i]) && statement[i] != '=' && !LineEnd(statement, i) &&
         statement[i] != ';' && statement[i] != '#' && statement[i] != '[') {
    i++;
  }
  const std::string_view key = statement.substr(keyStart, i - keyStart);
  while (i < statement.size() && IsBlank(statement[i])) i++;
  if (key.empty() || i >= statement.size() || statement[i] != '=') return std::nullopt;
  i++;
  while (i < statement.size() && IsBlank(statement[i])) i++;
  std::optional<ValueScan> scan = ScanValue(statement, i);
  if (!scan || scan->cutAt == 0) return std::nullopt;
  const std::string at(1, scan->cutAt);
  if (secret) {
    return Finding{.severity = kWarning,
                   .message = util::Sprintf("the value is cut at an unquoted %q, which starts a comment: the setting "
                                            "gets only the part before it",
                                            at),
                   .suggestion = "write the whole value in double quotes"};
  }
  return Finding{.severity = kWarning,
                 .message = util::Sprintf("the value is cut at the unquoted %q, which starts a comment: the setting "
                                          "gets %q",
                                          at, scan->kept),
                 .suggestion = util::Sprintf("write %s = %s", key, Quoted(scan->meant))};
}

std::vector<Finding> FindUnsetVariables(std::string_view path, std::span<const std::string> environment) {
  std::vector<config::PathReference> refs;
  const std::string expanded = config::ExpandPathVariables(
      path, [environment](std::string_view name) { return Lookup(environment, name); }, &refs);
  const std::string becomes = Becomes(expanded);
  std::vector<Finding> out;
  std::vector<std::string_view> named;  // variables reported already
  bool noName = false, unclosed = false;
  for (const config::PathReference& r : refs) {
    switch (r.kind) {
      case config::PathReference::Kind::kVariable: {
        std::optional<std::string_view> value = Lookup(environment, r.name);
        if (value && !value->empty()) break;
        if (std::find(named.begin(), named.end(), r.name) != named.end()) break;
        named.push_back(r.name);
        out.push_back({.severity = kWarning,
                       .message = util::Sprintf("%s is %s, so %q expands to nothing: %s", r.name,
                                                value ? "empty" : "not set", r.written, becomes),
                       .suggestion = util::Sprintf("write the path in full, or set %s where the server starts",
                                                   r.name)});
        break;
      }
      case config::PathReference::Kind::kNoName:
        if (noName) break;
        noName = true;
        out.push_back({.severity = kWarning,
                       .message = util::Sprintf("\"${}\" names no variable and expands to nothing: %s", becomes),
                       .suggestion = "remove it, or name a variable in it"});
        break;
      case config::PathReference::Kind::kUnclosed: {
        if (unclosed) break;
        unclosed = true;
        std::string suggestion = "close it with a \"}\"";
        if (!r.written.empty()) {
          // The "}" after the name that follows the "${".
          const size_t at = r.at + 2 + r.written.size();
          suggestion = util::Sprintf("did you mean %q?", std::string(path.substr(0, at)) + "}" +
                                                             std::string(path.substr(at)));
        }
        out.push_back({.severity = kWarning,
                       .message = util::Sprintf("the \"${\" is not closed, so it stays in the path as written: %s",
                                                becomes),
                       .suggestion = std::move(suggestion)});
        break;
      }
    }
  }
  return out;
}

std::optional<Finding> FindTildePath(std::string_view path, std::span<const std::string> environment) {
  if (!path.starts_with('~')) return std::nullopt;
  std::string suggestion = "write the path in full";
  const std::optional<std::string_view> home = Lookup(environment, "HOME");
  if ((path.size() == 1 || path[1] == '/') && home && home->starts_with('/')) {
    std::string full(*home);
    if (path.size() > 1) {
      while (full.ends_with('/')) full.pop_back();
      full += path.substr(1);
    }
    suggestion = util::Sprintf("did you mean %q?", full);
  }
  return Finding{.severity = kWarning,
                 .message = util::Sprintf("\"~\" is not expanded: %s", Becomes(path)),
                 .suggestion = std::move(suggestion)};
}

std::optional<Finding> FindBrokenSealedText(std::string_view value) {
  size_t bodySize = value.size();
  while (bodySize > 0 && value[bodySize - 1] == '=') bodySize--;
  const std::string_view body = value.substr(0, bodySize);
  const bool padded = bodySize < value.size();
  // A sealed value's text has 56 characters or more: cut by a few, or with a part of its padding.
  if (body.size() < (padded ? 44u : 52u)) return std::nullopt;
  bool upper = false, lower = false, digit = false;
  size_t symbols = 0, distinct = 0, lowerPairs = 0, letters = 0, vowels = 0;
  std::array<bool, 256> seen{};
  char prev = 0;
  for (char c : body) {
    if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (c >= 'a' && c <= 'z') {
      lower = true;
      if (prev >= 'a' && prev <= 'z') lowerPairs++;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '+' || c == '/') {
      symbols++;
    } else {
      return std::nullopt;
    }
    if (!seen[static_cast<unsigned char>(c)]) {
      seen[static_cast<unsigned char>(c)] = true;
      distinct++;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      letters++;
      if (std::string_view("aeiouAEIOU").find(c) != std::string_view::npos) vowels++;
    }
    prev = c;
  }
  if (const size_t n = util::crypt::DecodedBase64Size(value); n != 0) {
    std::vector<std::uint8_t> bytes(n);
    if (util::crypt::DecodeBase64(value, bytes.data())) return std::nullopt;
  }
  if (!upper || !lower || !digit || (symbols == 0 && !padded)) return std::nullopt;
  // What random base64 of n characters has, with a margin of three to four times its spread:
  // 64 (1 - (63/64)^n) different characters (give or take 3) and n/32 "+" and "/".
  const double n = static_cast<double>(body.size());
  if (static_cast<double>(distinct) < 64 * (1 - std::pow(63.0 / 64, n)) - 8) return std::nullopt;
  if (static_cast<double>(symbols) > n / 32 + 4 * std::sqrt(n / 32 * 31 / 32) + 1) return std::nullopt;
  // Words: more pairs of lower case letters than the (n-1) (26/64)^2 of random base64, and more
  // vowels than its 10 in 52 letters, each counted in its spread (the pairs' is wider by 1.26,
  // as neighbouring pairs share a letter); random text passes the sum 999 times in 1000.
  const double pair = (26.0 / 64) * (26.0 / 64);
  const double pairs =
      (static_cast<double>(lowerPairs) - (n - 1) * pair) / (1.26 * std::sqrt((n - 1) * pair * (1 - pair)));
  const double l = static_cast<double>(letters), vowel = 10.0 / 52;
  const double vowelScore = (static_cast<double>(vowels) - l * vowel) / std::sqrt(l * vowel * (1 - vowel));
  if (pairs + vowelScore > 4.5) return std::nullopt;
  const std::string why =
      value.size() % 4 != 0
          ? util::Sprintf("it is %d characters long, not a multiple of 4", value.size())
          : std::string("its last characters do not end a base64 text");
  return Finding{
      .message = "looks like a sealed value, but is not a whole one: " + why,
      .suggestion = "paste the whole text that \"vmqadmin configure -encrypt-config-value\" printed, or seal the "
                    "value again",
  };
}

}  // namespace vmq::vmqadmin
