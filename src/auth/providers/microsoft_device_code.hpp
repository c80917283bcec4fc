#pragma once

// The Microsoft sign-in with the device authorization grant: ask for a device code, open the
// verification page, show the link and the code, poll the token endpoint until the user has
// approved, then trade the Microsoft token for a Minecraft one through the Xbox Live chain.

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/provider.hpp"
#include "auth/providers/microsoft_error.hpp"
#include "auth/providers/microsoft_oauth.hpp"
#include "auth/ui_callbacks.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/opener.hpp"

namespace tarvin::auth::providers {

// How long polling goes on, from its first request.
inline constexpr std::chrono::seconds kDevicePollingWindow{300};
// After a poll that got no HTTP answer the wait doubles, up to this.
inline constexpr std::chrono::seconds kPollBackoffLimit{10};
// What a "slow_down" answer adds to the wait.
inline constexpr std::chrono::seconds kSlowDownStep{5};

// The time the sign-in polls by: the UTC clock of the deadline and the waits between polls.
class PollClock {
 public:
  virtual ~PollClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // False when stop was requested first.
  virtual bool sleep_for(std::chrono::seconds duration, std::stop_token stop) const = 0;
};

// The system's clock and the runtime's sleep.
std::shared_ptr<const PollClock> system_poll_clock();

// What the sign-in needs besides the HTTP client and the callbacks.
struct DeviceCodeSignIn {
  utils::Endpoints endpoints;
  MicrosoftOAuthSettings oauth;
  std::shared_ptr<const PollClock> clock;  // none: the system's
  // Opens the verification page; a failure is ignored, the prompt shows the link either way.
  std::shared_ptr<utils::platform::LinkOpener> opener;
};

// The verification URI with the query parameter "otc" set to the user code (form-encoded),
// after "?" when it has no query and after "&" when its query is not empty; a fragment stays last.
std::expected<std::string, MicrosoftAuthError> verification_url_with_code(
    std::string_view verification_uri, std::string_view user_code);

// The Microsoft access token and refresh token once the user has approved the device code;
// stops with AuthTimeout when the device code expired and with TokenExchange on any other failure.
struct MicrosoftTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
};
std::expected<MicrosoftTokens, MicrosoftAuthError> poll_device_token(
    const utils::http::Client& http, const MicrosoftOAuthClient& oauth,
    const DeviceAuthorization& device, const PollClock& clock, std::stop_token stop);

// The whole sign-in. `client` is the launcher's shared client, used for the Xbox Live chain; the
// OAuth requests get clients of their own.
std::expected<AuthTokens, MicrosoftAuthError> sign_in_with_device_code(
    const utils::http::Client& client, AuthUiCallbacks& callbacks, const DeviceCodeSignIn& settings,
    std::stop_token stop);

}  // namespace tarvin::auth::providers
