#pragma once

// The backend service: loads the stored state of the data directory, then serves the interface's
// commands until the command channel closes, and says so with a last BackendStopped event.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "bridge/bridge.hpp"
#include "utils/error.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kLogTarget = "launcher_backend";

// Fails only when the start-up load fails; then it sends no event and releases both channel ends.
// A stop request (the runtime shutting down) ends it at its next wait, without the stopped event.
std::expected<void, utils::AnyError> run_backend(std::filesystem::path data_dir,
                                                 bridge::CommandReceiver commands,
                                                 bridge::EventSender events, std::stop_token stop);

}  // namespace tarvin::backend
