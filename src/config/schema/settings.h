// The configuration schema: every section record and key, declared once in the tables
// (settings_shared.def, settings.def, settings_root.def), and the one field-level description
// of them that the reader, the writer, the migration and the encrypted-value pass walk.
//
// The tables expand twice: in settings_sections.h into the section records (one member per key,
// zero-initialised; defaults are applied at run time from the declarations, see ApplyDefaults),
// and in settings.cc into the description returned by Schema().
//
// Walking the description (a sketch):
//
//   for (const SectionInfo& s : Schema()) {          // root order of Configuration
//     for (const std::string& sub : s.Subsections(cfg)) {   // {""} for a plain section
//       void* rec = s.Find(cfg, sub);                // the section record or map entry
//       for (const KeyInfo& k : s.keys) {            // declaration order, shared records inline
//         std::vector<std::string> texts = k.Texts(rec);   // printable value(s)
//         if (k.kind == Kind::Duration) { const Duration& d = k.Ref<Duration>(rec); ... }
//       }
//     }
//   }
//
// By name: FindSection("default-ldap"), s->FindKey("bindpassword") (both case-insensitive),
// then k->Set(rec, "text") exactly as a file line would, or SetSetting/GetSetting below. In
// code, a setting is named as data (setting_keys.h): settings::Server::DataDir.Info() is its
// KeyInfo, Section(SectionId::Scheduler) a section's SectionInfo.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "config/schema/settings_defaults.h"
#include "config/schema/settings_sections.h"
#include "config/schema/settings_types.h"
#include "util/error.h"

namespace vmq::config {

class Configuration;
// setting_keys.h, where the constants that name the settings are made from the tables.
enum class SectionId : std::uint8_t;
struct SettingKey;

// Key flags. Internal keys are left out of written files unless internal settings are asked
// for; Ci keys compare with their default without regard to case; Hup keys are taken over again
// on a reload; Cloud keys are set by the cloud edition's own options; the format flags say what
// form the value takes. Only Internal and Ci change behaviour (in the writer).
namespace flags {
inline constexpr unsigned Internal = 1u << 0;
inline constexpr unsigned Ci = 1u << 1;
inline constexpr unsigned Hup = 1u << 2;
inline constexpr unsigned Path = 1u << 3;
inline constexpr unsigned HostPort = 1u << 4;
inline constexpr unsigned Url = 1u << 5;
inline constexpr unsigned Email = 1u << 6;
inline constexpr unsigned Hostname = 1u << 7;
inline constexpr unsigned Domain = 1u << 8;
inline constexpr unsigned Cloud = 1u << 9;
}  // namespace flags

// Google's OpenID Connect issuer: the authorization endpoint of Google's OAuth2 client
// settings (https://accounts.google.com/o/oauth2/auth) without its path. The default of
// OAuth2.OpenIDConnectIssuer.
inline constexpr std::string_view kGoogleOIDCIssuer = "https://accounts.google.com";
std::string GoogleOIDCIssuer();

// The per-mode scheduler "unset" marker for durations: 999999 hours (the counts, limits and
// load factor use negative values).
Duration InvalidDuration();

// How a key's member is stored. Text, Bool, Int (both integer kinds), Float and TextList are
// plain C++ types (std::string, bool, std::int64_t, double, std::vector<std::string>); the rest
// are the value types of settings_types.h. EnumList is DisabledProtocolsType or DebugLogType.
enum class Kind { Text, Bool, Int, Float, TextList, Duration, Port, Version, Encrypted, Enum, EnumList };

// One key of a section record (possibly of a shared record embedded in it).
struct KeyInfo {
  std::string_view field;        // C++ member name ("RVersions")
  std::string_view name;         // key name in files ("RVersion"); equals field unless overridden
  std::string_view type;         // as the key tables name it: "text", "boolean", "integer",
                                 // "64-bit integer", "floating-point", "list of texts", or a
                                 // value type ("Duration", "AuthProvider", ...)
  Kind kind = Kind::Text;
  std::string_view defaultText;  // as declared, symbolic forms and backquotes included; "" = zero
  DefaultText parsedDefault;     // defaultText read (ParseDefaultText)
  std::string_view doc;          // documentation text, without the "(internal) " prefix
  unsigned flags = 0;            // flags:: bits
  std::string_view sep;          // separator of the one-text form of a list ("" when none)
  std::string_view embedded;     // shared record holding the key ("CommonAuthRemote"), or ""
  const std::type_info* cppType = nullptr;

