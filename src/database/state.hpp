// Small key-value application state kept in the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/database.hpp"

namespace tarvo::database {

// The state key of the rules fingerprint the stored memberships belong to.
inline constexpr std::string_view FilterGroupsSignatureKey = "filter_groups_signature";

// The value under key, or nothing when the key was never stored.
Result<std::optional<std::string>> GetState(const Context& ctx, DB& db, std::string_view key);
// Inserts or replaces the value under key.
Status SetState(const Context& ctx, DB& db, std::string_view key, std::string_view value);

}  // namespace tarvo::database
