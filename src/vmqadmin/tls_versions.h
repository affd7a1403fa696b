// The HTTPS listener's TLS versions, and suggestions that never make a security setting weaker.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/schema/settings.h"
#include "config/schema/settings_types.h"
#include "vmqadmin/check_finding.h"

namespace vmq::vmqadmin {

// CheckTLSRange finds HTTPS.MinimumTLS above HTTPS.MaximumTLS (by their protocol numbers),
// which leaves the server no version to accept: an error naming both settings, whose suggestion
// raises the maximum (lowering the minimum would weaken it). Nothing when either is unset.
std::optional<Finding> CheckTLSRange(const config::TLSVersion& minimum, const config::TLSVersion& maximum);

// SuggestValue is the value to suggest for a value of `setting` that its type refused, from the
// allowed `words`. For a security setting with an order (HTTPS.MinimumTLS, HTTPS.MaximumTLS) it
// is never weaker than what was written: the weakest word at least as strong as the value
// ("TLSv1.2" gives "1.2", "0.9" gives "1.0"), the strongest word when the value is stronger
// than all of them ("1.4" gives "1.3"), and nothing when the value cannot be ranked ("SSLv3"). For any
// other setting it is Nearest(written, words).
std::optional<std::string> SuggestValue(const config::Setting& setting, std::string_view written,
                                        std::span<const std::string> words);

}  // namespace vmq::vmqadmin
