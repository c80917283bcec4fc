#pragma once

// The Xbox Live and Minecraft services chain: a Microsoft access token becomes a Minecraft access
// token through three requests, one after the other (Xbox Live user authentication, XSTS
// authorization for the Minecraft services, Minecraft login with Xbox). Knows nothing of
// accounts, storage or the interface, keeps nothing between calls and writes no log lines.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "auth/providers/network_failure.hpp"
#include "utils/error.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"

namespace tarvin::auth::providers {

inline constexpr std::string_view kXboxUserAuthenticatePath = "/user/authenticate";
inline constexpr std::string_view kXstsAuthorizePath = "/xsts/authorize";
inline constexpr std::string_view kLoginWithXboxPath = "/authentication/login_with_xbox";

// Identifiers of the outside services, sent whatever host the requests go to.
inline constexpr std::string_view kXboxSiteName = "user.auth.xboxlive.com";
inline constexpr std::string_view kXboxRelyingParty = "http://auth.xboxlive.com";
inline constexpr std::string_view kMinecraftRelyingParty = "rp://api.minecraftservices.com/";

// XErr codes of a refused XSTS authorization.
inline constexpr std::int64_t kXErrChildAccount = 2148916238;   // 0x8015DC0E
inline constexpr std::int64_t kXErrNoXboxAccount = 2148916233;  // 0x8015DC09

// The success answer of the user authentication and of the XSTS authorization.
struct XboxLiveAuthenticationResponse {
  std::string token;  // "Token"
  // "DisplayClaims": the user hash is display_claims["xui"][0]["uhs"].
  std::map<std::string, std::vector<std::map<std::string, std::string>>> display_claims;
};
const utils::json::Record<XboxLiveAuthenticationResponse>& json_codec(
    utils::json::For<XboxLiveAuthenticationResponse>);

// The body of a 401 answer to the XSTS authorization.
struct XboxLiveAuthenticationResponseError {
  std::string identity;   // "Identity"
  std::int64_t xerr = 0;  // "XErr"
  std::string message;    // "Message"
  std::string redirect;   // "Redirect"
};
const utils::json::Record<XboxLiveAuthenticationResponseError>& json_codec(
    utils::json::For<XboxLiveAuthenticationResponseError>);

enum class MinecraftTokenType { Bearer };
const utils::json::Enum<MinecraftTokenType>& json_codec(utils::json::For<MinecraftTokenType>);

// The success answer of the Minecraft login. Its diagnostic form never shows the token.
struct MinecraftAuthenticationResponse {
  std::string username;
  std::string access_token;  // the Minecraft access token
  MinecraftTokenType token_type = MinecraftTokenType::Bearer;
  std::uint32_t expires_in = 0;  // seconds, as the service states it

  friend bool operator==(const MinecraftAuthenticationResponse&,
                         const MinecraftAuthenticationResponse&) = default;
  std::string debug() const;
};
std::ostream& operator<<(std::ostream& out, const MinecraftAuthenticationResponse& response);
const utils::json::Record<MinecraftAuthenticationResponse>& json_codec(
    utils::json::For<MinecraftAuthenticationResponse>);

namespace minecraft_auth_error {

// The exchange failed, or a success answer was not the expected record. It stands for the HTTP
// client's error it holds: that error's text, and that error's cause.
struct Network {
  NetworkFailure cause;

  static constexpr std::string_view name = "Network";
  std::string message() const { return cause.error().message(); }
  std::string debug() const { return fmt::format("Network({})", cause.error().debug()); }
  const utils::Error* source() const noexcept { return cause.error().source(); }
};

}  // namespace minecraft_auth_error

struct MinecraftAuthError
    : utils::VariantError<
          minecraft_auth_error::Network,
          utils::ErrorText<"AddToFamily", "Minor must be added to microsoft family">,
          utils::ErrorText<"NoXbox", "Account does not have xbox">,
          utils::ErrorText<"MissingClaims", "missing claims from response">> {
  TARVIN_ERROR_CASES(Network, AddToFamily, NoXbox, MissingClaims);
};

// The URL of `path` at a service whose endpoint holds scheme, host and port.
std::string service_url(const utils::Url& service, std::string_view path);

// The three request bodies, compact, members in the services' order.
std::string xbox_user_authenticate_body(std::string_view microsoft_access_token);
std::string xsts_authorize_body(std::string_view xbox_user_token);
std::string login_with_xbox_body(std::string_view user_hash, std::string_view xsts_token);
// "XBL3.0 x=<user hash>;<XSTS token>", nothing trimmed or escaped.
std::string xbox_identity_token(std::string_view user_hash, std::string_view xsts_token);

// The user hash of a user authentication answer: the "uhs" of the first "xui" claim; none when
// the claim, its first element or its "uhs" is missing (later elements are never consulted).
std::optional<std::string> xbox_user_hash(const XboxLiveAuthenticationResponse& response);

// The error of a 401 answer to the XSTS authorization, from its body.
MinecraftAuthError xsts_refusal(std::string_view body);

// Runs the three requests through `client` (the caller's shared one) at the hosts of `endpoints`.
// Nothing is retried.
std::expected<MinecraftAuthenticationResponse, MinecraftAuthError> xbox_minecraft_token_chain(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    std::string microsoft_access_token, std::stop_token stop);

}  // namespace tarvin::auth::providers
