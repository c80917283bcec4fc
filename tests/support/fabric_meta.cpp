/*
 * Builds the request paths and the loader list with which a fake answers as the Fabric meta
 * service.
 */
#include "support/fabric_meta.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"

namespace tarvin::test {

std::string fabric_list_path(std::string_view game_version) {
  return fmt::format("/v2/versions/loader/{}", game_version);
}

std::string fabric_profile_path(std::string_view game_version, std::string_view loader_version) {
  return fmt::format("/v2/versions/loader/{}/{}/profile/json", game_version, loader_version);
}

std::string fabric_loader_list(const std::filesystem::path& loader_json) {
  // ordered_json keeps each loader's keys in the order of the fixture; plain json would sort them.
  const auto loaders = nlohmann::ordered_json::parse(read_file(loader_json));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& loader : loaders) {
    // Nested braces whose pairs start with a string become JSON objects, so each pushed element is
    // one object with three keys.
    list.push_back(
        {{"loader", loader},
         {"intermediary",
          {{"maven", "net.fabricmc:intermediary:1.20.1"}, {"version", "1.20.1"}, {"stable", true}}},
         {"launcherMeta", {{"version", 2}}}});
  }
  return list.dump();
}

}  // namespace tarvin::test
