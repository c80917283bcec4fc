#pragma once

// Removal of one entry of a known folder, for paths that must never reach further (the folder of
// an instance whose create was cancelled, inside <data>/instances).

#include <expected>
#include <filesystem>

#include "utils/error.hpp"

namespace tarvin::utils {

// Removes `path` when it names an entry directly inside `parent` (one safe component below it):
// a folder with everything in it (links inside are removed, never followed), a file, or a link,
// which goes as a link and leaves what it points to alone. Nothing at the path is success. Any
// other path is refused with InvalidInput and nothing is touched.
std::expected<void, IoError> remove_direct_child(const std::filesystem::path& parent,
                                                 const std::filesystem::path& path);

}  // namespace tarvin::utils
