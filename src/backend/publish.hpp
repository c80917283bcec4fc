#pragma once

// Sends the interface the four snapshots of the backend state, always whole, always together and
// in this order: BackendsChanged, SettingsChanged, AccountsChanged, InstancesChanged.

#include "backend/state.hpp"
#include "bridge/bridge.hpp"
#include "bridge/views.hpp"

namespace tarvin::backend {

// Every known backend with its catalog status, in `known_backends` order.
bridge::BackendViews build_backend_entries(const BackendState& state);

// The stored language reduced to "ru" or "en" ("en" when none is stored), and the two flags.
bridge::LauncherSettingsView build_settings_view(const BackendState& state);

// Reads the state and changes nothing; events to a closed channel are dropped.
void publish_backend_state(const BackendState& state, const bridge::EventSender& events);

}  // namespace tarvin::backend
