// Which section holds the settings of each authentication provider.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vmq::config {

// providerConfigSections maps each Authentication.Provider value ("password", "pam", "proxy",
// "oauth2", "ldap", "saml") to the name of its section ("Password", "PAM", "ProxyAuth",
// "OAuth2", "LDAP", "SAML"). Built at start-up; read-only afterwards.
const std::map<std::string, std::string, std::less<>>& providerConfigSections();

}  // namespace vmq::config
