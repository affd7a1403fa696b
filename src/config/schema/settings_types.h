// Value types of configuration settings.
//
// What every reader, writer, option and migration of the configuration may rely on:
// - Every value type T here (and in saml_types.h, uri_id_type.h, audit_log_types.h) is
//   copyable, default-constructible with its zero value as default, and equality-comparable.
// - `util::Status T::UnmarshalText(std::string_view text)` parses the raw value text of one
//   occurrence of a key (from a file or an option) and returns the error text users read.
// - `std::string T::String() const` is the value's text form, the one the writer prints
//   (a `Duration` is the exception: the writer prints it with DurationToConfigString).
// - Enumerations come from one table, settings_enums.def, and derive from TextEnum<T, T##Values>:
//   a value is an enumerator of T::Code (`T::kName`; the zero value kUnset is the empty text),
//   compared and switched on as such; `Value()` is its canonical text;
//   `static const std::vector<std::string>& Enumerate()` (public values) and
//   `EnumerateInternal()` (accepted, not advertised) list the canonical texts in order;
//   `T::FromCanonical("...")` builds a value from a text without parsing.
//   Each has a `New<Name>(text)` constructor returning util::Result<T>.
// - The option value types (Duration, DetectLeaksType, ProcessLogType, DebugLogType,
//   DisabledProtocolsType, Version, stringArray) also have `util::Status Set(std::string_view)`.
//   The two list enumerations and stringArray grow: UnmarshalText adds exactly one element,
//   Set may add several (commas for protocols, blanks for regions, none for stringArray).
//   Their elements, canonical texts in the order first added, are `Values()`.
// - `EncryptedString` values compare by their configured text only (not by Location).
// - A list key whose elements are of a type T here is held as std::vector<T>.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/authroles/auth_role.h"
#include "debug/region.h"
#include "util/error.h"
#include "util/log.h"
#include "util/version.h"
#include "versioning/matching.h"

namespace vmq::config {

// Whether the Config debug region is on; only then do enumeration errors name internal values.
bool ConfigRegionEnabled();

template <class T>
concept PublicEnumerator = requires {
  { T::Enumerate() } -> std::same_as<const std::vector<std::string>&>;
};

template <class T>
concept InternalEnumerator = requires {
  { T::EnumerateInternal() } -> std::same_as<const std::vector<std::string>&>;
};

// DisplayNameOf gives the type's name without its first "Type" ("AuditLogFormatType" gives
// "AuditLogFormat"), the name that enumeration errors show.
std::string DisplayNameOf(std::string_view type_name);

namespace detail {

// MatchIndex is the position of value among the public values, then the internal ones (counted
// on after the public ones), compared without regard to ASCII case; else the error that names
// the allowed values. text_form turns a canonical text into its printed form for the message.
util::Result<std::size_t> MatchIndex(std::string_view value, std::string_view display_name,
                                     const std::vector<std::string>* public_values,
                                     const std::vector<std::string>* internal_values,
                                     std::string (*text_form)(const std::string&));

// MatchEnum is MatchIndex giving the listed text.
util::Result<std::string> MatchEnum(std::string_view value, std::string_view display_name,
                                    const std::vector<std::string>* public_values,
                                    const std::vector<std::string>* internal_values,
                                    std::string (*text_form)(const std::string&));

inline std::string IdentityTextForm(const std::string& s) { return s; }

}  // namespace detail

// CaseInsensitiveValueInEnum returns the listed text that equals value without regard to
// ASCII case (public values first, then internal ones), or the error that names the allowed
// values. `enumeration` only selects the type; its zero value serves.
template <class T>
util::Result<std::string> CaseInsensitiveValueInEnum(std::string_view value, const T& enumeration) {
  (void)enumeration;
  const std::vector<std::string>* public_values = nullptr;
  const std::vector<std::string>* internal_values = nullptr;
  if constexpr (PublicEnumerator<T>) public_values = &T::Enumerate();
  if constexpr (InternalEnumerator<T>) internal_values = &T::EnumerateInternal();
  std::string (*text_form)(const std::string&) = detail::IdentityTextForm;
  if constexpr (requires(const std::string& s) { { T::TextForm(s) } -> std::same_as<std::string>; })
    text_form = &T::TextForm;
  if constexpr (!PublicEnumerator<T> && !InternalEnumerator<T>) {
    util::Fatalf("%s is not an enumeration type. Required interfaces: PublicEnumerator or "
                 "InternalEnumerator.",
                 DisplayNameOf(T::kTypeName));
  }
  return detail::MatchEnum(value, DisplayNameOf(T::kTypeName), public_values, internal_values,
                           text_form);
}

// EnumVocabulary is the list of values of one enumeration, as settings_enums.def gives it.
// Codes are the enumerators of the type's Code: 0 is kUnset, the table's values count up from 1.
class EnumVocabulary {
 public:
  enum class Visibility : std::uint8_t { kPublic, kInternal, kHeld };
  struct Entry {
    std::uint8_t code;
    std::string_view text;
    Visibility visibility;
  };
  // Stops the program when the codes do not count up from 1 in table order (INTERNAL_UNSET's
  // entry, code 0, aside): the table and the enumerators are expanded from the same lines.
  EnumVocabulary(std::string_view type_name, std::initializer_list<Entry> entries);

