#include "utils/platform/path_text.hpp"

namespace tarvin::utils::platform {

// File names here are bytes; they are shown as they are.
std::string display_path(const std::filesystem::path& path) { return path.string(); }

}  // namespace tarvin::utils::platform
