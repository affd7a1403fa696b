#include "vmqadmin/tls_versions.h"

#include <charconv>
#include <cstdint>

#include "config/schema/setting_keys.h"
#include "util/ascii.h"
#include "util/sprintf.h"
#include "vmqadmin/suggest.h"

namespace vmq::vmqadmin {
namespace {

namespace S = config::settings;

// The security settings whose values are ordered from weak to strong, with what ranks a value.
// A rank of 0 is a value that cannot be ranked. Adding a setting is one line.
using RankFn = std::uint32_t (*)(std::string_view text);

std::uint32_t TLSRank(std::string_view text);

struct Ordered {
  config::SettingKey setting;
  RankFn rank;
};
const Ordered kOrdered[] = {
    {S::HTTPS::MinimumTLS, TLSRank},
    {S::HTTPS::MaximumTLS, TLSRank},
};

// TLSRank is the protocol number of a written TLS version: "1.2", "1", "TLS1.2", "TLSv1.2",
// "tls 1.2", "TLSv1_2", "1,2". Versions the protocol does not have rank by their number too
// ("1.4" above 1.3, "0.9" below 1.0).
std::uint32_t TLSRank(std::string_view text) {
  const std::string lower = util::AsciiLower(text);
  std::string_view t = lower;
  for (std::string_view prefix : {"tlsv", "tls", "v"}) {
    if (t.starts_with(prefix)) {
      t.remove_prefix(prefix.size());
      break;
    }
  }
  if (!t.empty() && (t.front() == ' ' || t.front() == '-' || t.front() == '_')) t.remove_prefix(1);
  unsigned major = 0, minor = 0;
  const char* end = t.data() + t.size();
  auto [p, ec] = std::from_chars(t.data(), end, major);
  if (ec != std::errc() || major > 9) return 0;
  if (p != end) {
    if (*p != '.' && *p != '_' && *p != ',') return 0;
    auto [q, ec2] = std::from_chars(p + 1, end, minor);
    if (ec2 != std::errc() || q != end || minor > 99) return 0;
  }
  // In the order of the protocol numbers (TLS 1.x is 0x0301 + x); 0 is kept for "no rank".
  return 1 + major * 0x100 + minor;
}

}  // namespace

std::optional<Finding> CheckTLSRange(const config::TLSVersion& minimum, const config::TLSVersion& maximum) {
  if (minimum.Version() == 0 || maximum.Version() == 0 || minimum.Version() <= maximum.Version()) {
    return std::nullopt;
  }
  return Finding{
      .message = util::Sprintf("HTTPS.MinimumTLS %s is above HTTPS.MaximumTLS %s: the server has no TLS version "
                               "left to accept",
                               minimum.String(), maximum.String()),
      .suggestion = util::Sprintf("raise HTTPS.MaximumTLS to %s or more", minimum.String()),
  };
}

std::optional<std::string> SuggestValue(const config::Setting& setting, std::string_view written,
                                        std::span<const std::string> words) {
  const Ordered* ordered = nullptr;
  for (const Ordered& o : kOrdered) {
    if (setting.Is(o.setting)) ordered = &o;
  }
  if (!ordered) return Nearest(written, words);
  const std::uint32_t want = ordered->rank(written);
  if (want == 0) return std::nullopt;
  const std::string* best = nullptr;     // the weakest word at least as strong
  const std::string* strongest = nullptr;
  std::uint32_t bestRank = 0, strongestRank = 0;
  for (const std::string& w : words) {
    const std::uint32_t r = ordered->rank(w);
    if (r == 0) continue;
    if (r >= want && (!best || r < bestRank)) {
      best = &w;
      bestRank = r;
    }
    if (!strongest || r > strongestRank) {
      strongest = &w;
      strongestRank = r;
    }
  }
  if (best) return *best;
  if (strongest) return *strongest;
  return std::nullopt;
}

}  // namespace vmq::vmqadmin
