#include "config/schema/flags.h"

#include <charconv>
#include <limits>

#include "config/schema/config.h"
#include "config/schema/config_write.h"
#include "config/schema/request.h"
#include "config/schema/setting_keys.h"
#include "config/schema/setting_writer.h"
#include "util/integer.h"
#include "util/sprintf.h"

namespace vmq::config {
namespace {

util::Error parseError() { return util::Error("parse error"); }
util::Error rangeError() { return util::Error("value out of range"); }

util::Status parseBoolWord(std::string_view t, bool* out) {
  static constexpr std::string_view yes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto w : yes) {
    if (t == w) {
      *out = true;
      return {};
    }
  }
  for (auto w : no) {
    if (t == w) {
      *out = false;
      return {};
    }
  }
  return util::Fail(parseError());
}

util::Status parseInt64(std::string_view t, std::int64_t* out) {
  std::string_view s = t;
  const bool neg = util::TakeSign(s);
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  switch (util::ParseInt64Digits(s, base, neg, out)) {
    case util::IntegerError::kNone: return {};
    case util::IntegerError::kSyntax: return util::Fail(parseError());
    case util::IntegerError::kRange: return util::Fail(rangeError());
  }
  return {};
}

// A decimal fraction (util::ParseDecimalFloat); a magnitude too small for a double reads as 0.
util::Status parseFloat64(std::string_view t, double* out) {
  switch (util::ParseDecimalFloat(t, out)) {
    case util::IntegerError::kNone: return {};
    case util::IntegerError::kSyntax: return util::Fail(parseError());
    case util::IntegerError::kRange: return util::Fail(rangeError());
  }
  return {};
}

class stringValue final : public flagValue {
 public:
  explicit stringValue(std::string* p) : p_(p) {}
  util::Status Set(std::string_view text) override {
    p_->assign(text);
    return {};
  }
  std::string String() const override { return *p_; }
  std::string_view KindName() const override { return "string"; }
  bool QuoteDefault() const override { return true; }

 private:
  std::string* p_;
};

class boolValue final : public flagValue {
 public:
  explicit boolValue(bool* p) : p_(p) {}
  util::Status Set(std::string_view text) override { return parseBoolWord(text, p_); }
  std::string String() const override { return *p_ ? "true" : "false"; }
  bool IsBoolFlag() const override { return true; }
  std::string_view KindName() const override { return ""; }
  std::string ZeroString() const override { return "false"; }

 private:
  bool* p_;
};

class int64Value final : public flagValue {
 public:
  explicit int64Value(std::int64_t* p) : p_(p) {}
  util::Status Set(std::string_view text) override { return parseInt64(text, p_); }
  std::string String() const override { return std::to_string(*p_); }
  std::string_view KindName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }

 private:
  std::int64_t* p_;
};

class float64Value final : public flagValue {
 public:
  explicit float64Value(double* p) : p_(p) {}
  util::Status Set(std::string_view text) override { return parseFloat64(text, p_); }
  std::string String() const override { return util::FloatString(*p_); }
  std::string_view KindName() const override { return "float"; }
  std::string ZeroString() const override { return "0"; }

 private:
  double* p_;
};

// A value of the configuration's own types, parsed by the type's Set.
template <class T>
class configValue final : public flagValue {
 public:
  configValue(T* p, std::string_view kind) : p_(p), kind_(kind) {}
  util::Status Set(std::string_view text) override { return p_->Set(text); }
  std::string String() const override { return p_->String(); }
  std::string_view KindName() const override { return kind_; }
  std::string ZeroString() const override { return T{}.String(); }

 private:
  T* p_;
  std::string_view kind_;
};

// Owns the storage of an option that changes nothing.
template <class V, class T>
class ownedValue final : public flagValue {
 public:
  explicit ownedValue(T value) : value_(std::move(value)), inner_(&value_) {}
  T* get() { return &value_; }
  util::Status Set(std::string_view text) override { return inner_.Set(text); }
  std::string String() const override { return inner_.String(); }
  bool IsBoolFlag() const override { return inner_.IsBoolFlag(); }
  std::string_view KindName() const override { return inner_.KindName(); }
  std::string ZeroString() const override { return inner_.ZeroString(); }
  bool QuoteDefault() const override { return inner_.QuoteDefault(); }

 private:
  T value_;
  V inner_;
};

// The generate-sections option: a sectionFlags bound to Request::generateSections.
class sectionsValue final : public flagValue {
 public:
  explicit sectionsValue(std::vector<std::string>* p) : sections_(p) {}
  util::Status Set(std::string_view text) override { return sections_.Set(text); }
  std::string String() const override { return sections_.String(); }
  bool IsBoolFlag() const override { return sectionFlags::IsBoolFlag(); }
  std::string_view KindName() const override { return ""; }

 private:
  sectionFlags sections_;
};

// The kinds of the option table (flags.def): each registers the option `name` with its help text,
// writing into target.
struct NoTarget {};
constexpr NoTarget nothing;
using Name = std::string_view;
using Help = std::string_view;

