#pragma once

// The mark a local create leaves in its instance folder until the run loop has stored the new
// instance's descriptor. A folder still marked when the backend starts belongs to a create that
// never finished (the launcher was ended half way): its parameters were held in memory only, so
// it can be neither listed nor retried, and nothing of the user's is in it, since an instance
// that was never stored never ran. The start-up load removes such folders.
//
//   mark_unfinished_create(dir);                          // as the create makes its folder
//   clear_unfinished_create(data_dir, folder_name);       // once its descriptor is stored
//   remove_unfinished_creates(data_dir);                  // at start, before the store is read

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "instance/instance_dir.hpp"
#include "utils/error.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kUnfinishedCreateFile = ".unfinished_create";

std::expected<void, utils::IoError> mark_unfinished_create(const instance::InstanceDir& dir);

// Best effort: a mark left behind only costs the start-up a look.
void clear_unfinished_create(const std::filesystem::path& data_dir, std::string_view folder_name);

// Removes every folder under "instances" that has no descriptor and either carries the mark or
// is empty (the launcher ended between making it and marking it), and the stale mark of a folder
// whose descriptor was stored; links are never followed. Answers the names of the folders
// removed; failures are logged and leave the folder.
std::vector<std::string> remove_unfinished_creates(const std::filesystem::path& data_dir);

}  // namespace tarvin::backend
