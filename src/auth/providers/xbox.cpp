/*
 * Trades a Microsoft access token for a Minecraft one in three dependent requests. The first
 * answer supplies both a user token, which the XSTS request needs, and a user hash, which is held
 * back and joined with the XSTS token for the Minecraft login. The first failure ends the chain,
 * so a later request is never sent with missing input. The body builders and answer readers are
 * plain functions without shared state, and the two outer requests go through post_for, while XSTS
 * has its own path because its 401 body explains the refusal.
 */
#include "auth/providers/xbox.hpp"

#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "auth/detail/redact.hpp"

namespace tarvin::auth::providers {
namespace {

namespace http = utils::http;
namespace json = utils::json;

std::unexpected<MinecraftAuthError> network_failure(NetworkFailure error) {
  return std::unexpected(MinecraftAuthError(MinecraftAuthError::Network{std::move(error)}));
}

std::unexpected<MinecraftAuthError> missing_claims() {
  return std::unexpected(MinecraftAuthError(MinecraftAuthError::MissingClaims{}));
}

void text_member(json::Writer& writer, std::string_view key, std::string_view text) {
  writer.key(key);
  writer.string(text);
}

// Sends one JSON body and decodes the success answer, for the two requests whose every status
// from 400 to 599 is a network failure.
template <class T>
std::expected<T, MinecraftAuthError> post_for(const http::Client& client, std::string url,
                                              std::string body, std::stop_token stop) {
  // A refused status becomes a failure here, before any decoding, so T only has to describe the
  // success answer.
  auto response = send_request_checked(
      client, http::Request::post_json(std::move(url), std::move(body)), std::move(stop));
  if (!response) return network_failure(std::move(response).error());
  auto decoded = decode_json_body<T>(*response);
  if (!decoded) return network_failure(std::move(decoded).error());
  return std::move(*decoded);
}

// The XSTS token, or why the authorization was refused (a 401 has its own reading).
std::expected<std::string, MinecraftAuthError> authorize_xsts(const http::Client& client,
                                                              const utils::Endpoints& endpoints,
                                                              std::string_view user_token,
                                                              std::stop_token stop) {
  // Sent without the status check, because the checked send would turn a 401 into an error before
  // its body could be read.
  auto response =
      send_request(client,
                   http::Request::post_json(service_url(endpoints.xbox_xsts, kXstsAuthorizePath),
                                            xsts_authorize_body(user_token)),
                   std::move(stop));
  if (!response) return network_failure(std::move(response).error());
  // Must come before error_for_status(), which would report the 401 as an ordinary network failure
  // and lose the AddToFamily and NoXbox readings. Other error statuses, such as 403 or 500, do
  // take that route.
  if (response->status() == 401) return std::unexpected(xsts_refusal(response->body));
  auto checked = std::move(*response).error_for_status();
  if (!checked) return network_failure(std::move(checked).error());
  auto decoded = decode_json_body<XboxLiveAuthenticationResponse>(*checked);
  if (!decoded) return network_failure(std::move(decoded).error());
  // Only the token is taken from this answer. Its claims are decoded but not used, as the user
  // hash comes from the first answer.
  return std::move(decoded->token);
}

}  // namespace

// The paths used here begin with "/", so by the usual URL rules they replace any path the endpoint
// has: an endpoint with path "/v1" joined with "/xsts/authorize" gives "/xsts/authorize". If the
// join fails, the endpoint's own URL is returned.
std::string service_url(const utils::Url& service, std::string_view path) {
  // An absolute path resolves against every http or https URL.
  auto url = service.join(path);
  return url ? url->href() : service.href();
}

// Serves two answers, user authentication and XSTS, so a change to these fields affects both
// steps.
const json::Record<XboxLiveAuthenticationResponse>& json_codec(
    json::For<XboxLiveAuthenticationResponse>) {
  static const auto record = json::record<XboxLiveAuthenticationResponse>(
      "XboxLiveAuthenticationResponse",
      json::field("Token", &XboxLiveAuthenticationResponse::token),
      json::field("DisplayClaims", &XboxLiveAuthenticationResponse::display_claims));
  return record;
}

const json::Record<XboxLiveAuthenticationResponseError>& json_codec(
    json::For<XboxLiveAuthenticationResponseError>) {
  static const auto record = json::record<XboxLiveAuthenticationResponseError>(
      "XboxLiveAuthenticationResponseError",
      json::field("Identity", &XboxLiveAuthenticationResponseError::identity),
      json::field("XErr", &XboxLiveAuthenticationResponseError::xerr),
      json::field("Message", &XboxLiveAuthenticationResponseError::message),
      json::field("Redirect", &XboxLiveAuthenticationResponseError::redirect));
  return record;
}

// The one accepted spelling. A new enumerator needs its name here and also in debug(), where
// "Bearer" is written out as fixed text.
const json::Enum<MinecraftTokenType>& json_codec(json::For<MinecraftTokenType>) {
  static const json::Enum<MinecraftTokenType> names{"Bearer"};
  return names;
}

const json::Record<MinecraftAuthenticationResponse>& json_codec(
    json::For<MinecraftAuthenticationResponse>) {
  static const auto record = json::record<MinecraftAuthenticationResponse>(
      "MinecraftAuthenticationResponse",
      json::field("username", &MinecraftAuthenticationResponse::username),
      json::field("access_token", &MinecraftAuthenticationResponse::access_token),
      json::field("token_type", &MinecraftAuthenticationResponse::token_type),
      json::field("expires_in", &MinecraftAuthenticationResponse::expires_in));
  return record;
}

// The access token passes through redacted() so that it stays out of logs and test output; a new
// secret field needs the same treatment. The doubled braces are fmt's escape for a literal brace.
std::string MinecraftAuthenticationResponse::debug() const {
  return fmt::format(
      "MinecraftAuthenticationResponse {{ username: {}, access_token: {}, token_type: Bearer, "
      "expires_in: {} }}",
      utils::debug_quote(username), auth::detail::redacted(access_token), expires_in);
}

// Goes through debug(), so streaming the answer hides the token as well.
std::ostream& operator<<(std::ostream& out, const MinecraftAuthenticationResponse& response) {
  return out << response.debug();
}

std::string xbox_user_authenticate_body(std::string_view microsoft_access_token) {
  std::string body;
  json::Writer writer(body);
  writer.begin_object();
  writer.key("Properties");
  writer.begin_object();
  text_member(writer, "AuthMethod", "RPS");
  text_member(writer, "SiteName", kXboxSiteName);
  text_member(writer, "RpsTicket", microsoft_access_token);
  // Closes "Properties" first: the two members that follow belong to the outer object.
  writer.end_object();
  // This request names Xbox Live itself as the relying party, whereas the XSTS request names the
  // Minecraft services. Swapping the two would ask for a token meant for the wrong audience.
  text_member(writer, "RelyingParty", kXboxRelyingParty);
  text_member(writer, "TokenType", "JWT");
  writer.end_object();
  return body;
}

std::string xsts_authorize_body(std::string_view xbox_user_token) {
  std::string body;
  json::Writer writer(body);
  writer.begin_object();
  writer.key("Properties");
  writer.begin_object();
  text_member(writer, "SandboxId", "RETAIL");
  // The service takes a list of user tokens, so the single token is still wrapped in an array.
  writer.key("UserTokens");
  writer.begin_array();
  writer.string(xbox_user_token);
  writer.end_array();
  writer.end_object();
  text_member(writer, "RelyingParty", kMinecraftRelyingParty);
  text_member(writer, "TokenType", "JWT");
  writer.end_object();
  return body;
}

// Hash "123" and token "abc" give "XBL3.0 x=123;abc". The semicolon separates the two parts, so
// the hash comes first.
std::string xbox_identity_token(std::string_view user_hash, std::string_view xsts_token) {
  return fmt::format("XBL3.0 x={};{}", user_hash, xsts_token);
}

std::string login_with_xbox_body(std::string_view user_hash, std::string_view xsts_token) {
  std::string body;
  json::Writer writer(body);
  writer.begin_object();
  text_member(writer, "identityToken", xbox_identity_token(user_hash, xsts_token));
  writer.end_object();
  return body;
}

// For claims {"xui":[{"uhs":"123"}]} the result is "123". The empty-list test must precede
// front(), which is undefined on an empty vector. An empty "uhs" string is present and is returned
// as it is.
std::optional<std::string> xbox_user_hash(const XboxLiveAuthenticationResponse& response) {
  auto claims = response.display_claims.find("xui");
  if (claims == response.display_claims.end() || claims->second.empty()) return std::nullopt;
  const auto& first = claims->second.front();
  auto hash = first.find("uhs");
  if (hash == first.end()) return std::nullopt;
  return hash->second;
}

// Does not fail by itself: a body that cannot be decoded and a code without its own case both end
// as MissingClaims. For example, XErr 2148916233 gives NoXbox. The codes exceed 2147483647, so
// xerr needs its 64-bit type.
MinecraftAuthError xsts_refusal(std::string_view body) {
  auto refusal = json::read<XboxLiveAuthenticationResponseError>(body);
  if (!refusal) return MinecraftAuthError::MissingClaims{};
  switch (refusal->xerr) {
    case kXErrChildAccount: return MinecraftAuthError::AddToFamily{};
    case kXErrNoXboxAccount: return MinecraftAuthError::NoXbox{};
    default: return MinecraftAuthError::MissingClaims{};
  }
}

std::expected<MinecraftAuthenticationResponse, MinecraftAuthError> xbox_minecraft_token_chain(
    const http::Client& client, const utils::Endpoints& endpoints,
    std::string microsoft_access_token, std::stop_token stop) {
  // stop is copied for the first two requests and moved only into the last one, so a stop request
  // reaches whichever step is running.
  auto user = post_for<XboxLiveAuthenticationResponse>(
      client, service_url(endpoints.xbox_user_auth, kXboxUserAuthenticatePath),
      xbox_user_authenticate_body(microsoft_access_token), stop);
  if (!user) return std::unexpected(std::move(user).error());
  std::optional<std::string> user_hash = xbox_user_hash(*user);
  // Checked before the XSTS request, since without the hash the final login body cannot be built
  // and the second request would be wasted.
  if (!user_hash) return missing_claims();

  auto xsts_token = authorize_xsts(client, endpoints, user->token, stop);
  if (!xsts_token) return std::unexpected(std::move(xsts_token).error());

  // The hash and the XSTS token come from different answers but must belong to the same run,
  // because the second was issued for the user token that came with the first.
  return post_for<MinecraftAuthenticationResponse>(
      client, service_url(endpoints.minecraft_services, kLoginWithXboxPath),
      login_with_xbox_body(*user_hash, *xsts_token), std::move(stop));
}

}  // namespace tarvin::auth::providers
