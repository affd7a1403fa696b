#include "vmqadmin/explain.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/runtime/resolve.h"
#include "config/runtime/run.h"
#include "config/schema/config.h"
#include "config/schema/setting_keys.h"
#include "logger/logger.h"
#include "util/ascii.h"
#include "util/context.h"
#include "util/fd.h"
#include "util/log.h"
#include "util/sprintf.h"
#include "vmqadmin/option_table.h"
#include "vmqadmin/suggest.h"
#include "worker/apptypes/app_mode.h"

namespace vmq::vmqadmin {
namespace {

using config::DefaultForm;
using config::Kind;
using config::KeyInfo;
using config::SectionId;
using config::SectionInfo;
using config::Setting;
using json = nlohmann::ordered_json;

// The units a Duration takes, the day unit among them.
const std::vector<std::string> kDurationUnits = {"ns", "us", "µs", "ms", "s", "m", "h", "d"};

std::vector<std::string> appModes() {
  std::vector<std::string> modes;
  for (int i = 1; i <= 11; i++) modes.emplace_back(apptypes::AppModeToString(apptypes::AppMode(i)));
  return modes;
}

// What a new subsection of a named section starts from, and which names it takes.
struct SubsectionRule {
  std::optional<std::vector<std::string>> names;  // the only names allowed; nullopt: any
  const SectionInfo* inherits = nullptr;          // the section whose values a new one starts from
  bool unsetInherits = false;                     // keys it leaves out take the plain section's values
};

SubsectionRule subsectionRule(const SectionInfo& s) {
  switch (s.id) {
    // A [Scheduler "mode"] starts with every value unset: GetSchedulerSettingsForAppMode takes
    // those of [Scheduler].
    case SectionId::Scheduler: return {appModes(), &s, true};
    // Every LDAP subsection starts as a copy of Default_LDAP.
    case SectionId::LDAP: return {std::nullopt, &config::Section(SectionId::Default_LDAP), false};
    default: break;
  }
  return {};
}

// Quiet takes the library's lines and problems and drops them.
class Quiet final : public logger::Logger, public config::ProblemSink {
 public:
  void Line(std::string_view) override {}
  void Report(config::Problem) override {}
};

// The defaults of this machine: a record of defaults resolved as a dry run, which creates and
// changes nothing. Git is left off so that no program runs; no default depends on it.
const config::Configuration& resolvedDefaults() {
  static const config::Configuration resolved = [] {
    config::Run run;
    auto quiet = std::make_shared<Quiet>();
    run.SetLogger(quiet);
    run.ForceDryRun();
    run.cfg.Git.Enabled = false;
    config::ResolveResult r = run.Resolve(util::Context(), *quiet);
    if (r.background) r.background->Wait();
    return run.cfg;
  }();
  return resolved;
}

// The default as the schema declares it; for a blank default the zero value of the key's type
// ("false", "0", the empty text or list).
std::string defaultText(const KeyInfo& k) {
  if (k.parsedDefault.form != DefaultForm::kZero) return k.parsedDefault.text;
  switch (k.kind) {
    case Kind::Bool: return "false";
    case Kind::Int:
    case Kind::Float:
    case Kind::Port:
    case Kind::Duration: return "0";
    default: break;
  }
  return "";
}

// A value of the key as text shows it: in double quotes where the writer quotes it (texts,
// enumerations, versions, secrets), an empty list as "none".
std::string shown(const KeyInfo& k, const std::string& value) {
  if (k.IsList()) return value.empty() ? "none (an empty list)" : value;
  switch (k.kind) {
    case Kind::Text:
    case Kind::Enum:
    case Kind::Version:
    case Kind::Encrypted: return util::Sprintf("%q", value);
    default: break;
  }
  return value;
}

// The text of a key of a plain section once the defaults are resolved: what the dry run made of
// it, or, for a default that names another setting and that the dry run left empty (it stops
// laying out the data directories at the first it could not use), that setting's text in its
// place, as the form means. A default names a setting declared before it, so depth stays small.
std::string resolvedText(const SectionInfo& s, const KeyInfo& k, int depth = 0) {
  const void* record = s.Find(resolvedDefaults(), "");
  std::string text = record ? k.Text(record) : "";
  if (!text.empty() || k.parsedDefault.form != DefaultForm::kReference || depth > 8) return text;
  const std::string& name = k.parsedDefault.reference;
  const size_t dot = name.find('.');
  const SectionInfo* named = config::FindSection(std::string_view(name).substr(0, dot));
  const KeyInfo* key = named && dot != std::string::npos ? named->FindKey(std::string_view(name).substr(dot + 1)) : nullptr;
  if (key == nullptr) return "";
  const std::string base = resolvedText(*named, *key, depth + 1);
  return base.empty() ? "" : k.parsedDefault.With(base);
}

// The default as this machine resolves it, when its declared form stands for something else
// (the installation root, TMPDIR, the node name, the CPUs, another setting, the display name)
// and comes out otherwise; nullopt otherwise.
std::optional<std::string> resolvedDefault(const Setting& s) {
  const KeyInfo& k = *s.key;
  if (k.parsedDefault.form == DefaultForm::kZero || k.parsedDefault.form == DefaultForm::kLiteral) return std::nullopt;
  if (s.section->named) return std::nullopt;
  std::string text = resolvedText(*s.section, k);
  if (text.empty() || text == k.parsedDefault.text) return std::nullopt;
  return text;
}

Edition editionsOf(const KeyInfo& k) { return k.Is(config::flags::Cloud) ? Edition::Cloud : Edition::Both; }

// The setting a key of a subsection takes its value from when the subsection leaves it out.
std::optional<Setting> inheritedFrom(const Setting& s) {
  if (!s.section->named) return std::nullopt;
  const SubsectionRule rule = subsectionRule(*s.section);
  if (rule.inherits == nullptr || (rule.unsetInherits && s.sub.empty())) return std::nullopt;
  return Setting(*rule.inherits, "", rule.inherits->FindKey(s.key->name));
}

// The options that write the setting: they write the plain sections and the default
// scheduler record only.
std::vector<const OptionRow*> optionsOf(const Setting& s) {
  if (s.section->named && !(s.section->id == SectionId::Scheduler && s.sub.empty())) return {};
  return OptionsOf(*s.key);
}

// --- Text ---------------------------------------------------------------------------------

std::string quotedList(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : ", ") + util::Sprintf("%q", v);
  return out;
}

// wrap breaks text into lines of at most width characters (a longer word stands alone), each
// after indent.
std::string wrap(std::string_view text, std::string_view indent, size_t width = 78) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
      out += std::string(indent) + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
  }
  if (!line.empty()) out += std::string(indent) + line + "\n";
  return out;
}

