#pragma once

// The instance list the interface shows: one view per local instance, per local create that has
// no local instance yet, and per catalog entry no local instance stands for. Rebuilt from the
// state and the instance folders on every call; nothing is cached.

#include <optional>
#include <string>
#include <string_view>

#include "backend/state.hpp"
#include "bridge/views.hpp"
#include "instance/auth_provider_config.hpp"

namespace tarvin::backend {

// Sorted: views without a backend first, then by backend URL; within one backend installed
// before not installed before unlisted; then by folder name and handle. An unparsable instance
// "settings.json" logs a warning and reads as the defaults.
bridge::InstanceViews build_instance_entries(const BackendState& state);

// The auth backend of the first view with this handle; none when it has none or no view has it.
std::optional<instance::AuthProviderConfig> instance_auth_backend(const BackendState& state,
                                                                  std::string_view handle);

}  // namespace tarvin::backend
