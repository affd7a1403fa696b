/*
 * Turns configuration text into typed values and back: enumerated words, durations, port numbers,
 * versions and lists of words. The enum table is expanded twice, first into one EnumVocabulary per
 * type and then into the New functions that parse text. Both table enums and word lists report a
 * bad word through the same matching code, so their messages agree. The UnmarshalText methods
 * return a Status, and what the object holds after a failure differs from type to type. The list
 * types add to what they hold, so repeated calls accumulate.
 */
#include "config/schema/settings_types.h"

#include <charconv>
#include <utility>

#include "config/schema/audit_log_types.h"
#include "config/schema/saml_types.h"
#include "config/schema/uri_id_type.h"

#include "auth/accesstypes/access_type.h"
#include "debug/region.h"
#include "util/ascii.h"
#include "util/integer.h"

namespace vmq::config {

namespace {

using util::AsciiLower;

// The function pointer is called for each value without a check, so it must not be null when a
// failing match has values to show.
std::vector<std::string> TextForms(const std::vector<std::string>& values,
                                   std::string (*text_form)(const std::string&)) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(text_form(v));
  return out;
}

}  // namespace

// While this is on, the error for a bad word names the internal values beside the public ones.
bool ConfigRegionEnabled() { return debug::IsRegionEnabled(debug::ProductRegion::Config); }

// Cuts the first "Type" wherever it stands: "AccessType" becomes "Access", and a name without it,
// such as "SameSiteOptions", is returned whole.
std::string DisplayNameOf(std::string_view type_name) {
  std::string name(type_name);
  if (auto pos = name.find("Type"); pos != std::string::npos) name.erase(pos, 4);
  return name;
}

namespace detail {

// Returns a position that runs on from the public list into the internal one: with two public
// values, the first internal value is 2. A null list is skipped and adds nothing to the count.
// Public values are tried first, so they win if both lists have the word. EnumVocabulary::Match
// and MatchEnum depend on this numbering.
util::Result<std::size_t> MatchIndex(std::string_view value, std::string_view display_name,
                                     const std::vector<std::string>* public_values,
                                     const std::vector<std::string>* internal_values,
                                     std::string (*text_form)(const std::string&)) {
  std::size_t at = 0;
  for (const auto* list : {public_values, internal_values}) {
    if (list == nullptr) continue;
    for (const auto& v : *list) {
      if (util::EqualFold(v, value)) return at;
      ++at;
    }
  }
  const bool has_public = public_values != nullptr && !public_values->empty();
  const bool has_internal = internal_values != nullptr && !internal_values->empty();
  if (has_public && has_internal && ConfigRegionEnabled()) {
    return util::Fail("invalid %s value '%s'. Allowed values are %v, internal values are %v",
                      display_name, value, TextForms(*public_values, text_form),
                      TextForms(*internal_values, text_form));
  }
  // Internal values are left out of the message here even if there are some, so users see them
  // only with the debug region on.
  if (has_public) {
    return util::Fail("invalid %s value '%s'. Allowed values are %v", display_name, value,
                      TextForms(*public_values, text_form));
  }
  // Reached when there are no public values. The empty list stands in for a null internal list, so
  // the message can still be built.
  std::vector<std::string> none;
  return util::Fail("invalid %s value '%s'. Allowed internal values are %v", display_name, value,
                    TextForms(internal_values != nullptr ? *internal_values : none, text_form));
}

// Returns the word as the list spells it, not as the caller typed it, so later exact comparisons
// work.
util::Result<std::string> MatchEnum(std::string_view value, std::string_view display_name,
                                    const std::vector<std::string>* public_values,
                                    const std::vector<std::string>* internal_values,
                                    std::string (*text_form)(const std::string&)) {
  auto at = MatchIndex(value, display_name, public_values, internal_values, text_form);
  if (!at) return std::unexpected(std::move(at.error()));
  const std::size_t publics = public_values != nullptr ? public_values->size() : 0;
  // Positions past the public values are moved back to index the internal list: with 3 public
  // values, position 4 is internal value 1. The internal list can't be null there, since such a
  // position is only produced by walking it.
  return *at < publics ? (*public_values)[*at] : (*internal_values)[*at - publics];
}

}  // namespace detail

