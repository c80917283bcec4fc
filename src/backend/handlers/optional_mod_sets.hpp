#pragma once

// Turning an optional mod set on or off, run inside the run loop: the choice is stored in the
// instance's settings.json for later installs, and an installed instance's game folder follows
// at once (each jar of the set linked from the optional mod store, or removed).
//
//   set_optional_mods(state, events, "local:pack", "shaders", true);

#include <string_view>

#include "backend/state.hpp"
#include "bridge/bridge.hpp"

namespace tarvin::backend {

// Refused while the instance installs or launches; a set that neither the installed metadata
// nor the catalog entry offers changes nothing. Only paths inside the game folder, reached through
// no link, are ever linked or removed.
void set_optional_mods(BackendState& state, const bridge::EventSender& events,
                       std::string_view handle, std::string_view set_id, bool enabled);

}  // namespace tarvin::backend
