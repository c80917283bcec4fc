#pragma once

// Putting a new executable in place of one that may be running, for the self-update:
//
//   platform::remove_replaced_executable(exe);              // at start: an earlier update's
//   leftover auto replaced = platform::replace_running_executable(new_file, exe);
//
// Linux renames the new file over the old one; the running image keeps its own inode. Windows
// refuses to overwrite or delete a running image but lets it be renamed, so the old file is moved
// aside to "<exe>.old" first and stays there until the next start removes it.

#include <expected>
#include <filesystem>

#include "utils/error.hpp"

namespace tarvin::utils::platform {

// Moves `replacement` (a file in the same folder) to `executable`. On failure `executable` is
// as it was before and `replacement` has not moved.
std::expected<void, IoError> replace_running_executable(const std::filesystem::path& replacement,
                                                        const std::filesystem::path& executable);

// Removes what an earlier replace_running_executable left beside `executable`, if anything; a
// file still in use stays (the next start tries again).
void remove_replaced_executable(const std::filesystem::path& executable) noexcept;

}  // namespace tarvin::utils::platform
