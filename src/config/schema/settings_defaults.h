// The language of declared defaults (the default column of the settings tables): which form a
// default takes, and what its symbolic part stands for. A new record starts from it
// (ApplyDefaults) and the writer uses it to tell whether a key holds its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmq::config {

// The token that stands for the server's full display name (project::ServerFullDisplayName).
inline constexpr std::string_view kDisplayNameToken = "Velmora Quorbit vX.Y.Z-NNNN";

// The forms of a declared default.
enum class DefaultForm : std::uint8_t {
  kZero,             // "": the zero value of the key's type
  kLiteral,          // parsed by the key's type as written ("15m", "true"; a list "a, b")
  kReference,        // "{Section.Key}" alone or followed by more text ("{Server.DataDir}/db"):
                     // resolution fills an empty key from the named one
  kConcurrency,      // "#DEFAULT_CONCURRENCY": resolution replaces 0 by the computed number
  kTempDir,          // "$TMPDIR" at the start: TMPDIR, or "/tmp" when it is unset or empty
  kNodeName,         // "$VELMORA_QUORBIT_NODE_NAME" at the start: the node name (getNodeName)
  kInstallRelative,  // "./" at the start: a path relative to the installation directory
  kDisplayName,      // holds kDisplayNameToken: the server's full display name
};

// DefaultText is one declared default, read.
struct DefaultText {
  DefaultForm form = DefaultForm::kZero;
  std::string text;       // the default as declared, backquotes removed
  std::string reference;  // kReference: the named key ("Server.DataDir")
  // The text around the symbolic part ("{Server.DataDir}", "$TMPDIR", "./", the token, the
  // whole "#DEFAULT_CONCURRENCY"); empty for kZero and kLiteral.
  std::string head, tail;

  // IsDerived: resolution fills the key from something else; a new record holds the zero value.
  bool IsDerived() const { return form == DefaultForm::kReference || form == DefaultForm::kConcurrency; }
  // With is the default with its symbolic part replaced by what it stands for.
  std::string With(std::string_view value) const { return head + std::string(value) + tail; }
  // Initial is the text a new record parses as the key's initial value: $TMPDIR and the node name
  // expanded, every other form as written; nullopt when the record holds the zero value (kZero
  // and the derived forms).
  std::optional<std::string> Initial() const;
};

// ParseDefaultText reads a declared default. The forms are tried in this order: the display-name
// token anywhere, then "$TMPDIR", "$VELMORA_QUORBIT_NODE_NAME", "./" and "{NAME}" at the start,
// then "#DEFAULT_CONCURRENCY" as the whole text; anything else is a literal.
DefaultText ParseDefaultText(std::string_view declared);

// ListDefaultElements cuts the text of a list default at every ",", removes blanks around each
// piece and drops the empty ones ("text/, image/" gives text/ and image/).
std::vector<std::string> ListDefaultElements(std::string_view text);

// TempDirValue is what "$TMPDIR" stands for: $TMPDIR, or "/tmp" when it is unset or empty.
std::string TempDirValue();

// What "#DEFAULT_CONCURRENCY" stands for: the compilation concurrency for the CPUs this process
// may run on.
struct CompilationConcurrency {
  std::int64_t concurrency = 1;
  std::int64_t cpus = 1;
};
// determineCompilationConcurrency is compilationConcurrencyFor(availableCPUs()) with the count.
CompilationConcurrency determineCompilationConcurrency();
// (cpus - 1) / 2, kept within 1 to 8.
std::int64_t compilationConcurrencyFor(std::int64_t cpus);
// availableCPUs is the number of CPUs the calling thread may run on (its affinity mask).
std::int64_t availableCPUs();

}  // namespace vmq::config
