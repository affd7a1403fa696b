/*
 * Splits a declared default into a form and the text around its symbolic part, then rebuilds from
 * these the text a new record starts with. ParseDefaultText classifies the text without consulting
 * the environment; Initial looks up the temporary directory or node name at each call. The CPU
 * functions supply the number behind the concurrency form, which Initial leaves unset.
 */
#include "config/schema/settings_defaults.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "config/schema/config.h"
#include "config/schema/setting_writer.h"

namespace vmq::config {

namespace {

constexpr std::string_view kTempDirVariable = "$TMPDIR";
constexpr std::string_view kNodeNameVariable = "$VELMORA_QUORBIT_NODE_NAME";
constexpr std::string_view kInstallRelative = "./";
constexpr std::string_view kConcurrencyToken = "#DEFAULT_CONCURRENCY";

// Head and tail are copied out before text is moved into the result; moving first would leave
// nothing to cut. For "{Server.DataDir}/db" with at 0 and length 16, head is empty and tail is
// "/db".
DefaultText withSymbol(DefaultForm form, std::string text, std::size_t at, std::size_t length) {
  DefaultText d;
  d.form = form;
  d.head = text.substr(0, at);
  d.tail = text.substr(at + length);
  d.text = std::move(text);
  return d;
}

}  // namespace

std::optional<std::string> DefaultText::Initial() const {
  switch (form) {
    case DefaultForm::kZero:
    case DefaultForm::kReference:
    case DefaultForm::kConcurrency:
      return std::nullopt;
    case DefaultForm::kTempDir:
      return With(TempDirValue());
    case DefaultForm::kNodeName:
      return With(getNodeName());
    case DefaultForm::kLiteral:
    case DefaultForm::kInstallRelative:
    case DefaultForm::kDisplayName:
      break;
  }
  // These forms return the whole text, not With: a literal has empty head and tail, so With would
  // drop it.
  return text;
}

DefaultText ParseDefaultText(std::string_view declared) {
  std::string text;
  text.reserve(declared.size());
  // Backquotes go first so that a quoted default still matches the prefix tests below; text made
  // only of backquotes ends up as kZero.
  for (char c : declared) {
    if (c != '`') text += c;
  }
  if (text.empty()) return {};
  if (std::size_t at = text.find(kDisplayNameToken); at != std::string::npos) {
    return withSymbol(DefaultForm::kDisplayName, std::move(text), at, kDisplayNameToken.size());
  }
  if (text.starts_with(kTempDirVariable)) {
    return withSymbol(DefaultForm::kTempDir, std::move(text), 0, kTempDirVariable.size());
  }
  if (text.starts_with(kNodeNameVariable)) {
    return withSymbol(DefaultForm::kNodeName, std::move(text), 0, kNodeNameVariable.size());
  }
  if (text.starts_with(kInstallRelative)) {
    return withSymbol(DefaultForm::kInstallRelative, std::move(text), 0, kInstallRelative.size());
  }
  // An opening brace with no closing one falls through and becomes a literal.
  if (std::size_t close = text.find('}'); text.starts_with('{') && close != std::string::npos) {
    std::string reference = text.substr(1, close - 1);
    DefaultText d = withSymbol(DefaultForm::kReference, std::move(text), 0, close + 1);
    d.reference = std::move(reference);
    return d;
  }
  if (text == kConcurrencyToken) {
    return withSymbol(DefaultForm::kConcurrency, std::move(text), 0, kConcurrencyToken.size());
  }
  DefaultText d;
  d.form = DefaultForm::kLiteral;
  d.text = std::move(text);
  return d;
}

std::vector<std::string> ListDefaultElements(std::string_view text) {
  std::vector<std::string> out = splitOptions(text);
  std::erase_if(out, [](const std::string& piece) { return piece.empty(); });
  return out;
}

std::string TempDirValue() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? std::string(t) : std::string("/tmp");
}

// Integer division: 2 CPUs give 0, raised to 1; 8 give 3; 32 give 15, cut to 8.
std::int64_t compilationConcurrencyFor(std::int64_t cpus) { return std::clamp<std::int64_t>((cpus - 1) / 2, 1, 8); }

std::int64_t availableCPUs() {
  // The kernel answers EINVAL when the mask is too small for its CPU set, so the size doubles from
  // 1024 up to 1048576; other errors end the loop.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    if (sched_getaffinity(0, bytes, set) == 0) {
      const int n = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return n;
    }
    // Saved before CPU_FREE, which may overwrite errno.
    const int err = errno;
    CPU_FREE(set);
    if (err != EINVAL) break;
  }
  // The fallback counts online CPUs and ignores affinity; sysconf returns -1 on failure, which
  // becomes 1.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? online : 1;
}

CompilationConcurrency determineCompilationConcurrency() {
  // Counted once, so the reported CPU count is the one the concurrency was computed from.
  const std::int64_t n = availableCPUs();
  return {compilationConcurrencyFor(n), n};
}

}  // namespace vmq::config
