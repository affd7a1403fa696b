/*
 * Turns configuration text into the canonical spellings of the enumeration settings and derives
 * other forms, such as driver names and cookie attributes, from them. A `New...` constructor for
 * an enumeration goes through `NewEnum` to the type's `UnmarshalText`; the inherited one passes
 * the type's lists to `MatchEnum`, while `AccessType` and `DefaultAuthRole` do their own matching.
 * The stored text is the listed spelling rather than the user's, which is why later code can
 * compare it exactly. The lists are built once on first use and then shared by all callers.
 */
#include "config/settings_types.h"

#include <charconv>
#include <limits>

namespace config {

namespace {

using detail::AsciiLower;

// Maps each canonical text to its printed form, keeping the list order, so that error messages
// show values the way the type prints them. Matching itself works on the canonical texts.
std::vector<std::string> TextForms(const std::vector<std::string>& values,
                                   std::string (*text_form)(const std::string&)) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(text_form(v));
  return out;
}

}  // namespace

bool ConfigRegionEnabled() {
  // Answered by the debug unit's region table once it is linked in.
  return false;
}

// Removes the first "Type" wherever it stands, not just at the end: "ProcessLogType" gives
// "ProcessLog", while "TLSVersion" has none and comes back unchanged. The 4 is the length of
// "Type" and must change with it.
std::string DisplayNameOf(std::string_view type_name) {
  std::string name(type_name);
  if (auto pos = name.find("Type"); pos != std::string::npos) name.erase(pos, 4);
  return name;
}

namespace detail {

// Changes only the bytes A to Z, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through untouched.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // The arithmetic is done in int, hence the cast: 'Q' is 81, and 81 - 65 + 97 = 113, which is
    // 'q'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Returns the listed spelling, not the input: "sqlite" yields "SQLite" and "sameorigin" yields
// "SAMEORIGIN". A null list means that the type does not declare that kind of list.
util::Result<std::string> MatchEnum(std::string_view value, std::string_view display_name,
                                    const std::vector<std::string>* public_values,
                                    const std::vector<std::string>* internal_values,
                                    std::string (*text_form)(const std::string&)) {
  const std::string lowered = AsciiLower(value);
  // The order matters if a text stands in both lists: the public spelling wins.
  for (const auto* list : {public_values, internal_values}) {
    if (list == nullptr) continue;
    for (const auto& v : *list) {
      if (AsciiLower(v) == lowered) return v;
    }
  }
  // Nothing matched, so only the wording of the error is left to choose. A null list and an empty
  // one count the same here.
  const bool has_public = public_values != nullptr && !public_values->empty();
  const bool has_internal = internal_values != nullptr && !internal_values->empty();
  if (has_public && has_internal && ConfigRegionEnabled()) {
    return util::Fail("invalid %s value '%s'. Allowed values are %v, internal values are %v",
                      display_name, value, TextForms(*public_values, text_form),
                      TextForms(*internal_values, text_form));
  }
  // Internal values stay out of this message even though they are accepted as input.
  if (has_public) {
    return util::Fail("invalid %s value '%s'. Allowed values are %v", display_name, value,
                      TextForms(*public_values, text_form));
  }
  // Stands in for a null internal list, so that the call below has a vector to refer to and prints
  // an empty list.
  std::vector<std::string> none;
  return util::Fail("invalid %s value '%s'. Allowed internal values are %v", display_name, value,
                    TextForms(internal_values != nullptr ? *internal_values : none, text_form));
}

}  // namespace detail

// The function-local static is initialised once, even with concurrent first calls, and lives until
// program exit. `MatchEnum` can therefore be handed a plain pointer to it. The order of the
// arguments is the order users see in error messages.
#define VMQ_LIST(Type, Fn, ...)                                    \
  const std::vector<std::string>& Type::Fn() {                     \
    static const std::vector<std::string> values{__VA_ARGS__};     \
    return values;                                                 \
  }

// Other code depends on these spellings: `Name`, `CookieValue` and `Version` compare the stored
// text exactly, so a changed spelling must change there too. The `AccessType` and
// `DefaultAuthRole` parsers spell out their own texts, so a new entry here does not make them
// accept it.
VMQ_LIST(AuthProvider, Enumerate, "password", "ldap", "pam", "oauth2", "proxy", "saml")
VMQ_LIST(AccessType, Enumerate, "all", "logged_in", "acl")
VMQ_LIST(AccessType, EnumerateInternal, "everyone", "anyone", "logged-in", "access-control-list",
         "list")
