/*
 * Maps area names to enum values and back by searching a table built from VMQ_DEBUG_REGIONS, and
 * keeps the enabled areas as one 64-bit mask. InitLog collects the mask locally and publishes it
 * with a single store, which IsRegionEnabled reads.
 */
#include "debug/region.h"

#include "util/log.h"

namespace vmq::debug {
namespace detail {
std::atomic<std::uint64_t> enabled_regions{0};
}

namespace {

struct RegionEntry {
  ProductRegion region;
  std::string_view name;
};

constexpr RegionEntry kRegions[] = {
#define VMQ_DEBUG_REGION_ENTRY(e, v, n) {ProductRegion::e, n},
    VMQ_DEBUG_REGIONS(VMQ_DEBUG_REGION_ENTRY)
#undef VMQ_DEBUG_REGION_ENTRY
};

}  // namespace

std::vector<std::string> GetRegionNames() {
  std::vector<std::string> names;
  names.reserve(std::size(kRegions));
  for (const auto& e : kRegions) names.emplace_back(e.name);
  return names;
}

ProductRegion GetRegion(std::string_view name) {
  for (const auto& e : kRegions) {
    if (e.name == name) return e.region;
  }
  return ProductRegion::Nothing;
}

std::string_view RegionName(ProductRegion region) {
  for (const auto& e : kRegions) {
    if (e.region == region) return e.name;
  }
  return {};
}

void InitLog(std::span<const ProductRegion> regions) {
  std::uint64_t bits = 0;
  for (ProductRegion r : regions) {
    const auto v = static_cast<unsigned>(r);
    // The unsigned cast makes a negative value huge, so this test also stops it; shifting by 64 or
    // more is undefined.
    if (r == ProductRegion::Nothing || v >= 64) continue;
    bits |= std::uint64_t{1} << v;
    util::Logf("Debug logging enabled for area: %s", RegionName(r));
  }
  // Replaces the old mask, so an empty list switches everything off.
  detail::enabled_regions.store(bits, std::memory_order_relaxed);
}

}  // namespace vmq::debug
