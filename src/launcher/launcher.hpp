#pragma once

// The body of the process: data directory, logging, runtime, the two bridge channels, the backend
// task, then the interface on the main thread until it closes; then the runtime is shut down.

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "bridge/bridge.hpp"
#include "launcher/endpoints_file.hpp"
#include "utils/error.hpp"

namespace tarvin::launcher {

inline constexpr std::string_view kLogTarget = "launcher";

// Why the launcher did not start. `in_use`: another launcher holds the data directory.
struct StartupFailure {
  utils::AnyError error;
  std::filesystem::path data_dir;
  bool in_use = false;
};

// Fails while taking the data directory, starting logging (then nothing was logged) or reading
// the fixed hosts; the caller reports the failure. A platform layer that cannot start (no
// display) ends the process with "failed to open main window" before the backend has started.
std::expected<void, StartupFailure> run_launcher();

// The backend task: runs the backend with the fixed hosts of `seam` and logs an error it ends
// with. Only the test build's seam names an agent library or an update key.
void run_backend_task(std::filesystem::path data_dir, EndpointsFileContents seam,
                      bridge::CommandReceiver commands, bridge::EventSender events,
                      std::stop_token stop);

// The executable's main: when start-up fails, "Error: " and the report on standard error, the
// same in a window, and 1.
int launcher_main();

}  // namespace tarvin::launcher
