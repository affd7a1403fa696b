// Settings named in code as data: one constant per key of the schema, made from the tables
// (settings_root.def, settings.def, settings_shared.def), so that a key the tables lack, or a
// misspelt one, is a compile error and never a text that a message or a lookup gets wrong:
//
//   settings::Server::DataDir               // a key of a plain section
//   settings::LDAP::BindPassword.In("corp") // of a named subsection (a Setting, settings.h)
//   settings::Applications::MaxAppImageSize.Info().name   // the KeyInfo behind it
//
// Members are named as the C++ members are (settings::Server::RVersions is the key written
// "RVersion"); the keys of the shared records sit in every section that embeds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vmq::config {

struct KeyInfo;
struct SectionInfo;
struct Setting;

// SectionId names a member of Configuration that holds keys, in root order: the place of its
// SectionInfo in Schema().
enum class SectionId : std::uint8_t {
#define MEMBER(T, name, fl) name,
#define SUBSECTIONS(T, name) name,
#include "config/schema/settings_root.def"
};

// SettingKey is one key of a section of the schema: its section and its place in the section's
// SectionInfo::keys. Only the tables below make them.
struct SettingKey {
  SectionId section;
  std::uint16_t index;

  const SectionInfo& Section() const;
  const KeyInfo& Info() const;
  // In is the key in the subsection `sub` of a named section ("" is the plain header's entry).
  Setting In(std::string sub) const;

  bool operator==(const SettingKey&) const = default;
};

namespace keys_detail {

// One tag per record of the tables.
#define RECORD(T) struct T;
#include "config/schema/settings_shared.def"
#define SECTION(T, ...) struct T;
#include "config/schema/settings.def"

// Fields<R>::Find is the place of a member among a record's keys, the keys of the shared
// records it embeds at their place (as SectionInfo::keys holds them), or -1; n becomes the
// record's number of keys.
template <class R>
struct Fields;

#define VMQ_FIELDS_BEGIN(T)                                 \
  template <>                                               \
  struct Fields<T> {                                        \
    static constexpr int Find(std::string_view f, int& n) { \
      n = 0;
#define VMQ_FIELDS_KEY(field) \
  if (f == #field) return n;  \
  n++;
#define VMQ_FIELDS_END \
  return -1;           \
  }                    \
  }                    \
  ;
#define RECORD(T) VMQ_FIELDS_BEGIN(T)
#define KEY(field, type, def, fl, doc) VMQ_FIELDS_KEY(field)
#define END_RECORD(T) VMQ_FIELDS_END
#include "config/schema/settings_shared.def"
#define SECTION(T, ...) VMQ_FIELDS_BEGIN(T)
#define KEY(field, type, def, fl, doc) VMQ_FIELDS_KEY(field)
#define EMBED(R)                                                   \
  {                                                                \
    int m = 0;                                                     \
    if (const int i = Fields<R>::Find(f, m); i >= 0) return n + i; \
    n += m;                                                        \
  }
#define END_SECTION(T) VMQ_FIELDS_END
#include "config/schema/settings.def"
#undef VMQ_FIELDS_BEGIN
#undef VMQ_FIELDS_KEY
#undef VMQ_FIELDS_END

// KeyIndex is Fields::Find for the record of a root member.
constexpr int KeyIndex(SectionId section, std::string_view field) {
  int n = 0;
  switch (section) {
#define MEMBER(T, name, fl) \
  case SectionId::name: return Fields<T>::Find(field, n);
#define SUBSECTIONS(T, name) MEMBER(T, name, 0)
#include "config/schema/settings_root.def"
  }
  return -1;
}

consteval std::uint16_t At(SectionId section, std::string_view field) {
  const int i = KeyIndex(section, field);
  if (i < 0) throw "not a key of the section";  // a compile error: unreachable from the tables
  return static_cast<std::uint16_t>(i);
}

template <class R, SectionId S>
struct RecordKeys;
template <SectionId S, class... R>
struct Embedded : RecordKeys<R, S>... {};
template <class T, SectionId S>
struct KeysOf;

#define VMQ_KEY_CONSTANT(field) static constexpr SettingKey field{S, At(S, #field)};
#define RECORD(T)        \
  template <SectionId S> \
  struct RecordKeys<T, S> {
#define KEY(field, type, def, fl, doc) VMQ_KEY_CONSTANT(field)
#define END_RECORD(T) };
#include "config/schema/settings_shared.def"
#define SECTION(T, ...)  \
  template <SectionId S> \
  struct KeysOf<T, S> __VA_OPT__( : Embedded<S, __VA_ARGS__>) {
#define KEY(field, type, def, fl, doc) VMQ_KEY_CONSTANT(field)
#define END_SECTION(T) };
#include "config/schema/settings.def"
#undef VMQ_KEY_CONSTANT

}  // namespace keys_detail

// settings::SECTION::MEMBER, for every key.
namespace settings {
#define MEMBER(T, name, fl) \
  struct name : keys_detail::KeysOf<keys_detail::T, SectionId::name> {};
#define SUBSECTIONS(T, name) MEMBER(T, name, 0)
#include "config/schema/settings_root.def"
}  // namespace settings

}  // namespace vmq::config
