/*
 * Fetches the profile behind a Minecraft access token and reduces it to a UserInfo. The request
 * goes through the shared status check first, so only a body that passed it is decoded, and a
 * transport, status or decoding failure reaches the caller as the same NetworkFailure type.
 */
#include "auth/providers/minecraft_profile.hpp"

#include <utility>

#include <fmt/format.h>

#include "auth/detail/uuid_text.hpp"
#include "auth/providers/xbox.hpp"

namespace tarvin::auth::providers {

namespace json = utils::json;

// The id goes through its own codec, which turns the JSON text into a Uuid, so a malformed id
// fails as a decoding error and not later.
const json::Record<MinecraftProfileResponse>& json_codec(json::For<MinecraftProfileResponse>) {
  static const auto record = json::record<MinecraftProfileResponse>(
      "MinecraftProfileResponse",
      json::field("id", &MinecraftProfileResponse::id).with(auth::detail::UuidTextCodec{}),
      json::field("name", &MinecraftProfileResponse::name));
  return record;
}

std::expected<UserInfo, NetworkFailure> fetch_minecraft_profile(const utils::http::Client& client,
                                                                const utils::Endpoints& endpoints,
                                                                std::string_view access_token,
                                                                std::stop_token stop) {
  auto request =
      utils::http::Request::get(service_url(endpoints.minecraft_services, kMinecraftProfilePath))
          .with_header("Authorization", fmt::format("Bearer {}", access_token));
  auto response = send_request_checked(client, request, std::move(stop));
  if (!response) return std::unexpected(std::move(response).error());
  auto profile = decode_json_body<MinecraftProfileResponse>(*response);
  if (!profile) return std::unexpected(std::move(profile).error());
  // The name is moved out of the local profile, which is not used again.
  return UserInfo{.uuid = profile->id, .username = std::move(profile->name)};
}

}  // namespace tarvin::auth::providers
