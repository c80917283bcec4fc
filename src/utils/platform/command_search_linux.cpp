/*
 * Looks a bare program name up along a PATH value and returns the first match in folder order.
 */
#include "utils/platform/command_search.hpp"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "utils/text/text.hpp"

namespace tarvin::utils::platform {
namespace {

// Directories can carry execute permission too, so the file type is checked first. stat follows
// links, so a link to an executable counts.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> path_variable() {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> find_command(const std::filesystem::path& name,
                                                  std::string_view path_variable) {
  const std::string& text = name.native();
  if (text.empty() || text.find('/') != std::string::npos) return std::nullopt;
  for (std::string_view folder : split(path_variable, ':')) {
    // An empty entry would leave just the name, a path relative to the current folder. With
    // "/usr/bin::/opt/bin" only the two named folders are tried.
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tarvin::utils::platform
