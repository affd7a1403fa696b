// The server's command-line options: an option parser with the "flag" rules (options start with
// one or two dashes, "-name=value" or "-name value", yes/no options take a value only after
// "=", parsing stops at the first argument that is not an option and after "--"), and the
// registration of every option on it, from the table flags.def.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/schema/settings_types.h"
#include "util/error.h"

namespace vmq::config {

class Configuration;
struct Request;

// flagValue is what an option stores into.
class flagValue {
 public:
  virtual ~flagValue() = default;
  // Set parses one value text; the error text becomes the REASON of the parser's message.
  virtual util::Status Set(std::string_view text) = 0;
  // String is the value's text form, shown as the default in the usage text.
  virtual std::string String() const = 0;
  // A yes/no-style value may be given without a value (the parser then passes "true"); a value
  // must be attached with "=".
  virtual bool IsBoolFlag() const { return false; }
  // KindName is the word the usage text shows after the option name; empty for yes/no values.
  virtual std::string_view KindName() const { return "value"; }
  // ZeroString is String() of the kind's zero value: a default with that text is not shown.
  virtual std::string ZeroString() const { return ""; }
  // QuoteDefault: the usage text shows the default with %q (plain text values).
  virtual bool QuoteDefault() const { return false; }
};

// One registered option.
struct flag {
  std::string Name;
  std::string Usage;
  std::unique_ptr<flagValue> Value;
  std::string DefValue;  // Value->String() at registration
  // A secret option: its default never appears in the usage text and its value never in an
  // error message.
  bool Secret = false;
};

// flagExit is what a parse asks of the process: write `text` to standard error and end with
// `status` (2 after an error, 0 after -h or -help). Only the program's top acts on it.
// `undefined` is the name of an option the set does not know, when that was the error.
struct flagExit {
  int status = 0;
  std::string text;
  std::string undefined = {};
  friend bool operator==(const flagExit&, const flagExit&) = default;
};

// flagSet holds the registered options and parses arguments with the "flag" rules. Not
// copyable: it points into its targets. Registering a name twice, or marking an unregistered
// name secret, is a programming error: the set keeps its first registration, notes the fault
// (RegistrationError) and refuses to parse.
class flagSet {
 public:
  explicit flagSet(std::string name) : name_(std::move(name)) {}
  flagSet(const flagSet&) = delete;
  flagSet& operator=(const flagSet&) = delete;

  const std::string& Name() const { return name_; }

  // Var registers a value under a name; the default shown is value->String() now.
  flag& Var(std::unique_ptr<flagValue> value, std::string_view name, std::string_view usage);

  // The plain kinds: the target receives `value` now, and the parsed text when the option is
  // given. Integers: decimal, 0x hexadecimal, leading-0 octal, optional sign. Yes/no words:
  // 1 0 t f T F true false TRUE FALSE True False.
  void StringVar(std::string* p, std::string_view name, std::string value, std::string_view usage);
  void BoolVar(bool* p, std::string_view name, bool value, std::string_view usage);
  void Int64Var(std::int64_t* p, std::string_view name, std::int64_t value, std::string_view usage);
  void Float64Var(double* p, std::string_view name, double value, std::string_view usage);
  // String and Bool keep the value in the flagSet itself (options that change nothing).
  std::string* String(std::string_view name, std::string value, std::string_view usage);
  bool* Bool(std::string_view name, bool value, std::string_view usage);

  // The configuration's value types: store the starting value in the target, then register the
  // target with the parsing of its type (its Set; the two lists add to what they hold).
  void ConfigDurationVar(Duration* p, std::string_view name, Duration value, std::string_view usage);
  void ConfigDetectLeaksVar(DetectLeaksType* p, std::string_view name, DetectLeaksType value,
                            std::string_view usage);
  void ConfigDebugLogVar(DebugLogType* p, std::string_view name, DebugLogType value, std::string_view usage);
  void ConfigDisabledProtocolsVar(DisabledProtocolsType* p, std::string_view name, DisabledProtocolsType value,
                                  std::string_view usage);
  void ConfigProcessLogVar(ProcessLogType* p, std::string_view name, ProcessLogType value,
                           std::string_view usage);

  // MarkSecret makes a registered option secret (see flag::Secret).
  void MarkSecret(std::string_view name);

  // RegistrationError is the first registration fault, "NAME flag redefined: OPTION" or
  // "NAME flag not defined: OPTION"; null when there is none.
  const util::Error* RegistrationError() const { return fault_ ? &*fault_ : nullptr; }

  // Parse reads options from args (the arguments after the program name) in order until the
  // first argument that is not an option, or after "--". A later occurrence of a single-valued
  // option replaces an earlier one. Returns what the process must do when it must end: after an
  // error, the error line and the usage text with status 2; for -h or -help (when not
  // registered), the usage text with status 0. nullopt: go on. A set with a registration fault
  // parses nothing and answers with the fault's line and status 2.
  std::optional<flagExit> Parse(std::span<const std::string> args);
  bool Parsed() const { return parsed_; }
  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return args_; }
  size_t NArg() const { return args_.size(); }
  // Arg is the i-th remaining argument, empty when there is none.
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
  // NFlag is the number of options given.
  size_t NFlag() const { return actual_.size(); }

  // Lookup returns the registered option, or nullptr.
  const flag* Lookup(std::string_view name) const;
  // Set sets a registered option as if it were given ("no such flag -NAME" otherwise).
  util::Status Set(std::string_view name, std::string_view value);
  // VisitAll calls fn for every registered option, Visit for every option given, in name order.
  void VisitAll(const std::function<void(const flag&)>& fn) const;
  void Visit(const std::function<void(const flag&)>& fn) const;

  // Usage is "Usage of NAME:" and a line feed, then PrintDefaults.
  std::string Usage() const;
  // PrintDefaults is, per option in name order, "  -name" with " KIND" when the kind has a
  // name, a line feed, four blanks, the help text, " (default V)" when the default is not the
  // kind's zero value (plain texts in %q form), and a line feed.
  std::string PrintDefaults() const;

 private:
  // parseOne consumes one option; false when parsing is over (error set when it failed).
  bool parseOne(std::optional<flagExit>& exit);
  flagExit fail(const std::string& message) const;
  void noteFault(std::string message);

  std::string name_;
  std::map<std::string, flag, std::less<>> formal_;
  std::map<std::string, const flag*, std::less<>> actual_;
  std::vector<std::string> args_;
  bool parsed_ = false;
  std::optional<util::Error> fault_;
  // The values of refused registrations, kept because String and Bool hand out pointers into
  // them.
  std::vector<std::unique_ptr<flagValue>> refused_;
};

// initFlags registers the common options on fs, then those of the request's edition
// (Request::cloud), writing into cfg: the default of each option is the setting's value now
// (defaults, then the configuration files). The options of the run itself (generate-config,
// generate-options, generate-sections, migration-config, append-migration, encrypt-config-value)
// write into request; the five that are not lists are reset first. The scheduler options write
// into the default scheduler record Scheduler[""], created when missing. cfg and request must
// outlive fs.
void initFlags(Configuration& cfg, Request& request, flagSet& fs);
void initCloudFlags(Configuration& cfg, flagSet& fs);
void initOnPremFlags(Configuration& cfg, flagSet& fs);

// parseFlags registers every option of the request's edition on a flagSet named
// "Velmora Quorbit" and parses args (the arguments after the program name) into cfg and request.
// The result says how the process must end, if it must (see flagSet::Parse).
std::optional<flagExit> parseFlags(Configuration& cfg, Request& request, std::span<const std::string> args);

}  // namespace vmq::config
