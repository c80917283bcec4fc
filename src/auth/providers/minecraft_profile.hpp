#pragma once

// The player's profile at the Minecraft services: the identity that a Minecraft access token
// belongs to, and the check that the services still accept the token.

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/provider.hpp"
#include "auth/providers/network_failure.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/uuid.hpp"

namespace tarvin::auth::providers {

inline constexpr std::string_view kMinecraftProfilePath = "/minecraft/profile";

struct MinecraftProfileResponse {
  utils::Uuid id;  // any standard UUID text
  std::string name;
};
const utils::json::Record<MinecraftProfileResponse>& json_codec(
    utils::json::For<MinecraftProfileResponse>);

// GET "/minecraft/profile" with "Authorization: Bearer <token>" and no other header of its own;
// a status from 400 to 599 fails with the status error (400 to 499: the token was refused).
std::expected<UserInfo, NetworkFailure> fetch_minecraft_profile(const utils::http::Client& client,
                                                                const utils::Endpoints& endpoints,
                                                                std::string_view access_token,
                                                                std::stop_token stop);

}  // namespace tarvin::auth::providers