std::string typeText(const KeyInfo& k) {
  std::string t(k.type);
  switch (k.kind) {
    case Kind::Bool: return t + ": " + quotedList(k.Words());
    case Kind::Duration:
      return t + ": a span of time such as 90s, 1h30m or 7d; units ns, us, ms, s, m, h, and d for days";
    case Kind::Port: return t + ": a TCP port, 1 to 65535";
    case Kind::Version: return t + ": a dotted version number such as 1.8.4; empty for none";
    case Kind::Encrypted: return t + ": a secret, sealed or in plain text";
    case Kind::Enum: return t + ": one of its values, letter case ignored";
    case Kind::EnumList: return t + ": a list of its values, letter case ignored";
    default: break;
  }
  return t;
}

std::string optionText(const OptionRow& o) {
  std::string out = "-" + std::string(o.name);
  switch (o.edition) {
    case Edition::OnPremises: return out + " (on-premises edition only)";
    case Edition::Cloud: return out + " (cloud edition only)";
    case Edition::Both: break;
  }
  return out;
}

// row is one "  Label:    value" line, the value wrapped below itself.
void row(std::string& out, std::string_view label, std::string_view value) {
  const std::string head = "  " + std::string(label) + ":" + std::string(10 - label.size(), ' ');
  const std::string lines = wrap(value, std::string(head.size(), ' '));
  out += lines.empty() ? head + "\n" : head + lines.substr(head.size());
}

