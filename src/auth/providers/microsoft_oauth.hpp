#pragma once

// The Microsoft account OAuth client of the sign-in and the refresh: its settings, the requests
// it sends (form bodies, Accept JSON, no client secret) and how it reads the answers. Only a 200
// answer is a success; any other status carries an error answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/providers/microsoft_error.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::auth::providers {

inline constexpr std::string_view kMicrosoftAuthorizePath = "/oauth20_connect.srf";
inline constexpr std::string_view kMicrosoftDeviceAuthorizationPath = "/oauth20_connect.srf";
inline constexpr std::string_view kMicrosoftTokenPath = "/oauth20_token.srf";
// Xbox Live user authentication under the MBI_SSL policy: what the Microsoft token is good for.
inline constexpr std::string_view kXboxUserAuthScope = "service::user.auth.xboxlive.com::MBI_SSL";
// The built-in public client id (there is no client secret).
inline constexpr std::string_view kMicrosoftClientIdDefault = "00000000441cc96b";

inline constexpr std::string_view kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

// What the launcher's registration with the Microsoft account service is; the same for the
// sign-in and the refresh.
struct MicrosoftOAuthSettings {
  std::string client_id = std::string(kMicrosoftClientIdDefault);

  friend bool operator==(const MicrosoftOAuthSettings&, const MicrosoftOAuthSettings&) = default;
};

struct MicrosoftOAuthClient {
  std::string client_id;
  utils::Url authorization_url = utils::Url::blank();
  utils::Url token_url = utils::Url::blank();
  utils::Url device_authorization_url = utils::Url::blank();
};

// Builds the three endpoint URLs in the order authorization, token, device authorization; the
// first that does not parse is an OAuthUrlParse.
std::expected<MicrosoftOAuthClient, MicrosoftAuthError> microsoft_oauth_client(
    const utils::Endpoints& endpoints, const MicrosoftOAuthSettings& settings);

// An HTTP client for OAuth requests: redirects off, everything else at the client's defaults.
// A failure is an OAuthHttpClient.
std::expected<utils::http::Client, MicrosoftAuthError> oauth_http_client();

// The answer to the device authorization request. Its verification URI is an absolute URL, or
// the whole answer is unreadable.
struct DeviceAuthorization {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;  // also read from "verification_url"
  std::optional<std::string> verification_uri_complete;
  std::uint64_t expires_in = 0;  // not used: polling has its own deadline
  std::uint64_t interval = 5;    // seconds between polls
};
const utils::json::Record<DeviceAuthorization>& json_codec(utils::json::For<DeviceAuthorization>);

// The token answer. Only the two tokens are used.
struct OAuthTokenAnswer {
  std::string access_token;
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
};
const utils::json::Record<OAuthTokenAnswer>& json_codec(utils::json::For<OAuthTokenAnswer>);

// The body of an answer whose status is not 200.
struct OAuthErrorAnswer {
  std::string error;  // "authorization_pending", "slow_down", "invalid_grant", ...
  std::optional<std::string> error_description{};
  std::optional<std::string> error_uri{};

  friend bool operator==(const OAuthErrorAnswer&, const OAuthErrorAnswer&) = default;
};
const utils::json::Record<OAuthErrorAnswer>& json_codec(utils::json::For<OAuthErrorAnswer>);

// Why an OAuth request did not give the expected answer.
struct OAuthFailure {
  enum class Kind : std::uint8_t {
    ServerResponse,  // an error answer: `answer`
    Request,         // no HTTP answer at all
    Parse,           // a body that is not the expected object
    Other,           // `detail`: empty bodies, a Content-Type that is not JSON, a bad request
  };

  Kind kind = Kind::Other;
  OAuthErrorAnswer answer{};
  std::string detail{};

  // "Server returned error response: <code>[: <description>][ (see <uri>)]", "Request failed",
  // "Failed to parse server response" or "Other error: <detail>".
  std::string description() const;
};

// Reads an exchange by the answer rules: the body of a 200 answer (Content-Type, when given,
// must be JSON; the body must not be empty), else the failure.
std::expected<std::string, OAuthFailure> oauth_answer_body(
    std::expected<utils::http::Response, utils::http::HttpError> exchange);

// The device authorization request: scope, client id, response type "device_code".
std::expected<DeviceAuthorization, OAuthFailure> request_device_authorization(
    const utils::http::Client& http, const MicrosoftOAuthClient& oauth, std::stop_token stop);
// One poll of the token endpoint for a device code.
std::expected<OAuthTokenAnswer, OAuthFailure> request_device_token(
    const utils::http::Client& http, const MicrosoftOAuthClient& oauth,
    std::string_view device_code, std::stop_token stop);
// The refresh-token grant.
std::expected<OAuthTokenAnswer, OAuthFailure> request_refreshed_token(
    const utils::http::Client& http, const MicrosoftOAuthClient& oauth,
    std::string_view refresh_token, std::stop_token stop);

}  // namespace tarvin::auth::providers
