// Names and paths that users and content may not take.
#pragma once

#include <re2/re2.h>

#include <array>
#include <string_view>

namespace vmq::store {

// The user names that no user may take, in this order.
inline constexpr std::array<std::string_view, 20> ProhibitedUsernames = {
    "quorbit", "apps",  "users",   "groups",  "setpassword", "user-completion", "confirm",
    "recent",  "reports", "plots", "unpublished", "settings", "metrics", "tokens",
    "help",    "login", "welcome", "register", "resetpassword", "content",
};

// Path prefixes that no vanity path may use: each prohibited user name lower-cased between
// slashes ("/quorbit/"), then "/__" and "/favicon.ico". The compiler checks that it follows
// ProhibitedUsernames.
inline constexpr std::array<std::string_view, 22> prohibitedVanities = {
    "/quorbit/", "/apps/",  "/users/",   "/groups/",  "/setpassword/", "/user-completion/", "/confirm/",
    "/recent/",  "/reports/", "/plots/", "/unpublished/", "/settings/", "/metrics/", "/tokens/",
    "/help/",    "/login/", "/welcome/", "/register/", "/resetpassword/", "/content/",
    "/__",       "/favicon.ico",
};

// A vanity path matches ^/[/a-zA-Z0-9-_]+$.
extern const re2::RE2 validURLPathRe;

// IsValidVanityPath tells whether the path matches validURLPathRe.
bool IsValidVanityPath(std::string_view path);

// IsProhibitedVanityPath tells whether the path, lower-cased, begins with a prohibited prefix,
// so "/Quorbit/" is refused as "/quorbit/" is.
bool IsProhibitedVanityPath(std::string_view path);

}  // namespace vmq::store
