#pragma once

// The commands that start, stop or end an instance's one job: launch, install, kill, cancel,
// local create and its retry, and the Java resolution. Each runs on the run loop, decides at once
// and spawns the long work; refusals are notices. The caller publishes afterwards where the
// interface must learn of a new job.

#include <optional>
#include <string>

#include "backend/handlers/job_records.hpp"
#include "backend/install/java_step.hpp"
#include "backend/state.hpp"
#include "bridge/loader_kind.hpp"
#include "utils/account_key.hpp"

namespace tarvin::backend {

// `resolved_java` is given only right after an install, whose files the launch then uses
// without a second sync.
void handle_launch_command(BackendState& state, std::string handle,
                           std::optional<utils::AccountKey> account, bool from_install,
                           std::optional<JavaInstallation> resolved_java,
                           const JobContext& context);

// `launch_after` sets the launch-after-install flag; false leaves an existing flag alone.
void handle_install_command(BackendState& state, std::string handle, bool launch_after, bool force,
                            const JobContext& context);

// Stops a game through its kill switch; a launch whose game has not started is ended at once.
// Publishes in every case.
void handle_kill_command(BackendState& state, std::string handle,
                         const bridge::EventSender& events);

// Ends an install, a local create or a launch whose game has not started, and forgets a local
// create with its partial folder. A running game is left alone.
void handle_cancel_command(BackendState& state, std::string handle,
                           const bridge::EventSender& events);

void handle_create_local_command(BackendState& state, std::string name, std::string game_version,
                                 bridge::LoaderKind loader,
                                 std::optional<std::string> loader_version,
                                 const JobContext& context);

void handle_retry_local_create_command(BackendState& state, std::string handle,
                                       const JobContext& context);

// Ignored for an instance that is not stored or whose local create has not succeeded yet.
void handle_resolve_java_command(BackendState& state, std::string handle,
                                 const JobContext& context);

// Changes only a flag that exists, and then publishes.
void set_launch_after_install(BackendState& state, const std::string& handle, bool enabled,
                              const bridge::EventSender& events);

}  // namespace tarvin::backend
