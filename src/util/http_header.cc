/*
 * Stores header values under one canonical spelling of their name, and reads and writes the
 * cookies carried in the Cookie header. The Header methods that take a name pass it through
 * CanonicalHeaderKey, so lookups ignore case for valid names. Bad input is handled differently in
 * each direction: ReadCookies drops a whole faulty pair and goes on, while CookieString drops or
 * replaces single bytes.
 */
#include "util/http_header.h"

namespace vmq::util {
namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// The range leaves out the blank, control bytes, DEL and everything from 0x80 up.
bool IsCookieValueByte(unsigned char c) {
  return c >= 0x21 && c <= 0x7E && c != '"' && c != ',' && c != ';' && c != '\\';
}

// Reading is more lenient than writing, as in the common HTTP stacks: a blank or a comma inside
// a value is kept (and the value is quoted when it is written again).
bool IsReadCookieValueByte(unsigned char c) { return c == ' ' || c == ',' || IsCookieValueByte(c); }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Values returns a reference, so the empty answer needs an object that outlives the call.
const std::vector<std::string> kNoValues;

}  // namespace

// "content-TYPE" becomes "Content-Type". A name with any byte outside the token set, such as a
// blank, comes back unchanged and so matches only its exact spelling.
std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void Header::Add(std::string_view name, std::string value) {
  map_[CanonicalHeaderKey(name)].push_back(std::move(value));
}

void Header::Set(std::string_view name, std::string value) {
  map_[CanonicalHeaderKey(name)] = {std::move(value)};
}

// A missing header and an empty first value both give ""; Has tells them apart.
std::string Header::Get(std::string_view name) const {
  const auto& values = Values(name);
  return values.empty() ? std::string() : values.front();
}

// The reference points into the map: Set or Del on the same name makes references to its elements
// invalid.
const std::vector<std::string>& Header::Values(std::string_view name) const {
  auto it = map_.find(CanonicalHeaderKey(name));
  return it == map_.end() ? kNoValues : it->second;
}

bool Header::Has(std::string_view name) const { return map_.contains(CanonicalHeaderKey(name)); }

void Header::Del(std::string_view name) { map_.erase(CanonicalHeaderKey(name)); }

std::vector<Cookie> ReadCookies(const Header& header) {
  std::vector<Cookie> cookies;
  // Raw() is searched without canonicalization, so the literal must be in canonical form.
  auto it = header.Raw().find("Cookie");
  if (it == header.Raw().end()) return cookies;
  for (const std::string& line : it->second) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view part = TrimBlanks(rest.substr(0, semi));
      // Moves on before any check, so a skipped part cannot stall the loop. The line a=1; b="x y";
      // c yields a with 1 and b with x y, and skips c for want of an equals sign.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      const size_t eq = part.find('=');
      if (part.empty() || eq == std::string_view::npos) continue;
      const std::string_view name = TrimBlanks(part.substr(0, eq));
      std::string_view value = part.substr(eq + 1);
      if (!IsToken(name)) continue;
      // The size check keeps a lone quote from counting as both ends; it stays in the value and
      // fails the byte check.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      bool valid = true;
      for (unsigned char c : value) valid = valid && IsReadCookieValueByte(c);
      if (!valid) continue;
      cookies.push_back(Cookie{std::string(name), std::string(value)});
    }
  }
  return cookies;
}

std::string CookieString(const Cookie& cookie) {
  std::string out;
  // Line breaks become hyphens so that a name cannot start a new header line.
  for (char c : cookie.name) out += (c == '\n' || c == '\r') ? '-' : c;
  out += '=';
  std::string value;
  bool quote = false;
  // Other bytes outside the allowed set are dropped: a;b is written as ab, while x y is kept and
  // quoted.
  for (unsigned char c : cookie.value) {
    if (c == ' ' || c == ',') {
      quote = true;
      value += static_cast<char>(c);
    } else if (IsCookieValueByte(c)) {
      value += static_cast<char>(c);
    }
  }
  if (quote) out += '"' + value + '"';
  else out += value;
  return out;
}

void AddCookie(Header& header, const Cookie& cookie) {
  std::string existing = header.Get("Cookie");
  const std::string pair = CookieString(cookie);
  // Extends the first value instead of adding a second: a=1 and b=2 give a=1; b=2, which
  // ReadCookies splits again.
  header.Set("Cookie", existing.empty() ? pair : existing + "; " + pair);
}

}  // namespace vmq::util
