#pragma once

// Small path and list steps the content synchronisation shares between its stages: planning a
// file unless it is already there, keeping the plain files of a folder listing, and choosing the
// mod entries that apply to a platform. They only read the disk.

#include <filesystem>
#include <span>
#include <vector>

#include "instance/content/content.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/files/files.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::instance {

// Appends the task of `object` at `target` (its URL, a copy of its SHA-1 and its size), unless
// `overwrite` is false and something is at `target` already: whatever it is (a folder too),
// as long as its metadata can be read, links followed. Nothing is created or fetched here.
void add_file_task_unless_present(std::vector<utils::CheckTask>& tasks, const Object& object,
                                  std::filesystem::path target, bool overwrite);

// The paths of the entries that are neither folders nor links, in their order.
std::vector<std::filesystem::path> keep_plain_listed_paths(
    std::vector<utils::DirEntryInfo> listing);

// Copies of the entries whose `os` list the platform passes (os_list_allows), in their order;
// nothing merged or de-duplicated.
std::vector<ModEntry> mod_entries_for_this_os(std::span<const ModEntry> entries,
                                              const utils::platform::TargetPlatform& platform);

}  // namespace tarvin::instance
