#pragma once

// The sign-in before a game starts (and in the "Signing in" stage of an install): the account's
// provider checks the stored tokens, renews or replaces them, and answers the player's identity.
// When the provider cannot be reached the launch goes on with the stored data, offline, and the
// user is told so; any other failure stops the launch.

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "auth/flow.hpp"
#include "auth/ui_callbacks.hpp"
#include "bridge/bridge.hpp"
#include "instance/auth_provider_config.hpp"
#include "utils/error.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/opener.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kLaunchLogTarget = "launcher_backend::launch";

inline constexpr utils::Tr kAuthServerUnreachableNotice{
    "Не удалось связаться с сервером авторизации. Запуск с сохранёнными данными аккаунта.",
    "Could not reach the auth server. Launching with saved account data instead."};

struct LaunchSignIn {
  auth::AuthResultData account;  // what the game is started with
  // Present only when the flow succeeded with data other than the stored.
  std::optional<auth::AuthResultData> refreshed;
  instance::AuthProviderConfig provider;  // handed back unchanged
  bool online = false;                    // the flow itself succeeded
};

struct LaunchSignInError
    : utils::VariantError<
          // The same case as the launch error's "Auth", so a launch passes it on as it is.
          utils::ErrorCase<"Auth", "authentication failed: {}", auth::AuthFlowError>> {
  TARVIN_ERROR_CASES(Auth);
};

// An offline provider answers at once with the stored data. Otherwise the flow runs from the
// stored tokens (links open with `opener`, none: the system's); a failure that
// `is_network_auth_failure` accepts closes the prompt, sends the warning notice and answers the
// stored data offline.
std::expected<LaunchSignIn, LaunchSignInError> backend_launch_instance(
    auth::AuthResultData stored, instance::AuthProviderConfig provider,
    const utils::Endpoints& endpoints, const utils::http::Client& client,
    std::shared_ptr<auth::AuthUiCallbacks> callbacks, const bridge::EventSender& events,
    std::stop_token stop = {}, std::shared_ptr<utils::platform::LinkOpener> opener = nullptr);

// Whether the provider could not be reached: the Microsoft or Ely.by sign-in timed out, or the
// HTTP failure a provider error holds itself (not one nested in another of its failures) failed
// to connect, timed out or answered 524.
bool is_network_auth_failure(const auth::AuthFlowError& error);

}  // namespace tarvin::backend
