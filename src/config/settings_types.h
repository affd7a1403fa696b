// Value types of configuration settings.
//
// What every reader, writer, option and migration of the configuration may rely on:
// - Every value type T here (and in saml_types.h, uri_id_type.h, audit_log_types.h) is
//   copyable, default-constructible with its zero value as default, and equality-comparable.
// - `util::Status T::UnmarshalText(std::string_view text)` parses the raw value text of one
//   occurrence of a key (from a file or an option) and returns the error text users read.
// - `std::string T::String() const` is the value's text form, the one the writer prints
//   (a `Duration` is the exception: the writer prints it with DurationToConfigString).
// - Enumerations derive from TextEnum<T>: the zero value is the empty text; `Value()` is the
//   canonical stored text; `static const std::vector<std::string>& Enumerate()` (public values)
//   and/or `EnumerateInternal()` (accepted, not advertised) list the canonical texts in order;
//   `T::FromCanonical("...")` builds a value from a listed text without parsing (defaults).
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

// Matches value against the lists; text_form turns a canonical text into its printed form
// for the error message (identity for most types).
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

// TextEnum is the base of every text enumeration: Derived declares kTypeName and its lists.
template <class Derived>
class TextEnum {
 public:
  TextEnum() = default;

  // FromCanonical stores a listed text as it stands; for defaults and constants.
  static Derived FromCanonical(std::string_view canonical) {
    Derived d;
    static_cast<TextEnum&>(d).value_.assign(canonical);
    return d;
  }

  // The name that error messages give the type ("AuditLogFormat").
  static std::string DisplayName() { return DisplayNameOf(Derived::kTypeName); }

  // The canonical stored text; empty while unset.
  const std::string& Value() const { return value_; }
  std::string String() const { return value_; }

  // Matches text with CaseInsensitiveValueInEnum; on failure the value becomes empty.
  util::Status UnmarshalText(std::string_view text) {
    auto matched = CaseInsensitiveValueInEnum(text, static_cast<const Derived&>(*this));
    if (!matched) {
      value_.clear();
      return std::unexpected(std::move(matched.error()));
    }
    value_ = std::move(*matched);
    return {};
  }

  friend bool operator==(const Derived& a, const Derived& b) {
    return static_cast<const TextEnum&>(a).value_ == static_cast<const TextEnum&>(b).value_;
  }

 protected:
  std::string value_;
};

// NewEnum parses text into an enumeration through its UnmarshalText.
template <class T>
util::Result<T> NewEnum(std::string_view text) {
  T v;
  if (auto st = v.UnmarshalText(text); !st) return std::unexpected(std::move(st.error()));
  return v;
}

class AuthProvider : public TextEnum<AuthProvider> {
 public:
  static constexpr std::string_view kTypeName = "AuthProvider";
  static const std::vector<std::string>& Enumerate();
  // The value as an authentication provider name.
  const std::string& Name() const { return value_; }
};
util::Result<AuthProvider> NewAuthProvider(std::string_view text);

// AccessType holds "all", "logged_in" or "acl"; the other accepted spellings map onto them.
class AccessType : public TextEnum<AccessType> {
 public:
  static constexpr std::string_view kTypeName = "AccessType";
  static const std::vector<std::string>& Enumerate();
  static const std::vector<std::string>& EnumerateInternal();
  // Fails with "'%s' is not a known access type"; the value becomes empty.
  util::Status UnmarshalText(std::string_view text);
};
util::Result<AccessType> NewAccessType(std::string_view text);

class ContentListView : public TextEnum<ContentListView> {
 public:
  static constexpr std::string_view kTypeName = "ContentListView";
  static const std::vector<std::string>& Enumerate();
};
util::Result<ContentListView> NewDefaultContentListView(std::string_view text);

class DatabaseProviderType : public TextEnum<DatabaseProviderType> {
 public:
  static constexpr std::string_view kTypeName = "DatabaseProviderType";
  static const std::vector<std::string>& Enumerate();
  // The database driver name: "sqlite3" for SQLite, "postgres" otherwise.
  std::string Name() const;
};
util::Result<DatabaseProviderType> NewDatabaseProviderType(std::string_view text);

// DefaultAuthRole is the role of new users: "viewer" or "publisher", never "administrator".
class DefaultAuthRole : public TextEnum<DefaultAuthRole> {
 public:
  static constexpr std::string_view kTypeName = "DefaultAuthRole";
  static const std::vector<std::string>& Enumerate();
  util::Status UnmarshalText(std::string_view text);
  // The value as a user role.
  authroles::AuthRole AuthRole() const { return authroles::AuthRole(value_); }
};
util::Result<DefaultAuthRole> NewDefaultAuthRole(std::string_view text);

// DetectLeaksType has internal values only; the empty text is rejected.
class DetectLeaksType : public TextEnum<DetectLeaksType> {
 public:
  static constexpr std::string_view kTypeName = "DetectLeaksType";
  static const std::vector<std::string>& EnumerateInternal();
  util::Status Set(std::string_view text) { return UnmarshalText(text); }
};
util::Result<DetectLeaksType> NewDetectLeaksType(std::string_view text);

