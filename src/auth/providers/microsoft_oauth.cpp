/*
 * Builds the OAuth requests and turns each exchange into either a typed answer or an OAuthFailure.
 * The three request functions differ only in their form fields: each posts through post_form and
 * reads through read_answer, which applies the status and body rules of oauth_answer_body before
 * decoding the JSON. The kind of failure chosen here steers the callers, since device polling
 * retries a Request failure and looks at the error code of a ServerResponse, but stops on Parse
 * and Other. The codecs describe the JSON fields for both the success and the error answers.
 */
#include "auth/providers/microsoft_oauth.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "utils/text/text.hpp"

namespace tarvin::auth::providers {
namespace {

namespace http = utils::http;
namespace json = utils::json;

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
// Used both as the Accept value that is sent and as the prefix that the Content-Type of a 200
// answer must start with.
constexpr std::string_view kJsonContentType = "application/json";

// For the kinds that carry no server answer; a ServerResponse is built where its answer is read,
// in oauth_answer_body.
OAuthFailure failure(OAuthFailure::Kind kind, std::string detail = {}) {
  return OAuthFailure{.kind = kind, .detail = std::move(detail)};
}

std::expected<http::Response, http::HttpError> post_form(const http::Client& client,
                                                         const utils::Url& url,
                                                         const utils::FormPairs& fields,
                                                         std::stop_token stop) {
  auto request =
      http::Request::post(url.href(), kFormContentType, utils::serialize_form_urlencoded(fields))
          .with_header("Accept", std::string(kJsonContentType));
  return client.send(request, std::move(stop));
}

// A failure from oauth_answer_body is passed on unchanged; Parse is added only when an accepted
// body does not decode as T.
template <class T>
std::expected<T, OAuthFailure> read_answer(
    std::expected<http::Response, http::HttpError> exchange) {
  auto body = oauth_answer_body(std::move(exchange));
  if (!body) return std::unexpected(std::move(body).error());
  auto answer = json::read<T>(*body);
  if (!answer) return std::unexpected(failure(OAuthFailure::Kind::Parse));
  return std::move(*answer);
}

}  // namespace

std::expected<MicrosoftOAuthClient, MicrosoftAuthError> microsoft_oauth_client(
    const utils::Endpoints& endpoints, const MicrosoftOAuthSettings& settings) {
  MicrosoftOAuthClient client{.client_id = settings.client_id};
  // Pairs each URL member with its path so that one loop fills them all. The array order decides
  // which error is reported when several would fail, and the pointers refer to the local client,
  // which is returned only once all are set.
  const std::pair<utils::Url*, std::string_view> urls[] = {
      {&client.authorization_url, kMicrosoftAuthorizePath},
      {&client.token_url, kMicrosoftTokenPath},
      {&client.device_authorization_url, kMicrosoftDeviceAuthorizationPath},
  };
  for (const auto& [target, path] : urls) {
    auto url = endpoints.microsoft_login.join(path);
    if (!url) return microsoft_failure(MicrosoftAuthError::OAuthUrlParse{url.error()});
    *target = std::move(*url);
  }
  return client;
}

std::expected<http::Client, MicrosoftAuthError> oauth_http_client() {
  // With redirects off, a 3xx answer comes back as it is and, not being a 200, is read as an error
  // answer instead of the form being sent on to another address.
  auto client = http::Client::build({.follow_redirects = false});
  if (!client) return microsoft_failure(MicrosoftAuthError::OAuthHttpClient{client.error()});
  return std::move(*client);
}

// The record is static: it is built on the first call, and the returned reference stays valid for
// later ones. The For<T> parameter only selects the overload.
const json::Record<DeviceAuthorization>& json_codec(json::For<DeviceAuthorization>) {
  static const auto record = json::record<DeviceAuthorization>(
      "DeviceAuthorizationResponse", json::field("device_code", &DeviceAuthorization::device_code),
      json::field("user_code", &DeviceAuthorization::user_code),
      json::field("verification_uri", &DeviceAuthorization::verification_uri)
          .alias("verification_url"),
      json::field("verification_uri_complete", &DeviceAuthorization::verification_uri_complete)
          .skip_if_absent(),
      json::field("expires_in", &DeviceAuthorization::expires_in),
      json::field("interval", &DeviceAuthorization::interval).or_default());
  return record;
}

const json::Record<OAuthTokenAnswer>& json_codec(json::For<OAuthTokenAnswer>) {
  static const auto record = json::record<OAuthTokenAnswer>(
      "StandardTokenResponse", json::field("access_token", &OAuthTokenAnswer::access_token),
      json::field("token_type", &OAuthTokenAnswer::token_type),
      json::field("expires_in", &OAuthTokenAnswer::expires_in).skip_if_absent(),
      json::field("refresh_token", &OAuthTokenAnswer::refresh_token).skip_if_absent(),
      json::field("scope", &OAuthTokenAnswer::scope).skip_if_absent());
  return record;
}

// Also decides what counts as an error answer: a non-200 body that does not fit this record
// becomes a Parse failure, which ends device polling instead of continuing it.
const json::Record<OAuthErrorAnswer>& json_codec(json::For<OAuthErrorAnswer>) {
  static const auto record = json::record<OAuthErrorAnswer>(
      "StandardErrorResponse", json::field("error", &OAuthErrorAnswer::error),
      json::field("error_description", &OAuthErrorAnswer::error_description).skip_if_absent(),
      json::field("error_uri", &OAuthErrorAnswer::error_uri).skip_if_absent());
  return record;
}

// This text is all that survives when a failure becomes a MicrosoftAuthError, so the kind must be
// examined before. An answer with the code "invalid_grant" and the description "expired" gives
// "Server returned error response: invalid_grant: expired".
std::string OAuthFailure::description() const {
  switch (kind) {
    case Kind::ServerResponse: {
      std::string text = fmt::format("Server returned error response: {}", answer.error);
      if (answer.error_description) text += fmt::format(": {}", *answer.error_description);
      if (answer.error_uri) text += fmt::format(" (see {})", *answer.error_uri);
      return text;
    }
    case Kind::Request: return "Request failed";
    case Kind::Parse: return "Failed to parse server response";
    // Leaves the switch for the return below it, which also gives the function a result for a
    // value outside the enumeration.
    case Kind::Other: break;
  }
  return fmt::format("Other error: {}", detail);
}

std::expected<std::string, OAuthFailure> oauth_answer_body(
    std::expected<http::Response, http::HttpError> exchange) {
  if (!exchange) {
    const http::HttpError& error = exchange.error();
    // A request that could not be prepared would fail the same way again, so it becomes Other,
    // which ends polling. The remaining HTTP errors become Request, which polling retries; their
    // own message is not kept.
    if (error.kind() == http::HttpError::Kind::InvalidRequest) {
      return std::unexpected(
          failure(OAuthFailure::Kind::Other,
                  fmt::format("failed to prepare request: {}", error.message())));
    }
    return std::unexpected(failure(OAuthFailure::Kind::Request));
  }
  http::Response& response = *exchange;
  // Exactly 200, so a 201 or 204 also takes the error path. The empty body is tested first to give
  // it its own message; otherwise it would be reported as a parse failure.
  if (response.status() != 200) {
    if (response.body.empty()) {
      return std::unexpected(
          failure(OAuthFailure::Kind::Other, "server returned empty error response"));
    }
    auto answer = json::read<OAuthErrorAnswer>(response.body);
    if (!answer) return std::unexpected(failure(OAuthFailure::Kind::Parse));
    // The usual path while the user has not approved yet: "authorization_pending" arrives as an
    // error answer, and poll_device_token decides by its code whether to go on.
    return std::unexpected(
        OAuthFailure{.kind = OAuthFailure::Kind::ServerResponse, .answer = std::move(*answer)});
  }
  // A missing header is accepted. The comparison ignores case and looks only at the start, so
  // "Application/JSON; charset=utf-8" passes and "text/html" does not. Error answers are not held
  // to this rule.
  if (auto type = response.head.header("Content-Type");
      type && !utils::ascii_istarts_with(*type, kJsonContentType)) {
    return std::unexpected(
        failure(OAuthFailure::Kind::Other,
                fmt::format("unexpected response Content-Type: {}, should be `{}`",
                            utils::debug_quote(*type), kJsonContentType)));
  }
  if (response.body.empty()) {
    return std::unexpected(
        failure(OAuthFailure::Kind::Other, "server returned empty response body"));
  }
  return std::move(response.body);
}

std::expected<DeviceAuthorization, OAuthFailure> request_device_authorization(
    const http::Client& http, const MicrosoftOAuthClient& oauth, std::stop_token stop) {
  auto answer =
      read_answer<DeviceAuthorization>(post_form(http, oauth.device_authorization_url,
                                                 {{"scope", std::string(kXboxUserAuthScope)},
                                                  {"client_id", oauth.client_id},
                                                  {"response_type", "device_code"}},
                                                 std::move(stop)));
  // Rejects an unusable link at once, before a prompt is shown or polling starts;
  // verification_url_with_code parses the same text again to add the user code.
  if (answer && !utils::Url::parse(answer->verification_uri)) {
    return std::unexpected(failure(OAuthFailure::Kind::Parse));
  }
  return answer;
}

// Sends a single request and never waits or repeats; the pace, the deadline and the choice of
// which failures to retry belong to poll_device_token.
std::expected<OAuthTokenAnswer, OAuthFailure> request_device_token(
    const http::Client& http, const MicrosoftOAuthClient& oauth, std::string_view device_code,
    std::stop_token stop) {
  return read_answer<OAuthTokenAnswer>(post_form(http, oauth.token_url,
                                                 {{"grant_type", std::string(kDeviceCodeGrant)},
                                                  {"device_code", std::string(device_code)},
                                                  {"client_id", oauth.client_id}},
                                                 std::move(stop)));
}

// Uses the same token URL and answer type as the device poll, but names the scope again. The
// refresh token in the answer is optional, so a caller must handle an answer without a new one.
std::expected<OAuthTokenAnswer, OAuthFailure> request_refreshed_token(
    const http::Client& http, const MicrosoftOAuthClient& oauth, std::string_view refresh_token,
    std::stop_token stop) {
  return read_answer<OAuthTokenAnswer>(post_form(http, oauth.token_url,
                                                 {{"grant_type", "refresh_token"},
                                                  {"refresh_token", std::string(refresh_token)},
                                                  {"scope", std::string(kXboxUserAuthScope)},
                                                  {"client_id", oauth.client_id}},
                                                 std::move(stop)));
}

}  // namespace tarvin::auth::providers
