#pragma once

// The Fabric meta service as the fakes serve it: its paths, and the loader list of a game version
// built from the real list of every loader.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvin::test {

// The loader list of a game version, and a loader's profile.
std::string fabric_list_path(std::string_view game_version);
std::string fabric_profile_path(std::string_view game_version, std::string_view loader_version);

// Every loader of the real list in `loader_json` (the service's "/v2/versions/loader"), each
// paired with the 1.20.1 intermediary, as the list of a game version.
std::string fabric_loader_list(const std::filesystem::path& loader_json);

}  // namespace tarvin::test
