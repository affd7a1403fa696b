/*
 * Holds a fixed table from provider name to section name, built on the first call and shared by
 * reference.
 */
#include "config/schema/provider_sections.h"

namespace vmq::config {

const std::map<std::string, std::string, std::less<>>& providerConfigSections() {
  static const std::map<std::string, std::string, std::less<>> sections = {
      {"password", "Password"}, {"pam", "PAM"},   {"proxy", "ProxyAuth"},
      {"oauth2", "OAuth2"},     {"ldap", "LDAP"}, {"saml", "SAML"},
  };
  return sections;
}

}  // namespace vmq::config
