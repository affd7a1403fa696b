// Feeds one value text to every setting value type and checks what a successful parse promises:
// a stored enumeration value is listed, a duration reads back from its text form, a port is in
// range, a version keeps its text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/schema/audit_log_types.h"
#include "config/schema/saml_types.h"
#include "config/schema/settings_types.h"
#include "config/schema/uri_id_type.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Listed(const std::string& v, const std::vector<std::string>& list) {
  for (const auto& e : list) {
    if (e == v) return true;
  }
  return false;
}

template <class T>
void Enum(std::string_view text) {
  T v;
  if (!v.UnmarshalText(text)) {
    Check(v.Value().empty());
    return;
  }
  // A stored value is listed, or it is the unset value that an empty text may stand for.
  bool listed = text.empty() && v == T::kUnset;
  if constexpr (vmq::config::PublicEnumerator<T>) listed = listed || Listed(v.Value(), T::Enumerate());
  if constexpr (vmq::config::InternalEnumerator<T>) listed = listed || Listed(v.Value(), T::EnumerateInternal());
  Check(listed);
  Check(T(v.Get()) == v);
  T again;
  Check(again.UnmarshalText(v.Value()).has_value() && again == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vmq::config;
  // Every enumeration of the table; the list types are fed below.
#define ENUM(T, New, Class) VMQ_FUZZ_ENUM_##Class(T)
#define VMQ_FUZZ_ENUM_Table(T) Enum<T>(text);
#define VMQ_FUZZ_ENUM_Header(T) Enum<T>(text);
#define VMQ_FUZZ_ENUM_List(T)
#include "config/schema/settings_enums.def"

  Duration d;
  if (d.UnmarshalText(text)) {
    Duration back;
    Check(back.UnmarshalText(d.String()).has_value() && back == d);
  }
  PortNumber p;
  if (p.UnmarshalText(text)) Check(p.Value() >= 1 && p.Value() <= 65535);
  Version v;
  if (v.UnmarshalText(text)) Check(v.String() == text);

  DisabledProtocolsType protocols;
  if (protocols.Set(text)) {
    DisabledProtocolsType back;
    Check(back.Set(protocols.String()).has_value() || protocols.Values().empty());
  }
  return 0;
}
