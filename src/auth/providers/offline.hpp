#pragma once

// Offline accounts: a bare nickname, no server and no network traffic. The nickname is the access
// token, and the player's UUID is derived from it, so one nickname is one player on every machine.

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/provider.hpp"
#include "utils/uuid.hpp"

namespace tarvin::auth::providers {

// The name-based UUID (version 3) in the DNS namespace of the nickname's bytes, exactly as given:
// no trimming, no case change.
utils::Uuid offline_player_uuid(std::string_view nickname);
// The identity of an offline access token: its UUID, and the token as the username.
UserInfo offline_user_info(std::string_view access_token);

class OfflineAuthProvider final : public AuthProvider {
 public:
  // Asks the callbacks for the nickname; it becomes the access token. Never fails.
  std::expected<AuthTokens, AuthProviderError> authenticate(
      const utils::http::Client& client, std::shared_ptr<AuthUiCallbacks> callbacks,
      std::stop_token stop) const override;
  // Always none: an offline account has nothing to renew.
  std::expected<std::optional<AuthTokens>, AuthProviderError> refresh(
      const utils::http::Client& client, std::string refresh_token,
      std::stop_token stop) const override;
  // offline_user_info of the token. Never fails.
  std::expected<UserInfo, AuthProviderError> fetch_user_info(const utils::http::Client& client,
                                                             std::string_view access_token,
                                                             std::stop_token stop) const override;
  std::optional<std::string> authlib_injector_url() const override { return std::nullopt; }
};

}  // namespace tarvin::auth::providers
