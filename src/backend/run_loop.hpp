#pragma once

// The backend service: checks and loads the data directory, then serves the interface's commands,
// the hourly catalog refresh and its own tasks' messages, one at a time, until the command channel
// closes, and says so with a last BackendStopped event.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/install/java_step.hpp"
#include "bridge/bridge.hpp"
#include "instance/version/library.hpp"
#include "utils/error.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/platform/opener.hpp"
#include "utils/platform/restarter.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kLogTarget = "launcher_backend";

class LoopClock;

// Process start-up passes the defaults; tests point the hosts at loopback fakes and drive the
// clock.
struct BackendOptions {
  utils::Endpoints endpoints;
  std::chrono::nanoseconds tick_period = std::chrono::hours(1);
  std::shared_ptr<LoopClock> clock;  // none: the monotonic clock
  // How sign-ins open their pages; none: the system's opener.
  std::shared_ptr<utils::platform::LinkOpener> link_opener;
  // How the wipe of all data starts the launcher again; none: this process is restarted.
  std::shared_ptr<utils::platform::Restarter> restarter;
  // Where jobs look for Java and how they probe it.
  JavaStepOptions java_options{};
  // The agent library local creates record and fetch; none: the pinned release, fetched from
  // the endpoints' host.
  std::optional<instance::Library> agent{};
  // The Ed25519 public key (PEM) the self-update checks releases with; none: the release key.
  std::optional<std::string> update_key{};
};

// Fails only when the data-format check or the start-up load fails; then its one event is
// BackendStopped with that error, and it releases both channel ends. Data from a newer launcher
// loads nothing: the user is told, every command but ProceedFromUpdate is dropped, and the closing
// channel ends it without the stopped event. A stop request (the runtime shutting down) ends it at
// its next wait, without the stopped event.
std::expected<void, utils::AnyError> run_backend(std::filesystem::path data_dir,
                                                 BackendOptions options,
                                                 bridge::CommandReceiver commands,
                                                 bridge::EventSender events, std::stop_token stop);

}  // namespace tarvin::backend
