/*
 * Runs the device-code sign-in as a straight sequence in which the first failure ends it: resolve
 * the OAuth URLs, request a device code, show the link, poll for the Microsoft tokens, then
 * exchange the access token through the Xbox chain. Polling is one loop that reads each failed
 * answer as either "wait and ask again" or "give up", and carries its wait from round to round.
 * Time comes in through a PollClock, so the loop never calls the system clock itself. The stop
 * token is passed to each request and each wait.
 */
#include "auth/providers/microsoft_device_code.hpp"

#include <algorithm>
#include <utility>

#include "auth/providers/xbox.hpp"
#include "utils/runtime.hpp"
#include "utils/url/url.hpp"

namespace tarvin::auth::providers {
namespace {

namespace http = utils::http;

class SystemPollClock final : public PollClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  bool sleep_for(std::chrono::seconds duration, std::stop_token stop) const override {
    return utils::runtime::sleep_for(duration, std::move(stop));
  }
};

// A wait longer than the whole polling window gains nothing, and the service's interval must not
// overflow the clock; an interval of 0 must not poll back-to-back.
std::chrono::seconds bounded_wait(std::uint64_t seconds) {
  // Clamping happens on the unsigned value, before the conversion to the signed seconds type. With
  // the 300 second window, 0 becomes 1, 5 stays 5 and 1000 becomes 300.
  auto limit = static_cast<std::uint64_t>(kDevicePollingWindow.count());
  return std::chrono::seconds(
      static_cast<std::chrono::seconds::rep>(std::clamp<std::uint64_t>(seconds, 1, limit)));
}

std::unexpected<MicrosoftAuthError> token_exchange_failed(const OAuthFailure& failure) {
  return microsoft_failure(MicrosoftAuthError::TokenExchange{failure.description()});
}

}  // namespace

std::shared_ptr<const PollClock> system_poll_clock() {
  // Built once, on the first call; the static keeps the clock alive after a caller drops its
  // pointer.
  static const auto clock = std::make_shared<const SystemPollClock>();
  return clock;
}

std::expected<std::string, MicrosoftAuthError> verification_url_with_code(
    std::string_view verification_uri, std::string_view user_code) {
  auto url = utils::Url::parse(verification_uri);
  if (!url) return microsoft_failure(MicrosoftAuthError::VerificationUrl{url.error().message()});
  std::string code_pair = "otc=" + utils::form_urlencode(user_code);
  // The query is a view, so it is copied into a new string before set_query replaces it. With the
  // code AB12, "?lang=en" becomes "?lang=en&otc=AB12"; an empty query counts as none, which avoids
  // a leading "&".
  std::optional<std::string_view> query = url->query();
  if (query && !query->empty()) {
    url->set_query(std::string(*query) + "&" + code_pair);
  } else {
    url->set_query(code_pair);
  }
  return url->href();
}