std::string pad(std::string_view text, size_t width) {
  return std::string(text) + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string keyText(const Setting& s) {
  const KeyInfo& k = *s.key;
  std::string out = config::SettingName(s) + "\n";
  row(out, "Type", typeText(k));
  if (const auto values = AllowedValuesOf(k)) {
    // Internal values are accepted but not advertised: marked, after the public ones.
    std::string text = quotedList(values->shown);
    if (!values->internal.empty()) text += (text.empty() ? "internal: " : "; internal: ") + quotedList(values->internal);
    row(out, "Values", text);
  }
  std::string def = shown(k, defaultText(k));
  if (auto from = inheritedFrom(s)) {
    def = util::Sprintf("that of %s, %s", config::SettingName(*from), def);
  } else if (auto resolved = resolvedDefault(s)) {
    def += ", here " + shown(k, *resolved);
  }
  row(out, "Default", def);
  std::string options;
  for (const OptionRow* o : optionsOf(s)) options += (options.empty() ? "" : ", ") + optionText(*o);
  if (options.empty() && s.section->id == SectionId::Scheduler && !OptionsOf(k).empty()) {
    options = "none (" + optionText(*OptionsOf(k).front()) + " sets " +
              config::SettingName(Setting(*s.section, "", &k)) + ")";
  }
  row(out, "Option", options.empty() ? "none" : options);
  const Edition editions = editionsOf(k);
  row(out, "Editions", editions == Edition::Both ? "both" : std::string(EditionName(editions)) + " only");
  row(out, "Secret",
      k.kind == Kind::Encrypted
          ? "yes: seal the value with \"vmqadmin configure --config FILE -encrypt-config-value\" and write the sealed text"
          : "no");
  row(out, "Internal",
      k.IsInternal() || s.section->internal ? "yes: left out of generated files unless -generate-options=internal" : "no");
  row(out, "List", k.IsList() ? util::Sprintf("yes: each %s line adds one element", std::string(k.name)) : "no");
  out += "\n" + wrap(k.doc, "  ");
  return out;
}

std::string sectionText(const Setting& s) {
  const SectionInfo& section = *s.section;
  std::string out = config::SettingName(s) + (section.internal ? " (an internal section)" : "") + "\n";
  size_t nameWidth = 0, typeWidth = 0;
  for (const KeyInfo& k : section.keys) {
    nameWidth = std::max(nameWidth, k.name.size());
    typeWidth = std::max(typeWidth, k.type.size());
  }
  const SubsectionRule rule = subsectionRule(section);
  for (const KeyInfo& k : section.keys) {
    std::string def = shown(k, defaultText(k));
    // A mode's subsection inherits each key; an LDAP subsection starts from the same defaults.
    if (auto from = inheritedFrom(Setting(section, s.sub, &k)); from && rule.unsetInherits) {
      def = "that of " + config::SettingName(*from);
    }
    std::string line = "  " + pad(k.name, nameWidth) + "  " + pad(k.type, typeWidth) + "  " + def;
    if (k.IsInternal() && !section.internal) line += "  (internal)";
    out += line + "\n";
  }
  if (section.named && s.sub.empty()) {
    std::string text = util::Sprintf("Subsections: [%s \"NAME\"]", std::string(section.name));
    text += rule.names ? ", NAME one of " + quotedList(*rule.names) : ", any NAME";
    if (rule.inherits && rule.unsetInherits) {
      text += util::Sprintf("; the keys one leaves out take the values of [%s]", std::string(section.name));
    } else if (rule.inherits) {
      text += util::Sprintf("; each starts from the values of %s", std::string(rule.inherits->name));
    }
    out += "\n" + wrap(text + ".", "");
  }
  return out;
}

// --- JSON ---------------------------------------------------------------------------------

json listOrNull(const std::vector<std::string>& v) { return v.empty() ? json() : json(v); }

json keyJSON(const Setting& s) {
  const KeyInfo& k = *s.key;
  json j;
  j["setting"] = config::SettingName(s);
  j["section"] = s.section->name;
  j["subsection"] = s.section->named && !s.sub.empty() ? json(s.sub) : json();
  j["key"] = k.name;
  j["type"] = k.type;
  j["units"] = k.kind == Kind::Duration ? json(kDurationUnits) : json();
  const auto values = AllowedValuesOf(k);
  j["values"] = values ? listOrNull(values->shown) : json();
  j["internalValues"] = values ? listOrNull(values->internal) : json();
  j["default"] = defaultText(k);
  const auto resolved = resolvedDefault(s);
  j["resolved"] = resolved ? json(*resolved) : json();
  const auto from = inheritedFrom(s);
  j["inherits"] = from ? json(config::SettingName(*from)) : json();
  json options = json::array();
  for (const OptionRow* o : optionsOf(s)) {
    options.push_back({{"name", "-" + std::string(o->name)}, {"editions", EditionName(o->edition)}});
  }
  j["options"] = options;
  j["editions"] = EditionName(editionsOf(k));
  j["secret"] = k.kind == Kind::Encrypted;
  j["internal"] = k.IsInternal() || s.section->internal;
  j["list"] = k.IsList();
  j["documentation"] = k.doc;
  return j;
}

json sectionJSON(const Setting& s) {
  const SectionInfo& section = *s.section;
  json j;
  j["section"] = section.name;
  j["subsection"] = section.named && !s.sub.empty() ? json(s.sub) : json();
  j["internal"] = section.internal;
  if (section.named && s.sub.empty()) {
    const SubsectionRule rule = subsectionRule(section);
    j["subsections"] = {{"names", rule.names ? json(*rule.names) : json()},
                        {"inherits", rule.inherits ? json(rule.inherits->name) : json()}};
  } else {
    j["subsections"] = json();
  }
  json keys = json::array();
  for (const KeyInfo& k : section.keys) {
    const auto from = inheritedFrom(Setting(section, s.sub, &k));
    keys.push_back({{"key", k.name},
                    {"type", k.type},
                    {"default", defaultText(k)},
                    {"inherits", from ? json(config::SettingName(*from)) : json()},
                    {"internal", k.IsInternal() || section.internal}});
  }
  j["keys"] = keys;
  return j;
}

// --- Names --------------------------------------------------------------------------------

std::unexpected<SettingFault> fault(std::string message, std::string suggestion = "") {
  return std::unexpected(SettingFault{std::move(message), std::move(suggestion)});
}

// orList is "a", "a or b", "a, b or c".
std::string orList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); i++) {
    out += i == 0 ? "" : i + 1 < names.size() ? ", " : " or ";
    out += names[i];
  }
  return out;
}