  std::string_view TypeName() const { return type_name_; }
  const std::string& DisplayName() const { return display_name_; }
  const std::vector<std::string>& Public() const { return public_; }
  const std::vector<std::string>& Internal() const { return internal_; }
  // Text is the text of a code; empty for kUnset and for a code the table does not list.
  const std::string& Text(std::uint8_t code) const;
  // CodeOf is the code whose text is exactly `text`: any value of the table, held ones and the
  // empty text (kUnset) included.
  std::optional<std::uint8_t> CodeOf(std::string_view text) const;
  // FindExact is the code of the public, then internal, value whose text is exactly `text`.
  std::optional<std::uint8_t> FindExact(std::string_view text) const;
  // Match is the code of the public, then internal, value equal to text without regard to ASCII
  // case, or the error of CaseInsensitiveValueInEnum (text_form prints the allowed values).
  util::Result<std::uint8_t> Match(std::string_view text,
                                   std::string (*text_form)(const std::string&)) const;

 private:
  std::string_view type_name_;
  std::string display_name_;
  std::vector<std::string> texts_;  // by code; texts_[0] is the empty text of kUnset
  std::vector<std::string> public_, internal_;
  std::vector<std::uint8_t> codes_;  // of public_ then internal_
};

// The vocabulary of every enumeration T: T##Values, with kTypeName, the enumerators of
// T##Values::Code (kUnset and one per value of the table, visible as T::kName) and the values.
#define ENUM(T, New, Class)                           \
  struct T##Values {                                  \
    static constexpr std::string_view kTypeName = #T; \
    static const EnumVocabulary& Vocabulary();        \
    enum class Code : std::uint8_t { kUnset,
#define PUBLIC(T, Name, text) Name,
#define INTERNAL(T, Name, text) Name,
#define HELD(T, Name, text) Name,
#define END_ENUM(T) }; using enum Code; };
#include "config/schema/settings_enums.def"

// TextEnum is the base of every text enumeration T (TextEnum<T, T##Values>): a value is one of
// the enumerators of T::Code, compared by the compiler (`provider == AuthProvider::kSAML`), and
// its text form is the table's (`Value()`). The zero value is kUnset, the empty text.
template <class Derived, class Values>
class TextEnum : public Values {
 public:
  using Code = typename Values::Code;

  TextEnum() = default;
  // A value by its enumerator: `AuthProvider p = AuthProvider::kSAML;`.
  TextEnum(Code code) : code_(code) {}  // NOLINT(google-explicit-constructor): on purpose

