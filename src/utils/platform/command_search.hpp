#pragma once

// The system's command search: the executable a bare program name stands for, looked up along
// the folders of a PATH value.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvin::utils::platform {

// The PATH variable of this process; nothing when it is unset.
std::optional<std::string> path_variable();

// The executable that `name` starts, searched in the folders of `path_variable` in order (empty
// entries are skipped, never read as the current folder). A name with a folder part is not
// searched. Elsewhere than on Windows the first regular file with execute permission wins; on
// Windows the name itself and then the name with each extension of PATHEXT are tried in each
// folder.
std::optional<std::filesystem::path> find_command(const std::filesystem::path& name,
                                                  std::string_view path_variable);

// Whether a name without a folder part may stand for a file of the current folder. Not on Linux,
// where a planted file in the folder the launcher was started from must never run.
#ifdef _WIN32
inline constexpr bool kBareNameMayBeLocal = true;
#else
inline constexpr bool kBareNameMayBeLocal = false;
#endif

}  // namespace tarvin::utils::platform
