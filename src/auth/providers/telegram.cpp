/*
 * Runs the Telegram sign-in against the configured auth server and reads the player's profile from
 * it. login() goes strictly in order: the bot's name, a start code with its intermediate token,
 * the deep link built from name and code, then a poll loop that sends the intermediate token until
 * an access token comes back. Each request URL passes through url(), which refuses an unsuitable
 * base before anything is sent. Failures travel as TelegramAuthError in the private methods and
 * become AuthProviderError in the public overrides. No sign-in state is kept in the members.
 */
#include "auth/providers/telegram.hpp"

#include <utility>

#include "auth/provider_json.hpp"
#include "auth/providers/make_provider.hpp"
#include "utils/runtime.hpp"
#include "utils/url/url.hpp"

namespace tarvin::auth::providers {
namespace {

namespace http = utils::http;
namespace json = utils::json;
using Network = TelegramAuthError::Network;

// Takes either kind of failure, because NetworkFailure converts implicitly from an HttpError and
// from a BodyDecodeError.
std::unexpected<TelegramAuthError> fail(NetworkFailure failure) {
  return std::unexpected(TelegramAuthError(Network{std::move(failure)}));
}

bool is_loopback_host(const utils::Url& url) {
  std::string_view host = url.host();
  return host == "localhost" || host == "[::1]" ||
         (url.host_kind() == utils::UrlHostKind::Ipv4 && host.starts_with("127."));
}

}  // namespace

const json::Record<BotInfo>& json_codec(json::For<BotInfo>) {
  static const auto record =
      json::record<BotInfo>("BotInfo", json::field("bot_username", &BotInfo::bot_username));
  return record;
}

const json::Record<LoginStartResponse>& json_codec(json::For<LoginStartResponse>) {
  static const auto record = json::record<LoginStartResponse>(
      "LoginStartResponse", json::field("code", &LoginStartResponse::code),
      json::field("intermediate_token", &LoginStartResponse::intermediate_token));
  return record;
}

const json::Record<LoginPollResponseUser>& json_codec(json::For<LoginPollResponseUser>) {
  static const auto record = json::record<LoginPollResponseUser>(
      "LoginPollResponseUser", json::field("access_token", &LoginPollResponseUser::access_token));
  return record;
}

const json::Record<LoginPollResponse>& json_codec(json::For<LoginPollResponse>) {
  static const auto record = json::record<LoginPollResponse>(
      "LoginPollResponse", json::field("user", &LoginPollResponse::user));
  return record;
}

// Network is the only case of this error, so std::get finds it. With a second case, std::get could
// throw here, and inside a noexcept function that ends the program. The result is none for a
// connection failure or a body that did not decode.
std::optional<std::uint16_t> TelegramAuthError::network_status() const noexcept {
  return std::get<Network>(value()).cause.status();
}

// With bot "my_bot" and code "abc" the link ends in "my_bot?start=abc". Nothing is
// percent-encoded, so both texts must already be fit for a URL.
std::string telegram_deep_link(std::string_view bot_username, std::string_view code) {
  return std::string(kTelegramBotLinkBase) + std::string(bot_username) +
         "?start=" + std::string(code);
}

std::string telegram_poll_body(std::string_view intermediate_token) {
  std::string body;
  json::Writer writer(body);
  writer.begin_object();
  writer.member("intermediate_token", intermediate_token);
  writer.end_object();
  return body;
}

// Plain concatenation, not URL resolution: a path prefix in the base is kept, and a base that ends
// in "/" yields a double slash before "info". The scheme rule is checked on the parsed URL, not on
// the text, and both refusals are reported as invalid requests without any traffic.
std::expected<std::string, TelegramAuthError> TGAuthProvider::url(std::string_view path) const {
  std::string text = config_.auth_base_url + std::string(path);
  auto parsed = utils::Url::parse(text);
  if (!parsed) {
    return fail(http::HttpError::invalid_request(text, "the auth server URL is not a valid URL"));
  }
  if (parsed->scheme() != "https" && !(parsed->scheme() == "http" && is_loopback_host(*parsed))) {
    return fail(http::HttpError::invalid_request(
        text, "the auth server must be reached over https (http only on a loopback host)"));
  }
  // The request goes where the checked URL points, whatever another parser would make of the text.
  return parsed->href();
}

// False means stop was requested during the wait, and the poll loop then gives up. An injected
// sleeper must keep the same meaning, or cancelling would be taken for a finished pause.
bool TGAuthProvider::pause(std::stop_token stop) const {
  if (services_.sleep) return services_.sleep(kTelegramPollPause, std::move(stop));
  return utils::runtime::sleep_for(kTelegramPollPause, std::move(stop));
}

std::expected<AuthTokens, TelegramAuthError> TGAuthProvider::login(
    const http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
    std::stop_token stop) const {
  auto info_url = url(kTelegramInfoPath);
  if (!info_url) return std::unexpected(std::move(info_url).error());
  // An error status is not singled out here or at login start: a 500 with an HTML page surfaces as
  // a decode failure, for which network_status() gives none.
  auto info_answer = send_request(client, http::Request::get(*info_url), stop);
  if (!info_answer) return fail(std::move(info_answer).error());
  auto info = decode_json_body<BotInfo>(*info_answer);
  if (!info) return fail(std::move(info).error());

  auto start_url = url(kTelegramLoginStartPath);
  if (!start_url) return std::unexpected(std::move(start_url).error());
  // This POST has no JSON body, so the request is filled in by hand instead of through post_json.
  http::Request start_request;
  start_request.method = http::Method::Post;
  start_request.url = std::move(*start_url);
  auto start_answer = send_request(client, start_request, stop);
  if (!start_answer) return fail(std::move(start_answer).error());
  auto start = decode_json_body<LoginStartResponse>(*start_answer);
  if (!start) return fail(std::move(start).error());

  // The user sees only the code. The intermediate token stays out of the link and goes to the
  // server with each poll.
  const std::string deep_link = telegram_deep_link(info->bot_username, start->code);
  // A link that cannot be opened changes nothing: the prompt carries the same link.
  if (services_.opener) (void)services_.opener->open_link(deep_link);
  if (callbacks) callbacks->show_auth_prompt(AuthPrompt::Link{deep_link});

  auto poll_url = url(kTelegramLoginPollPath);
  if (!poll_url) return std::unexpected(std::move(poll_url).error());
  // Built once, since each poll repeats the same URL and body. Both are passed as copies and stay
  // valid for the next round.
  const std::string poll_body = telegram_poll_body(start->intermediate_token);
  for (;;) {
    auto answer =
        send_request_checked(client, http::Request::post_json(*poll_url, poll_body), stop);
    // A time-out means the user has not finished yet, so it has to be tested before the general
    // failure check below, which ends the sign-in. An error status that is not classed as a
    // time-out therefore stops the polling at once.
    if (!answer && answer.error().is_timeout()) {
      // A stop during the pause is reported as a cancelled request, so the caller gets a Network
      // failure like the others.
      if (!pause(stop)) return fail(http::HttpError::cancelled(*poll_url));
      continue;
    }
    if (!answer) return fail(std::move(answer).error());
    auto polled = decode_json_body<LoginPollResponse>(*answer);
    if (!polled) return fail(std::move(polled).error());
    return AuthTokens{.access_token = std::move(polled->user.access_token),
                      .refresh_token = std::nullopt};
  }
}

// Uses the checked send, so a 401 for a refused token arrives as a status error and
// network_status() gives 401, rather than a complaint about the body.
std::expected<UserInfo, TelegramAuthError> TGAuthProvider::profile(const http::Client& client,
                                                                   std::string_view access_token,
                                                                   std::stop_token stop) const {
  auto profile_url = url(kTelegramProfilePath);
  if (!profile_url) return std::unexpected(std::move(profile_url).error());
  auto request = http::Request::get(std::move(*profile_url))
                     .with_header("Authorization", "Bearer " + std::string(access_token));
  auto answer = send_request_checked(client, request, std::move(stop));
  if (!answer) return fail(std::move(answer).error());
  auto info = decode_json_body<UserInfo>(*answer);
  if (!info) return fail(std::move(info).error());
  return std::move(*info);
}

// Only wraps the result of login(): the TelegramAuthError becomes the Telegram case of the general
// provider error.
std::expected<AuthTokens, AuthProviderError> TGAuthProvider::authenticate(
    const http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
    std::stop_token stop) const {
  auto tokens = login(client, std::move(callbacks), std::move(stop));
  if (!tokens) return std::unexpected(AuthProviderError::telegram(std::move(tokens).error()));
  return std::move(*tokens);
}

std::expected<std::optional<AuthTokens>, AuthProviderError> TGAuthProvider::refresh(
    const http::Client&, std::string, std::stop_token) const {
  return std::optional<AuthTokens>();
}

std::expected<UserInfo, AuthProviderError> TGAuthProvider::fetch_user_info(
    const http::Client& client, std::string_view access_token, std::stop_token stop) const {
  auto info = profile(client, access_token, std::move(stop));
  if (!info) return std::unexpected(AuthProviderError::telegram(std::move(info).error()));
  return std::move(*info);
}

// A null opener is replaced by the system one, so a provider made here has its opener set before
// login() looks for it. The empty sleeper makes pause() use the runtime's own sleep.
std::unique_ptr<AuthProvider> make_provider(const instance::TGProviderConfig& config,
                                            const utils::Endpoints&,
                                            std::shared_ptr<utils::platform::LinkOpener> opener) {
  if (!opener) opener = utils::platform::system_link_opener();
  return std::make_unique<TGAuthProvider>(
      config, TelegramServices{.opener = std::move(opener), .sleep = {}});
}

}  // namespace tarvin::auth::providers
