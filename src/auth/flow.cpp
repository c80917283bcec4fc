/*
 * Runs sign-in as a loop over a variant of four states, where each pass does one state's work and
 * picks the next. Tokens from Authenticate or Refresh go to Check, and only Check leads to
 * Success. The tokens last checked are kept outside the variant in `current`, because Refresh
 * needs their refresh token and Success needs both texts after the Check state is gone.
 */
#include "auth/flow.hpp"

#include <ostream>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "auth/detail/redact.hpp"

namespace tarvin::auth {
namespace {

struct Authenticate {};
struct Refresh {};
struct Check {
  AuthTokens tokens;
};
struct Success {
  UserInfo user_info;
};
using AuthFlowState = std::variant<Authenticate, Refresh, Check, Success>;

// Tells a refused token from other failures: 401 counts, while 500 or a failure without a status
// does not and ends the flow with no new sign-in.
bool refused_token(const AuthProviderError& error) {
  std::optional<std::uint16_t> status = error.network_status();
  return status && *status >= 400 && *status <= 499;
}

std::unexpected<AuthFlowError> provider_failed(AuthProviderError error) {
  return std::unexpected(AuthFlowError(AuthFlowError::AuthProvider{std::move(error)}));
}

}  // namespace

std::string AuthResultData::debug() const {
  return fmt::format("AuthResultData {{ access_token: {}, refresh_token: {}, user_info: {} }}",
                     detail::redacted(access_token), detail::redacted_optional(refresh_token),
                     user_info.debug());
}

std::ostream& operator<<(std::ostream& out, const AuthResultData& data) {
  return out << data.debug();
}

std::expected<AuthResultData, AuthFlowError> run_auth_flow(
    const AuthProviderConfig& config, const utils::Endpoints& endpoints,
    const utils::http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
    std::optional<AuthTokens> stored_tokens, std::stop_token stop) {
  std::unique_ptr<AuthProvider> provider = make_auth_provider(config, endpoints);
  return run_auth_flow(*provider, client, std::move(callbacks), std::move(stored_tokens),
                       std::move(stop));
}

std::expected<AuthResultData, AuthFlowError> run_auth_flow(
    const AuthProvider& provider, const utils::http::Client& client,
    std::shared_ptr<AuthUiCallbacks> callbacks, std::optional<AuthTokens> stored_tokens,
    std::stop_token stop) {
  std::optional<AuthTokens> current = std::move(stored_tokens);
  AuthFlowState state = current ? AuthFlowState(Check{*current}) : AuthFlowState(Authenticate{});

  for (std::size_t step = 0;; ++step) {
    // Success must come by the tenth pass. Without stored tokens, and with every token refused and
    // no refresh token, Authenticate, Check and Refresh repeat until the flow stops after its
    // fourth sign-in.
    if (step == kMaxAuthFlowSteps) {
      return std::unexpected(AuthFlowError(AuthFlowError::InfiniteAuthLoop{}));
    }

    if (std::holds_alternative<Authenticate>(state)) {
      auto tokens = provider.authenticate(client, callbacks, stop);
      if (!tokens) return provider_failed(std::move(tokens).error());
      state = Check{std::move(*tokens)};
      continue;
    }

    if (std::holds_alternative<Refresh>(state)) {
      if (!current || !current->refresh_token) {
        state = Authenticate{};
        continue;
      }
      auto renewed = provider.refresh(client, *current->refresh_token, stop);
      // A failed renewal ends the flow: signing in again is for tokens the provider cannot renew.
      if (!renewed) return provider_failed(std::move(renewed).error());
      // The call itself succeeded here; an empty inner optional means the provider cannot renew,
      // which is no error.
      if (*renewed) {
        state = Check{std::move(**renewed)};
      } else {
        state = Authenticate{};
      }
      continue;
    }

    if (auto* check = std::get_if<Check>(&state)) {
      // Copied before `state` is assigned below, which destroys the object `check` points to.
      // Replacing both tokens together means a later Refresh uses the refresh token that came with
      // the refused access token.
      current = check->tokens;
      auto identity = provider.fetch_user_info(client, current->access_token, stop);
      if (identity) {
        state = Success{std::move(*identity)};
      } else if (refused_token(identity.error())) {
        state = Refresh{};
      } else {
        return provider_failed(std::move(identity).error());
      }
      continue;
    }

    auto& success = std::get<Success>(state);
    if (!current) return std::unexpected(AuthFlowError(AuthFlowError::MissingAuthResultData{}));
    return AuthResultData{
        .access_token = std::move(current->access_token),
        .refresh_token = std::move(current->refresh_token),
        .user_info = std::move(success.user_info),
    };
  }
}

}  // namespace tarvin::auth
