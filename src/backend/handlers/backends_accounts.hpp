#pragma once

// The commands that change the list of catalogs and the stored accounts, run inside the run loop.
// Each checks the request, changes the state, saves the file that holds it and publishes (or
// reports the failure):
//
//   add_backend(state, events, task_sender, url);   // saves, publishes, fetches, publishes
//   remove_account(state, events, key);             // also clears the instances' references

#include <optional>
#include <string_view>

#include "backend/state.hpp"
#include "backend/task_message.hpp"
#include "bridge/bridge.hpp"
#include "utils/account_key.hpp"
#include "utils/url/url.hpp"

namespace tarvin::backend {

// A URL already listed only publishes. A failed save keeps the URL in memory and publishes nothing.
void add_backend(BackendState& state, const bridge::EventSender& events,
                 const TaskMessageSender& task_sender, const utils::Url& url);

// The catalog and its cache file stay while a local instance came from the backend.
void remove_backend(BackendState& state, const bridge::EventSender& events, const utils::Url& url);

// The nickname is trimmed; nothing left is refused.
void add_offline_account(BackendState& state, const bridge::EventSender& events,
                         std::string_view nickname);

// Drops the accounts with the key and every provider left without one, then clears the key where
// instances chose it; instance settings that do not change are not written.
void remove_account(BackendState& state, const bridge::EventSender& events,
                    const utils::AccountKey& key);

// An account must be of the provider the instance requires, when it requires one. Choosing an
// account drops the override; clearing the choice keeps it.
void select_account(BackendState& state, const bridge::EventSender& events, std::string_view handle,
                    const std::optional<utils::AccountKey>& account);

// The override is for accounts of another provider than the one the instance requires.
void set_account_override(BackendState& state, const bridge::EventSender& events,
                          std::string_view handle, const std::optional<utils::AccountKey>& account);

}  // namespace tarvin::backend