  // Type-erased access; `record` is the section record (or map entry) the key belongs to.
  void* (*addr)(void* record) = nullptr;
  util::Status (*setText)(void* member, std::string_view text) = nullptr;
  util::Status (*applyBare)(void* member) = nullptr;
  void (*makeZero)(void* member) = nullptr;
  void (*appendTexts)(const void* member, std::vector<std::string>& out) = nullptr;
  bool (*equalsZero)(const void* member) = nullptr;
  void (*fillWords)(std::vector<std::string>& out) = nullptr;

  bool Is(unsigned flag) const { return (flags & flag) != 0; }
  bool IsInternal() const { return Is(flags::Internal); }
  // List kinds gain one element per occurrence in a file; everything else is a scalar.
  bool IsList() const { return kind == Kind::TextList || kind == Kind::EnumList; }

  // Set applies one occurrence of the key with this value text, as the file reader does:
  // scalars are replaced, lists gain an element, value types parse the text themselves.
  util::Status Set(void* record, std::string_view text) const { return setText(addr(record), text); }
  // SetBare applies a bare key (no "="): yes for booleans, empties lists, error otherwise
  // ("blank value not supported for type").
  util::Status SetBare(void* record) const { return applyBare(addr(record)); }
  // Reset puts the member back to the zero value of its type.
  void Reset(void* record) const { makeZero(addr(record)); }
  // IsZero: the member equals the zero value of its type (an EncryptedString compares by its
  // configured text only, so an unset secret is zero whatever its Location).
  bool IsZero(const void* record) const { return equalsZero(addr(const_cast<void*>(record))); }
  // Texts returns the printable value: one text for a scalar (booleans "true"/"false", integers
  // in decimal, floats shortest round-trip, durations in their standard form, value types through
  // String()), one text per element for a list.
  std::vector<std::string> Texts(const void* record) const;
  // Text is the single text of a scalar (for a list, the elements joined with ", ").
  std::string Text(const void* record) const;
  // Words are the texts a value of the key is drawn from, in canonical form: an enumeration's
  // public values then its internal ones, the yes/no words of a boolean; empty for the other
  // kinds. For messages and suggestions; parsing stays with the value types.
  std::vector<std::string> Words() const;

  // Ref gives typed access to the member; T must be the member's C++ type (checked).
  template <class T>
  T& Ref(void* record) const {
    CheckType(typeid(T));
    return *static_cast<T*>(addr(record));
  }
  template <class T>
  const T& Ref(const void* record) const {
    CheckType(typeid(T));
    return *static_cast<const T*>(addr(const_cast<void*>(record)));
  }

 private:
  void CheckType(const std::type_info& t) const;
};

// One member of Configuration that holds keys: a plain section, Default_LDAP, or one of the four
// named-subsection maps (LDAP, Scheduler, GitCredential, RPackageRepository).
struct SectionInfo {
  SectionId id{};          // its place in Schema()
  std::string_view name;   // member name, as printed in headers: "Server", "Default_LDAP"
  std::string_view type;   // record type: "ServerConfig", "LDAPConfig"
  bool internal = false;   // Launcher, Mount, Logplex, Debug
  bool named = false;      // a map of named subsections
  std::vector<KeyInfo> keys;  // declaration order; shared records' keys at their place

  // Find returns the record: for a plain section the member itself (sub ignored); for a map the
  // entry keyed `sub`, or nullptr when there is none.
  void* (*findRecord)(Configuration& cfg, const std::string& sub) = nullptr;
  // Ensure is Find that creates a missing map entry the way the reader does: an LDAP entry as a
  // copy of Default_LDAP, a Scheduler entry with a non-empty name with every value unset
  // (NewUnsetSchedulerConfig), any other entry at zero values.
  void* (*ensureRecord)(Configuration& cfg, const std::string& sub) = nullptr;
  // Subsections lists the entries of a map, sorted by name; a plain section gives {""}.
  std::vector<std::string> (*listSubsections)(const Configuration& cfg) = nullptr;

