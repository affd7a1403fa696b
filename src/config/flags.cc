#include "config/flags.h"

#include <charconv>
#include <limits>

#include "config/config.h"
#include "config/config_write.h"
#include "config/setting_writer.h"
#include "project/project.h"
#include "util/integer.h"
#include "util/sprintf.h"

namespace vmq::config {
namespace {

// This and rangeError supply the reason at the end of messages such as: invalid value "x" for flag
// -n: parse error.
util::Error parseError() { return util::Error("parse error"); }
util::Error rangeError() { return util::Error("value out of range"); }

// Accepts just the listed spellings, so "yes" or "tRUE" is an error. The target keeps its value
// when nothing matches.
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
  // The prefix picks the base after the sign is taken off: "-0x1F" is read in base 16 as -31 and
  // "010" in base 8 as 8. A lone "0" is too short for either prefix and stays decimal.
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

// Like the other adapters around a plain pointer, it does not own its target, which must outlive
// the flagSet. Setting the option changes the target at once.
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
  // Makes the value optional: "-x" alone means true, and a following argument is not taken as its
  // value.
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
  // PrintDefaults compares this with the default's text and leaves the default out when they are
  // equal.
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
  // kind is kept as a view, so it has to refer to text that outlives the option. The callers here
  // pass string literals.
  configValue(T* p, std::string_view kind) : p_(p), kind_(kind) {}
  util::Status Set(std::string_view text) override { return p_->Set(text); }
  std::string String() const override { return p_->String(); }
  std::string_view KindName() const override { return kind_; }
  // A default-constructed T supplies the zero text, so its format matches String() without a
  // second definition.
  std::string ZeroString() const override { return T{}.String(); }

 private:
  T* p_;
  std::string_view kind_;
};

// Owns the storage of an option that changes nothing.
template <class V, class T>
class ownedValue final : public flagValue {
 public:
  // inner_ points at value_ inside the same object, so moving the object would leave that pointer
  // behind. String and Bool therefore create it on the heap and move only the unique_ptr.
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

// The generate-sections option: a sectionFlags bound to Configuration::generateSections_.
class sectionsValue final : public flagValue {
 public:
  explicit sectionsValue(std::vector<std::string>* p) : sections_(p) {}
  util::Status Set(std::string_view text) override { return sections_.Set(text); }
  std::string String() const override { return sections_.String(); }
  // Delegated so that the parser treats this option exactly as sectionFlags declares it.
  bool IsBoolFlag() const override { return sectionFlags::IsBoolFlag(); }
  std::string_view KindName() const override { return ""; }