  // FromCanonical stores a text as it stands, without parsing: a text of the table (held values
  // and the empty text included) gives that value; any other text is kept as it stands, as a
  // value that no input can give and that equals none of the enumerators.
  static Derived FromCanonical(std::string_view text) {
    Derived d;
    TextEnum& base = d;
    if (auto code = Values::Vocabulary().CodeOf(text)) {
      base.code_ = static_cast<Code>(*code);
    } else {
      base.code_ = kUnlisted;
      base.unlisted_.assign(text);
    }
    return d;
  }

  // The name that error messages give the type ("AuditLogFormat").
  static std::string DisplayName() { return Values::Vocabulary().DisplayName(); }
  // The public values, then the internal ones, as canonical texts in table order; either list
  // may be empty.
  static const std::vector<std::string>& Enumerate() { return Values::Vocabulary().Public(); }
  static const std::vector<std::string>& EnumerateInternal() { return Values::Vocabulary().Internal(); }

  // Get is the value's enumerator, for switch statements: kUnset while unset (a value that
  // FromCanonical kept outside the table has none).
  Code Get() const { return code_; }
  // The canonical stored text; empty while unset.
  const std::string& Value() const {
    return code_ == kUnlisted ? unlisted_ : Values::Vocabulary().Text(std::to_underlying(code_));
  }
  std::string String() const { return Value(); }

  // Matches text with CaseInsensitiveValueInEnum; on failure the value becomes kUnset.
  util::Status UnmarshalText(std::string_view text) {
    auto code = Values::Vocabulary().Match(text, &TextFormOf);
    if (!code) {
      Assign(Code::kUnset);
      return std::unexpected(std::move(code.error()));
    }
    Assign(static_cast<Code>(*code));
    return {};
  }

  friend bool operator==(const Derived& a, const Derived& b) {
    const TextEnum& x = a;
    const TextEnum& y = b;
    return x.code_ == y.code_ && x.unlisted_ == y.unlisted_;
  }
  friend bool operator==(const Derived& a, Code b) { return static_cast<const TextEnum&>(a).code_ == b; }

 protected:
  void Assign(Code code) {
    code_ = code;
    unlisted_.clear();
  }
  // AssignListed stores the value whose text is exactly `text` (see CodeOf); false, and nothing
  // stored, when the table has no such value.
  bool AssignListed(std::string_view text) {
    auto code = Values::Vocabulary().CodeOf(text);
    if (!code) return false;
    Assign(static_cast<Code>(*code));
    return true;
  }

 private:
  static constexpr Code kUnlisted = static_cast<Code>(0xFF);

  static std::string TextFormOf(const std::string& s) {
    if constexpr (requires { { Derived::TextForm(s) } -> std::same_as<std::string>; }) {
      return Derived::TextForm(s);
    } else {
      return s;
    }
  }

