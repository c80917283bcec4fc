/*
 * Connects the provider interface to the Microsoft sign-in steps: device-code sign-in, token
 * refresh and profile lookup are done by other functions, and the provider supplies its stored
 * options and wraps their failures as AuthProviderError. Refreshing has two stages, an OAuth
 * request for a Microsoft token and then the Xbox chain that turns it into a Minecraft token. The
 * operations are const and share only the options fixed at construction.
 */
#include "auth/providers/microsoft.hpp"

#include <utility>

#include "auth/providers/make_provider.hpp"
#include "auth/providers/minecraft_profile.hpp"
#include "auth/providers/xbox.hpp"

namespace tarvin::auth::providers {
namespace {

std::unexpected<AuthProviderError> provider_failed(MicrosoftAuthError error) {
  return std::unexpected(AuthProviderError::microsoft(std::move(error)));
}

}  // namespace

std::expected<AuthTokens, MicrosoftAuthError> refresh_microsoft_tokens(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    const MicrosoftOAuthSettings& settings, std::string refresh_token, std::stop_token stop) {
  // Made first, so settings that give no OAuth client fail before a request is sent.
  auto oauth = microsoft_oauth_client(endpoints, settings);
  if (!oauth) return std::unexpected(std::move(oauth).error());

  // Declared outside the block because both of its tokens are needed after the OAuth HTTP client
  // is gone.
  OAuthTokenAnswer answer;
  {
    // The token request uses an HTTP client of its own, released at the end of this block; the
    // Xbox chain below uses the caller's.
    auto http = oauth_http_client();
    if (!http) return std::unexpected(std::move(http).error());
    auto refreshed = request_refreshed_token(*http, *oauth, refresh_token, stop);
    if (!refreshed) {
      // Only the description text of the OAuth error is kept in the reported failure.
      return microsoft_failure(MicrosoftAuthError::TokenExchange{refreshed.error().description()});
    }
    answer = std::move(*refreshed);
  }

  // Moves out the access token alone; the refresh token stays in the answer for the result below.
  auto minecraft = xbox_minecraft_token_chain(client, endpoints, std::move(answer.access_token),
                                              std::move(stop));
  if (!minecraft) return microsoft_failure(MicrosoftAuthError::MinecraftAuth{minecraft.error()});
  return AuthTokens{.access_token = std::move(minecraft->access_token),
                    .refresh_token = std::move(answer.refresh_token)};
}

MicrosoftAuthProvider::MicrosoftAuthProvider(MicrosoftProviderOptions options)
    : options_(std::move(options)) {
  // The option's default covers a clock that was left out; this covers one passed explicitly as
  // null.
  if (!options_.clock) options_.clock = system_poll_clock();
}

std::expected<AuthTokens, AuthProviderError> MicrosoftAuthProvider::authenticate(
    const utils::http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
    std::stop_token stop) const {
  DeviceCodeSignIn settings{.endpoints = options_.endpoints,
                            .oauth = options_.oauth,
                            .clock = options_.clock,
                            .opener = options_.opener};
  // The callbacks are dereferenced without a test, so the caller must pass a non-null pointer. The
  // parameter keeps them alive until the sign-in returns.
  auto tokens = sign_in_with_device_code(client, *callbacks, settings, std::move(stop));
  if (!tokens) return provider_failed(std::move(tokens).error());
  return std::move(*tokens);
}

std::expected<std::optional<AuthTokens>, AuthProviderError> MicrosoftAuthProvider::refresh(
    const utils::http::Client& client, std::string refresh_token, std::stop_token stop) const {
  auto tokens = refresh_microsoft_tokens(client, options_.endpoints, options_.oauth,
                                         std::move(refresh_token), std::move(stop));
  if (!tokens) return provider_failed(std::move(tokens).error());
  return std::optional<AuthTokens>(std::move(*tokens));
}

std::expected<UserInfo, AuthProviderError> MicrosoftAuthProvider::fetch_user_info(
    const utils::http::Client& client, std::string_view access_token, std::stop_token stop) const {
  auto profile = fetch_minecraft_profile(client, options_.endpoints, access_token, std::move(stop));
  // Whatever made the profile lookup fail, it is reported under the Network case, with the
  // original error inside.
  if (!profile) return provider_failed(MicrosoftAuthError::Network{std::move(profile).error()});
  return std::move(*profile);
}

// The configuration parameter is unnamed because nothing is read from it; the OAuth settings and
// the clock keep their defaults.
std::unique_ptr<AuthProvider> make_provider(const instance::MicrosoftProviderConfig&,
                                            const utils::Endpoints& endpoints,
                                            std::shared_ptr<utils::platform::LinkOpener> opener) {
  MicrosoftProviderOptions options{.endpoints = endpoints};
  // The options already hold the system opener, so a null argument must not overwrite it.
  if (opener) options.opener = std::move(opener);
  return std::make_unique<MicrosoftAuthProvider>(std::move(options));
}

}  // namespace tarvin::auth::providers
