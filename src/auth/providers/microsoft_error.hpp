#pragma once

// The error of every Microsoft provider operation: sign-in, refresh and profile. Texts are
// English only; none of them holds a token.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "auth/providers/network_failure.hpp"
#include "auth/providers/xbox.hpp"
#include "utils/error.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::auth::providers {

namespace detail {

// A failure described by a text of the OAuth client, with no cause.
template <utils::FixedString Name, utils::FixedString Template>
struct DescribedFailure {
  std::string description;

  static constexpr std::string_view name = Name.view();
  std::string message() const { return fmt::format(fmt::runtime(Template.view()), description); }
  std::string debug() const { return fmt::format("{}({})", name, utils::debug_quote(description)); }
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace detail

struct MicrosoftAuthError
    : utils::VariantError<
          utils::ErrorText<"AuthTimeout", "authentication timed out">,
          utils::ErrorCase<"OAuthUrlParse", "OAuth setup failed: {}", utils::UrlParseError>,
          utils::ErrorCase<"OAuthHttpClient", "OAuth HTTP client setup failed: {}",
                           utils::http::HttpError>,
          detail::DescribedFailure<"DeviceCodeRequest", "OAuth device code request failed: {}">,
          detail::DescribedFailure<"TokenExchange", "OAuth token exchange failed: {}">,
          detail::DescribedFailure<"VerificationUrl", "failed to build verification URL: {}">,
          utils::ErrorText<"MissingRefreshToken",
                           "microsoft token response did not include refresh token">,
          utils::ErrorCase<"MinecraftAuth", "minecraft token exchange failed: {}",
                           MinecraftAuthError>,
          NetworkCase<"Network", "network request failed while fetching Minecraft profile: {}">> {
  TARVIN_ERROR_CASES(AuthTimeout, OAuthUrlParse, OAuthHttpClient, DeviceCodeRequest, TokenExchange,
                     VerificationUrl, MissingRefreshToken, MinecraftAuth, Network);
  // The status of the profile request's status error: 400 to 499 means the token was refused.
  // None for every other failure, the chain's included.
  std::optional<std::uint16_t> network_status() const noexcept {
    const auto* network = get_if<Network>();
    return network ? network->cause.status() : std::nullopt;
  }
};

// `return microsoft_failure(MicrosoftAuthError::AuthTimeout{});`
inline std::unexpected<MicrosoftAuthError> microsoft_failure(MicrosoftAuthError error) {
  return std::unexpected(std::move(error));
}

}  // namespace tarvin::auth::providers
