#pragma once

// The one interface behind which every account provider (Microsoft, Telegram, Ely.by, offline)
// is reached, and the values that cross it. Operations are blocking calls on the calling task's
// thread; every wait inside them observes the stop token, and a stopped operation returns soon
// with its provider's error (the HTTP client reports it as cancelled).
//
//   std::unique_ptr<AuthProvider> provider = make_auth_provider(config, endpoints);
//   auto tokens = provider->authenticate(client, callbacks, stop);
//   auto identity = provider->fetch_user_info(client, tokens->access_token, stop);

#include <concepts>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/ui_callbacks.hpp"
#include "instance/auth_provider_config.hpp"
#include "utils/error.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/opener.hpp"
#include "utils/uuid.hpp"

namespace tarvin::auth {

using AuthProviderConfig = instance::AuthProviderConfig;

// What a sign-in or a refresh yields. Diagnostic forms never show the token texts.
struct AuthTokens {
  // What the game receives and what fetch_user_info presents to the provider's service
  // (Microsoft: a Minecraft services token; Telegram, Ely.by: the service's token; offline: the
  // nickname).
  std::string access_token;
  // Only where the provider renews tokens without the user (Microsoft).
  std::optional<std::string> refresh_token;

  friend bool operator==(const AuthTokens&, const AuthTokens&) = default;
  // AuthTokens { access_token: <redacted>, refresh_token: Some(<redacted>) }
  std::string debug() const;
};
std::ostream& operator<<(std::ostream& out, const AuthTokens& tokens);

// The player's identity as the provider reports it.
struct UserInfo {
  utils::Uuid uuid;
  std::string username;

  friend bool operator==(const UserInfo&, const UserInfo&) = default;
  // UserInfo { uuid: 0123…, username: "…" }
  std::string debug() const;
};
std::ostream& operator<<(std::ostream& out, const UserInfo& info);

// {"uuid": "…", "username": "…"}: both required; "uuid" in any standard UUID text form, written
// hyphenated in lower case.
const utils::json::Record<UserInfo>& json_codec(utils::json::For<UserInfo>);

// What every provider's own error type offers the flow: the status of the HTTP status error that
// its `Network` member holds, none for every other failure (connection, time-out, decoding, or
// another member).
template <class E>
concept ProviderErrorType = std::derived_from<E, utils::Error> && std::copy_constructible<E> &&
    requires(const E& error) {
  { error.network_status() } -> std::convertible_to<std::optional<std::uint16_t>>;
};

// The failure of any provider operation: which provider failed, with that provider's own error
// (TelegramAuthError, MicrosoftAuthError, ElyByAuthError) as its cause. The offline provider
// never fails.
class AuthProviderError final : public utils::Error {
 public:
  enum class Provider : std::uint8_t { Telegram, Microsoft, ElyBy };

  template <ProviderErrorType E>
  static AuthProviderError telegram(E error) {
    return make(Provider::Telegram, std::move(error));
  }
  template <ProviderErrorType E>
  static AuthProviderError microsoft(E error) {
    return make(Provider::Microsoft, std::move(error));
  }
  template <ProviderErrorType E>
  static AuthProviderError elyby(E error) {
    return make(Provider::ElyBy, std::move(error));
  }

  Provider provider() const noexcept { return provider_; }
  // "Telegram", "Microsoft" or "ElyBy", as in the diagnostic form.
  std::string_view variant_name() const noexcept;
  const utils::Error& provider_error() const noexcept { return *held_; }
  // The provider's own error when it is an E.
  template <class E>
  const E* provider_error_as() const noexcept {
    return dynamic_cast<const E*>(held_.get());
  }
  // See ProviderErrorType: 400 to 499 from a check means the service refused the token.
  std::optional<std::uint16_t> network_status() const noexcept { return network_status_; }

  // "telegram authentication flow failed: …", "microsoft …", "ely.by …".
  std::string message() const override;
  // Telegram(<the held error's diagnostic form>).
  std::string debug() const override;
  const utils::Error* source() const noexcept override { return held_.get(); }

 private:
  template <class E>
  static AuthProviderError make(Provider provider, E error) {
    std::optional<std::uint16_t> status = error.network_status();
    return AuthProviderError(provider, std::make_shared<const E>(std::move(error)), status);
  }
  AuthProviderError(Provider provider, std::shared_ptr<const utils::Error> held,
                    std::optional<std::uint16_t> network_status)
      : provider_(provider), held_(std::move(held)), network_status_(network_status) {}

  Provider provider_;
  std::shared_ptr<const utils::Error> held_;
  std::optional<std::uint16_t> network_status_;
};

// One provider object per configuration. It keeps its own copy of the configuration's texts and
// nothing else: no connection, cache or token between operations; any thread may use it.
// Operations in this order:
class AuthProvider {
 public:
  virtual ~AuthProvider() = default;

  // Signs the user in, asking through `callbacks` where the provider needs to. The client is the
  // launcher's shared one; the operation keeps `callbacks` no longer than it runs.
  virtual std::expected<AuthTokens, AuthProviderError> authenticate(
      const utils::http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
      std::stop_token stop) const = 0;

  // New tokens; none when the provider cannot renew them and the user must sign in again
  // (every provider but Microsoft answers none at once, without a request).
  virtual std::expected<std::optional<AuthTokens>, AuthProviderError> refresh(
      const utils::http::Client& client, std::string refresh_token, std::stop_token stop) const = 0;

  // The identity that belongs to the access token. Also the check that a stored token is still
  // accepted: a token the service refuses fails with a network_status() from 400 to 499.
  virtual std::expected<UserInfo, AuthProviderError> fetch_user_info(
      const utils::http::Client& client, std::string_view access_token,
      std::stop_token stop) const = 0;

  // The authentication server of the game's authlib-injector agent; none: no agent.
  virtual std::optional<std::string> authlib_injector_url() const = 0;
};

// The provider object for a configuration, reaching the fixed hosts of `endpoints` (the record
// start-up builds, or loopback fakes in tests), opening links with `opener` (none: the system's).
// Never fails, does no input or output.
std::unique_ptr<AuthProvider> make_auth_provider(
    const AuthProviderConfig& config, const utils::Endpoints& endpoints,
    std::shared_ptr<utils::platform::LinkOpener> opener = nullptr);

// The authlib-injector server URL of a configuration's provider.
std::optional<std::string> provider_authlib_url(const AuthProviderConfig& config,
                                                const utils::Endpoints& endpoints);

}  // namespace tarvin::auth
