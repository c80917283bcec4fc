/*
 * Signs a player in from a nickname alone. authenticate() hands the nickname out as the access
 * token, and fetch_user_info() later turns that token back into a name and UUID, so the token
 * string is the whole identity.
 */
#include "auth/providers/offline.hpp"

#include <utility>

#include "auth/providers/make_provider.hpp"

namespace tarvin::auth::providers {

// The hash covers the raw bytes, so "Steve" and "steve" are two different players.
utils::Uuid offline_player_uuid(std::string_view nickname) {
  return utils::Uuid::new_v3(utils::kUuidNamespaceDns, nickname);
}

UserInfo offline_user_info(std::string_view access_token) {
  return UserInfo{.uuid = offline_player_uuid(access_token), .username = std::string(access_token)};
}

std::expected<AuthTokens, AuthProviderError> OfflineAuthProvider::authenticate(
    const utils::http::Client&, std::shared_ptr<AuthUiCallbacks> callbacks, std::stop_token) const {
  return AuthTokens{.access_token = callbacks->offline_nickname(), .refresh_token = std::nullopt};
}

std::expected<std::optional<AuthTokens>, AuthProviderError> OfflineAuthProvider::refresh(
    const utils::http::Client&, std::string, std::stop_token) const {
  // A success that holds an empty optional, which a caller can tell apart from a failed refresh.
  return std::optional<AuthTokens>();
}

std::expected<UserInfo, AuthProviderError> OfflineAuthProvider::fetch_user_info(
    const utils::http::Client&, std::string_view access_token, std::stop_token) const {
  // Works from the token alone, so it needs no earlier authenticate() call on this object.
  return offline_user_info(access_token);
}

std::unique_ptr<AuthProvider> make_provider(const instance::OfflineProviderConfig&,
                                            const utils::Endpoints&,
                                            std::shared_ptr<utils::platform::LinkOpener>) {
  return std::make_unique<OfflineAuthProvider>();
}

}  // namespace tarvin::auth::providers
