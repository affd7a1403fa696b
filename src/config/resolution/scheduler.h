// Scheduler limits: the default record ([Scheduler]) and the per-app-mode records
// ([Scheduler "mode"]) of Configuration::Scheduler, and their bounds.
#pragma once

#include <string_view>

#include "config/schema/config.h"
#include "config/schema/problem.h"
#include "config/schema/settings.h"
#include "util/error.h"

namespace vmq::config {

// GetDefaultSchedulerSettings is the entry with the empty key. The mutable form creates it,
// at the declared defaults, when it is missing; the const form then gives a record at the
// declared defaults (NewConfiguration always creates the entry).
SchedulerConfig& GetDefaultSchedulerSettings(Configuration& cfg);
const SchedulerConfig& GetDefaultSchedulerSettings(const Configuration& cfg);

// SetDefaultSchedulerSettings replaces the whole map by one holding only a copy of s under the
// empty key: per-mode entries are dropped. Meant for building the record before Load.
void SetDefaultSchedulerSettings(Configuration& cfg, const SchedulerConfig& s);

// GetSchedulerSettingsForAppMode is a copy of the mode's record with every unset value (negative
// counts, limits and load factor; InvalidDuration durations) taken from the default record, or
// a copy of the default record when the mode has none. Only reads: safe from any thread once
// the configuration is installed.
SchedulerConfig GetSchedulerSettingsForAppMode(const Configuration& cfg, std::string_view mode);

// resolveSchedulerSettings checks every entry: a non-empty key must be an app mode's canonical
// name ("Unrecognized app mode: 'KEY'"), then enforceSchedulerBounds. The first failure is
// returned.
util::Status resolveSchedulerSettings(const Configuration& cfg);

// enforceSchedulerBounds checks the stored values as they are (unset markers included):
// MinProcessesLimit <= MaxProcessesLimit, MaxProcesses <= MaxProcessesLimit,
// MinProcesses <= MinProcessesLimit, MinProcesses <= MaxProcesses, in this order. Error:
// "Scheduler.NAME.MaxProcesses cannot be greater than Scheduler.NAME.MaxProcessesLimit"
// ("Scheduler..MaxProcesses" for the default record, whose name is empty).
util::Status enforceSchedulerBounds(const SchedulerConfig& s, std::string_view name);

// The collecting form of resolveSchedulerSettings: every entry is checked and every problem
// reported, in the map's order. An entry whose name is no app mode is an UnknownAppMode problem
// of the subsection (`Scheduler "NAME"`), and its bounds are not checked; each violated bound is
// a SchedulerBound problem of both settings (the value's, then the bound's), its message naming
// them as SettingName does ("Scheduler.MaxProcesses cannot be greater than
// Scheduler.MaxProcessesLimit", `Scheduler "vivra".MaxProcesses ...`).
void resolveSchedulerSettings(const Configuration& cfg, ProblemSink& sink);

}  // namespace vmq::config
