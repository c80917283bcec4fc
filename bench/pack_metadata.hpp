#pragma once

// The version chain of a Fabric pack on 1.20.1 as the launcher stores it in an instance's
// "meta.json": the game's published 1.20.1 document and the loader profile the Fabric meta
// service serves for it, the profile built from the loader's published installer document.
//
//   auto chain = fabric_pack_chain();   // or an error text

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "instance/version/version_metadata.hpp"
#include "utils/json/json.hpp"
#include "utils/platform/file_io.hpp"

namespace tarvin::bench {

inline std::filesystem::path upstream_fixture(const std::filesystem::path& relative) {
  return std::filesystem::path(TARVIN_FIXTURES_DIR) / "upstream" / relative;
}

inline std::expected<instance::VersionMetadata, std::string> read_game_version(
    const std::string& id) {
  const auto path = upstream_fixture(std::filesystem::path("mojang") / "versions" / (id + ".json"));
  const auto bytes = utils::platform::read_whole_file(path);
  if (!bytes) return std::unexpected("cannot read " + path.string());
  auto version = instance::parse_version_metadata_json(*bytes);
  if (!version) return std::unexpected(path.string() + ": " + version.error().message());
  return std::move(*version);
}

// The service's profile/json answer: the loader's libraries with the intermediary mappings and
// the loader itself, inheriting from the game version.
inline std::expected<instance::VersionMetadata, std::string> fabric_profile(
    const std::string& game_version, const std::string& loader_version) {
  const auto path = upstream_fixture(std::filesystem::path("fabric") / "loader-installer-json" /
                                     (loader_version + ".json"));
  const auto bytes = utils::platform::read_whole_file(path);
  if (!bytes) return std::unexpected("cannot read " + path.string());
  const auto installer = nlohmann::json::parse(*bytes, nullptr, false);
  if (installer.is_discarded()) return std::unexpected(path.string() + " is no JSON");
  nlohmann::json libraries = nlohmann::json::array();
  for (const char* side : {"common", "client"}) {
    for (const auto& library : installer["libraries"][side]) libraries.push_back(library);
  }
  const std::string maven = "https://maven.fabricmc.net/";
  libraries.push_back({{"name", "net.fabricmc:intermediary:" + game_version}, {"url", maven}});
  libraries.push_back({{"name", "net.fabricmc:fabric-loader:" + loader_version}, {"url", maven}});
  const nlohmann::json profile = {
      {"id", "fabric-loader-" + loader_version + "-" + game_version},
      {"inheritsFrom", game_version},
      {"releaseTime", "2026-08-20T10:00:00+0000"},
      {"time", "2026-08-20T10:00:00+0000"},
      {"type", "release"},
      {"mainClass", installer["mainClass"]["client"]},
      {"arguments",
       {{"game", nlohmann::json::array()},
        {"jvm", nlohmann::json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}}},
      {"libraries", libraries}};
  auto version = instance::parse_version_metadata_json(profile.dump());
  if (!version) return std::unexpected("the Fabric profile: " + version.error().message());
  return std::move(*version);
}

inline std::expected<std::vector<instance::VersionMetadata>, std::string> fabric_pack_chain() {
  auto game = read_game_version("1.20.1");
  if (!game) return std::unexpected(game.error());
  auto loader = fabric_profile("1.20.1", "0.19.3");
  if (!loader) return std::unexpected(loader.error());
  return std::vector<instance::VersionMetadata>{std::move(*game), std::move(*loader)};
}

}  // namespace tarvin::bench
