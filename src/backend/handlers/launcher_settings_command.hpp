#pragma once

// The settings page's save of the launcher-wide settings, run inside the run loop.

#include "backend/state.hpp"
#include "bridge/bridge.hpp"

namespace tarvin::backend {

// Stores "ru" or "en" for the language tag and switches the texts at once, so a failure of this
// very save is reported in the new language. Publishes after a failure too.
void apply_launcher_settings(BackendState& state, const bridge::EventSender& events,
                             const bridge::SaveLauncherSettings& command);

}  // namespace tarvin::backend