  void* Find(Configuration& cfg, const std::string& sub) const { return findRecord(cfg, sub); }
  const void* Find(const Configuration& cfg, const std::string& sub) const {
    return findRecord(const_cast<Configuration&>(cfg), sub);
  }
  void* Ensure(Configuration& cfg, const std::string& sub) const { return ensureRecord(cfg, sub); }
  std::vector<std::string> Subsections(const Configuration& cfg) const { return listSubsections(cfg); }
  // FindKey matches the key name without regard to letter case; nullptr when unknown.
  const KeyInfo* FindKey(std::string_view keyName) const;
};

// Schema is the description of Configuration: its key-holding members in root order.
const std::vector<SectionInfo>& Schema();
// Section is the section of the id.
const SectionInfo& Section(SectionId id);

// FindSection matches a section name without regard to letter case, a "-" matching a "_"
// ("default-ldap" finds Default_LDAP); nullptr when unknown.
const SectionInfo* FindSection(std::string_view name);

// SetSetting applies one occurrence of section.key (subsection `sub` for the maps, created when
// missing) with a value text, as a file line would. Errors name the setting.
util::Status SetSetting(Configuration& cfg, std::string_view section, std::string_view sub,
                        std::string_view key, std::string_view text);
// GetSetting returns the printable texts of section.key (see KeyInfo::Texts).
util::Result<std::vector<std::string>> GetSetting(const Configuration& cfg, std::string_view section,
                                                  std::string_view sub, std::string_view key);

// ApplyDefaults sets every key of one record of the section (at zero values: list defaults are
// appended) to its declared initial value (DefaultText::Initial): brace defaults
// ("{Server.DataDir}/db") and "#DEFAULT_CONCURRENCY" stay at zero, a leading "$TMPDIR" becomes
// $TMPDIR or "/tmp", a leading "$VELMORA_QUORBIT_NODE_NAME" the node name, list defaults give
// their elements (ListDefaultElements), everything else is parsed as written.
util::Status ApplyDefaults(const SectionInfo& section, void* record);

// SettingName is "Section.Key", or `LDAP "corp".Key` for a named subsection, as messages name a
// setting (the Location of an EncryptedString has no blank: `LDAP"corp".BindPassword`).
std::string SettingName(const SectionInfo& section, std::string_view sub, const KeyInfo& key);

// Setting is a setting as data: a key of a section of the schema, in one subsection of a named
// section ("" for a plain section and for the entry of the plain header); or, with no key, a
// named subsection itself (`Scheduler "vivra"`, a header that names no app mode). A key named
// in code converts to it (settings::Server::DataDir; settings::Scheduler::MaxProcesses.In(mode)).
struct Setting {
  const SectionInfo* section = nullptr;
  std::string sub;
  const KeyInfo* key = nullptr;

  Setting() = default;
  Setting(SettingKey key);  // NOLINT(google-explicit-constructor): a key named in code is a setting
  Setting(const SectionInfo& s, std::string subsection, const KeyInfo* k)
      : section(&s), sub(std::move(subsection)), key(k) {}
  // Subsection is the named subsection `sub` of the section itself.
  static Setting Subsection(SectionId id, std::string sub);

  // Is: the setting is this key, in whatever subsection.
  bool Is(SettingKey k) const;
  bool operator==(const Setting& o) const { return section == o.section && sub == o.sub && key == o.key; }
};

// SettingName of a Setting: as above for a key; a subsection itself reads as its header does,
// without brackets (`Scheduler "vivra"`); a plain section without a key, its name.
std::string SettingName(const Setting& setting);

// NewUnsetSchedulerConfig is a per-mode scheduler record with every value unset (-1 for the
// counts, limits and load factor, InvalidDuration for the durations): the reader starts every
// new [Scheduler "mode"] entry from it, so that keys the subsection does not set inherit the
// default record's values in GetSchedulerSettingsForAppMode.
SchedulerConfig NewUnsetSchedulerConfig();

}  // namespace vmq::config
