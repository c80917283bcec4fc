/*
 * Keeps a flag on disk, a file inside the instance folder, that tells a create cut short from a
 * stored one. The order of calls carries the meaning: mark first, store the descriptor, then
 * clear. An end between the last two leaves both files, so the start-up sweep looks at the
 * descriptor before it lets the mark count against a folder.
 */
#include "backend/local/unfinished_create.hpp"

#include <system_error>
#include <utility>

#include "backend/local/local_files.hpp"
#include "instance/storage.hpp"
#include "utils/error_chain.hpp"
#include "utils/files/files.hpp"
#include "utils/files/remove_child.hpp"
#include "utils/log.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
using utils::platform::display_path;

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(utils::platform::link_status(path, error));
}

// A folder that cannot be read counts as not empty and is therefore kept. fs::is_empty is also
// true for a regular file of size zero, so callers must already know that the path is a directory.
bool is_empty_dir(const fs::path& path) {
  std::error_code error;
  return fs::is_empty(path, error) && !error;
}

}  // namespace

// Only the presence of the file is tested later, not its content.
std::expected<void, utils::IoError> mark_unfinished_create(const instance::InstanceDir& dir) {
  return utils::write_file_atomic(dir.path() / std::string(kUnfinishedCreateFile), "");
}

// fs::remove reports no error for a file that is not there, so clearing an unmarked folder is
// silent. A name that gives no valid path is ignored.
void clear_unfinished_create(const fs::path& data_dir, std::string_view folder_name) {
  auto dir = instance::instance_dir_path(data_dir, folder_name);
  if (!dir) return;
  std::error_code error;
  fs::remove(dir->path() / std::string(kUnfinishedCreateFile), error);
  if (error) {
    log::warn(kLocalLogTarget, "Failed to clear the create mark of instance '{}': {}", folder_name,
              utils::error_with_causes(utils::IoError::from_error_code(error)));
  }
}

std::vector<std::string> remove_unfinished_creates(const fs::path& data_dir) {
  std::vector<std::string> removed;
  const fs::path instances = instance::instances_dir_path(data_dir);
  std::error_code error;
  fs::directory_iterator it(instances, error);
  if (error) return removed;  // no instances yet, or unreadable: the store's load says so
  // increment(error) reports a failed step through `error` instead of throwing; the sweep then
  // ends and answers what it has removed so far.
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path folder = it->path();
    std::error_code type_error;
    if (!fs::is_directory(utils::platform::link_status(folder, type_error))) continue;
    // Creates name their folders in UTF-8.
    auto name = utils::platform::path_utf8(folder.filename());
    if (!name) continue;
    auto dir = instance::InstanceDir::from_outside(data_dir, *name);
    if (!dir) continue;
    const fs::path mark = folder / std::string(kUnfinishedCreateFile);
    const bool marked = is_file(mark);
    // Presence alone decides, so a folder whose descriptor has damaged content is still kept.
    if (fs::exists(utils::platform::link_status(dir->local_instance_file_path(), type_error))) {
      // The create was stored; only its clearing was cut short.
      if (marked) fs::remove(mark, type_error);
      continue;
    }
    // Marked and half filled: removed. Unmarked and empty: removed. Unmarked with something in it:
    // kept, as nothing shows that a create made it.
    if (!marked && !is_empty_dir(folder)) continue;
    if (auto gone = utils::remove_direct_child(instances, folder); !gone) {
      log::warn(kLocalLogTarget, "Failed to remove the folder of an unfinished local create {}: {}",
                display_path(folder), utils::error_with_causes(gone.error()));
      continue;
    }
    log::info(kLocalLogTarget, "Removed the folder of an unfinished local create: {}", *name);
    removed.push_back(std::move(*name));
  }
  return removed;
}

}  // namespace tarvin::backend