  Code code_ = Code::kUnset;
  std::string unlisted_;  // the text of a value outside the table (FromCanonical only)
};

// The enumerations whose class is the table's alone; the others are declared below and in
// saml_types.h, uri_id_type.h and audit_log_types.h.
#define ENUM(T, New, Class) VMQ_ENUM_CLASS_##Class(T)
#define VMQ_ENUM_CLASS_Table(T)                     \
  class T final : public TextEnum<T, T##Values> {   \
   public:                                          \
    using TextEnum::TextEnum;                       \
  };
#define VMQ_ENUM_CLASS_Header(T) class T;
#define VMQ_ENUM_CLASS_List(T)
#include "config/schema/settings_enums.def"
#undef VMQ_ENUM_CLASS_Table
#undef VMQ_ENUM_CLASS_Header
#undef VMQ_ENUM_CLASS_List

// The constructors New<Name>(text) of every enumeration of the table (a List's takes the list as
// well and is declared with its type): UnmarshalText on a fresh value.
#define ENUM(T, New, Class) VMQ_ENUM_NEW_##Class(T, New)
#define VMQ_ENUM_NEW_Table(T, New) util::Result<T> New(std::string_view text);
#define VMQ_ENUM_NEW_Header(T, New) util::Result<T> New(std::string_view text);
#define VMQ_ENUM_NEW_List(T, New)
#include "config/schema/settings_enums.def"
#undef VMQ_ENUM_NEW_Table
#undef VMQ_ENUM_NEW_Header
#undef VMQ_ENUM_NEW_List

// NewEnum parses text into an enumeration through its UnmarshalText.
template <class T>
util::Result<T> NewEnum(std::string_view text) {
  T v;
  if (auto st = v.UnmarshalText(text); !st) return std::unexpected(std::move(st.error()));
  return v;
}

class AuthProvider : public TextEnum<AuthProvider, AuthProviderValues> {
 public:
  using TextEnum::TextEnum;
  // The value as an authentication provider name.
  const std::string& Name() const { return Value(); }
};

// AccessType holds "all", "logged_in" or "acl"; the other accepted spellings map onto them.
class AccessType : public TextEnum<AccessType, AccessTypeValues> {
 public:
  using TextEnum::TextEnum;
  // Fails with "'%s' is not a known access type"; the value becomes empty.
  util::Status UnmarshalText(std::string_view text);
};

class DatabaseProviderType : public TextEnum<DatabaseProviderType, DatabaseProviderTypeValues> {
 public:
  using TextEnum::TextEnum;
  // The database driver name: "sqlite3" for SQLite, "postgres" otherwise.
  std::string Name() const { return *this == kSQLite ? "sqlite3" : "postgres"; }
};

// DefaultAuthRole is the role of new users: "viewer" or "publisher", never "administrator".
class DefaultAuthRole : public TextEnum<DefaultAuthRole, DefaultAuthRoleValues> {
 public:
  using TextEnum::TextEnum;
  util::Status UnmarshalText(std::string_view text);
  // The value as a user role.
  authroles::AuthRole AuthRole() const { return authroles::AuthRole(Value()); }
};

// DetectLeaksType has internal values only; the empty text is rejected.
class DetectLeaksType : public TextEnum<DetectLeaksType, DetectLeaksTypeValues> {
 public:
  using TextEnum::TextEnum;
  util::Status Set(std::string_view text) { return UnmarshalText(text); }
};

class ProcessLogType : public TextEnum<ProcessLogType, ProcessLogTypeValues> {
 public:
  using TextEnum::TextEnum;
  util::Status Set(std::string_view text) { return UnmarshalText(text); }
};

// Version matching modes of the Python installation matcher ("nearest" is internal).
class PVersionMatchingType : public TextEnum<PVersionMatchingType, PVersionMatchingTypeValues> {
 public:
  using TextEnum::TextEnum;
  // The value as a version matching mode.
  versioning::Matching Matching() const { return versioning::Matching(Value()); }
};

// Version matching modes of the R installation matcher.
class RVersionMatchingType : public TextEnum<RVersionMatchingType, RVersionMatchingTypeValues> {
 public:
  using TextEnum::TextEnum;
  // The value as a version matching mode.
  versioning::Matching Matching() const { return versioning::Matching(Value()); }
};

// The SameSite attribute a cookie carries.
enum class CookieSameSite { kNoAttribute, kLax, kNone };

// SameSiteOptions: the empty text is a listed (internal) value meaning "no attribute".
class SameSiteOptions : public TextEnum<SameSiteOptions, SameSiteOptionsValues> {
 public:
  using TextEnum::TextEnum;
  // Stops the program on a text outside the lists (only FromCanonical can store one).
  CookieSameSite CookieValue() const;
};

class TLSVersion : public TextEnum<TLSVersion, TLSVersionValues> {
 public:
  using TextEnum::TextEnum;
  // The TLS protocol number (0x0301 for "1.0" ... 0x0304 for "1.3"); 0 when unset.
  std::uint16_t Version() const;
};

// Duration is a signed count of nanoseconds written with units ("45s", "1h30m") or days
// ("7d", "1.5d", "1d12h").
class Duration {
 public:
  constexpr Duration() = default;
  constexpr Duration(std::chrono::nanoseconds d) : d_(d) {}  // NOLINT: implicit on purpose