VMQ_LIST(ContentListView, Enumerate, "compact", "expanded")
VMQ_LIST(DatabaseProviderType, Enumerate, "SQLite", "Postgres")
VMQ_LIST(DefaultAuthRole, Enumerate, "publisher", "viewer")
VMQ_LIST(DetectLeaksType, EnumerateInternal, "warn", "panic")
VMQ_LIST(EmailProviderType, Enumerate, "none", "SMTP", "Sendmail")
VMQ_LIST(EmailProviderType, EnumerateInternal, "print")
VMQ_LIST(FrameOptions, Enumerate, "NONE", "DENY", "SAMEORIGIN")
VMQ_LIST(GitProtocolType, Enumerate, "http", "https")
VMQ_LIST(ProcessLogType, EnumerateInternal, "none", "stdout", "structured")
VMQ_LIST(PVersionMatchingType, Enumerate, "major-minor", "exact")
VMQ_LIST(PVersionMatchingType, EnumerateInternal, "nearest")
VMQ_LIST(RVersionMatchingType, Enumerate, "nearest", "major-minor", "exact")
VMQ_LIST(SameSiteOptions, Enumerate, "None", "Lax")
VMQ_LIST(SameSiteOptions, EnumerateInternal, "")
VMQ_LIST(SMTPSTartTLSType, Enumerate, "always", "never", "detect")
VMQ_LIST(SQLiteCacheType, EnumerateInternal, "private", "shared")
VMQ_LIST(TLSVersion, Enumerate, "1.0", "1.1", "1.2", "1.3")
VMQ_LIST(UserInfoEditableType, Enumerate, "Admin", "AdminAndSelf")
VMQ_LIST(DisabledProtocolsType, Enumerate, "websocket", "xhr-streaming", "iframe-eventsource",
         "iframe-htmlfile", "xhr-polling", "iframe-xhr-polling", "jsonp-polling")
VMQ_LIST(DisabledProtocolsType, EnumerateInternal, "xdr-streaming", "xdr-polling")

#undef VMQ_LIST

util::Result<AuthProvider> NewAuthProvider(std::string_view text) {
  // The value is parsed into a fresh object, so on failure the caller receives only the error,
  // never a partly set value.
  return NewEnum<AuthProvider>(text);
}
util::Result<ContentListView> NewDefaultContentListView(std::string_view text) {
  return NewEnum<ContentListView>(text);
}
util::Result<DatabaseProviderType> NewDatabaseProviderType(std::string_view text) {
  return NewEnum<DatabaseProviderType>(text);
}
util::Result<DetectLeaksType> NewDetectLeaksType(std::string_view text) {
  return NewEnum<DetectLeaksType>(text);
}
util::Result<EmailProviderType> NewEmailProviderType(std::string_view text) {
  return NewEnum<EmailProviderType>(text);
}
util::Result<FrameOptions> NewFrameOptions(std::string_view text) {
  return NewEnum<FrameOptions>(text);
}
util::Result<GitProtocolType> NewGitProtocolType(std::string_view text) {
  return NewEnum<GitProtocolType>(text);
}
util::Result<ProcessLogType> NewProcessLogType(std::string_view text) {
  return NewEnum<ProcessLogType>(text);
}
util::Result<PVersionMatchingType> NewPVersionMatchingType(std::string_view text) {
  return NewEnum<PVersionMatchingType>(text);
}
util::Result<RVersionMatchingType> NewRVersionMatchingType(std::string_view text) {
  return NewEnum<RVersionMatchingType>(text);
}
util::Result<SameSiteOptions> NewSameSiteOptions(std::string_view text) {
  return NewEnum<SameSiteOptions>(text);
}
util::Result<SMTPSTartTLSType> NewSMTPSTartTLSType(std::string_view text) {
  return NewEnum<SMTPSTartTLSType>(text);
}
util::Result<SQLiteCacheType> NewSQLiteCacheType(std::string_view text) {
  return NewEnum<SQLiteCacheType>(text);
}
util::Result<TLSVersion> NewTLSVersion(std::string_view text) { return NewEnum<TLSVersion>(text); }
util::Result<UserInfoEditableType> NewUserInfoEditableType(std::string_view text) {
  return NewEnum<UserInfoEditableType>(text);
}
// `NewEnum` calls `UnmarshalText` on the concrete type, so the version declared in `AccessType`
// hides the inherited one and the synonyms are folded.
util::Result<AccessType> NewAccessType(std::string_view text) { return NewEnum<AccessType>(text); }
util::Result<DefaultAuthRole> NewDefaultAuthRole(std::string_view text) {
  return NewEnum<DefaultAuthRole>(text);
}

