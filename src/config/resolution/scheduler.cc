/*
 * Looks up, merges and checks the records in Configuration::Scheduler, a map keyed by app mode
 * whose empty key holds the default record. A lookup for a mode copies its record and fills unset
 * values from the default one, while the checks compare records as stored, without that filling.
 * Both checking forms walk one shared table of bounds, so they test the same pairs in the same
 * order: one stops at the first failure, the other reports to a sink and carries on.
 */
#include "config/resolution/scheduler.h"

#include <cstdint>
#include <string>

#include "config/schema/setting_keys.h"
#include "util/log.h"
#include "worker/apptypes/app_mode.h"

namespace vmq::config {
namespace {

// A failure ends in FatalLine because the callers return a record or a reference and have no
// status to pass on.
SchedulerConfig declaredDefaults() {
  SchedulerConfig s;
  if (auto st = ApplyDefaults(Section(SectionId::Scheduler), &s); !st) util::FatalLine(st.error().Message());
  return s;
}

// enforceUpperBoundInt64 fails when value exceeds its bound; the names are the two settings'.
util::Status enforceUpperBoundInt64(std::int64_t value, const std::string& valueName, std::int64_t bound,
                                    const std::string& boundName) {
  if (value > bound) return util::Fail("%s cannot be greater than %s", valueName, boundName);
  return {};
}

// The four bounds, in the order they are checked: a value and the bound it must not exceed.
struct Bound {
  // Member pointers let one loop read both sides from whichever record it is given, as s.*b.value
  // and s.*b.bound.
  std::int64_t SchedulerConfig::*value;
  std::int64_t SchedulerConfig::*bound;
  SettingKey valueKey;
  SettingKey boundKey;
};
// Row order decides which error is returned first. With MinProcessesLimit 10, MaxProcesses 3 and
// MinProcesses 11, the last two rows both fail and the message names MinProcessesLimit.
constexpr Bound kBounds[] = {
    {&SchedulerConfig::MinProcessesLimit, &SchedulerConfig::MaxProcessesLimit, settings::Scheduler::MinProcessesLimit,
     settings::Scheduler::MaxProcessesLimit},
    {&SchedulerConfig::MaxProcesses, &SchedulerConfig::MaxProcessesLimit, settings::Scheduler::MaxProcesses,
     settings::Scheduler::MaxProcessesLimit},
    {&SchedulerConfig::MinProcesses, &SchedulerConfig::MinProcessesLimit, settings::Scheduler::MinProcesses,
     settings::Scheduler::MinProcessesLimit},
    {&SchedulerConfig::MinProcesses, &SchedulerConfig::MaxProcesses, settings::Scheduler::MinProcesses,
     settings::Scheduler::MaxProcesses},
};

// Zero is kept, so a mode can set 0 explicitly and not inherit.
void inherit(std::int64_t& v, std::int64_t def) {
  if (v < 0) v = def;
}

void inherit(Duration& v, const Duration& def) {
  if (v == InvalidDuration()) v = def;
}

}  // namespace

SchedulerConfig& GetDefaultSchedulerSettings(Configuration& cfg) {
  auto it = cfg.Scheduler.find("");
  // The returned reference points into the map, so it dangles once SetDefaultSchedulerSettings
  // replaces that map.
  if (it == cfg.Scheduler.end()) it = cfg.Scheduler.emplace("", declaredDefaults()).first;
  return it->second;
}

const SchedulerConfig& GetDefaultSchedulerSettings(const Configuration& cfg) {
  auto it = cfg.Scheduler.find("");
  if (it != cfg.Scheduler.end()) return it->second;
  // Built once, on first use, so the returned reference outlives the call and the const
  // configuration stays untouched.
  static const SchedulerConfig defaults = declaredDefaults();
  return defaults;
}

void SetDefaultSchedulerSettings(Configuration& cfg, const SchedulerConfig& s) {
  std::map<std::string, SchedulerConfig> fresh;
  // s is copied before the old map is replaced, so it may itself refer to a record inside cfg.
  fresh.emplace("", s);
  cfg.Scheduler = std::move(fresh);
}

SchedulerConfig GetSchedulerSettingsForAppMode(const Configuration& cfg, std::string_view mode) {
  const SchedulerConfig& def = GetDefaultSchedulerSettings(cfg);
  // The mode is not validated: an unknown name finds no entry and gets the default record.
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

util::Status resolveSchedulerSettings(const Configuration& cfg) {
  // The empty key sorts first, so a failure in the default record is returned before one in a
  // mode's record.
  for (const auto& [name, s] : cfg.Scheduler) {
    if (!name.empty()) {
      if (auto mode = apptypes::AppModeFromString(name); !mode) return util::Fail(mode.error());
    }
    if (auto st = enforceSchedulerBounds(s, name); !st) return st;
  }
  return {};
}

void resolveSchedulerSettings(const Configuration& cfg, ProblemSink& sink) {
  for (const auto& [sub, s] : cfg.Scheduler) {
    if (!sub.empty()) {
      if (auto mode = apptypes::AppModeFromString(sub); !mode) {
        sink.Report({.kind = ProblemKind::UnknownAppMode,
                     .settings = {Setting::Subsection(SectionId::Scheduler, sub)},
                     .message = mode.error().Message()});
        continue;
      }
    }
    for (const Bound& b : kBounds) {
      if (s.*b.value <= s.*b.bound) continue;
      Setting value = b.valueKey.In(sub), bound = b.boundKey.In(sub);
      // The message is built before value and bound are moved from below.
      std::string message = util::Sprintf("%s cannot be greater than %s", SettingName(value), SettingName(bound));
      sink.Report({.kind = ProblemKind::SchedulerBound,
                   .settings = {std::move(value), std::move(bound)},
                   .message = std::move(message)});
    }
  }
}

util::Status enforceSchedulerBounds(const SchedulerConfig& s, std::string_view name) {
  // The server's messages name the settings "Scheduler.NAME.KEY", the default record's with an
  // empty NAME ("Scheduler..MaxProcesses").
  const std::string prefix = util::Sprintf("%s.%s.", Section(SectionId::Scheduler).name, name);
  for (const Bound& b : kBounds) {
    const std::string value = prefix + std::string(b.valueKey.Info().name);
    const std::string bound = prefix + std::string(b.boundKey.Info().name);
    if (auto st = enforceUpperBoundInt64(s.*b.value, value, s.*b.bound, bound); !st) return st;
  }
  return {};
}

}  // namespace vmq::config
