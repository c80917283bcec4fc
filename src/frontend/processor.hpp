#pragma once

// Applies one backend event to the interface's entities, on the UI thread.

#include <string>
#include <string_view>

#include "bridge/backend_event.hpp"
#include "frontend/context.hpp"

namespace tarvin::frontend {

inline constexpr std::string_view kProcessorLogTarget = "launcher_frontend::processor";

void apply_backend_event(const LauncherContext& context, bridge::BackendEvent event);

// The prompt's diagnostic form with a device code shown as "***": the log is never rotated and
// the code signs the account in until it expires.
std::string masked_prompt_debug(const bridge::AuthPrompt& prompt);

}  // namespace tarvin::frontend