void addText(flagSet& fs, Name name, std::string& target, Help usage) { fs.StringVar(&target, name, target, usage); }
void addSecretText(flagSet& fs, Name name, std::string& target, Help usage) {
  fs.StringVar(&target, name, target, usage);
  fs.MarkSecret(name);
}
void addResetText(flagSet& fs, Name name, std::string& target, Help usage) { fs.StringVar(&target, name, "", usage); }
void addYesNo(flagSet& fs, Name name, bool& target, Help usage) { fs.BoolVar(&target, name, target, usage); }
void addResetYesNo(flagSet& fs, Name name, bool& target, Help usage) { fs.BoolVar(&target, name, false, usage); }
void addInteger(flagSet& fs, Name name, std::int64_t& target, Help usage) { fs.Int64Var(&target, name, target, usage); }
void addNumber(flagSet& fs, Name name, double& target, Help usage) { fs.Float64Var(&target, name, target, usage); }
void addDuration(flagSet& fs, Name name, Duration& target, Help usage) {
  fs.ConfigDurationVar(&target, name, target, usage);
}
void addProtocolList(flagSet& fs, Name name, DisabledProtocolsType& target, Help usage) {
  fs.ConfigDisabledProtocolsVar(&target, name, target, usage);
}
void addRegionList(flagSet& fs, Name name, DebugLogType& target, Help usage) {
  fs.ConfigDebugLogVar(&target, name, target, usage);
}
void addLeakMode(flagSet& fs, Name name, DetectLeaksType& target, Help usage) {
  fs.ConfigDetectLeaksVar(&target, name, target, usage);
}
void addProcessLogStyle(flagSet& fs, Name name, ProcessLogType& target, Help usage) {
  fs.ConfigProcessLogVar(&target, name, target, usage);
}
void addSectionList(flagSet& fs, Name name, std::vector<std::string>& target, Help usage) {
  fs.Var(std::make_unique<sectionsValue>(&target), name, usage);
}
void addIgnoredText(flagSet& fs, Name name, NoTarget, Help usage) { fs.String(name, "", usage); }
void addIgnoredYesNo(flagSet& fs, Name name, NoTarget, Help usage) { fs.Bool(name, false, usage); }

}  // namespace

void flagSet::noteFault(std::string message) {
  if (!fault_) fault_ = util::Error(std::move(message));
}

flag& flagSet::Var(std::unique_ptr<flagValue> value, std::string_view name, std::string_view usage) {
  if (auto it = formal_.find(name); it != formal_.end()) {
    noteFault(util::Sprintf("%s flag redefined: %s", name_, name));
    refused_.push_back(std::move(value));
    return it->second;
  }
  flag f;
  f.Name = std::string(name);
  f.Usage = std::string(usage);
  f.DefValue = value->String();
  f.Value = std::move(value);
  return formal_.emplace(f.Name, std::move(f)).first->second;
}

void flagSet::StringVar(std::string* p, std::string_view name, std::string value, std::string_view usage) {
  *p = std::move(value);
  Var(std::make_unique<stringValue>(p), name, usage);
}

void flagSet::BoolVar(bool* p, std::string_view name, bool value, std::string_view usage) {
  *p = value;
  Var(std::make_unique<boolValue>(p), name, usage);
}

void flagSet::Int64Var(std::int64_t* p, std::string_view name, std::int64_t value, std::string_view usage) {
  *p = value;
  Var(std::make_unique<int64Value>(p), name, usage);
}

void flagSet::Float64Var(double* p, std::string_view name, double value, std::string_view usage) {
  *p = value;
  Var(std::make_unique<float64Value>(p), name, usage);
}

std::string* flagSet::String(std::string_view name, std::string value, std::string_view usage) {
  auto v = std::make_unique<ownedValue<stringValue, std::string>>(std::move(value));
  std::string* p = v->get();
  Var(std::move(v), name, usage);
  return p;
}

bool* flagSet::Bool(std::string_view name, bool value, std::string_view usage) {
  auto v = std::make_unique<ownedValue<boolValue, bool>>(value);
  bool* p = v->get();
  Var(std::move(v), name, usage);
  return p;
}

void flagSet::ConfigDurationVar(Duration* p, std::string_view name, Duration value, std::string_view usage) {
  *p = value;
  Var(std::make_unique<configValue<Duration>>(p, "duration"), name, usage);
}

void flagSet::ConfigDetectLeaksVar(DetectLeaksType* p, std::string_view name, DetectLeaksType value,
                                   std::string_view usage) {
  *p = std::move(value);
  Var(std::make_unique<configValue<DetectLeaksType>>(p, "leak-mode"), name, usage);
}

void flagSet::ConfigDebugLogVar(DebugLogType* p, std::string_view name, DebugLogType value,
                                std::string_view usage) {
  *p = std::move(value);
  Var(std::make_unique<configValue<DebugLogType>>(p, "region-list"), name, usage);
}

void flagSet::ConfigDisabledProtocolsVar(DisabledProtocolsType* p, std::string_view name,
                                         DisabledProtocolsType value, std::string_view usage) {
  *p = std::move(value);
  Var(std::make_unique<configValue<DisabledProtocolsType>>(p, "protocol-list"), name, usage);
}

