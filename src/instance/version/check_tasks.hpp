#pragma once

// The check tasks of what an instance needs on disk, planned from the game's metadata: the files
// of one library (its artifact and native archives) and the objects of an asset index; and the
// check of one task against the disk. Lists of tasks then go to check_local_files, and the files
// that fail it to the downloader.
//
//   for (const Library& library : collect_platform_libraries(metadata, platform)) {
//     auto tasks = library_check_tasks(library, data_dir, &platform);
//     ...
//   }

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "instance/version/asset_objects.hpp"
#include "instance/version/library.hpp"
#include "instance/version/library_path.hpp"
#include "utils/error.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/files/paths.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

// The task of one download record at `path`: its URL, its size, and its SHA-1 unless that is empty.
utils::CheckTask check_task_from_download(const Download& download, std::filesystem::path path);

// The tasks of one library below `base_dir` (the folder holding "libraries"), in this order:
// - the artifact: `downloads.artifact` at the library's maven path; or, without `downloads`, the
//   library's `url` with its maven path, and the library's own size and SHA-1 as they are (an
//   empty SHA-1 stays, so the file is always fetched); nothing when `downloads` has no artifact;
// - the native archives: with a `platform`, the classifier its natives key names, when the
//   library has a download for it; without one (nullptr), every natives entry that has a
//   download, in the map's order. Each lies at relative_path_from_url below `base_dir`.
// The first URL or path that cannot be built ends the call with its error; a missing artifact,
// natives entry or classifier download is not an error.
std::expected<std::vector<utils::CheckTask>, LibraryError> library_check_tasks(
    const Library& library, const std::filesystem::path& base_dir,
    const utils::platform::TargetPlatform* platform);

// One task per asset object (asset_object_check_task), in the order of `objects`, a range of
// (name, ObjectData) pairs such as the objects map of an asset index. The first object whose task
// cannot be built ends the call with its error.
template <class Objects>
std::expected<std::vector<utils::CheckTask>, AssetObjectError> asset_object_check_tasks(
    const Objects& objects, const std::filesystem::path& base_dir, const utils::Url& base_url,
    bool with_hash) {
  std::vector<utils::CheckTask> tasks;
  tasks.reserve(std::size(objects));
  for (const auto& [name, object] : objects) {
    auto task = asset_object_check_task(object, base_dir, base_url, with_hash);
    if (!task) return std::unexpected(std::move(task.error()));
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

// Whether the file of `task` must be fetched: a copy of the task when the file is missing, is not
// a regular file (links followed), has another size than the expected one, or (when a SHA-1 is
// expected) has another digest; an expected SHA-1 that is empty, or in upper case, never matches.
// Nothing when the file is as expected. Hashes only after the cheaper tests have passed. Fails only
// with the I/O error of looking at the file (other than "not found") or of reading it.
std::expected<std::optional<utils::CheckTask>, utils::IoError> check_file_task(
    const utils::CheckTask& task);

}  // namespace tarvin::instance
