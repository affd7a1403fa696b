// Hashing of API keys for storage.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vmq::store {

// SetBcryptCostSource sets where HashAPIKey reads its bcrypt cost from; the configuration
// plugs in Authentication.APIKeyBcryptCost here. Until then (or when given an empty function)
// the cost is 10.
void SetBcryptCostSource(std::function<int()> source);
int BcryptCost();

// getKeyIdentity is the last 4 bytes of the key (all of a shorter key) in lower-case hex.
std::string getKeyIdentity(std::string_view key);

// HashAPIKey is getKeyIdentity(key) followed by the key's bcrypt hash (version 2a, 60
// characters, fresh salt each call) at the configured cost. Keys holding a NUL byte or longer
// than 72 bytes are refused, since bcrypt would hash only part of them.
util::Result<std::string> HashAPIKey(std::string_view key);

}  // namespace vmq::store
