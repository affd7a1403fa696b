/*
 * Builds the option table by joining two sources: the entries expanded from flags.def and the flag
 * sets filled by the parser's own init functions. readTable records the address of each option's
 * target inside a local configuration, and settingAt finds the key whose member has that address.
 * The configuration must therefore stay in place until the rows are built. OptionTable does this
 * once, and OptionsOf returns pointers into the result.
 */
#include "vmqadmin/option_table.h"

#include "config/schema/config.h"
#include "config/schema/flags.h"
#include "config/schema/request.h"
#include "config/schema/setting_keys.h"

namespace vmq::vmqadmin {
namespace {

using config::KeyInfo;
using config::SectionInfo;

// The table's target of the options that write nothing.
struct NoTarget {};
constexpr NoTarget nothing;

// Chosen over the template for NoTarget, so such an option gets a null target and, through
// settingAt, an empty setting.
const void* targetOf(NoTarget) { return nullptr; }
template <class T>
const void* targetOf(const T& member) {
  return &member;
}

struct Entry {
  std::string_view name, usage;
  Edition edition;
  const void* target;
};

// The setting whose member lives at target in cfg: a key of a plain section or of the default
// scheduler record.
config::Setting settingAt(config::Configuration& cfg, const void* target) {
  if (target == nullptr) return {};
  for (const SectionInfo& s : config::Schema()) {
    // Named sections are skipped because their records have no fixed name to look up; Scheduler is
    // the exception, with its record "".
    if (s.named && s.id != config::SectionId::Scheduler) continue;
    void* record = s.Find(cfg, "");
    if (record == nullptr) continue;
    for (const KeyInfo& k : s.keys) {
      // The address serves as identity, so two options with one target get the same setting.
      if (k.addr(record) == target) return config::Setting(s, "", &k);
    }
  }
  return {};
}

std::vector<OptionRow> readTable() {
  config::Configuration cfg = config::NewConfiguration();
  // The options of the run itself write into its request: they name no setting.
  config::Request request;
  // Must run before the entries are built: their targets are expanded in this scope and can refer
  // to sched.
  config::SchedulerConfig& sched =
      *static_cast<config::SchedulerConfig*>(config::Section(config::SectionId::Scheduler).Ensure(cfg, ""));
  const std::vector<Entry> entries = {
#define OPTION(name, kind, target, usage) {name, usage, Edition::Both, targetOf(target)},
#define CLOUD_OPTION(name, kind, target, usage) {name, usage, Edition::Cloud, targetOf(target)},
#define ONPREM_OPTION(name, kind, target, usage) {name, usage, Edition::OnPremises, targetOf(target)},
#include "config/schema/flags.def"
  };
  // How each option parses, as the parser registers it for either edition.
  config::Configuration scratch = config::NewConfiguration();
  config::Request scratchRequest;
  config::flagSet common("options"), cloud("cloud"), onPremises("on-premises");
  config::initFlags(scratch, scratchRequest, common);
  config::initCloudFlags(scratch, cloud);
  config::initOnPremFlags(scratch, onPremises);
  std::vector<OptionRow> rows;
  for (const Entry& e : entries) {
    // Looks in the set of the option's own edition; a name not found there leaves `bare` false.
    const config::flagSet& set = e.edition == Edition::Cloud        ? cloud
                                 : e.edition == Edition::OnPremises ? onPremises
                                                                    : common;
    const config::flag* f = set.Lookup(e.name);
    rows.push_back({.name = e.name,
                    .usage = e.usage,
                    .edition = e.edition,
                    .bare = f != nullptr && f->Value->IsBoolFlag(),
                    .setting = settingAt(cfg, e.target)});
  }
  return rows;
}

}  // namespace

std::string_view EditionName(Edition e) {
  switch (e) {
    case Edition::OnPremises: return "on-premises";
    case Edition::Cloud: return "cloud";
    case Edition::Both: break;
  }
  return "both";
}

// Built on the first call and kept until the program ends, so references and row pointers stay
// valid.
const std::vector<OptionRow>& OptionTable() {
  static const std::vector<OptionRow> rows = readTable();
  return rows;
}

std::vector<const OptionRow*> OptionsOf(const KeyInfo& key) {
  std::vector<const OptionRow*> out;
  for (const OptionRow& row : OptionTable()) {
    // Compares addresses, so the caller must pass the schema's own KeyInfo; a copy matches
    // nothing.
    if (row.setting.key == &key) out.push_back(&row);
  }
  return out;
}

}  // namespace vmq::vmqadmin