  // Days first: a bad day count leaves the value unchanged, a bad rest leaves the days alone;
  // a bad text without days sets zero.
  util::Status UnmarshalText(std::string_view text);
  util::Status Set(std::string_view text) { return UnmarshalText(text); }
  // The standard text form ("168h0m0s"); the writer uses DurationToConfigString instead.
  std::string String() const;
  const Duration& Get() const { return *this; }
  constexpr std::chrono::nanoseconds Value() const { return d_; }

  friend bool operator==(const Duration&, const Duration&) = default;

 private:
  std::chrono::nanoseconds d_{0};
};

// ParseSpan parses an ordinary span without days ("0", "-1h30m", "2.5s", "250us", "250µs").
util::Result<std::chrono::nanoseconds> ParseSpan(std::string_view text);

// PortNumber is a TCP port, 1 to 65535 once parsed; 0 while unset.
class PortNumber {
 public:
  constexpr PortNumber() = default;
  constexpr explicit PortNumber(int port) : port_(port) {}

  // On failure the value is unchanged.
  util::Status UnmarshalText(std::string_view text);
  std::string String() const { return std::to_string(port_); }
  constexpr int Value() const { return port_; }

  friend bool operator==(const PortNumber&, const PortNumber&) = default;

 private:
  int port_ = 0;
};

// Version is an optional dotted version ("1.8.4", "1.2.3-4"); unset while its text is empty.
class Version {
 public:
  Version() = default;

  // The empty text unsets the version; a text that does not parse fails
  // ("Unable to parse version: '%s'") and leaves the value unchanged.
  util::Status UnmarshalText(std::string_view text);
  util::Status Set(std::string_view text) { return UnmarshalText(text); }
  // The text as configured.
  std::string String() const { return ver_; }
  bool IsSet() const { return !ver_.empty(); }
  const Version& Get() const { return *this; }
  // The parsed version (unset while this is unset), for util::CompareVersions.
  const util::Version& Parsed() const { return version_; }

  // Components of the parsed version; 0 for a component that is missing.
  std::int64_t Major() const { return version_.Major(); }
  std::int64_t Minor() const { return version_.Minor(); }
  std::int64_t Patch() const { return version_.Patch(); }
  std::int64_t Rev() const { return version_.Rev(); }
  std::int64_t Part(std::size_t i) const { return version_.Part(i); }
  const std::vector<std::int64_t>& Parts() const { return version_.Parts(); }

  friend bool operator==(const Version&, const Version&) = default;

