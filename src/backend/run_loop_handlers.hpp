#pragma once

// The run loop's handlers of catalog refreshes and of job reports. They run on the loop's task,
// change the state without locks, and report to the interface themselves.

#include "backend/state.hpp"
#include "backend/task_message.hpp"
#include "bridge/bridge.hpp"
#include "utils/url/url.hpp"

namespace tarvin::backend {

// Marks the backend Refreshing (adding its entry when new) and starts a detached fetch that
// reports with CatalogFetched; a fetch already running for it is left alone.
void spawn_catalog_fetch(BackendState& state, const utils::Url& url,
                         const TaskMessageSender& task_sender);

// Records a fetch's outcome and publishes: a catalog replaces the one held (and is cached on
// disk in the background), a text makes the backend Failed, no text Offline; failures keep the
// catalog held. The outcome for a backend no longer in use (removed meanwhile) is dropped.
void apply_fetched_catalog(BackendState& state, CatalogFetched fetched,
                           const bridge::EventSender& events);

// Stores and forwards a job's stages; a message of another job (none for the instance, or of an
// older generation) is dropped.
void forward_instance_progress(BackendState& state, TaskProgress progress,
                               const bridge::EventSender& events);

// The game of a launch runs: its stages are over. Publishes in every case; a message of another
// job changes nothing else.
void handle_launch_state_message(BackendState& state, const LaunchStarted& started,
                                 const bridge::EventSender& events);

}  // namespace tarvin::backend
