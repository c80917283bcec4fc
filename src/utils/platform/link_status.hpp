#pragma once

// What std::filesystem answers about links, asked of the system itself where the C++ library
// cannot see them (mingw's takes a symbolic link or junction for what it points to, and counts
// one name for every file).

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tarvin::utils::platform {

// The status of `path` itself, a link not followed, as std::filesystem::symlink_status gives it;
// on Windows a symbolic link or a junction is a link.
std::filesystem::file_status link_status(const std::filesystem::path& path,
                                         std::error_code& error) noexcept;

// The number of names (hard links) of the file at `path`, as std::filesystem::hard_link_count.
std::uintmax_t number_of_hard_links(const std::filesystem::path& path,
                                    std::error_code& error) noexcept;

}  // namespace tarvin::utils::platform
