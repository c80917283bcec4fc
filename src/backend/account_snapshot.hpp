#pragma once

// The account list the interface shows, built from the loaded accounts file, and the provider
// lookup the account-selection commands use.

#include <optional>

#include "auth/storage.hpp"
#include "backend/state.hpp"
#include "bridge/views.hpp"
#include "instance/auth_provider_config.hpp"
#include "utils/account_key.hpp"

namespace tarvin::backend {

// The view of one stored account (`is_first` unset), or none when its provider id has no stored
// configuration: such an account stays in the file but is never shown.
std::optional<bridge::AccountView> account_view_of(const BackendState& state,
                                                   const auth::StorageAccountEntry& entry);

// Every shown account in file order; the first of them is marked `is_first`.
bridge::AccountViews build_account_entries(const BackendState& state);

// A copy of the provider of the first shown account with this key.
std::optional<instance::AuthProviderConfig> account_provider_config(const BackendState& state,
                                                                    const utils::AccountKey& key);

}  // namespace tarvin::backend
