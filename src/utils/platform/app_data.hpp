#pragma once

// The user's roaming application-data folder: the base of the launcher's data directory.

#include <filesystem>
#include <optional>

namespace tarvin::utils::platform {

// Windows: the RoamingAppData known folder. Elsewhere: $XDG_DATA_HOME when it is an absolute
// path, else $HOME/.local/share (the home folder from the user database when HOME is unset).
// Nothing when no such folder can be named.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace tarvin::utils::platform
