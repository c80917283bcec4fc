#include "utils/platform/path_text.hpp"

#include "utils/text/utf8.hpp"

namespace tarvin::utils::platform {

// File names here are bytes; they are shown as they are.
std::string display_path(const std::filesystem::path& path) { return path.string(); }

std::string path_to_utf8_lossy(const std::filesystem::path& path) {
  std::string text;
  utils::append_utf8_replacing_invalid(text, path.native());
  return text;
}

std::string path_argument_text(const std::filesystem::path& path) { return path.native(); }

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

}  // namespace tarvin::utils::platform
