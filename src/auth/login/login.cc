/*
 * Defines the page patterns and the one function that applies them; the greedy first group makes
 * the last marker win.
 */
#include "auth/login/login.h"

namespace vmq::login {

const re2::RE2 reLogin("^(.*/)__login__(/.*)?");
const re2::RE2 reLogout("^(.*/)__logout__(/.*)?");
const re2::RE2 reCaptcha("^(.*/)__captcha__(/.*)?");

std::optional<MarkerMatch> MatchMarker(const re2::RE2& re, std::string_view path) {
  MarkerMatch m;
  if (!re2::RE2::PartialMatch(path, re, &m.prefix, &m.rest)) return std::nullopt;
  return m;
}

}  // namespace vmq::login
