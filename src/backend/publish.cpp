/*
 * Turns the backend state into the views the interface shows and sends them as events. The state
 * is only read, and each publish builds full snapshots without comparing them with what was sent
 * before, so calling it again is harmless but repeats the whole work.
 */
#include "backend/publish.hpp"

#include <memory>
#include <string>
#include <vector>

#include "backend/account_snapshot.hpp"
#include "backend/instance_snapshot.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

constexpr std::string_view kUnknownCatalogError = "unknown catalog error";

// Missing details do not change the status: Ready without a manifest counts 0 instances, and
// Failed without an error text gets the fallback text.
bridge::BackendFetchStatus fetch_status_of(const CatalogState& catalog) {
  using Status = bridge::BackendFetchStatus;
  switch (catalog.status) {
    case CatalogStatus::NotFetched: return Status::NotFetched{};
    case CatalogStatus::Refreshing: return Status::Refreshing{};
    case CatalogStatus::Ready:
      return Status::Ready{catalog.manifest ? catalog.manifest->instances.size() : 0};
    case CatalogStatus::Offline: return Status::Offline{};
    case CatalogStatus::Failed:
      return Status::Failed{catalog.error.value_or(std::string(kUnknownCatalogError))};
  }
  return Status::NotFetched{};
}

}  // namespace

bridge::BackendViews build_backend_entries(const BackendState& state) {
  std::vector<bridge::BackendView> views;
  for (auto& known : known_backends(state)) {
    bridge::BackendView view;
    const auto catalog = state.catalogs.find(known.url);
    // The lookup needs `known.url`, so it must come before the move below. A backend with no
    // catalog entry keeps the view's default status.
    if (catalog != state.catalogs.end()) view.status = fetch_status_of(catalog->second);
    view.url = std::move(known.url);
    view.configured = known.configured;
    view.has_installed_instances = known.has_installed_instances;
    views.push_back(std::move(view));
  }
  // The list is const behind a shared pointer, so copies of the event can share it without copying
  // the views.
  return std::make_shared<const std::vector<bridge::BackendView>>(std::move(views));
}

// The fields are filled by position, so this order must follow the view's declaration; the two
// adjacent hide flags could be swapped without a compile error.
bridge::LauncherSettingsView build_settings_view(const BackendState& state) {
  return bridge::LauncherSettingsView{
      std::string(utils::parse_language_tag(state.settings.language, std::nullopt)),
      state.settings.hide_window_after_launch,
      state.settings.hide_usernames_in_cards,
  };
}

void publish_backend_state(const BackendState& state, const bridge::EventSender& events) {
  bridge::send_backend_event(events, bridge::BackendsChanged{build_backend_entries(state)});
  bridge::send_backend_event(events, bridge::SettingsChanged{build_settings_view(state)});
  bridge::send_backend_event(events, bridge::AccountsChanged{build_account_entries(state)});
  bridge::send_backend_event(events, bridge::InstancesChanged{build_instance_entries(state)});
}

}  // namespace tarvin::backend
