#pragma once

// Adding an account with an online provider, and cancelling a sign-in. At most one add-account
// sign-in runs; it is stopped through its cancellation token and reports exactly once.

#include <memory>
#include <stop_token>

#include "auth/sign_in_callbacks.hpp"
#include "backend/handlers/job_records.hpp"
#include "backend/state.hpp"
#include "instance/auth_provider_config.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/opener.hpp"

namespace tarvin::backend {

void handle_add_account_command(BackendState& state, instance::AuthProviderConfig provider,
                                const JobContext& context);

// Runs the provider's flow until it ends or `cancel` fires, then sends AccountAuthenticated or,
// when cancelled first, AuthEnded. A runtime shutting down (`stop`) ends it without a message.
void add_account_task_body(instance::AuthProviderConfig provider, const utils::http::Client& client,
                           std::shared_ptr<auth::AddAccountAuthCallbacks> callbacks,
                           std::stop_token cancel, const TaskMessageSender& task_sender,
                           const utils::Endpoints& endpoints,
                           std::shared_ptr<utils::platform::LinkOpener> opener,
                           std::stop_token stop);

// Cancels the add-account sign-in; else, while none runs, ends the job of the instance whose own
// sign-in prompt shows.
void handle_cancel_auth_command(BackendState& state, const bridge::EventSender& events);

}  // namespace tarvin::backend
