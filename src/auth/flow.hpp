#pragma once

// Turns an account provider and any stored tokens into a checked access token and the player's
// identity: sign in when there is nothing to start from, check stored tokens by asking for the
// identity, renew refused ones, sign in again when they cannot be renewed. A bounded state
// machine, run on the calling task's thread; it stores and sends nothing itself.

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "auth/provider.hpp"
#include "auth/ui_callbacks.hpp"
#include "utils/error.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"

namespace tarvin::auth {

// Every state, the end state included, takes one step.
inline constexpr std::size_t kMaxAuthFlowSteps = 10;

// A successful flow. Diagnostic forms never show the token texts.
struct AuthResultData {
  std::string access_token;                  // the token that passed the check
  std::optional<std::string> refresh_token;  // the one that came with it
  UserInfo user_info;                        // what the check answered for it

  friend bool operator==(const AuthResultData&, const AuthResultData&) = default;
  std::string debug() const;
};
std::ostream& operator<<(std::ostream& out, const AuthResultData& data);

struct AuthFlowError
    : utils::VariantError<
          utils::ErrorCase<"AuthProvider", "authentication provider failed: {}", AuthProviderError>,
          utils::ErrorText<"InfiniteAuthLoop", "authentication loop exceeded max iterations">,
          utils::ErrorText<"MissingAuthResultData",
                           "auth flow reached success state without tokens">> {
  TARVIN_ERROR_CASES(AuthProvider, InfiniteAuthLoop, MissingAuthResultData);
};

// Makes the configuration's provider (reaching the hosts of `endpoints`) for the length of the
// flow. With stored tokens the flow starts by checking them, else by signing in. `callbacks` goes
// to every sign-in; the flow lets go of it when it ends.
std::expected<AuthResultData, AuthFlowError> run_auth_flow(
    const AuthProviderConfig& config, const utils::Endpoints& endpoints,
    const utils::http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
    std::optional<AuthTokens> stored_tokens, std::stop_token stop);

// The same with a provider object the caller made.
std::expected<AuthResultData, AuthFlowError> run_auth_flow(
    const AuthProvider& provider, const utils::http::Client& client,
    std::shared_ptr<AuthUiCallbacks> callbacks, std::optional<AuthTokens> stored_tokens,
    std::stop_token stop);

}  // namespace tarvin::auth