// Folds synonyms into three stored texts, which the inherited matcher would not do: "Anyone"
// becomes "all", whereas a list match would keep "anyone".
util::Status AccessType::UnmarshalText(std::string_view text) {
  const std::string lowered = AsciiLower(text);
  // Cleared before matching, so a failed parse leaves the value empty rather than keeping the
  // earlier setting.
  value_.clear();
  if (lowered == "all" || lowered == "anyone" || lowered == "everyone") {
    value_ = "all";
  } else if (lowered == "logged_in" || lowered == "logged-in") {
    value_ = "logged_in";
  } else if (lowered == "acl" || lowered == "list" || lowered == "access-control-list") {
    value_ = "acl";
  } else {
    return util::Fail("'%s' is not a known access type", text);
  }
  return {};
}

// The value is cleared first and assigned last, so each failing exit leaves it empty. On success
// the lower-cased text is stored: "Publisher" becomes "publisher".
util::Status DefaultAuthRole::UnmarshalText(std::string_view text) {
  value_.clear();
  const std::string lowered = AsciiLower(text);
  if (lowered.empty()) return util::Fail("Authorization.DefaultUserRole cannot be empty.");
  // "administrator" passes this check as a known role, so that the next one can reject it with a
  // message of its own instead of calling it unrecognized.
  if (lowered != "viewer" && lowered != "publisher" && lowered != "administrator") {
    return util::Fail("Unable to parse Authorization.DefaultUserRole: %s", "Unrecognized auth role.");
  }
  if (lowered == "administrator") {
    return util::Fail("Authorization.DefaultUserRole cannot be '%s'", lowered);
  }
  value_ = lowered;
  return {};
}

// The comparison is exact, which works because parsing stores the listed "SQLite" whatever case
// was typed. An unset value also yields "postgres".
std::string DatabaseProviderType::Name() const { return value_ == "SQLite" ? "sqlite3" : "postgres"; }

CookieSameSite SameSiteOptions::CookieValue() const {
  if (value_.empty()) return CookieSameSite::kNoAttribute;
  if (value_ == "Lax") return CookieSameSite::kLax;
  if (value_ == "None") return CookieSameSite::kNone;
  // No return follows, so this path relies on `Fatalf` not coming back.
  util::Fatalf("invalid SameSite value %s", value_);
}

// The low byte is one more than the minor version, so "1.2" gives 0x0303. The numbers rise with
// the version and can be compared by size.
std::uint16_t TLSVersion::Version() const {
  if (value_ == "1.0") return 0x0301;
  if (value_ == "1.1") return 0x0302;
  if (value_ == "1.2") return 0x0303;
  if (value_ == "1.3") return 0x0304;
  // Also reached by an unlisted text stored through `FromCanonical`, not only by an unset value.
  return 0;
}

// Duration

util::Result<std::chrono::nanoseconds> ParseSpan(std::string_view text) {
  return util::Fail("invalid duration %q", text);
}

util::Status Duration::UnmarshalText(std::string_view text) {
  return util::Fail("invalid duration %q", text);
}

std::string Duration::String() const { return util::DurationString(d_); }

// PortNumber

util::Status PortNumber::UnmarshalText(std::string_view text) {
  return util::Fail("invalid port number '%s'", text);
}

// Version

util::Status Version::UnmarshalText(std::string_view text) {
  return util::Fail("Unable to parse version: '%s'", text);
}

// Lists

util::Result<DisabledProtocolsType> NewDisabledProtocolsType(std::string_view text,
                                                             DisabledProtocolsType list) {
  (void)text;
  return list;
}

util::Status DisabledProtocolsType::UnmarshalText(std::string_view text) {
  return util::Fail("invalid DisabledProtocols value '%s'", text);
}

util::Status DisabledProtocolsType::Set(std::string_view text) { return UnmarshalText(text); }

std::string DisabledProtocolsType::String() const {
  std::string out;
  // The separator goes in front of each element after the first, so there is no trailing comma and
  // an empty list gives an empty text.
  for (const auto& v : values_) {
    if (!out.empty()) out += ',';
    out += v;
  }
  return out;
}

const std::vector<std::string>& DebugLogType::EnumerateInternal() {
  static const std::vector<std::string> values{};
  return values;
}

util::Result<DebugLogType> NewDebugLogType(std::string_view text, DebugLogType list) {
  (void)text;
  return list;
}

util::Status DebugLogType::UnmarshalText(std::string_view text) {
  return util::Fail("invalid DebugLog value '%s'", text);
}

util::Status DebugLogType::Set(std::string_view text) { return UnmarshalText(text); }

std::string DebugLogType::String() const {
  std::string out;
  for (const auto& v : values_) {
    if (!out.empty()) out += ' ';
    out += v;
  }
  return out;
}

std::string stringArray::String() const {
  std::string out;
  // Tests the index rather than whether `out` is empty, because `Set` accepts empty texts: the
  // elements "" and "a" give ",a", where the other test would drop the comma. Commas inside an
  // element are not escaped, so "a,b" and "c" print as "a,b,c".
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) out += ',';
    out += values_[i];
  }
  return out;
}

}  // namespace config
