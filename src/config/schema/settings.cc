/*
 * Builds the run-time description of the configuration's sections and keys from the .def tables,
 * then reads and writes settings through it. An Ops struct per value type parses and prints a
 * member behind a void pointer; makeKey stores its functions in a KeyInfo, and buildSchema adds
 * the functions that find or create a section's record. SetSetting and GetSetting go from names to
 * section, key and record, and convert the value there. The schema is built once and never
 * changed, so a Setting can hold pointers into it. Sections and keys must keep the tables' order,
 * because a SettingKey is a pair of positions.
 */
#include "config/schema/settings.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <type_traits>

#include "config/schema/config.h"
#include "config/schema/setting_keys.h"
#include "util/ascii.h"
#include "util/integer.h"
#include "util/log.h"
#include "util/sprintf.h"

namespace vmq::config {
namespace {

// Letter case does not matter, so "YES" is true. Text outside the two lists, the empty text
// included, is an error and leaves *out as it was.
util::Status parseBool(std::string_view t, bool* out) {
  static constexpr std::string_view yes[] = {"true", "yes", "on", "1"};
  static constexpr std::string_view no[] = {"false", "no", "off", "0"};
  for (auto w : yes) {
    if (util::EqualFold(t, w)) {
      *out = true;
      return {};
    }
  }
  for (auto w : no) {
    if (util::EqualFold(t, w)) {
      *out = false;
      return {};
    }
  }
  return util::Fail("invalid boolean value %q", t);
}

// Integers in files: decimal with an optional sign, or hexadecimal after "0x" or "-0x" (no
// "0X", no "+0x").
util::Status parseInt(std::string_view t, std::int64_t* out) {
  std::string_view s = t;
  bool neg = false;
  int base = 10;
  // The prefix is tested before a sign is taken: "-0x1F" loses three characters and leaves "1F" in
  // base 16, so -31. "+0x10" falls to the decimal branch, where the "x" is no digit.
  if (s.starts_with("0x") || s.starts_with("-0x")) {
    neg = s[0] == '-';
    s.remove_prefix(neg ? 3 : 2);
    base = 16;
  } else {
    neg = util::TakeSign(s);
  }
  switch (util::ParseInt64Digits(s, base, neg, out)) {
    case util::IntegerError::kNone: return {};
    // The message quotes t, the text as given, not s, which has lost its sign and prefix by now.
    case util::IntegerError::kSyntax: return util::Fail("invalid integer value %q", t);
    case util::IntegerError::kRange: return util::Fail("integer value %q out of range", t);
  }
  return {};
}

// The error codes are those of the integer parser, so text that is no number and a number out of
// range get different messages here too.
util::Status parseFloat(std::string_view t, double* out) {
  switch (util::ParseDecimalFloat(t, out)) {
    case util::IntegerError::kNone: return {};
    case util::IntegerError::kSyntax: return util::Fail("invalid number value %q", t);
    case util::IntegerError::kRange: return util::Fail("number value %q out of range", t);
  }
  return {};
}

// The refusal shared by the types that have no meaning for a key without a value; the member stays
// unchanged.
util::Status blankNotSupported() { return util::Fail("blank value not supported for type"); }

// The operations on one member of type T. The pointer m is the address of the member itself, as
// KeyInfo::addr gives it, not that of its record. Set takes one text, Bare handles a key without a
// value, Texts appends the printed values, and Words gives the fixed words the type accepts, if it
// has such a list.
template <class T>
struct Ops;

template <>
struct Ops<std::string> {
  static constexpr Kind kind = Kind::Text;
  static util::Status Set(void* m, std::string_view t) {
    static_cast<std::string*>(m)->assign(t);
    return {};
  }
  static util::Status Bare(void*) { return blankNotSupported(); }
  static void Texts(const void* m, std::vector<std::string>& out) { out.push_back(*static_cast<const std::string*>(m)); }
  static void Words(std::vector<std::string>&) {}
};

template <>
struct Ops<bool> {
  static constexpr Kind kind = Kind::Bool;
  static util::Status Set(void* m, std::string_view t) { return parseBool(t, static_cast<bool*>(m)); }
  // For a boolean, naming the key is enough to switch it on.
  static util::Status Bare(void* m) {
    *static_cast<bool*>(m) = true;
    return {};
  }
  static void Texts(const void* m, std::vector<std::string>& out) {
    out.emplace_back(*static_cast<const bool*>(m) ? "true" : "false");
  }
  // The words to offer, fewer than parseBool takes: "1" and "0" are accepted but not listed.
  static void Words(std::vector<std::string>& out) { out = {"true", "false", "yes", "no", "on", "off"}; }
};

template <>
struct Ops<std::int64_t> {
  static constexpr Kind kind = Kind::Int;
  static util::Status Set(void* m, std::string_view t) { return parseInt(t, static_cast<std::int64_t*>(m)); }
  static util::Status Bare(void*) { return blankNotSupported(); }
  static void Texts(const void* m, std::vector<std::string>& out) {
    out.push_back(std::to_string(*static_cast<const std::int64_t*>(m)));
  }
  static void Words(std::vector<std::string>&) {}
};

template <>
struct Ops<double> {
  static constexpr Kind kind = Kind::Float;
  static util::Status Set(void* m, std::string_view t) { return parseFloat(t, static_cast<double*>(m)); }
  static util::Status Bare(void*) { return blankNotSupported(); }
  static void Texts(const void* m, std::vector<std::string>& out) {
    out.push_back(util::FloatString(*static_cast<const double*>(m)));
  }
  static void Words(std::vector<std::string>&) {}
};

template <>
struct Ops<std::vector<std::string>> {
  static constexpr Kind kind = Kind::TextList;
  using V = std::vector<std::string>;
  // Set adds an element and never replaces the list, so setting a key twice keeps both values.
  // Bare is the way to empty it again.
  static util::Status Set(void* m, std::string_view t) {
    static_cast<V*>(m)->emplace_back(t);
    return {};
  }
  static util::Status Bare(void* m) {
    static_cast<V*>(m)->clear();
    return {};
  }
  static void Texts(const void* m, std::vector<std::string>& out) {
    const V& v = *static_cast<const V*>(m);
    out.insert(out.end(), v.begin(), v.end());
  }
  static void Words(std::vector<std::string>&) {}
};

// Value types of settings_types.h: each parses its own text.
template <class T>
struct Ops {
  // List types are told by name, because an enumeration concept alone does not show whether a
  // value holds one word or several. A new list type has to be added here, or its kind becomes
  // Enum and its printed text is not split.
  static constexpr bool isEnumList = std::is_same_v<T, DisabledProtocolsType> || std::is_same_v<T, DebugLogType>;
  static constexpr bool isEnum = PublicEnumerator<T> || InternalEnumerator<T>;
  // Stops the build for a type that would otherwise fall through the chain below and be labelled
  // Enum.
  static_assert(isEnum || std::is_same_v<T, Duration> || std::is_same_v<T, PortNumber> ||
                    std::is_same_v<T, Version> || std::is_same_v<T, EncryptedString>,
                "a new value type needs a Kind of its own (settings.h) and its place here");
  static constexpr Kind kind = std::is_same_v<T, Duration>          ? Kind::Duration
                               : std::is_same_v<T, PortNumber>      ? Kind::Port
                               : std::is_same_v<T, Version>         ? Kind::Version
                               : std::is_same_v<T, EncryptedString> ? Kind::Encrypted
                               : isEnumList                         ? Kind::EnumList
                                                                    : Kind::Enum;
  static util::Status Set(void* m, std::string_view t) { return static_cast<T*>(m)->UnmarshalText(t); }
  static util::Status Bare(void* m) {
    // A bare key empties a list, as it does for a list of texts; a single value has no such
    // reading and refuses.
    if constexpr (isEnumList) {
      *static_cast<T*>(m) = T{};
      return {};
    } else {
      return blankNotSupported();
    }
  }
  static void Texts(const void* m, std::vector<std::string>& out) {
    const T& v = *static_cast<const T*>(m);
    // A type that can hand out its elements is taken at its word. The code after this block is
    // still compiled for it, so it needs String() as well.
    if constexpr (requires { v.Values(); }) {
      for (const auto& e : v.Values()) out.emplace_back(e);
      return;
    }
    std::string s = v.String();
    if constexpr (isEnumList) {
      // The elements are canonical enumeration values, which hold neither "," nor " ".
      size_t start = 0;
      // Cuts at either separator and skips the empty pieces between them. "a, b" gives "a" at 0,
      // an empty piece at 2, which is dropped, and "b" at 3; then start is 5, past the size of 4,
      // and the loop ends. An empty text gives no element.
      while (start <= s.size()) {
        size_t end = s.find_first_of(", ", start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.emplace_back(s, start, end - start);
        start = end + 1;
      }
    } else {
      out.push_back(std::move(s));
    }
  }
  static void Words(std::vector<std::string>& out) {
    // Clearing first makes the result independent of what out held. A type with both sorts of
    // words lists the public ones before the internal ones.
    out.clear();
    if constexpr (PublicEnumerator<T>) out = T::Enumerate();
    if constexpr (InternalEnumerator<T>) {
      const std::vector<std::string>& internal = T::EnumerateInternal();
      out.insert(out.end(), internal.begin(), internal.end());
    }
  }
};

// Zero here means T{}, not the default from the tables; ApplyDefaults sets that one.
template <class T>
void resetMember(void* m) {
  *static_cast<T*>(m) = T{};
}

// Compares with T{}, the value resetMember leaves, so a key reset by one is zero for the other.
template <class T>
bool isZeroMember(const void* m) {
  return *static_cast<const T*>(m) == T{};
}

// Works on the type as the tables spell it, not on the C++ type, so "std::int64_t" and "Int64" can
// have different labels. A name without a label of its own is returned unchanged.
constexpr std::string_view typeLabel(std::string_view token) {
  if (token == "std::string") return "text";
  if (token == "bool") return "boolean";
  if (token == "std::int64_t") return "integer";
  if (token == "Int64") return "64-bit integer";
  if (token == "double") return "floating-point";
  if (token == "std::vector<std::string>") return "list of texts";
  return token;
}

// The last place that knows T at compile time: from here on the key is used through plain function
// pointers. A value type therefore needs a complete Ops, and addr must return the address of a T,
// since the stored functions cast to it without a check.
template <class T>
KeyInfo makeKey(std::string_view field, std::string_view name, std::string_view token, std::string_view def,
                unsigned fl, std::string_view sep, std::string_view doc, std::string_view embedded,
                void* (*addr)(void*)) {
  KeyInfo k;
  k.field = field;
  k.name = name;
  k.type = typeLabel(token);
  k.kind = Ops<T>::kind;
  k.defaultText = def;
  // Parsed once here, so that ApplyDefaults need not read the table's text again for each record.
  k.parsedDefault = ParseDefaultText(def);
  k.doc = doc;
  k.flags = fl;
  k.sep = sep;
  k.embedded = embedded;
  // Kept so that CheckType can compare a requested type with the real one.
  k.cppType = &typeid(T);
  k.addr = addr;
  k.setText = &Ops<T>::Set;
  k.applyBare = &Ops<T>::Bare;
  k.makeZero = &resetMember<T>;
  k.appendTexts = &Ops<T>::Texts;
  k.equalsZero = &isZeroMember<T>;
  k.fillWords = &Ops<T>::Words;
  return k;
}

// The keys of one record (a shared record's function takes the section embedding it as S).
#define VMQ_KEY(field, name, type, def, fl, sep, doc)                        \
  v.push_back(makeKey<type>(#field, name, #type, def, fl, sep, doc, embedded, \
                            [](void* r) -> void* { return &static_cast<S*>(r)->field; }));
// S is the section that embeds the record. A key's address is found by casting the void pointer to
// S first and then naming the field; casting straight to the shared record would rely on it lying
// at the start of the section.
#define RECORD(T)                        \
  template <class S>                     \
  void Add##T(std::vector<KeyInfo>& v) { \
    using namespace flags;               \
    constexpr std::string_view embedded = #T;
#define KEY(field, type, def, fl, doc) VMQ_KEY(field, #field, type, def, fl, "", doc)
// For a key whose written name differs from its C++ member; lookups and messages use the written
// name.
#define KEY_AS(field, name, type, def, fl, doc) VMQ_KEY(field, name, type, def, fl, "", doc)
#define KEY_SEP(field, type, def, fl, sep, doc) VMQ_KEY(field, #field, type, def, fl, sep, doc)
#define END_RECORD(T) }
#include "config/schema/settings_shared.def"

#define SECTION(T, ...)                  \
  void Add##T(std::vector<KeyInfo>& v) { \
    using S = T;                         \
    using namespace flags;               \
    constexpr std::string_view embedded = "";
#define KEY(field, type, def, fl, doc) VMQ_KEY(field, #field, type, def, fl, "", doc)
#define KEY_AS(field, name, type, def, fl, doc) VMQ_KEY(field, name, type, def, fl, "", doc)
#define KEY_SEP(field, type, def, fl, sep, doc) VMQ_KEY(field, #field, type, def, fl, sep, doc)
// Adds the shared record's keys at this very place. Fields::Find in setting_keys.h counts the same
// way: after two own keys and an embedded record of three, the next key has index 5 in both.
// Adding them elsewhere would make SettingKey constants point at the wrong keys.
#define EMBED(R) Add##R<S>(v);
#define END_SECTION(T) }
#include "config/schema/settings.def"
#undef VMQ_KEY

// A new map entry, as the reader creates it.
template <class T>
T newEntry(const Configuration&, const std::string&) {
  return T{};
}
// A new LDAP subsection starts as a copy of Default_LDAP as it stands at that moment, so later
// changes to Default_LDAP do not reach it through here.
template <>
LDAPConfig newEntry<LDAPConfig>(const Configuration& c, const std::string&) {
  return c.Default_LDAP;
}
// The entry of the plain header starts from the ordinary values; a named one starts from the unset
// marks, so that a 0 written for it differs from a key left out.
template <>
SchedulerConfig newEntry<SchedulerConfig>(const Configuration&, const std::string& sub) {
  return sub.empty() ? SchedulerConfig{} : NewUnsetSchedulerConfig();
}

std::vector<SectionInfo> buildSchema() {
  using namespace flags;
  std::vector<SectionInfo> out;
// A plain section has exactly one record, a member of Configuration. Finding and ensuring are thus
// the same function, neither gives null, and the only subsection is "".
#define MEMBER(T, nm, fl)                                                                  \
  {                                                                                        \
    SectionInfo s;                                                                         \
    s.id = SectionId::nm;                                                                  \
    s.name = #nm;                                                                          \
    s.type = #T;                                                                           \
    s.internal = (fl) != 0;                                                                \
    Add##T(s.keys);                                                                        \
    s.findRecord = [](Configuration& c, const std::string&) -> void* { return &c.nm; };    \
    s.ensureRecord = s.findRecord;                                                         \
    s.listSubsections = [](const Configuration&) { return std::vector<std::string>{""}; }; \
    out.push_back(std::move(s));                                                           \
  }
// A named section is a map of records. findRecord gives null for a missing name and creates
// nothing; ensureRecord adds the entry, with newEntry choosing its first values.
#define SUBSECTIONS(T, nm)                                                                 \
  {                                                                                        \
    SectionInfo s;                                                                         \
    s.id = SectionId::nm;                                                                  \
    s.name = #nm;                                                                          \
    s.type = #T;                                                                           \
    s.named = true;                                                                        \
    Add##T(s.keys);                                                                        \
    s.findRecord = [](Configuration& c, const std::string& sub) -> void* {                 \
      auto it = c.nm.find(sub);                                                            \
      return it == c.nm.end() ? nullptr : &it->second;                                     \
    };                                                                                     \
    s.ensureRecord = [](Configuration& c, const std::string& sub) -> void* {               \
      auto it = c.nm.find(sub);                                                            \
      if (it == c.nm.end()) it = c.nm.emplace(sub, newEntry<T>(c, sub)).first;             \
      return &it->second;                                                                  \
    };                                                                                     \
    s.listSubsections = [](const Configuration& c) {                                       \
      std::vector<std::string> names;                                                      \
      for (const auto& [k, v] : c.nm) names.push_back(k);                                  \
      return names;                                                                        \
    };                                                                                     \
    out.push_back(std::move(s));                                                           \
  }
#include "config/schema/settings_root.def"
  return out;
}

}  // namespace

std::string GoogleOIDCIssuer() { return std::string(kGoogleOIDCIssuer); }

// 999999 hours, about 114 years: a mark for the duration fields, where NewUnsetSchedulerConfig
// gives the others -1.
Duration InvalidDuration() {
  Duration d;
  // A constant text that always parses.
  (void)d.UnmarshalText("999999h");
  return d;
}

// Fields not assigned here keep the value of a plain SchedulerConfig, so a new field that must
// show whether it was set needs its mark in this list.
SchedulerConfig NewUnsetSchedulerConfig() {
  SchedulerConfig s;
  s.MaxProcesses = -1;
  s.MinProcesses = -1;
  s.MaxConnsPerProcess = -1;
  s.LoadFactor = -1;
  s.InitTimeout = InvalidDuration();
  s.IdleTimeout = InvalidDuration();
  s.MinProcessesLimit = -1;
  s.MaxProcessesLimit = -1;
  s.ConnectionTimeout = InvalidDuration();
  s.ReadTimeout = InvalidDuration();
  return s;
}

// Guards the step from an untyped record to a typed member. The types must be identical, as no
// conversion takes place; a mismatch is a mistake in the calling code, not in a configuration, and
// so is fatal.
void KeyInfo::CheckType(const std::type_info& t) const {
  if (cppType == nullptr || *cppType != t) {
    util::Fatalf("Configuration key %s is not of the requested C++ type", std::string(name));
  }
}

std::vector<std::string> KeyInfo::Texts(const void* record) const {
  std::vector<std::string> out;
  // The const_cast is needed because addr serves writers too; the Ops functions behind appendTexts
  // only read the member.
  appendTexts(addr(const_cast<void*>(record)), out);
  return out;
}

// Joins the elements with ", ", so a list of "a" and "b" gives "a, b". A scalar comes out as its
// single text and an empty list as "".
std::string KeyInfo::Text(const void* record) const {
  std::vector<std::string> t = Texts(record);
  std::string out;
  for (size_t i = 0; i < t.size(); i++) {
    if (i > 0) out += ", ";
    out += t[i];
  }
  return out;
}

// Empty for types that take free text or numbers, where there is no fixed list to offer.
std::vector<std::string> KeyInfo::Words() const {
  std::vector<std::string> out;
  fillWords(out);
  return out;
}

// Compares the written name, not the C++ member's, without regard to case. Keys of embedded
// records are found as well, since they sit in the same list. Null means that the section has no
// such key.
const KeyInfo* SectionInfo::FindKey(std::string_view keyName) const {
  for (const KeyInfo& k : keys) {
    if (util::EqualFold(k.name, keyName)) return &k;
  }
  return nullptr;
}

// Built on the first call, which the language makes safe from several threads. The vector is const
// from then on, so pointers to its sections and keys stay valid for later use.
const std::vector<SectionInfo>& Schema() {
  static const std::vector<SectionInfo> schema = buildSchema();
  return schema;
}

// The id is the position, without a search or a check: SectionId and buildSchema both expand
// settings_root.def in order.
const SectionInfo& Section(SectionId id) { return Schema()[static_cast<size_t>(id)]; }

// The qualifier is needed, as the member's own name hides the function.
const SectionInfo& SettingKey::Section() const { return config::Section(section); }

const KeyInfo& SettingKey::Info() const { return Section().keys[index]; }

Setting SettingKey::In(std::string sub) const { return Setting(Section(), std::move(sub), &Info()); }

Setting::Setting(SettingKey k) : section(&k.Section()), key(&k.Info()) {}

// A null key makes the setting stand for the subsection as a whole; SettingName then prints no
// key.
Setting Setting::Subsection(SectionId id, std::string sub) {
  return Setting(config::Section(id), std::move(sub), nullptr);
}

// Pointers suffice, as there is one schema. The subsection is not compared, so a key matches in
// whichever subsection it was set.
bool Setting::Is(SettingKey k) const { return section == &k.Section() && key == &k.Info(); }

std::string SettingName(const Setting& s) {
  if (s.section == nullptr) return "";
  // The other overload writes the key too; the code below serves a setting that names only a
  // section, as in LDAP "corp".
  if (s.key != nullptr) return SettingName(*s.section, s.sub, *s.key);
  std::string out(s.section->name);
  if (s.section->named && !s.sub.empty()) {
    out += " \"";
    out += s.sub;
    out += '"';
  }
  return out;
}

const SectionInfo* FindSection(std::string_view name) {
  for (const SectionInfo& s : Schema()) {
    // Equal lengths are required first, which also keeps name[i] within bounds in the loop.
    if (s.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; i++) {
      char a = util::AsciiLower(s.name[i]), b = util::AsciiLower(name[i]);
      // A section's name is a C++ member's name and cannot hold "-", so a "-" in the text looked
      // up matches "_" in the schema. It does not work the other way round.
      same = a == b || (a == '_' && b == '-');
    }
    if (same) return &s;
  }
  return nullptr;
}

// Gives Server.DataDir for a plain section and LDAP "corp".BindPassword for a named one. An empty
// subsection is left out, as is one passed for a section that takes none.
std::string SettingName(const SectionInfo& section, std::string_view sub, const KeyInfo& key) {
  std::string out(section.name);
  if (section.named && !sub.empty()) {
    out += " \"";
    out += sub;
    out += '"';
  }
  out += '.';
  out += key.name;
  return out;
}

util::Status SetSetting(Configuration& cfg, std::string_view section, std::string_view sub, std::string_view key,
                        std::string_view text) {
  const SectionInfo* s = FindSection(section);
  if (!s) return util::Fail("Unknown configuration section %q", section);
  const KeyInfo* k = s->FindKey(key);
  if (!k) return util::Fail("Unknown configuration key %q in section %q", key, section);
  // Reached only once section and key are known, so a misspelt key creates no subsection. An entry
  // created here stays even when the value is then refused. For a plain section the given sub is
  // ignored.
  void* rec = s->Ensure(cfg, std::string(s->named ? sub : std::string_view()));
  if (auto st = k->Set(rec, text); !st) {
    return util::Fail("%s: %s", SettingName(*s, sub, *k), st.error().Message());
  }
  return {};
}

util::Result<std::vector<std::string>> GetSetting(const Configuration& cfg, std::string_view section,
                                                  std::string_view sub, std::string_view key) {
  const SectionInfo* s = FindSection(section);
  if (!s) return util::Fail("Unknown configuration section %q", section);
  const KeyInfo* k = s->FindKey(key);
  if (!k) return util::Fail("Unknown configuration key %q in section %q", key, section);
  // Only looks, unlike SetSetting: a subsection that does not exist is an error and is not
  // created. An existing list without elements is a success with an empty result.
  const void* rec = s->Find(cfg, std::string(s->named ? sub : std::string_view()));
  if (!rec) return util::Fail("No subsection %q in section %q", sub, section);
  return k->Texts(rec);
}

// Meant for a record whose lists are still empty, since setting a text list adds to what is there.
// It stops at the first default that fails; the keys before it keep theirs.
util::Status ApplyDefaults(const SectionInfo& section, void* record) {
  for (const KeyInfo& k : section.keys) {
    const std::optional<std::string> initial = k.parsedDefault.Initial();
    // No initial value means that the key keeps what the record already holds.
    if (!initial) continue;
    util::Status st;
    if (k.IsList()) {
      // Each element goes through Set on its own, because Set takes one list element at a time.
      // With no elements st stays a success.
      for (const std::string& element : ListDefaultElements(*initial)) {
        if (st = k.Set(record, element); !st) break;
      }
    } else {
      st = k.Set(record, *initial);
    }
    if (!st) {
      return util::Fail("Unable to apply the default of %s.%s: %s", std::string(section.name), std::string(k.name),
                        st.error().Message());
    }
  }
  return {};
}

}  // namespace vmq::config
