/*
 * Passes both questions straight to std::filesystem, which sees links and counts names here by
 * itself; a failure comes back through `error` and is not thrown.
 */
#include "utils/platform/link_status.hpp"

namespace tarvin::utils::platform {

std::filesystem::file_status link_status(const std::filesystem::path& path,
                                         std::error_code& error) noexcept {
  return std::filesystem::symlink_status(path, error);
}

std::uintmax_t number_of_hard_links(const std::filesystem::path& path,
                                    std::error_code& error) noexcept {
  return std::filesystem::hard_link_count(path, error);
}

}  // namespace tarvin::utils::platform
