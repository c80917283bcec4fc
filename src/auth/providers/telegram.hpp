#pragma once

// The Telegram account provider: a sign-in through the launcher's own Telegram auth server. The
// server runs a Telegram bot; the launcher asks it for a one-time start code, sends the user to
// the bot with a deep link that carries the code, and polls the server until it answers with the
// access token of the user who started the bot with it. The same server answers the player's
// profile and is the game's authlib-injector server. Telegram issues no refresh token.
//
// Every URL is the configured `auth_base_url` followed directly by a path. The base must be an
// https URL, or http on a loopback host (a server on the same machine): the access token must
// never cross a network in the clear.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/provider.hpp"
#include "auth/providers/network_failure.hpp"
#include "instance/auth_provider_config.hpp"
#include "utils/error.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/opener.hpp"

namespace tarvin::auth::providers {

// Telegram's public links to bots: "https://t.me/<bot>?start=<code>".
inline constexpr std::string_view kTelegramBotLinkBase = "https://t.me/";

inline constexpr std::string_view kTelegramInfoPath = "/info";
inline constexpr std::string_view kTelegramLoginStartPath = "/login/start";
inline constexpr std::string_view kTelegramLoginPollPath = "/login/poll";
inline constexpr std::string_view kTelegramProfilePath = "/login/profile";

// The pause after a poll that timed out, before the next poll.
inline constexpr std::chrono::milliseconds kTelegramPollPause = std::chrono::seconds(1);

// Answers of the auth server.
struct BotInfo {
  std::string bot_username;
};
struct LoginStartResponse {
  std::string code;
  std::string intermediate_token;
};
struct LoginPollResponseUser {
  std::string access_token;
};
struct LoginPollResponse {
  LoginPollResponseUser user;
};
const utils::json::Record<BotInfo>& json_codec(utils::json::For<BotInfo>);
const utils::json::Record<LoginStartResponse>& json_codec(utils::json::For<LoginStartResponse>);
const utils::json::Record<LoginPollResponseUser>& json_codec(
    utils::json::For<LoginPollResponseUser>);
const utils::json::Record<LoginPollResponse>& json_codec(utils::json::For<LoginPollResponse>);

// Every failure of the provider: no answer, an error status, or an answer that did not decode.
struct TelegramAuthError
    : utils::VariantError<
          NetworkCase<"Network", "network request failed during Telegram auth: {}">> {
  TARVIN_ERROR_CASES(Network);
  std::optional<std::uint16_t> network_status() const noexcept;
};

// Waits between polls; false when stop was requested first.
using TelegramSleeper = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

// What the provider uses besides its configuration.
struct TelegramServices {
  // Opens the bot's deep link (a browser or a Telegram client).
  std::shared_ptr<utils::platform::LinkOpener> opener{};
  // The pause between polls; utils::runtime::sleep_for when empty.
  TelegramSleeper sleep{};
};

// The deep link to the bot: both texts inserted exactly as received.
std::string telegram_deep_link(std::string_view bot_username, std::string_view code);
// {"intermediate_token":"…"}, compact.
std::string telegram_poll_body(std::string_view intermediate_token);

class TGAuthProvider final : public AuthProvider {
 public:
  TGAuthProvider(instance::TGProviderConfig config, TelegramServices services)
      : config_(std::move(config)), services_(std::move(services)) {}

  const instance::TGProviderConfig& config() const noexcept { return config_; }

  // Bot info, login start, the deep link (opened and shown), then polls until the server answers
  // with the user's token; a poll that times out is repeated after a pause, without limit.
  std::expected<AuthTokens, AuthProviderError> authenticate(
      const utils::http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
      std::stop_token stop) const override;
  // Always none, without a request.
  std::expected<std::optional<AuthTokens>, AuthProviderError> refresh(
      const utils::http::Client& client, std::string refresh_token,
      std::stop_token stop) const override;
  // The profile request; a refused token fails with its status.
  std::expected<UserInfo, AuthProviderError> fetch_user_info(const utils::http::Client& client,
                                                             std::string_view access_token,
                                                             std::stop_token stop) const override;
  // The configured base URL, unchanged.
  std::optional<std::string> authlib_injector_url() const override { return config_.auth_base_url; }

 private:
  std::expected<AuthTokens, TelegramAuthError> login(const utils::http::Client& client,
                                                     std::shared_ptr<AuthUiCallbacks> callbacks,
                                                     std::stop_token stop) const;
  std::expected<UserInfo, TelegramAuthError> profile(const utils::http::Client& client,
                                                     std::string_view access_token,
                                                     std::stop_token stop) const;
  // `auth_base_url` followed by the path, when the base may be used.
  std::expected<std::string, TelegramAuthError> url(std::string_view path) const;
  bool pause(std::stop_token stop) const;

  instance::TGProviderConfig config_;
  TelegramServices services_;
};

}  // namespace tarvin::auth::providers
