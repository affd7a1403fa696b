#include "vmqadmin/tls_versions.h"

#include <gtest/gtest.h>

#include "config/schema/setting_keys.h"

namespace vmq::vmqadmin {
namespace {

namespace S = config::settings;

config::TLSVersion Version(const char* text) {
  config::TLSVersion v;
  if (*text) {
    EXPECT_TRUE(v.UnmarshalText(text)) << text;
  }
  return v;
}

TEST(TLSVersionsTest, MinimumAboveMaximumLeavesNoVersion) {
  struct Case {
    const char* minimum;
    const char* maximum;
    std::string message;  // "" for none
    std::string suggestion;
  };
  const Case cases[] = {
      {"1.3", "1.2",
       "HTTPS.MinimumTLS 1.3 is above HTTPS.MaximumTLS 1.2: the server has no TLS version left to accept",
       "raise HTTPS.MaximumTLS to 1.3 or more"},
      {"1.1", "1.0",
       "HTTPS.MinimumTLS 1.1 is above HTTPS.MaximumTLS 1.0: the server has no TLS version left to accept",
       "raise HTTPS.MaximumTLS to 1.1 or more"},
      {"1.2", "1.2", "", ""},
      {"1.0", "1.3", "", ""},
      {"1.3", "", "", ""},  // a value its type refused is reported as that
      {"", "1.0", "", ""},
  };
  for (const Case& c : cases) {
    std::optional<Finding> got = CheckTLSRange(Version(c.minimum), Version(c.maximum));
    ASSERT_EQ(got.has_value(), !c.message.empty()) << c.minimum << " " << c.maximum;
    if (!got) continue;
    EXPECT_EQ(got->severity, config::Severity::Error);
    EXPECT_EQ(got->message, c.message);
    EXPECT_EQ(got->suggestion, c.suggestion);
  }
}

TEST(TLSVersionsTest, SuggestionsNeverWeakenASecuritySetting) {
  const std::vector<std::string>& tls = config::TLSVersion::Enumerate();
  const std::vector<std::string> providers = {"password", "ldap", "pam", "oauth2", "proxy", "saml"};
  struct Case {
    config::Setting setting;
    const char* written;
    std::span<const std::string> words;
    const char* want;  // "" for none
  };
  const Case cases[] = {
      {S::HTTPS::MinimumTLS, "1.4", tls, "1.3"},  // Nearest alone would say "1.0"
      {S::HTTPS::MinimumTLS, "2", tls, "1.3"},
      {S::HTTPS::MinimumTLS, "TLSv1.2", tls, "1.2"},
      {S::HTTPS::MinimumTLS, "tls 1.3", tls, "1.3"},
      {S::HTTPS::MinimumTLS, "TLS1_2", tls, "1.2"},
      {S::HTTPS::MinimumTLS, "1,3", tls, "1.3"},  // Nearest: "1.0", the first word one edit away
      {S::HTTPS::MinimumTLS, "v1.1", tls, "1.1"},
      {S::HTTPS::MinimumTLS, "1", tls, "1.0"},
      {S::HTTPS::MinimumTLS, "0.9", tls, "1.0"},
      {S::HTTPS::MinimumTLS, "SSLv3", tls, ""},
      {S::HTTPS::MinimumTLS, "1.x", tls, ""},
      {S::HTTPS::MinimumTLS, "latest", tls, ""},
      {S::HTTPS::MinimumTLS, "1.2.0", tls, ""},
      {S::HTTPS::MinimumTLS, "", tls, ""},
      {S::HTTPS::MaximumTLS, "1.4", tls, "1.3"},
      {S::Authentication::Provider, "ldpa", providers, "ldap"},
      {S::Authentication::Provider, "kerberos", providers, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SuggestValue(c.setting, c.written, c.words).value_or(""), c.want) << c.written;
  }
}

}  // namespace
}  // namespace vmq::vmqadmin