std::string didYouMean(const std::vector<std::string>& names) {
  return names.empty() ? "" : "did you mean " + orList(names) + "?";
}

std::vector<std::string> sectionNames() {
  std::vector<std::string> names;
  for (const SectionInfo& s : config::Schema()) names.emplace_back(s.name);
  return names;
}

std::vector<std::string> keyNames(const SectionInfo& s) {
  std::vector<std::string> names;
  for (const KeyInfo& k : s.keys) names.emplace_back(k.name);
  return names;
}

// The settings of other sections than `except` that have the key, the public ones when there
// are any.
std::vector<std::string> homesOf(std::string_view key, const SectionInfo* except) {
  std::vector<std::string> homes, internalHomes;
  for (const SectionInfo& s : config::Schema()) {
    const KeyInfo* k = &s == except ? nullptr : s.FindKey(key);
    if (k == nullptr) continue;
    (s.internal || k->IsInternal() ? internalHomes : homes).push_back(config::SettingName(s, "", *k));
  }
  return homes.empty() ? internalHomes : homes;
}

// A key that its section lacks: the sections that have it, else the nearest key of the section,
// else the nearest key of another.
std::string keySuggestion(const SectionInfo& s, const std::string& sub, std::string_view key) {
  if (auto homes = homesOf(key, &s); !homes.empty()) return didYouMean(homes);
  if (auto near = Nearest(key, keyNames(s))) return didYouMean({config::SettingName(s, sub, *s.FindKey(*near))});
  for (const SectionInfo& other : config::Schema()) {
    if (auto near = Nearest(key, keyNames(other))) {
      return didYouMean({config::SettingName(other, "", *other.FindKey(*near))});
    }
  }
  return "";
}

std::string sectionSuggestion(std::string_view section, std::optional<std::string_view> key) {
  if (auto near = Nearest(section, sectionNames())) {
    const SectionInfo& s = *config::FindSection(*near);
    const KeyInfo* k = key ? s.FindKey(*key) : nullptr;
    return didYouMean({k ? config::SettingName(s, "", *k) : std::string(s.name)});
  }
  return key ? didYouMean(homesOf(*key, nullptr)) : "";
}

}  // namespace

std::optional<AllowedValues> AllowedValuesOf(const KeyInfo& k) {
  if (k.kind != Kind::Enum && k.kind != Kind::EnumList) return std::nullopt;
  if (k.type == config::DebugLogType::kTypeName) return AllowedValues{{}, config::DebugLogType::EnumerateInternal()};
#define ENUM(T, New, Class)                                            \
  if (k.type == config::T##Values::kTypeName) {                        \
    const config::EnumVocabulary& v = config::T##Values::Vocabulary(); \
    return AllowedValues{v.Public(), v.Internal()};                    \
  }
#include "config/schema/settings_enums.def"
  return std::nullopt;
}