// texts_ starts with the empty text for code 0, so a code is also the index of its text. That
// holds only if the entries with codes above 0 come in the order 1, 2, 3 and so on.
EnumVocabulary::EnumVocabulary(std::string_view type_name, std::initializer_list<Entry> entries)
    : type_name_(type_name), display_name_(DisplayNameOf(type_name)), texts_{""} {
  for (const Entry& e : entries) {
    if (e.code == 0) continue;  // the unset value, listed as internal below
    // The size of texts_ is the next code due, so a gap, a repeat or a swap in the table is caught
    // here. 0xFF is refused even when it is next.
    if (e.code != texts_.size() || e.code == 0xFF) {
      util::Fatalf("%s: value '%s' is out of the table's order", type_name, e.text);
    }
    texts_.emplace_back(e.text);
  }
  // Public entries are gathered before internal ones so that codes_ lines up with the positions
  // MatchIndex returns. With code 1 internal and code 2 public, codes_ is {2, 1}. Held entries
  // match neither pass: they keep a text but can't be chosen by matching.
  for (Visibility visibility : {Visibility::kPublic, Visibility::kInternal}) {
    for (const Entry& e : entries) {
      if (e.visibility != visibility) continue;
      (visibility == Visibility::kPublic ? public_ : internal_).emplace_back(e.text);
      codes_.push_back(e.code);
    }
  }
}

// A code beyond the table gives the empty text, the same as unset.
const std::string& EnumVocabulary::Text(std::uint8_t code) const {
  return code < texts_.size() ? texts_[code] : texts_[0];
}

