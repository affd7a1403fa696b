// HTTP header sets and cookies as they travel in requests.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vmq::util {

// CanonicalHeaderKey upper-cases the first letter and every letter after "-" and lower-cases
// the rest ("x-auth-user" → "X-Auth-User"). A name holding a blank or a character that may not
// appear in a header name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Header maps header names to their values in order. Add, Set, Get, Values, Has and Del use the
// canonical form of the name; Raw gives the map itself, where names are stored as given.
class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  Header() = default;
  explicit Header(Map raw) : map_(std::move(raw)) {}

  void Add(std::string_view name, std::string value);
  void Set(std::string_view name, std::string value);
  // Get is the first value, or empty text when there is none.
  std::string Get(std::string_view name) const;
  const std::vector<std::string>& Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Del(std::string_view name);

  Map& Raw() { return map_; }
  const Map& Raw() const { return map_; }
  bool operator==(const Header&) const = default;

 private:
  Map map_;
};

// Cookie is one NAME=VALUE pair of a request's "Cookie" header.
struct Cookie {
  std::string name;
  std::string value;
  bool operator==(const Cookie&) const = default;
};

// ReadCookies parses every "Cookie" header (stored under exactly that name) in order: pairs
// separated by ";" and trimmed of blanks; a pair without "=", with a name that is not a valid
// token, or with a value holding a character that cookies may not hold is dropped; double
// quotes around a value are removed.
std::vector<Cookie> ReadCookies(const Header& header);

// CookieString is NAME=VALUE with characters that cookies may not hold removed from the value,
// and the value in double quotes when it holds a blank or a comma.
std::string CookieString(const Cookie& cookie);

// AddCookie appends the cookie to the single "Cookie" header, after "; " when there is one.
void AddCookie(Header& header, const Cookie& cookie);

}  // namespace vmq::util
