/*
 * Turns objects, folder listings and mod entries into the lists the sync stages work on. The input
 * order is kept throughout, and the disk is asked only whether a target exists.
 */
#include "instance/content/sync_paths.hpp"

#include <system_error>
#include <utility>

#include "instance/version/platform_selection.hpp"

namespace tarvin::instance {
namespace fs = std::filesystem;

void add_file_task_unless_present(std::vector<utils::CheckTask>& tasks, const Object& object,
                                  fs::path target, bool overwrite) {
  if (!overwrite) {
    std::error_code code;
    const fs::file_status status = fs::status(target, code);
    // Presence alone counts, not size or hash, so an outdated file stays too. A status that cannot
    // be read counts as absent, and the task is planned.
    if (!code && status.type() != fs::file_type::not_found) return;
  }
  tasks.push_back(utils::CheckTask{
      .size = object.size, .url = object.url, .path = std::move(target), .sha1 = object.sha1});
}

std::vector<fs::path> keep_plain_listed_paths(std::vector<utils::DirEntryInfo> listing) {
  std::vector<fs::path> paths;
  paths.reserve(listing.size());
  for (utils::DirEntryInfo& entry : listing) {
    // A link is dropped even when it leads to a plain file.
    if (entry.is_directory || entry.is_symlink) continue;
    paths.push_back(std::move(entry.path));
  }
  return paths;
}

std::vector<ModEntry> mod_entries_for_this_os(std::span<const ModEntry> entries,
                                              const utils::platform::TargetPlatform& platform) {
  std::vector<ModEntry> kept;
  for (const ModEntry& entry : entries) {
    if (os_list_allows(entry.os, platform)) kept.push_back(entry);
  }
  return kept;
}

}  // namespace tarvin::instance