 private:
  sectionFlags sections_;
};

}  // namespace

void flagSet::noteFault(std::string message) {
  // The first fault wins, so the message names the original mistake and not one that followed from
  // it.
  if (!fault_) fault_ = util::Error(std::move(message));
}

flag& flagSet::Var(std::unique_ptr<flagValue> value, std::string_view name, std::string_view usage) {
  if (auto it = formal_.find(name); it != formal_.end()) {
    noteFault(util::Sprintf("%s flag redefined: %s", name_, name));
    // The refused value is kept alive because String and Bool return a pointer into it, which
    // their caller may still use.
    refused_.push_back(std::move(value));
    return it->second;
  }
  flag f;
  f.Name = std::string(name);
  f.Usage = std::string(usage);
  // Taken before any argument is parsed, so the usage text shows the default even after the option
  // has been set.
  f.DefValue = value->String();
  f.Value = std::move(value);
  // The key is built from f.Name before f is moved from, as a pair constructs its first member
  // first.
  return formal_.emplace(f.Name, std::move(f)).first->second;
}

void flagSet::StringVar(std::string* p, std::string_view name, std::string value, std::string_view usage) {
  *p = std::move(value);
  // The default is already in *p at this point, which matters because Var derives DefValue from
  // it.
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
  // Fetched before v is moved away. It stays valid, since moving a unique_ptr does not move the
  // object it holds.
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
  // The kind appears after the option's name in the usage text, here as "-name duration".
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
  // From here on the usage text leaves out the default, and parse errors name the option without
  // its value or the reason.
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
  // Recorded only after the value was accepted, so Visit does not report an option whose setting
  // failed.
  actual_[it->first] = &it->second;
  return {};
}

void flagSet::VisitAll(const std::function<void(const flag&)>& fn) const {
  for (const auto& [name, f] : formal_) fn(f);
}

void flagSet::Visit(const std::function<void(const flag&)>& fn) const {
  // Covers the options that were set, by Parse or by Set, whereas VisitAll goes through the
  // defined ones.
  for (const auto& [name, f] : actual_) fn(*f);
}

std::string flagSet::PrintDefaults() const {
  std::string out;
  for (const auto& [name, f] : formal_) {
    out += "  -";
    out += name;
    // Yes/no options have an empty kind, so just their name is printed. An integer option n with
    // default 8 gives "  -n int", then its help text followed by " (default 8)".
    if (std::string_view kind = f.Value->KindName(); !kind.empty()) {
      out += ' ';
      out += kind;
    }
    out += "\n    ";
    out += f.Usage;
    // A secret's default is withheld even when it differs from zero, as it may come from the
    // configuration.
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

// Status 2 marks a usage error, with the message printed ahead of the full option list.
flagExit flagSet::fail(const std::string& message) const { return flagExit{2, message + "\n" + Usage()}; }

// Handles one option at the front of args_. True means it was applied and parsing goes on. False
// means either that the options have ended or, when exit is set, that the program should stop with
// that status and text.
bool flagSet::parseOne(std::optional<flagExit>& exit) {
  if (args_.empty()) return false;
  // A copy, because the argument is erased from args_ while its text is still needed.
  const std::string s = args_.front();
  // An argument without a leading minus, or a lone "-", ends the options and stays in args_.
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
  // The first equals sign splits the text, so "-a=b=c" gives a the value "b=c". "-a=" counts as
  // having a value, the empty one. The search starts at 1 because a leading equals sign was
  // refused above.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when no option of that name is defined, so a defined help or h takes
    // precedence. Asking for help is not an error, hence status 0.
    if (name == "help" || name == "h") {
      exit = flagExit{0, Usage()};
      return false;
    }
    exit = fail("flag provided but not defined: -" + name);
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
      // No argument is consumed here: in "-x false" the word false is left over and ends the
      // options, so a value for x must be written "-x=false".
      exit = fail(util::Sprintf("invalid boolean flag %s: %s", name, st.error().Message()));
      return false;
    }
  } else {
    // The next argument is taken whatever it looks like, so "-n -5" sets n to -5 and does not
    // treat -5 as an option.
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
  // Marks the option as set. Giving it again replaces the same entry and does not add another.
  actual_[it->first] = &f;
  return true;
}

std::optional<flagExit> flagSet::Parse(std::span<const std::string> args) {
  parsed_ = true;
  args_.assign(args.begin(), args.end());
  // A registration fault stops parsing before any argument is applied, and its message comes
  // without the usage text.
  if (fault_) return flagExit{2, fault_->Message() + "\n"};
  std::optional<flagExit> exit;
  // parseOne removes what it handles, so after the loop args_ holds the arguments that follow the
  // options.
  while (parseOne(exit)) {
  }
  return exit;
}

std::optional<flagExit> parseFlags(Configuration& cfg, std::span<const std::string> args) {
  // The flagSet can be local because the options write into cfg. After the return, the accepted
  // values remain there, including those applied before an error.
  flagSet fs("Velmora Quorbit");
  initFlags(cfg, fs);
  return fs.Parse(args);
}

void initFlags(Configuration& cfg, flagSet& fs) {
  SchedulerConfig& sched = *static_cast<SchedulerConfig*>(FindSection("Scheduler")->Ensure(cfg, ""));

  fs.StringVar(&cfg.Logplex.Endpoint, "logplex-endpoint", cfg.Logplex.Endpoint,
               "Define the URL (with protocol) for the logplex endpoint");
  fs.StringVar(&cfg.Logplex.Token, "logplex-token", cfg.Logplex.Token, "The token to use when connecting to logplex");
  fs.MarkSecret("logplex-token");
  fs.StringVar(&cfg.Logplex.Name, "logplex-name", cfg.Logplex.Name, "The 'name' that will prefix every log message.");
  fs.Int64Var(&sched.MinProcesses, "sched-min-proc", sched.MinProcesses,
              "The minimum number of processes per application");
  fs.Int64Var(&sched.MaxProcesses, "sched-max-proc", sched.MaxProcesses,
              "The maximum number of processes per application.");
  fs.Int64Var(&sched.MaxConnsPerProcess, "sched-max-conns", sched.MaxConnsPerProcess,
              "The maximum number of connections per process.");
  fs.Float64Var(&sched.LoadFactor, "sched-load-factor", sched.LoadFactor, "The load factor for the scheduler.");
  fs.ConfigDurationVar(&sched.InitTimeout, "init-timeout", sched.InitTimeout, "Maximum time to wait for an app to start");
  fs.ConfigDurationVar(&sched.IdleTimeout, "idle-timeout", sched.IdleTimeout,
                       "Minimum time to keep a worker process alive after it goes idle");
  fs.ConfigDurationVar(
      &sched.ConnectionTimeout, "conn-timeout", sched.ConnectionTimeout,
      "Maximum time allowed without data sent or received across a client connection (0 for infinite).");
  fs.ConfigDurationVar(&sched.ReadTimeout, "read-timeout", sched.ReadTimeout,
                       "Maximum time allowed without data received from a client connection (0 for infinite).");
  fs.StringVar(&cfg.HTTP.Listen, "listen", cfg.HTTP.Listen, "Listen for HTTP requests on the specified address:port");
  fs.StringVar(&cfg.HTTPS.Listen, "https-listen", cfg.HTTPS.Listen,
               "Listen for HTTPS requests on the specified address:port");
  fs.StringVar(&cfg.HTTPS.Key, "tls-key", cfg.HTTPS.Key, "The path to a TLS key file (for HTTPS)");
  fs.StringVar(&cfg.HTTPS.Certificate, "tls-cert", cfg.HTTPS.Certificate,
               "The path to a TLS certificate file (for HTTPS)");
  fs.StringVar(&cfg.HTTPRedirect.Listen, "http-redirect-listen", cfg.HTTPRedirect.Listen,
               "Perform an HTTP redirect using the http-redirect-target for all requests against this address:port");
  fs.StringVar(&cfg.HTTPRedirect.Target, "http-redirect-target", cfg.HTTPRedirect.Target,
               "A base redirect target URL");
  fs.BoolVar(&cfg.Server.URLNormalizationRedirects, "url-normalization-redirects",
             cfg.Server.URLNormalizationRedirects,
             "If true, perform redirects when HTTP request paths need normalization. Otherwise, paths are rewritten "
             "in-place.");
  // The configuration files named here were already found by the argument scan of Load.
  fs.String("config", "", "Location of Velmora Quorbit configuration file");
  fs.BoolVar(&cfg.Server.ResetEmailSettings, "reset-email-settings", cfg.Server.ResetEmailSettings,
             "If true, resets the email settings in the database.");
  fs.BoolVar(&cfg.Database.ResetSecretKey, "reset-secret-key", cfg.Database.ResetSecretKey,
             "If true, resets the secret key signature in the database; any encrypted values in the database will "
             "be lost");
  fs.BoolVar(&cfg.Database.ResetInstrumentation, "reset-instrumentation", cfg.Database.ResetInstrumentation,
             "If true, resets the instrumentation database; any values in the database will be lost");
  fs.BoolVar(&cfg.Applications.VivraErrorSanitization, "vivra-error-sanitization",
             cfg.Applications.VivraErrorSanitization, "Toggles support for Vivra error sanitization");
  fs.BoolVar(&cfg.Applications.Websockets, "websockets", cfg.Applications.Websockets,
             "Whether websockets are allowed by the SockJS client");
  fs.ConfigDisabledProtocolsVar(&cfg.Applications.DisabledProtocols, "disabled-protocols",
                                cfg.Applications.DisabledProtocols,
                                "List of comma-delimited protocols to disable on the SockJS client");
  fs.ConfigDisabledProtocolsVar(&cfg.Applications.DisabledProtocols, "disabled-protocol",
                                cfg.Applications.DisabledProtocols, "Protocol to disable on the SockJS client");
  fs.ConfigDurationVar(&cfg.Applications.DisconnectDelay, "disconnect-delay", cfg.Applications.DisconnectDelay,
                       "Time before a SockJS detached session is closed");
  fs.ConfigDurationVar(&cfg.Applications.HeartbeatDelay, "heartbeat-delay", cfg.Applications.HeartbeatDelay,
                       "Time between SockJS heartbeat events; help keeps long-running connections alive");
  fs.BoolVar(&cfg.Applications.VivraStaleWorkerRedirects, "vivra-stale-worker-redirects",
             cfg.Applications.VivraStaleWorkerRedirects,
             "Specifies that multi-Vivra R Notedown document deployments shall redirect to cleaned paths from paths "
             "containing stale worker identifiers.");
  fs.BoolVar(&cfg.Applications.VivraIsolation, "vivra-isolation", cfg.Applications.VivraIsolation,
             "Specifies if a multi-Vivra R Notedown document deployment attempts to serve all documents from a "
             "single process. Disable if interactive documents expect in-process shared state.");
  fs.StringVar(&cfg.Applications.ForcePandocVersion, "force-pandoc-version", cfg.Applications.ForcePandocVersion,
               "Specifies that a given Pandoc version should always be used. Specify the desired major version.");
  fs.StringVar(&cfg.Applications.MinimumPandoc2RNotedownVersion, "minimum-pandoc2-rnotedown-version",
               cfg.Applications.MinimumPandoc2RNotedownVersion,
               "The lowest version of the rnotedown package that causes the use of a Pandoc installation "
               "compatible with Pandoc 2.x before 2.11. Has no effect when forcing a Pandoc version.");
  fs.StringVar(&cfg.Applications.MinimumPandoc211RNotedownVersion, "minimum-pandoc211-rnotedown-version",
               cfg.Applications.MinimumPandoc211RNotedownVersion,
               "The lowest version of the rnotedown package that causes the use of a Pandoc installation "
               "compatible with Pandoc 2.11. Has no effect when forcing a Pandoc version.");
  fs.ConfigDurationVar(&cfg.Client.ReconnectTimeout, "client-reconnect-timeout", cfg.Client.ReconnectTimeout,
                       "The amount of time to allow a user connection to be restored. If a zero value, reconnects "
                       "will be disabled.");
  fs.BoolVar(&cfg.Client.Debugging, "client-debugging", cfg.Client.Debugging, "Client-side connection debugging.");
  fs.BoolVar(&cfg.Client.TransportDebugging, "client-transport-debugging", cfg.Client.TransportDebugging,
             "Low-level client-side SockJS transport debugging.");
  fs.ConfigDetectLeaksVar(&cfg.Debug.DetectLeaks, "detect-leaks", cfg.Debug.DetectLeaks,
                          "Enable handle leak detector (valid values are \"\", \"warn\", and \"panic\")");
  fs.ConfigDebugLogVar(&cfg.Debug.Log, "debug-log", cfg.Debug.Log, "Enable debug logging for named subsystems");
  fs.BoolVar(&cfg.Debug.Stacks, "debug-stacks", cfg.Debug.Stacks,
             "Dump the stacks of all tasks to the log when the process receives SIGUSR1");
  fs.StringVar(&cfg.Debug.Listen, "debug-listen", cfg.Debug.Listen,
               "Serve debug HTTP requests on the specified address:port");
  fs.BoolVar(&cfg.Debug.DetectStalls, "detect-stalls", cfg.Debug.DetectStalls,
             "Enable stall detection (stalls will cause Quorbit to shut down)");
  fs.StringVar(&cfg.generateFile_, "generate-config", "",
               "Generate a sample config file with all settings, default values commented out. See "
               "\"generate-options\" for other formats.");
  fs.StringVar(&cfg.generateOptions_, "generate-options", "",
               "Supports 'modified' to omit values with default settings and 'document' to place the "
               "documentation of each setting next to it.");
  fs.Var(std::make_unique<sectionsValue>(&cfg.generateSections_), "generate-sections",
         "With no arguments, will list all section names in the output file. If either passed multiple times with "
         "a section name or with a comma-separated list of names will limit which sections are present in the "
         "output file.");
  fs.StringVar(&cfg.migrationFile_, "migration-config", "",
               "Override the default location of the configuration migration file where any new or replaced "
               "settings not yet in use are written.");
  fs.BoolVar(&cfg.appendMigration_, "append-migration", false,
             "Attempt to move the migrated settings to the main configuration file.");
  fs.BoolVar(&cfg.encryptingValue_, "encrypt-config-value", false,
             "Read a value and print its encrypted version to be used in the configuration file.");

  if (project::CloudEdition) initCloudFlags(cfg, fs);
  else initOnPremFlags(cfg, fs);
}

void initCloudFlags(Configuration& cfg, flagSet& fs) {
  fs.StringVar(&cfg.Server.AppDir, "appdir", cfg.Server.AppDir, "The directory of the application to be served");
  fs.StringVar(&cfg.Server.HtmlInclude, "html-include", cfg.Server.HtmlInclude,
               "A file containing an HTML fragment to include in Vivra apps");
  fs.BoolVar(&cfg.Authentication.PassthroughCredsHeader, "passthrough-creds-header",
             cfg.Authentication.PassthroughCredsHeader,
             "Whether or not an incoming \"Vivra-Server-Credentials\" HTTP header is passed through to Vivra.");
  fs.BoolVar(&cfg.Applications.VivraSessionsProxyHeaders, "passthrough-vivra-headers",
             cfg.Applications.VivraSessionsProxyHeaders,
             "Whether or not incoming HTTP headers are passed through to Vivra.");
  fs.String("prefix", "", "Obsolete prefix flag that remains for compatibility.");
  fs.Bool("preload", false, "Obsolete preload flag that remains for compatibility.");
  fs.ConfigProcessLogVar(&cfg.Applications.ProcessLog, "process-log", cfg.Applications.ProcessLog,
                         "Configure user content process logging (valid values are \"none\", \"stdout\", and "
                         "\"structured\")");
}

void initOnPremFlags(Configuration& cfg, flagSet& fs) {
  fs.StringVar(&cfg.Applications.RunAs, "run-as", cfg.Applications.RunAs,
               "The name of the default user we should run application processes as.");
  fs.StringVar(&cfg.Server.Address, "address", cfg.Server.Address,
               "The absolute address of the server where your users can access Velmora Quorbit.");
  fs.StringVar(&cfg.Server.SenderEmail, "sender-email", cfg.Server.SenderEmail,
               "The 'From' address for emails Quorbit sends. Note that some SMTP servers override this based on "
               "your SMTP credentials.");
  fs.BoolVar(&cfg.Server.HideEmailAddresses, "hide-emails", cfg.Server.HideEmailAddresses,
             "Whether or not to expose the email addresses of your users to one another in the web interface.");
  fs.StringVar(&cfg.Server.DataDir, "data-dir", cfg.Server.DataDir,
               "The location of this server's variable data directory.");
  fs.StringVar(&cfg.Mount.BaseDir, "mount-dir", cfg.Mount.BaseDir,
               "The location for this server to use for temporary bind mounts.");
}

}  // namespace vmq::config
