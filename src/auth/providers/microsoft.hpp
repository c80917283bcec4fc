#pragma once

// The Microsoft account provider: device-code sign-in, token refresh and the Minecraft profile
// check. It holds the fixed hosts, the OAuth settings, the clock it polls by and the link opener,
// and nothing between operations.
//
//   MicrosoftAuthProvider provider({.endpoints = utils::Endpoints::all_at(fake_base),
//                                   .clock = virtual_clock, .opener = scripted_browser});
//   auto result = run_auth_flow(provider, client, callbacks, std::nullopt, stop);

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/provider.hpp"
#include "auth/providers/microsoft_device_code.hpp"
#include "auth/providers/microsoft_error.hpp"
#include "auth/providers/microsoft_oauth.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/opener.hpp"

namespace tarvin::auth::providers {

struct MicrosoftProviderOptions {
  utils::Endpoints endpoints{};
  MicrosoftOAuthSettings oauth{};
  std::shared_ptr<const PollClock> clock = system_poll_clock();
  std::shared_ptr<utils::platform::LinkOpener> opener = utils::platform::system_link_opener();
};

// The refresh-token grant, then the whole Xbox Live chain again. The result carries the new
// refresh token when the service sent one, and none otherwise.
std::expected<AuthTokens, MicrosoftAuthError> refresh_microsoft_tokens(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    const MicrosoftOAuthSettings& oauth, std::string refresh_token, std::stop_token stop);

class MicrosoftAuthProvider final : public AuthProvider {
 public:
  explicit MicrosoftAuthProvider(MicrosoftProviderOptions options = {});

  std::expected<AuthTokens, AuthProviderError> authenticate(
      const utils::http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
      std::stop_token stop) const override;
  // Always new tokens or an error: this provider never answers none.
  std::expected<std::optional<AuthTokens>, AuthProviderError> refresh(
      const utils::http::Client& client, std::string refresh_token,
      std::stop_token stop) const override;
  std::expected<UserInfo, AuthProviderError> fetch_user_info(const utils::http::Client& client,
                                                             std::string_view access_token,
                                                             std::stop_token stop) const override;
  // The game runs without the authlib-injector agent.
  std::optional<std::string> authlib_injector_url() const override { return std::nullopt; }

 private:
  MicrosoftProviderOptions options_;
};

}  // namespace tarvin::auth::providers
