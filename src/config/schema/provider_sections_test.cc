#include "config/schema/provider_sections.h"

#include <gtest/gtest.h>

#include "config/schema/settings.h"
#include "config/schema/settings_types.h"

namespace vmq::config {
namespace {

// Every provider the setting accepts has a section, and that section is one of the record's.
TEST(ProviderConfigSections, CoverEveryProviderWithARealSection) {
  const auto& sections = providerConfigSections();
  EXPECT_EQ(sections.size(), AuthProvider::Enumerate().size());
  for (const std::string& provider : AuthProvider::Enumerate()) {
    auto it = sections.find(provider);
    ASSERT_NE(it, sections.end()) << provider;
    const SectionInfo* s = FindSection(it->second);
    ASSERT_NE(s, nullptr) << it->second;
    EXPECT_EQ(s->name, it->second);
  }
}

}  // namespace
}  // namespace vmq::config