void flagSet::ConfigProcessLogVar(ProcessLogType* p, std::string_view name, ProcessLogType value,
                                  std::string_view usage) {
  *p = std::move(value);
  Var(std::make_unique<configValue<ProcessLogType>>(p, "log-style"), name, usage);
}

void flagSet::MarkSecret(std::string_view name) {
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    noteFault(util::Sprintf("%s flag not defined: %s", name_, name));
    return;
  }
  it->second.Secret = true;
}

const flag* flagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

util::Status flagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return util::Fail("no such flag -%s", name);
  if (auto st = it->second.Value->Set(value); !st) return st;
  actual_[it->first] = &it->second;
  return {};
}

void flagSet::VisitAll(const std::function<void(const flag&)>& fn) const {
  for (const auto& [name, f] : formal_) fn(f);
}

void flagSet::Visit(const std::function<void(const flag&)>& fn) const {
  for (const auto& [name, f] : actual_) fn(*f);
}

std::string flagSet::PrintDefaults() const {
  std::string out;
  for (const auto& [name, f] : formal_) {
    out += "  -";
    out += name;
    if (std::string_view kind = f.Value->KindName(); !kind.empty()) {
      out += ' ';
      out += kind;
    }
    out += "\n    ";
    out += f.Usage;
    if (!f.Secret && f.DefValue != f.Value->ZeroString()) {
      out += f.Value->QuoteDefault() ? util::Sprintf(" (default %q)", f.DefValue)
                                     : util::Sprintf(" (default %s)", f.DefValue);
    }
    out += '\n';
  }
  return out;
}

std::string flagSet::Usage() const {
  return (name_.empty() ? std::string("Usage:\n") : util::Sprintf("Usage of %s:\n", name_)) + PrintDefaults();
}

flagExit flagSet::fail(const std::string& message) const { return flagExit{2, message + "\n" + Usage()}; }

bool flagSet::parseOne(std::optional<flagExit>& exit) {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the options and is consumed
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    // Only the text before "=" is shown: what follows may be a secret.
    exit = fail("bad flag syntax: " + s.substr(0, s.find('=')));
    return false;
  }
  args_.erase(args_.begin());
  bool hasValue = false;
  std::string value;
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    if (name == "help" || name == "h") {
      exit = flagExit{0, Usage()};
      return false;
    }
    exit = fail("flag provided but not defined: -" + name);
    exit->undefined = name;
    return false;
  }
  flag& f = it->second;
  if (f.Value->IsBoolFlag()) {
    if (hasValue) {
      if (auto st = f.Value->Set(value); !st) {
        exit = fail(f.Secret ? "invalid boolean value for -" + name
                             : util::Sprintf("invalid boolean value %q for -%s: %s", value, name, st.error().Message()));
        return false;
      }
    } else if (auto st = f.Value->Set("true"); !st) {
      exit = fail(util::Sprintf("invalid boolean flag %s: %s", name, st.error().Message()));
      return false;
    }
  } else {
    if (!hasValue && !args_.empty()) {
      hasValue = true;
      value = args_.front();
      args_.erase(args_.begin());
    }
    if (!hasValue) {
      exit = fail("flag needs an argument: -" + name);
      return false;
    }
    if (auto st = f.Value->Set(value); !st) {
      // The reason of a secret's failure may quote the value, so neither is shown.
      exit = fail(f.Secret ? "invalid value for flag -" + name
                           : util::Sprintf("invalid value %q for flag -%s: %s", value, name, st.error().Message()));
      return false;
    }
  }
  actual_[it->first] = &f;
  return true;
}

std::optional<flagExit> flagSet::Parse(std::span<const std::string> args) {
  parsed_ = true;
  args_.assign(args.begin(), args.end());
  if (fault_) return flagExit{2, fault_->Message() + "\n"};
  std::optional<flagExit> exit;
  while (parseOne(exit)) {
  }
  return exit;
}

std::optional<flagExit> parseFlags(Configuration& cfg, Request& request, std::span<const std::string> args) {
  flagSet fs("Velmora Quorbit");
  initFlags(cfg, request, fs);
  return fs.Parse(args);
}

void initFlags(Configuration& cfg, Request& request, flagSet& fs) {
  SchedulerConfig& sched = *static_cast<SchedulerConfig*>(Section(SectionId::Scheduler).Ensure(cfg, ""));
#define OPTION(name, kind, target, usage) add##kind(fs, name, target, usage);
#include "config/schema/flags.def"
  if (request.cloud) initCloudFlags(cfg, fs);
  else initOnPremFlags(cfg, fs);
}

void initCloudFlags(Configuration& cfg, flagSet& fs) {
#define CLOUD_OPTION(name, kind, target, usage) add##kind(fs, name, target, usage);
#include "config/schema/flags.def"
}

void initOnPremFlags(Configuration& cfg, flagSet& fs) {
#define ONPREM_OPTION(name, kind, target, usage) add##kind(fs, name, target, usage);
#include "config/schema/flags.def"
}

}  // namespace vmq::config
