/*
 * Turns the stored accounts into the list the interface shows, joining each account with its
 * provider's configuration by id. account_view_of does the join, build_account_entries filters and
 * marks the list, and account_provider_config searches that same list, so an account hidden from
 * the interface is not found by key either.
 */
#include "backend/account_snapshot.hpp"

#include <memory>
#include <vector>

namespace tarvin::backend {

std::optional<bridge::AccountView> account_view_of(const BackendState& state,
                                                   const auth::StorageAccountEntry& entry) {
  const auto& providers = state.accounts.data.providers;
  const auto provider = providers.find(entry.provider_id);
  if (provider == providers.end()) return std::nullopt;
  bridge::AccountView view;
  view.key = utils::AccountKey{entry.provider_id, entry.user_info.username};
  view.provider = provider->second;
  // Tokens stay in the backend: the interface never shows them.
  view.user_info = bridge::AccountUserInfo{entry.user_info.uuid, entry.user_info.username};
  return view;
}

bridge::AccountViews build_account_entries(const BackendState& state) {
  std::vector<bridge::AccountView> views;
  views.reserve(state.accounts.data.accounts.size());
  for (const auto& entry : state.accounts.data.accounts) {
    auto view = account_view_of(state, entry);
    if (!view) continue;
    // Tests the views built so far, not the file position: if the first stored account has no
    // provider, the second one gets the mark.
    view->is_first = views.empty();
    views.push_back(std::move(*view));
  }
  return std::make_shared<const std::vector<bridge::AccountView>>(std::move(views));
}

std::optional<instance::AuthProviderConfig> account_provider_config(const BackendState& state,
                                                                    const utils::AccountKey& key) {
  const auto accounts = build_account_entries(state);
  for (const auto& account : *accounts) {
    if (account.key == key) return account.provider;
  }
  return std::nullopt;
}

}  // namespace tarvin::backend