std::expected<MicrosoftTokens, MicrosoftAuthError> poll_device_token(
    const http::Client& http, const MicrosoftOAuthClient& oauth, const DeviceAuthorization& device,
    const PollClock& clock, std::stop_token stop) {
  // Looked at only before each request: a request or a wait under way is not cut short.
  const auto deadline = clock.now() + kDevicePollingWindow;
  std::chrono::seconds wait = bounded_wait(device.interval);
  for (;;) {
    // The comparison is strict, so a poll that starts exactly at the deadline is still sent.
    if (clock.now() > deadline) return microsoft_failure(MicrosoftAuthError::AuthTimeout{});
    auto answer = request_device_token(http, oauth, device.device_code, stop);
    if (answer) {
      return MicrosoftTokens{.access_token = std::move(answer->access_token),
                             .refresh_token = std::move(answer->refresh_token)};
    }
    const OAuthFailure& failure = answer.error();
    // Checked before the failure is sorted, so a request that failed after a stop is not taken for
    // a network problem and retried. Tokens that did arrive are returned above even when a stop
    // was requested.
    if (stop.stop_requested()) return token_exchange_failed(failure);

    // No HTTP answer: try again more slowly. From an interval of 3 the waits go 6, 10, 10; the new
    // wait also stays in force for later pending answers.
    if (failure.kind == OAuthFailure::Kind::Request) {
      wait = std::min(wait * 2, std::chrono::seconds(kPollBackoffLimit));
    } else if (failure.kind != OAuthFailure::Kind::ServerResponse) {
      return token_exchange_failed(failure);
    } else if (failure.answer.error == "authorization_pending") {
      // The user has not approved yet: same wait.
    } else if (failure.answer.error == "slow_down") {
      // Goes through bounded_wait again so that repeated answers cannot push the wait past the
      // window: 5 becomes 10, while 298 becomes 300 rather than 303.
      wait = bounded_wait(static_cast<std::uint64_t>((wait + kSlowDownStep).count()));
    } else if (failure.answer.error == "expired_token") {
      return microsoft_failure(MicrosoftAuthError::AuthTimeout{});
    } else {
      return token_exchange_failed(failure);
    }

    if (!clock.sleep_for(wait, stop)) {
      return token_exchange_failed(OAuthFailure{.kind = OAuthFailure::Kind::Request});
    }
  }
}

std::expected<AuthTokens, MicrosoftAuthError> sign_in_with_device_code(
    const http::Client& client, AuthUiCallbacks& callbacks, const DeviceCodeSignIn& settings,
    std::stop_token stop) {
  auto oauth = microsoft_oauth_client(settings.endpoints, settings.oauth);
  if (!oauth) return std::unexpected(std::move(oauth).error());

  // Declared outside the block because the code is needed for the prompt and the polling, while
  // the HTTP client of this step is destroyed at the closing brace, before the wait for the user
  // begins.
  DeviceAuthorization device;
  {
    auto http = oauth_http_client();
    if (!http) return std::unexpected(std::move(http).error());
    auto answer = request_device_authorization(*http, *oauth, stop);
    if (!answer) {
      return microsoft_failure(MicrosoftAuthError::DeviceCodeRequest{answer.error().description()});
    }
    device = std::move(*answer);
  }

  auto verification_url = verification_url_with_code(device.verification_uri, device.user_code);
  if (!verification_url) return std::unexpected(std::move(verification_url).error());
  if (settings.opener) (void)settings.opener->open_link(*verification_url);
  callbacks.show_auth_prompt(
      AuthPrompt::LinkCode{.url = *verification_url, .code = device.user_code});

  MicrosoftTokens microsoft;
  {
    auto http = oauth_http_client();
    if (!http) return std::unexpected(std::move(http).error());
    // The reference outlives the temporary pointer returned by system_poll_clock, because its
    // static still owns the clock; a clock from the settings is owned by them.
    const PollClock& clock = settings.clock ? *settings.clock : *system_poll_clock();
    auto polled = poll_device_token(*http, *oauth, device, clock, stop);
    if (!polled) return std::unexpected(std::move(polled).error());
    microsoft = std::move(*polled);
  }

  // Called as soon as polling succeeds, so the prompt is finished even if the token chain below
  // then fails.
  callbacks.finish_auth_prompt();

  auto minecraft = xbox_minecraft_token_chain(client, settings.endpoints,
                                              std::move(microsoft.access_token), std::move(stop));
  if (!minecraft) return microsoft_failure(MicrosoftAuthError::MinecraftAuth{minecraft.error()});
  // The chain runs even without a refresh token; its absence is reported only after it.
  if (!microsoft.refresh_token) return microsoft_failure(MicrosoftAuthError::MissingRefreshToken{});
  // The two tokens come from different services: the access token is the Minecraft one, the
  // refresh token the Microsoft one. Only the access token was moved out of the Microsoft pair
  // above, so its refresh token is still intact here.
  return AuthTokens{.access_token = std::move(minecraft->access_token),
                    .refresh_token = std::move(microsoft.refresh_token)};
}

}  // namespace tarvin::auth::providers
