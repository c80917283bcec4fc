#pragma once

// The run loop's handling of what job and sign-in tasks report. A report of a job that is no
// longer the instance's current one (aborted, or replaced since) is dropped.

#include "backend/handlers/job_records.hpp"
#include "backend/state.hpp"
#include "backend/task_message.hpp"
#include "bridge/bridge.hpp"

namespace tarvin::backend {

// Ends an install or local create (the sync of a launch leaves the launch's job), stores the
// instance or records the failure, and starts the launch the install was to be followed by.
void handle_job_finished(BackendState& state, JobFinished finished, const JobContext& context);

// Ends the launch's job, records an abnormal end and tells the interface.
void handle_game_exited(BackendState& state, GameExited exited, const bridge::EventSender& events);

void handle_account_refreshed(BackendState& state, const AccountRefreshed& refreshed,
                              const bridge::EventSender& events);

// Ends the add-account sign-in, then stores its account or reports its failure.
void handle_account_authenticated(BackendState& state, AccountAuthenticated authenticated,
                                  const bridge::EventSender& events);

// The add-account sign-in was cancelled: it is over, its prompt goes.
void end_auth_flow(BackendState& state, const bridge::EventSender& events);

void store_auth_prompt_instance(BackendState& state, AuthPromptText prompt);

// Saves a provisioned path as the instance's Java path, then tells the interface either way.
void handle_java_provisioned(BackendState& state, JavaProvisioned provisioned,
                             const bridge::EventSender& events);

}  // namespace tarvin::backend
