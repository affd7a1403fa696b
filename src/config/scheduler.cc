/*
 * Looks up and checks scheduler settings, kept in a map from application mode to settings in which
 * the empty key holds the defaults. A lookup for a mode fills that mode's unset fields from the
 * defaults, in a copy. The checks read the stored entries and change nothing; one form stops at
 * the first problem, the other reports them all to a sink.
 */
#include "config/scheduler.h"

#include <cstdint>
#include <string>

#include "util/log.h"
#include "worker/apptypes/app_mode.h"

namespace vmq::config {
namespace {

SchedulerConfig declaredDefaults() {
  SchedulerConfig s;
  if (auto st = ApplyDefaults(Section(SectionId::Scheduler), &s); !st) util::FatalLine(st.error().Message());
  return s;
}

// enforceUpperBoundInt64 fails when value exceeds its bound; the names are the two settings'.
util::Status enforceUpperBoundInt64(std::int64_t value, const std::string& valueName, std::int64_t bound,
                                    const std::string& boundName) {
  // Equal values pass.
  if (value > bound) return util::Fail("%s cannot be greater than %s", valueName, boundName);
  return {};
}

// A negative number means unset, while 0 is a real setting: with a default of 3, -1 becomes 3 and
// 0 stays 0.
void inherit(std::int64_t& v, std::int64_t def) {
  if (v < 0) v = def;
}

void inherit(Duration& v, const Duration& def) {
  if (v == InvalidDuration()) v = def;
}

}  // namespace

// May insert the defaults, so this form changes cfg. The reference lasts until the entry is
// removed, which SetDefaultSchedulerSettings does by replacing the map.
SchedulerConfig& GetDefaultSchedulerSettings(Configuration& cfg) {
  auto it = cfg.Scheduler.find("");
  if (it == cfg.Scheduler.end()) it = cfg.Scheduler.emplace("", declaredDefaults()).first;
  return it->second;
}

// A const record cannot take a new entry, so a missing one is answered from a shared static.
const SchedulerConfig& GetDefaultSchedulerSettings(const Configuration& cfg) {
  auto it = cfg.Scheduler.find("");
  if (it != cfg.Scheduler.end()) return it->second;
  static const SchedulerConfig defaults = declaredDefaults();
  return defaults;
}

// Drops the entries of all modes too. The new map is filled before the old one goes, so s may
// refer to an entry of cfg.Scheduler.
void SetDefaultSchedulerSettings(Configuration& cfg, const SchedulerConfig& s) {
  std::map<std::string, SchedulerConfig> fresh;
  fresh.emplace("", s);
  cfg.Scheduler = std::move(fresh);
}

SchedulerConfig GetSchedulerSettingsForAppMode(const Configuration& cfg, std::string_view mode) {
  const SchedulerConfig& def = GetDefaultSchedulerSettings(cfg);
  auto it = cfg.Scheduler.find(std::string(mode));
  if (it == cfg.Scheduler.end()) return def;
  SchedulerConfig s = it->second;
  inherit(s.MaxProcesses, def.MaxProcesses);
  inherit(s.MinProcesses, def.MinProcesses);
  inherit(s.MaxConnsPerProcess, def.MaxConnsPerProcess);
  if (s.LoadFactor < 0) s.LoadFactor = def.LoadFactor;
  inherit(s.InitTimeout, def.InitTimeout);
  inherit(s.IdleTimeout, def.IdleTimeout);
  inherit(s.MinProcessesLimit, def.MinProcessesLimit);
  inherit(s.MaxProcessesLimit, def.MaxProcessesLimit);
  inherit(s.ConnectionTimeout, def.ConnectionTimeout);
  inherit(s.ReadTimeout, def.ReadTimeout);
  return s;
}

// The empty key is no mode name, so it skips the name check but not the bounds.
util::Status resolveSchedulerSettings(const Configuration& cfg) {
  for (const auto& [name, s] : cfg.Scheduler) {
    if (!name.empty()) {
      if (auto mode = apptypes::AppModeFromString(name); !mode) return util::Fail(mode.error());
    }
    if (auto st = enforceSchedulerBounds(s, name); !st) return st;
  }
  return {};
}

void resolveSchedulerSettings(const Configuration& cfg, ProblemSink& sink) {
  const SectionInfo& section = *FindSection("Scheduler");
  auto name = [&section](const std::string& sub, std::string_view field) {
    return SettingName(section, sub, *section.FindKey(field));
  };
  for (const auto& [sub, s] : cfg.Scheduler) {
    if (!sub.empty()) {
      if (auto mode = apptypes::AppModeFromString(sub); !mode) {
        sink.Report({.settings = {"Scheduler \"" + sub + "\""}, .message = mode.error().Message()});
        // An unknown mode gets this one report; its bounds are not checked.
        continue;
      }
    }
    // Row i here and row i of fields must name the same pair, and the loop's 4 must match both.
    // With limits of 10 (min) and 5 (max), MaxProcesses 8 and MinProcesses 2, the first two rows
    // are reported.
    const std::int64_t SchedulerConfig::*const bounds[][2] = {
        {&SchedulerConfig::MinProcessesLimit, &SchedulerConfig::MaxProcessesLimit},
        {&SchedulerConfig::MaxProcesses, &SchedulerConfig::MaxProcessesLimit},
        {&SchedulerConfig::MinProcesses, &SchedulerConfig::MinProcessesLimit},
        {&SchedulerConfig::MinProcesses, &SchedulerConfig::MaxProcesses},
    };
    const std::string_view fields[][2] = {{"MinProcessesLimit", "MaxProcessesLimit"},
                                          {"MaxProcesses", "MaxProcessesLimit"},
                                          {"MinProcesses", "MinProcessesLimit"},
                                          {"MinProcesses", "MaxProcesses"}};
    for (size_t i = 0; i < 4; i++) {
      if (s.*bounds[i][0] <= s.*bounds[i][1]) continue;
      std::string value = name(sub, fields[i][0]), bound = name(sub, fields[i][1]);
      // Built before the names are moved into the report below.
      std::string message = util::Sprintf("%s cannot be greater than %s", value, bound);
      sink.Report({.settings = {std::move(value), std::move(bound)}, .message = std::move(message)});
    }
  }
}

util::Status enforceSchedulerBounds(const SchedulerConfig& s, std::string_view name) {
  const std::string prefix = util::Sprintf("Scheduler.%s.", name);
  const std::string minProcesses = prefix + "MinProcesses";
  const std::string maxProcesses = prefix + "MaxProcesses";
  const std::string minLimit = prefix + "MinProcessesLimit";
  const std::string maxLimit = prefix + "MaxProcessesLimit";
  if (auto st = enforceUpperBoundInt64(s.MinProcessesLimit, minLimit, s.MaxProcessesLimit, maxLimit); !st) return st;
  if (auto st = enforceUpperBoundInt64(s.MaxProcesses, maxProcesses, s.MaxProcessesLimit, maxLimit); !st) return st;
  if (auto st = enforceUpperBoundInt64(s.MinProcesses, minProcesses, s.MinProcessesLimit, minLimit); !st) return st;
  // Not implied by the checks above: MinProcesses 4, MinProcessesLimit 5, MaxProcesses 3 and
  // MaxProcessesLimit 10 pass those three and fail here.
  return enforceUpperBoundInt64(s.MinProcesses, minProcesses, s.MaxProcesses, maxProcesses);
}

}  // namespace vmq::config