std::expected<Setting, SettingFault> FindSettingByName(std::string_view name) {
  const std::string_view text = util::TrimSpace(name);
  const auto unreadable = [&] {
    return fault(util::Sprintf("cannot read the setting name %q: write Section.Key, Section, or Section \"NAME\".Key",
                               name));
  };
  std::string_view sectionPart = text;
  std::optional<std::string> sub;
  std::optional<std::string_view> keyPart;
  if (const size_t quote = text.find('"'); quote != std::string_view::npos) {
    const size_t close = text.find('"', quote + 1);
    if (close == std::string_view::npos) return unreadable();
    sectionPart = util::TrimSpace(text.substr(0, quote));
    sub = std::string(text.substr(quote + 1, close - quote - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != '.') return unreadable();
      keyPart = rest.substr(1);
    }
  } else if (const size_t dot = text.find('.'); dot != std::string_view::npos) {
    sectionPart = text.substr(0, dot);
    keyPart = text.substr(dot + 1);
  }
  if (sectionPart.empty() || (keyPart && keyPart->empty())) return unreadable();

  const SectionInfo* s = config::FindSection(sectionPart);
  if (s == nullptr) return fault(util::Sprintf("unknown section %q", sectionPart), sectionSuggestion(sectionPart, keyPart));
  if (sub && !sub->empty() && !s->named) {
    const KeyInfo* k = keyPart ? s->FindKey(*keyPart) : nullptr;
    return fault(util::Sprintf("the section %s takes no subsection name", std::string(s->name)),
                 didYouMean({k ? config::SettingName(*s, "", *k) : std::string(s->name)}));
  }
  const std::string subsection = sub.value_or("");
  if (s->id == SectionId::Scheduler && !subsection.empty() && !apptypes::AppModeFromString(subsection)) {
    std::string suggestion;
    if (auto near = Nearest(subsection, appModes())) {
      std::string named = config::SettingName(Setting::Subsection(SectionId::Scheduler, *near));
      if (const KeyInfo* k = keyPart ? s->FindKey(*keyPart) : nullptr) named = config::SettingName(*s, *near, *k);
      suggestion = didYouMean({named});
    }
    return fault(util::Sprintf("no app mode is named %q (Scheduler subsections are named by app modes)", subsection),
                 suggestion);
  }
  if (!keyPart) return Setting(*s, subsection, nullptr);
  const KeyInfo* k = s->FindKey(*keyPart);
  if (k == nullptr) {
    return fault(util::Sprintf("unknown key %q in %s", *keyPart, config::SettingName(Setting(*s, subsection, nullptr))),
                 keySuggestion(*s, subsection, *keyPart));
  }
  return Setting(*s, subsection, k);
}

std::string ExplainText(const Setting& setting) {
  return setting.key ? keyText(setting) : sectionText(setting);
}

std::string ExplainJSON(const Setting& setting) {
  const json j = setting.key ? keyJSON(setting) : sectionJSON(setting);
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

int Explain(std::span<const std::string> words) {
  constexpr std::string_view kExplainUsage = "Usage: vmqadmin explain Section.Key|Section [--format text|json]\n";
  const auto usage = [&](const std::string& why) {
    std::fprintf(stderr, "vmqadmin: %s\n%s", why.c_str(), kExplainUsage.data());
    return 2;
  };
  std::optional<std::string> name;
  bool asJSON = false;
  for (size_t i = 0; i < words.size(); i++) {
    std::string_view w = words[i];
    if (w == "-h" || w == "-help" || w == "--help") {
      std::fputs(kExplainUsage.data(), stdout);
      return 0;
    }
    if (w == "--format" || w == "-format" || w.starts_with("--format=") || w.starts_with("-format=")) {
      std::string value;
      if (const size_t eq = w.find('='); eq != std::string_view::npos) {
        value = w.substr(eq + 1);
      } else if (i + 1 < words.size()) {
        value = words[++i];
      }
      if (value != "text" && value != "json") {
        return usage(util::Sprintf("invalid value %q for --format: expected text or json", value));
      }
      asJSON = value == "json";
      continue;
    }
    if (name) return usage(util::Sprintf("explain takes one name, not also %q", w));
    name = w;
  }
  if (!name) return usage("explain needs the name of a setting or a section");
  auto found = FindSettingByName(*name);
  if (!found) {
    std::string line = "vmqadmin: " + found.error().message;
    if (!found.error().suggestion.empty()) line += "; " + found.error().suggestion;
    std::fprintf(stderr, "%s\n", line.c_str());
    return 2;
  }
  const std::string out = asJSON ? ExplainJSON(*found) : ExplainText(*found);
  if (auto st = util::WriteAll(STDOUT_FILENO, out, "standard output"); !st) {
    util::LogLine(st.error().Message());
    return 1;
  }
  return 0;
}

}  // namespace vmq::vmqadmin
