/*
 * Signs the player in before a launch and decides whether a failure stops it or lets it go on with
 * stored data. An offline provider skips the flow altogether. For the others the auth flow runs,
 * and its error is searched for signs that the provider could not be reached. Only then are the
 * stored account data used, with a warning to the user; the caller learns of it through online
 * being false.
 */
#include "backend/launch/sign_in.hpp"

#include <utility>
#include <variant>

#include "auth/provider.hpp"
#include "auth/providers/elyby.hpp"
#include "auth/providers/microsoft_error.hpp"
#include "auth/providers/telegram.hpp"
#include "bridge/backend_event.hpp"
#include "utils/log.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;
namespace providers = auth::providers;

// Status 524 is the one answer that counts as unreachable by its code. A 401 or a 500 does not, so
// the launch then stops with the error.
bool is_unreachable(const utils::http::HttpError& error) {
  return error.is_connect() || error.is_timeout() || error.status() == 524;
}

// The HTTP failure the provider's error holds itself, or nullptr.
template <class ProviderError>
const utils::http::HttpError* direct_http_failure(const auth::AuthProviderError& error) {
  // Null comes back in three cases: the error belongs to another provider type, it is not a
  // Network case, or its cause holds no HTTP error. Callers need not tell them apart.
  const auto* own = error.provider_error_as<ProviderError>();
  if (own == nullptr) return nullptr;
  const auto* network = own->template get_if<typename ProviderError::Network>();
  return network != nullptr ? network->cause.http() : nullptr;
}

// Works in two steps: a sign-in timeout of Microsoft or Ely.by settles it at once, otherwise the
// HTTP error decides. Telegram has only the second step here.
bool is_unreachable_provider(const auth::AuthProviderError& error) {
  using Provider = auth::AuthProviderError::Provider;
  const utils::http::HttpError* http = nullptr;
  switch (error.provider()) {
    case Provider::Microsoft: {
      const auto* own = error.provider_error_as<providers::MicrosoftAuthError>();
      if (own != nullptr && own->is<providers::MicrosoftAuthError::AuthTimeout>()) return true;
      http = direct_http_failure<providers::MicrosoftAuthError>(error);
      break;
    }
    case Provider::ElyBy: {
      const auto* own = error.provider_error_as<providers::ElyByAuthError>();
      if (own != nullptr && own->is<providers::ElyByAuthError::AuthTimeout>()) return true;
      http = direct_http_failure<providers::ElyByAuthError>(error);
      break;
    }
    case Provider::Telegram: http = direct_http_failure<providers::TelegramAuthError>(error); break;
  }
  // With no HTTP error found the answer is no, so an unclear failure stops the launch and does not
  // fall back.
  return http != nullptr && is_unreachable(*http);
}

// The optional is always filled here, even if the stored tokens are empty strings.
std::optional<auth::AuthTokens> tokens_of(const auth::AuthResultData& data) {
  return auth::AuthTokens{.access_token = data.access_token, .refresh_token = data.refresh_token};
}

}  // namespace

// Failures of the flow outside the provider, which are not the AuthProvider case, never count as
// network failures.
bool is_network_auth_failure(const auth::AuthFlowError& error) {
  const auto* provider = error.get_if<auth::AuthFlowError::AuthProvider>();
  return provider != nullptr && is_unreachable_provider(provider->cause);
}

std::expected<LaunchSignIn, LaunchSignInError> backend_launch_instance(
    auth::AuthResultData stored, instance::AuthProviderConfig provider,
    const utils::Endpoints& endpoints, const utils::http::Client& client,
    std::shared_ptr<auth::AuthUiCallbacks> callbacks, const bridge::EventSender& events,
    std::stop_token stop, std::shared_ptr<utils::platform::LinkOpener> opener) {
  // Taken before a provider is made, so neither network nor prompt is touched; stored can be moved
  // because nothing after this needs it.
  if (std::holds_alternative<instance::OfflineProviderConfig>(provider)) {
    return LaunchSignIn{.account = std::move(stored),
                        .refreshed = std::nullopt,
                        .provider = std::move(provider),
                        .online = false};
  }

  auto made = auth::make_auth_provider(provider, endpoints, std::move(opener));
  // callbacks is passed without a move and stored is only read, since the fallback below still
  // needs both.
  auto result = auth::run_auth_flow(*made, client, callbacks, tokens_of(stored), std::move(stop));
  if (result) {
    std::optional<auth::AuthResultData> refreshed;
    // Compares before the result is moved out. A flow that returns the stored data unchanged
    // leaves refreshed empty, so the launch sends no AccountRefreshed; a new access token fills
    // it.
    if (*result != stored) refreshed = *result;
    return LaunchSignIn{.account = std::move(*result),
                        .refreshed = std::move(refreshed),
                        .provider = std::move(provider),
                        .online = true};
  }

  if (!is_network_auth_failure(result.error())) {
    return std::unexpected(LaunchSignInError::Auth{std::move(result).error()});
  }
  log::warn(kLaunchLogTarget,
            "Online auth failed due to network error; falling back to stored account data: {}",
            result.error().message());
  // The flow may have failed with its prompt still open, so it is closed before the notice is
  // sent. The callbacks may be null.
  if (callbacks) callbacks->finish_auth_prompt();
  bridge::send_backend_event(events, bridge::Notify{.text = kAuthServerUnreachableNotice.str(),
                                                    .level = bridge::NotificationLevel::Warning});
  // refreshed stays empty because nothing new was learned, and the stored account must not be
  // reported as renewed.
  return LaunchSignIn{.account = std::move(stored),
                      .refreshed = std::nullopt,
                      .provider = std::move(provider),
                      .online = false};
}

}  // namespace tarvin::backend
