// Paths of the login, logout and captcha pages, which may sit below any path prefix.
#pragma once

#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>

namespace vmq::login {

// Each captures the path up to and including the "/" before the marker, and the rest after
// the marker when it begins with "/".
extern const re2::RE2 reLogin;    // ^(.*/)__login__(/.*)?
extern const re2::RE2 reLogout;   // ^(.*/)__logout__(/.*)?
extern const re2::RE2 reCaptcha;  // ^(.*/)__captcha__(/.*)?

struct MarkerMatch {
  std::string prefix;  // first group
  std::string rest;    // second group, empty when absent
  bool operator==(const MarkerMatch&) const = default;
};

// MatchMarker applies one of the patterns to the start of a path.
std::optional<MarkerMatch> MatchMarker(const re2::RE2& re, std::string_view path);

}  // namespace vmq::login
