/*
 * Converts between mode values and their text through one table built from VMQ_APP_MODES, whose
 * rows must run from value 1 upwards without gaps, because only position links a row to its value.
 */
#include "worker/apptypes/app_mode.h"

namespace vmq::apptypes {
namespace {

struct ModeEntry {
  std::string_view name;
  std::string_view description;
};

// Indexed by value; entry 0 stands for every value without a mode.
constexpr ModeEntry kModes[] = {
    {"unknown", "unknown content type"},
#define VMQ_APP_MODE_ENTRY(constant, value, name, description) {name, description},
    VMQ_APP_MODES(VMQ_APP_MODE_ENTRY)
#undef VMQ_APP_MODE_ENTRY
};
constexpr std::int32_t kModeCount = static_cast<std::int32_t>(std::size(kModes));

const ModeEntry& Entry(AppMode mode) {
  const std::int32_t v = mode.Value();
  // With twelve entries, 11 is the last valid index; -1 or 12 falls back to entry 0.
  return kModes[v > 0 && v < kModeCount ? v : 0];
}

}  // namespace

std::string_view AppMode::String() const { return AppModeToString(*this); }

std::string_view AppMode::Description() const { return Entry(*this).description; }

std::string_view AppModeToString(AppMode mode) { return Entry(mode).name; }

util::Result<AppMode> AppModeFromString(std::string_view text) {
  // Starting at 1 skips entry 0, so "unknown" fails to parse.
  for (std::int32_t v = 1; v < kModeCount; ++v) {
    if (kModes[v].name == text) return AppMode(v);
  }
  return util::Fail("Unrecognized app mode: '%s'", text);
}

}  // namespace vmq::apptypes