 private:
  util::Version version_;
  std::string ver_;
};

// EncryptedString is a secret as configured: an encrypted value or plain text. It is never
// decrypted here; String() is always the configured text.
class EncryptedString {
 public:
  EncryptedString() = default;
  explicit EncryptedString(std::string value) : value_(std::move(value)) {}
  EncryptedString(const EncryptedString& o)
      : value_(o.value_), notice_(o.notice_.load(std::memory_order_relaxed)), Location(o.Location) {}
  EncryptedString& operator=(const EncryptedString& o) {
    value_ = o.value_;
    notice_.store(o.notice_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    Location = o.Location;
    return *this;
  }

  // Stores the text exactly as given, without any check, and clears the notice flag.
  util::Status UnmarshalText(std::string_view text) {
    SetValue(text);
    return {};
  }
  void SetValue(std::string_view text) {
    value_.assign(text);
    notice_.store(false, std::memory_order_relaxed);
  }
  std::string String() const { return value_; }
  const std::string& Raw() const { return value_; }
  bool IsSet() const { return !value_.empty(); }

  // TakeNotice returns true exactly once per stored value: the caller that gets true logs the
  // notice about a plain-text secret. Safe to call from several threads.
  bool TakeNotice() const { return !notice_.exchange(true, std::memory_order_relaxed); }
  // ClearNotice re-arms the notice (a value that opened with the key after all); a no-op when
  // it is not set, so concurrent readers of an opening value do not contend.
  void ClearNotice() const {
    if (notice_.load(std::memory_order_relaxed)) notice_.store(false, std::memory_order_relaxed);
  }

  // Values compare by their configured text only: the notice flag and Location are bookkeeping.
  friend bool operator==(const EncryptedString& a, const EncryptedString& b) {
    return a.value_ == b.value_;
  }

 private:
  std::string value_;
  mutable std::atomic<bool> notice_{false};

 public:
  // "Section.Key" of the setting that holds the value; filled in after loading.
  std::string Location;
};

// DisabledProtocolsType is the list of SockJS protocols to disable; each element appears once,
// in the order first added.
class DisabledProtocolsType : public DisabledProtocolsTypeValues {
 public:
  static const std::vector<std::string>& Enumerate() { return Vocabulary().Public(); }
  static const std::vector<std::string>& EnumerateInternal() { return Vocabulary().Internal(); }

  // Adds exactly one protocol (a text with commas is one invalid value).
  util::Status UnmarshalText(std::string_view text);
  // Adds the comma-separated protocols in order, stopping at the first that fails.
  util::Status Set(std::string_view text);
  // The elements joined with ",".
  std::string String() const;
  const std::vector<std::string>& Values() const { return values_; }

  friend bool operator==(const DisabledProtocolsType& a, const DisabledProtocolsType& b) {
    return a.values_ == b.values_;
  }

 private:
  friend util::Result<DisabledProtocolsType> NewDisabledProtocolsType(std::string_view,
                                                                      DisabledProtocolsType);
  std::vector<std::string> values_;
};

// Returns list with the trimmed, matched protocol added (once); on failure the matcher's error.
util::Result<DisabledProtocolsType> NewDisabledProtocolsType(std::string_view text,
                                                             DisabledProtocolsType list);

// DebugLogType is the list of debug region names to switch on; each appears once, in the order
// first added. "connection" and "subscriptions" are deprecated names of "proxy" and "recipients".
class DebugLogType {
 public:
  static constexpr std::string_view kTypeName = "DebugLogType";
  static const std::vector<std::string>& EnumerateInternal();

  // Adds exactly one region name.
  util::Status UnmarshalText(std::string_view text);
  // Adds the blank-separated names in order, stopping at the first that fails.
  util::Status Set(std::string_view text);
  // The elements joined with a single blank.
  std::string String() const;
  const std::vector<std::string>& Values() const { return values_; }
  // The regions named by the elements, in order; a name of no region gives Nothing.
  std::vector<debug::ProductRegion> ProductRegions() const;

  friend bool operator==(const DebugLogType&, const DebugLogType&) = default;

 private:
  friend util::Result<DebugLogType> NewDebugLogType(std::string_view, DebugLogType);
  std::vector<std::string> values_;
};

// Returns list with the region added (once); logs the deprecation warnings on the standard log.
util::Result<DebugLogType> NewDebugLogType(std::string_view text, DebugLogType list);

// stringArray is a plain growing list of texts: Set appends the text unchanged.
class stringArray {
 public:
  util::Status Set(std::string_view text) {
    values_.emplace_back(text);
    return {};
  }
  util::Status UnmarshalText(std::string_view text) { return Set(text); }
  // The elements joined with ",".
  std::string String() const;
  const std::vector<std::string>& Values() const { return values_; }
  std::vector<std::string>& Values() { return values_; }

  friend bool operator==(const stringArray&, const stringArray&) = default;

 private:
  std::vector<std::string> values_;
};

}  // namespace vmq::config