// Searches the texts of all codes, held ones included, and is case-sensitive. The empty text gives
// 0, the unset code.
std::optional<std::uint8_t> EnumVocabulary::CodeOf(std::string_view text) const {
  for (std::size_t code = 0; code < texts_.size(); ++code) {
    if (texts_[code] == text) return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

// Unlike CodeOf, looks only at the public and internal lists, so the text of a held entry is not
// found, and the empty text is found only where the table lists it.
std::optional<std::uint8_t> EnumVocabulary::FindExact(std::string_view text) const {
  std::size_t at = 0;
  for (const auto* list : {&public_, &internal_}) {
    for (const auto& v : *list) {
      if (v == text) return codes_[at];
      ++at;
    }
  }
  return std::nullopt;
}

util::Result<std::uint8_t> EnumVocabulary::Match(std::string_view text,
                                                 std::string (*text_form)(const std::string&)) const {
  auto at = detail::MatchIndex(text, display_name_, &public_, &internal_, text_form);
  if (!at) return std::unexpected(std::move(at.error()));
  // The position counts through the two lists, not through the codes, so it has to be translated.
  return codes_[*at];
}

// The vocabularies, in table order: each entry is its enumerator, its text and its visibility.
#define ENUM(T, New, Class)                         \
  const EnumVocabulary& T##Values::Vocabulary() {   \
    using enum EnumVocabulary::Visibility;          \
    using C = T##Values::Code;                      \
    static const EnumVocabulary vocabulary(#T, {
#define PUBLIC(T, Name, text) {std::to_underlying(C::Name), text, kPublic},
#define INTERNAL(T, Name, text) {std::to_underlying(C::Name), text, kInternal},
#define INTERNAL_UNSET(T) {std::to_underlying(C::kUnset), "", kInternal},
// A held entry still takes its code in the sequence, so leaving one out of the table would break
// the order check of the constructor.
#define HELD(T, Name, text) {std::to_underlying(C::Name), text, kHeld},
// Closes the initialiser list and the function that ENUM opened. The vocabulary is a local static,
// built on the first call and shared afterwards.
#define END_ENUM(T) }); return vocabulary; }
#include "config/schema/settings_enums.def"

// Second pass over the same table, with ENUM now meaning something else. The class word is pasted
// into a macro name: Table and Header rows get a New function, List rows expand to nothing.
#define ENUM(T, New, Class) VMQ_ENUM_NEW_##Class(T, New)
#define VMQ_ENUM_NEW_Table(T, New) \
  util::Result<T> New(std::string_view text) { return NewEnum<T>(text); }
#define VMQ_ENUM_NEW_Header(T, New) VMQ_ENUM_NEW_Table(T, New)
#define VMQ_ENUM_NEW_List(T, New)
#include "config/schema/settings_enums.def"
#undef VMQ_ENUM_NEW_Table
#undef VMQ_ENUM_NEW_Header
#undef VMQ_ENUM_NEW_List

// A failure leaves the value unset instead of keeping the former one. The text can fail in two
// ways: the parser rejects it, and its error is passed on, or it parses to something that the type
// doesn't list.
util::Status AccessType::UnmarshalText(std::string_view text) {
  auto parsed = accesstypes::Parse(text);
  if (!parsed || !AssignListed(*parsed)) {
    Assign(kUnset);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return util::Fail("'%s' is not a known access type", text);
  }
  return {};
}

util::Status DefaultAuthRole::UnmarshalText(std::string_view text) {
  // Cleared first, so each failure return below leaves the role unset.
  Assign(kUnset);
  const std::string lowered = AsciiLower(text);
  if (lowered.empty()) return util::Fail("Authorization.DefaultUserRole cannot be empty.");
  auto role = authroles::AuthRoleFromString(lowered);
  if (!role) return util::Fail("Unable to parse Authorization.DefaultUserRole: %s", role.error());
  // The role must both be allowed as a default and be listed by this type. AssignListed stores it,
  // so it has to come last in the condition.
  if (!role->AllowedDefault() || !AssignListed(role->String())) {
    return util::Fail("Authorization.DefaultUserRole cannot be '%s'", lowered);
  }
  return {};
}

CookieSameSite SameSiteOptions::CookieValue() const {
  switch (Get()) {
    // Unset means that the cookie carries no SameSite attribute, which is not the same as the
    // explicit value None.
    case kUnset: return CookieSameSite::kNoAttribute;
    case kLax: return CookieSameSite::kLax;
    case kNone: return CookieSameSite::kNone;
  }
  util::Fatalf("invalid SameSite value %s", Value());
}

// Gives the version number used in the TLS protocol itself, where 1.0 is 0x0301 and each later
// version is one higher. Unset gives 0, which callers must treat as no version chosen.
std::uint16_t TLSVersion::Version() const {
  switch (Get()) {
    case kTLS1_0: return 0x0301;
    case kTLS1_1: return 0x0302;
    case kTLS1_2: return 0x0303;
    case kTLS1_3: return 0x0304;
    case kUnset: break;
  }
  return 0;
}

namespace {

// One more than the largest int64, because a negative duration may reach it. Code that returns a
// positive value has to exclude it separately.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // |min int64|

util::Error InvalidDuration(std::string_view text) {
  return util::Errorf("invalid duration %q", text);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits into x; false on overflow past 2^63.
bool LeadingInt(std::string_view& s, std::uint64_t& x) {
  std::size_t i = 0;
  x = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Checked before multiplying so that the product can't wrap. At the limit x is
    // 922337203685477580, and a further 9 gives 2^63 + 1, which the check after the sum refuses.
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading fraction digits: value f / scale; digits past 64-bit precision are dropped.
void LeadingFraction(std::string_view& s, std::uint64_t& f, double& scale) {
  // For "25h" this gives f = 25 and scale = 100, and leaves "h" in s.
  std::size_t i = 0;
  f = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Surplus digits are still consumed, though not counted; otherwise the caller would find them
    // where it expects the unit.
    if (overflow) continue;
    if (f > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    f = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Returns 0 for an unknown unit, which ParseSpan takes as the error. Microseconds may be written
// with u, with the micro sign or with the Greek letter mu. There is no "d" here: days are split
// off by Duration::UnmarshalText beforehand.
std::uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return 60ull * 1000 * 1000 * 1000;
  if (unit == "h") return 3600ull * 1000 * 1000 * 1000;
  return 0;
}

// Parses a day count ("7", "-1.5", ".5") into nanoseconds, exactly to the nanosecond.
util::Result<std::chrono::nanoseconds> ParseDays(std::string_view piece, std::string_view text) {
  // 128 bits are needed for the products: a whole part of up to 2^63 times the nanoseconds of a
  // day doesn't fit in 64.
  constexpr __int128 kDay = __int128{86400} * 1000 * 1000 * 1000;
  std::string_view s = piece;
  const bool neg = util::TakeSign(s);
  __int128 whole = 0;
  std::size_t digits = 0;
  while (!s.empty() && IsDigit(s[0])) {
    whole = whole * 10 + (s[0] - '0');
    // Tested after each digit, so a day count of any length is refused long before the 128-bit
    // number could overflow.
    if (whole > kMaxMagnitude) return util::Fail("invalid day count %q in duration %q", piece, text);
    s.remove_prefix(1);
    ++digits;
  }
  __int128 frac = 0, scale = 1;
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    while (!s.empty() && IsDigit(s[0])) {
      if (scale < __int128{1000000000000000000}) {  // 18 digits are finer than a nanosecond
        frac = frac * 10 + (s[0] - '0');
        scale *= 10;
      }
      s.remove_prefix(1);
      ++digits;
    }
  }
  // Without a digit, "", "-" and "." are refused; a rest in s means there was something other than
  // digits and one point.
  if (digits == 0 || !s.empty()) return util::Fail("invalid day count %q in duration %q", piece, text);
  // For "1.5", whole is 1, frac 5 and scale 10, which gives 86400 + 43200 seconds, or
  // 129600000000000 ns. The division drops what is below a nanosecond.
  const __int128 ns = whole * kDay + frac * kDay / scale;
  if (ns > (neg ? __int128{kMaxMagnitude} : __int128{kMaxMagnitude - 1})) {
    return util::Fail("invalid day count %q in duration %q", piece, text);
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(neg ? -ns : ns));
}

}  // namespace

// Reads an optional sign and then one or more numbers, each followed by its unit, and adds them
// up: "1h30m" is 90 minutes. The sign covers the whole sum and can stand only at the front. "0" is
// the one number accepted without a unit.
util::Result<std::chrono::nanoseconds> ParseSpan(std::string_view text) {
  std::string_view s = text;
  const bool neg = util::TakeSign(s);
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::unexpected(InvalidDuration(text));
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return std::unexpected(InvalidDuration(text));
    const std::size_t before = s.size();
    std::uint64_t v = 0;
    if (!LeadingInt(s, v)) return std::unexpected(InvalidDuration(text));
    // Whether digits were read is told from the length of s, since a value of 0 could also come
    // from a written "0". So "5.s" and ".5s" pass, and ".s" doesn't.
    const bool pre = before != s.size();
    bool post = false;
    std::uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t at = s.size();
      LeadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return std::unexpected(InvalidDuration(text));
    // The unit runs up to the next digit or point, so "h30m" yields "h". A blank becomes part of
    // the unit and makes it unknown.
    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    if (i == 0) return util::Fail("missing unit in duration %q", text);
    const std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    const std::uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) return util::Fail("unknown unit %q in duration %q", unit_text, text);
    // Divides instead of multiplying, so the test itself can't overflow.
    if (v > kMaxMagnitude / unit) return std::unexpected(InvalidDuration(text));
    v *= unit;
    if (f > 0) {
      // For "1.5h", f is 5 and scale 10, so 5 * (3600e9 / 10) adds 1800 seconds. The fraction is
      // worked out in floating point, unlike the day count.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return std::unexpected(InvalidDuration(text));
    }
    total += v;
    if (total > kMaxMagnitude) return std::unexpected(InvalidDuration(text));
  }
  // Negated while unsigned, so a total of exactly 2^63 becomes the smallest int64 without signed
  // overflow. The same total is refused just below when positive.
  if (neg) return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
  if (total > kMaxMagnitude - 1) return std::unexpected(InvalidDuration(text));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

// The first "d" decides the path: without one the text goes to ParseSpan as a whole, otherwise the
// part before it is a day count and the part after it a span. "1d12h" is 24 hours plus 12 hours.
util::Status Duration::UnmarshalText(std::string_view text) {
  const std::size_t d = text.find('d');
  if (d == std::string_view::npos) {
    auto span = ParseSpan(text);
    if (!span) {
      // A failed text without a day part resets the value to zero, whereas a bad day count returns
      // before d_ is touched.
      d_ = std::chrono::nanoseconds(0);
      return std::unexpected(std::move(span.error()));
    }
    d_ = *span;
    return {};
  }
  auto days = ParseDays(text.substr(0, d), text);
  if (!days) return std::unexpected(std::move(days.error()));
  // Only the piece up to the next "d" counts; anything after it is ignored.
  std::string_view rest = text.substr(d + 1);
  // With no further "d", find returns npos and the whole rest is kept.
  rest = rest.substr(0, rest.find('d'));
  d_ = *days;
  if (rest.empty()) return {};
  auto span = ParseSpan(rest);
  if (!span) return std::unexpected(std::move(span.error()));
  std::int64_t sum = 0;
  // Days and span each fit in 64 bits, but their sum need not: "106751d24h" is past the limit
  // although 106751 days alone are not.
  if (__builtin_add_overflow(days->count(), span->count(), &sum)) {
    return std::unexpected(InvalidDuration(text));
  }
  d_ = std::chrono::nanoseconds(sum);
  return {};
}

std::string Duration::String() const { return util::DurationString(d_); }

namespace {

// Parses an optionally signed decimal integer that fits in 64 bits.
bool ParseInt64(std::string_view s, std::int64_t& out) {
  // std::from_chars accepts a minus but no plus, so the plus is removed by hand. A minus after it
  // must then be refused here, or "+-5" would be read as -5.
  bool plus = false;
  if (!s.empty() && s[0] == '+') {
    plus = true;
    s.remove_prefix(1);
  }
  if (s.empty() || (plus && s[0] == '-')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  // The number must reach the end of the text, so "80a" fails.
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

util::Status PortNumber::UnmarshalText(std::string_view text) {
  // Parsed as 64 bits so that 70000 is reported as out of range and not as malformed. The port
  // held before is kept on either error.
  std::int64_t n = 0;
  if (!ParseInt64(text, n)) return util::Fail("invalid port number '%s'", text);
  if (n < 1 || n > 65535) return util::Fail("%d is not a valid port number", n);
  port_ = static_cast<int>(n);
  return {};
}

util::Status Version::UnmarshalText(std::string_view text) {
  auto parsed = util::NewVersion(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The parsed version and the text as written are stored together, and only once parsing has
  // succeeded, so the two stay in step.
  version_ = std::move(*parsed);
  ver_.assign(text);
  return {};
}

namespace {

// Keeps the order of first appearance. The comparison is exact, which suffices because callers
// pass the matched word and not the user's spelling.
void AppendOnce(std::vector<std::string>& values, std::string v) {
  for (const auto& e : values) {
    if (e == v) return;
  }
  values.push_back(std::move(v));
}

}  // namespace

// Works on its own copy of the list and returns it extended, so a word that doesn't match leaves
// the caller's list as it was. Blanks around the word are ignored.
util::Result<DisabledProtocolsType> NewDisabledProtocolsType(std::string_view text,
                                                             DisabledProtocolsType list) {
  auto matched = CaseInsensitiveValueInEnum(util::TrimSpace(text), DisabledProtocolsType{});
  if (!matched) return std::unexpected(std::move(matched.error()));
  AppendOnce(list.values_, std::move(*matched));
  return list;
}

// Adds one protocol to those already held, so calling it once per line of a file builds up the
// list.
util::Status DisabledProtocolsType::UnmarshalText(std::string_view text) {
  auto next = NewDisabledProtocolsType(text, *this);
  if (!next) return std::unexpected(std::move(next.error()));
  *this = std::move(*next);
  return {};
}

namespace {

// Applies add to every piece of text cut at sep, in order, stopping at the first failure.
template <class Add>
util::Status ForEachPiece(std::string_view text, char sep, Add add) {
  // Empty pieces are passed on too: "a,,b" makes three calls, and an empty text makes one call
  // with an empty piece.
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    const std::string_view piece =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    // Pieces handled before the failing one are not undone.
    if (auto st = add(piece); !st) return st;
    if (at == std::string_view::npos) return {};
    start = at + 1;
  }
}

std::string Join(const std::vector<std::string>& values, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += sep;
    out += values[i];
  }
  return out;
}

}  // namespace

// Adds to the present list and doesn't clear it first. If a piece fails, the protocols before it
// remain.
util::Status DisabledProtocolsType::Set(std::string_view text) {
  return ForEachPiece(text, ',', [this](std::string_view piece) { return UnmarshalText(piece); });
}

std::string DisabledProtocolsType::String() const { return Join(values_, ","); }

// The allowed words are the debug region names, fetched on the first call and kept for the life of
// the process.
const std::vector<std::string>& DebugLogType::EnumerateInternal() {
  static const std::vector<std::string> values = debug::GetRegionNames();
  return values;
}

std::vector<debug::ProductRegion> DebugLogType::ProductRegions() const {
  std::vector<debug::ProductRegion> regions;
  regions.reserve(values_.size());
  for (const auto& name : values_) regions.push_back(debug::GetRegion(name));
  return regions;
}

// The two deprecated words are replaced before matching, so the list holds the new name and a text
// naming both old and new yields one entry. The text is not trimmed here, unlike for protocols.
util::Result<DebugLogType> NewDebugLogType(std::string_view text, DebugLogType list) {
  if (AsciiLower(text) == "connection") {
    util::LogLine(
        "Warning: The Debug.Log 'connection' value is deprecated. Please use 'proxy' instead.");
    text = "proxy";
  }
  if (AsciiLower(text) == "subscriptions") {
    util::LogLine(
        "Warning: The Debug.Log 'subscriptions' value is deprecated. Please use 'recipients' "
        "instead.");
    text = "recipients";
  }
  auto matched = CaseInsensitiveValueInEnum(text, DebugLogType{});
  if (!matched) return std::unexpected(std::move(matched.error()));
  AppendOnce(list.values_, std::move(*matched));
  return list;
}

util::Status DebugLogType::UnmarshalText(std::string_view text) {
  auto next = NewDebugLogType(text, *this);
  if (!next) return std::unexpected(std::move(next.error()));
  *this = std::move(*next);
  return {};
}

// Pieces are cut at blanks, the separator String() writes, so its output can be read back. Two
// blanks in a row produce an empty piece, which is matched like any other word.
util::Status DebugLogType::Set(std::string_view text) {
  return ForEachPiece(text, ' ', [this](std::string_view piece) { return UnmarshalText(piece); });
}

std::string DebugLogType::String() const { return Join(values_, " "); }

// Values are joined as they are, without quoting, so a comma inside a value looks the same as a
// separator.
std::string stringArray::String() const { return Join(values_, ","); }

}  // namespace vmq::config
