#pragma once

// The Ely.by account provider: a browser sign-in with the OAuth 2.0 authorization-code grant of
// the Ely.by account service (elyby_sign_in.hpp), the code-for-token exchange, the account-info
// request that checks a token, and the provider's errors. Ely.by issues no refresh token, so an
// expired token leads straight back to a new browser sign-in.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/provider.hpp"
#include "auth/providers/loopback_redirect_server.hpp"
#include "auth/providers/network_failure.hpp"
#include "instance/auth_provider_config.hpp"
#include "utils/error.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/opener.hpp"
#include "utils/url/url.hpp"

namespace tarvin::auth::providers {

// The Ely.by site root: what the game's authlib-injector agent uses as its authentication server.
inline constexpr std::string_view kElyBySiteRoot = "https://ely.by/";

// Paths on the Ely.by account service.
inline constexpr std::string_view kElyByAuthorizePath = "/oauth2/v1";
inline constexpr std::string_view kElyBySuccessPath = "/oauth2/code/success";
inline constexpr std::string_view kElyByTokenPath = "/api/oauth2/v1/token";
inline constexpr std::string_view kElyByAccountInfoPath = "/api/account/v1/info";

// How long a sign-in waits for the browser's callback connection, counted afresh for each wait.
inline constexpr std::chrono::milliseconds kElyByCallbackWait = std::chrono::seconds(120);

// The failure of the code-for-token exchange.
struct ElyByCodeExchangeError
    : utils::VariantError<
          utils::ErrorText<"InvalidCode", "invalid code">,
          utils::ErrorText<"InvalidTokenType", "invalid token type">,
          utils::ErrorText<"MissingAccessToken", "missing access token">,
          NetworkCase<"Network", "network request failed while exchanging Ely.by code: {}">> {
  TARVIN_ERROR_CASES(InvalidCode, InvalidTokenType, MissingAccessToken, Network);
};

// The failure of any Ely.by provider operation.
struct ElyByAuthError
    : utils::VariantError<
          utils::ErrorText<"RequestChannelClosed", "request channel closed unexpectedly">,
          utils::ErrorText<"AuthTimeout", "authentication timed out">,
          utils::ErrorCase<"BindListener", "failed to bind local callback server: {}",
                           utils::IoError>,
          utils::ErrorCase<"LocalAddr", "failed to read local callback listener address: {}",
                           utils::IoError>,
          utils::ErrorCase<"AcceptConnection", "failed to accept callback connection: {}",
                           utils::IoError>,
          utils::ErrorCase<"CallbackServer", "callback server failed: {}", LoopbackServerError>,
          utils::ErrorCase<"ExchangeCode", "failed to exchange Ely.by auth code: {}",
                           ElyByCodeExchangeError>,
          NetworkCase<"Network", "network request failed while fetching Ely.by profile: {}">> {
  TARVIN_ERROR_CASES(RequestChannelClosed, AuthTimeout, BindListener, LocalAddr, AcceptConnection,
                     CallbackServer, ExchangeCode, Network);
  // The status of the HTTP status error its Network member holds; none for every other failure.
  std::optional<std::uint16_t> network_status() const noexcept;
};

// What the provider reaches besides its configuration.
struct ElyByServices {
  // The account service: scheme, host and port (utils::Endpoints::elyby_account).
  utils::Url account;
  // Opens the authorize page in the user's browser.
  std::shared_ptr<utils::platform::LinkOpener> opener{};
  std::chrono::milliseconds callback_wait = kElyByCallbackWait;
};

class ElyByAuthProvider final : public AuthProvider {
 public:
  ElyByAuthProvider(instance::ElyByProviderConfig config, ElyByServices services)
      : config_(std::move(config)), services_(std::move(services)) {}

  // client_id, client_secret (never shown anywhere) and launcher_name.
  const instance::ElyByProviderConfig& config() const noexcept { return config_; }
  const ElyByServices& services() const noexcept { return services_; }
  // The account service's URL for a path ("/api/oauth2/v1/token").
  std::string account_url(std::string_view path) const;

  // The browser sign-in (elyby_login).
  std::expected<AuthTokens, AuthProviderError> authenticate(
      const utils::http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
      std::stop_token stop) const override;
  // Always none, without a request.
  std::expected<std::optional<AuthTokens>, AuthProviderError> refresh(
      const utils::http::Client& client, std::string refresh_token,
      std::stop_token stop) const override;
  // The account-info request (elyby_account_info).
  std::expected<UserInfo, AuthProviderError> fetch_user_info(const utils::http::Client& client,
                                                             std::string_view access_token,
                                                             std::stop_token stop) const override;
  // kElyBySiteRoot.
  std::optional<std::string> authlib_injector_url() const override;

 private:
  instance::ElyByProviderConfig config_;
  ElyByServices services_;
};

// Trades the callback's code for an access token at the token endpoint: the form carries the
// client id, the client secret, the redirect URI of the running sign-in, the grant type and the
// code. A refusal with "invalid_request" is InvalidCode, the one answer worth another callback.
std::expected<std::string, ElyByCodeExchangeError> exchange_elyby_code(
    const utils::http::Client& client, const ElyByAuthProvider& provider,
    std::string_view redirect_uri, std::string_view code, std::stop_token stop);

// The identity that belongs to an access token. A token the service refuses fails as Network
// with its status (400 to 499).
std::expected<UserInfo, ElyByAuthError> elyby_account_info(const utils::http::Client& client,
                                                           const ElyByAuthProvider& provider,
                                                           std::string_view access_token,
                                                           std::stop_token stop);

}  // namespace tarvin::auth::providers