class EmailProviderType : public TextEnum<EmailProviderType> {
 public:
  static constexpr std::string_view kTypeName = "EmailProviderType";
  static const std::vector<std::string>& Enumerate();
  static const std::vector<std::string>& EnumerateInternal();
};
util::Result<EmailProviderType> NewEmailProviderType(std::string_view text);

class FrameOptions : public TextEnum<FrameOptions> {
 public:
  static constexpr std::string_view kTypeName = "FrameOptions";
  static const std::vector<std::string>& Enumerate();
};
util::Result<FrameOptions> NewFrameOptions(std::string_view text);

class GitProtocolType : public TextEnum<GitProtocolType> {
 public:
  static constexpr std::string_view kTypeName = "GitProtocolType";
  static const std::vector<std::string>& Enumerate();
};
util::Result<GitProtocolType> NewGitProtocolType(std::string_view text);

class ProcessLogType : public TextEnum<ProcessLogType> {
 public:
  static constexpr std::string_view kTypeName = "ProcessLogType";
  static const std::vector<std::string>& EnumerateInternal();
  util::Status Set(std::string_view text) { return UnmarshalText(text); }
};
util::Result<ProcessLogType> NewProcessLogType(std::string_view text);

// Version matching modes of the Python installation matcher ("nearest" is internal).
class PVersionMatchingType : public TextEnum<PVersionMatchingType> {
 public:
  static constexpr std::string_view kTypeName = "PVersionMatchingType";
  static const std::vector<std::string>& Enumerate();
  static const std::vector<std::string>& EnumerateInternal();
  // The value as a version matching mode.
  versioning::Matching Matching() const { return versioning::Matching(value_); }
};
util::Result<PVersionMatchingType> NewPVersionMatchingType(std::string_view text);

// Version matching modes of the R installation matcher.
class RVersionMatchingType : public TextEnum<RVersionMatchingType> {
 public:
  static constexpr std::string_view kTypeName = "RVersionMatchingType";
  static const std::vector<std::string>& Enumerate();
  // The value as a version matching mode.
  versioning::Matching Matching() const { return versioning::Matching(value_); }
};
util::Result<RVersionMatchingType> NewRVersionMatchingType(std::string_view text);

// The SameSite attribute a cookie carries.
enum class CookieSameSite { kNoAttribute, kLax, kNone };

// SameSiteOptions: the empty text is a listed (internal) value meaning "no attribute".
class SameSiteOptions : public TextEnum<SameSiteOptions> {
 public:
  static constexpr std::string_view kTypeName = "SameSiteOptions";
  static const std::vector<std::string>& Enumerate();
  static const std::vector<std::string>& EnumerateInternal();
  // Stops the program on a text outside the lists (only FromCanonical can store one).
  CookieSameSite CookieValue() const;
};
util::Result<SameSiteOptions> NewSameSiteOptions(std::string_view text);

class SMTPSTartTLSType : public TextEnum<SMTPSTartTLSType> {
 public:
  static constexpr std::string_view kTypeName = "SMTPSTartTLSType";
  static const std::vector<std::string>& Enumerate();
};
util::Result<SMTPSTartTLSType> NewSMTPSTartTLSType(std::string_view text);

class SQLiteCacheType : public TextEnum<SQLiteCacheType> {
 public:
  static constexpr std::string_view kTypeName = "SQLiteCacheType";
  static const std::vector<std::string>& EnumerateInternal();
};
util::Result<SQLiteCacheType> NewSQLiteCacheType(std::string_view text);

class TLSVersion : public TextEnum<TLSVersion> {
 public:
  static constexpr std::string_view kTypeName = "TLSVersion";
  static const std::vector<std::string>& Enumerate();
  // The TLS protocol number (0x0301 for "1.0" ... 0x0304 for "1.3"); 0 when unset.
  std::uint16_t Version() const;
};
util::Result<TLSVersion> NewTLSVersion(std::string_view text);

class UserInfoEditableType : public TextEnum<UserInfoEditableType> {
 public:
  static constexpr std::string_view kTypeName = "UserInfoEditableType";
  static const std::vector<std::string>& Enumerate();
};
util::Result<UserInfoEditableType> NewUserInfoEditableType(std::string_view text);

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
class DisabledProtocolsType {
 public:
  static constexpr std::string_view kTypeName = "DisabledProtocolsType";
  static const std::vector<std::string>& Enumerate();
  static const std::vector<std::string>& EnumerateInternal();

  // Adds exactly one protocol (a text with commas is one invalid value).
  util::Status UnmarshalText(std::string_view text);
  // Adds the comma-separated protocols in order, stopping at the first that fails.
  util::Status Set(std::string_view text);
  // The elements joined with ",".
  std::string String() const;
  const std::vector<std::string>& Values() const { return values_; }

  friend bool operator==(const DisabledProtocolsType&, const DisabledProtocolsType&) = default;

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
