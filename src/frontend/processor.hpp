#pragma once

// Applies one backend event to the interface, on the UI thread.

#include <string_view>

#include "bridge/backend_event.hpp"

namespace tarvin::frontend {

inline constexpr std::string_view kProcessorLogTarget = "launcher_frontend::processor";

void apply_backend_event(bridge::BackendEvent event);

}  // namespace tarvin::frontend
