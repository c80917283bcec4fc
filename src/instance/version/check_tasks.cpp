#include "instance/version/check_tasks.hpp"

#include <system_error>

#include "instance/version/native_path.hpp"
#include "utils/digest/sha1.hpp"
#include "utils/files/checked_path.hpp"

namespace tarvin::instance {
namespace fs = std::filesystem;

namespace {

using Tasks = std::vector<utils::CheckTask>;

std::expected<void, LibraryError> add_artifact_task(const Library& library,
                                                    const fs::path& base_dir, Tasks& tasks) {
  if (library.downloads) {
    if (!library.downloads->artifact) return {};
    auto path = library_path_in_dir(library.name, base_dir);
    if (!path) return std::unexpected(std::move(path.error()));
    tasks.push_back(check_task_from_download(*library.downloads->artifact, std::move(*path)));
    return {};
  }
  auto url = library_download_url(library);
  if (!url) return std::unexpected(std::move(url.error()));
  auto path = library_path_in_dir(library.name, base_dir);
  if (!path) return std::unexpected(std::move(path.error()));
  tasks.push_back(utils::CheckTask{.size = library.size,
                                   .url = std::move(*url),
                                   .path = std::move(*path),
                                   .sha1 = library.sha1});
  return {};
}

std::expected<void, LibraryError> add_native_task(const Library& library,
                                                  const std::string& classifier,
                                                  const Download& download,
                                                  const fs::path& base_dir, Tasks& tasks) {
  auto rel = relative_path_from_url(library.name, classifier, download);
  if (!rel) return std::unexpected(std::move(rel.error()));
  // Every component was checked on its own; the join checks again that the whole stays below the
  // base (an empty file name of a download URL ending in "/" is refused here).
  auto path = utils::checked_join_relative(base_dir, rel->text());
  if (!path) {
    return std::unexpected(library_error::InvalidLibraryPath{library.name, rel->text()});
  }
  tasks.push_back(check_task_from_download(download, std::move(*path)));
  return {};
}

std::expected<void, LibraryError> add_native_tasks(const Library& library, const fs::path& base_dir,
                                                   const utils::platform::TargetPlatform* platform,
                                                   Tasks& tasks) {
  if (!library.natives || library.natives->empty()) return {};
  if (!library.downloads || !library.downloads->classifiers) return {};
  const auto& classifiers = *library.downloads->classifiers;

  if (platform != nullptr) {
    const auto entry = library.natives->find(platform->natives_key());
    if (entry == library.natives->end()) return {};
    const auto download = classifiers.find(entry->second);
    if (download == classifiers.end()) return {};
    return add_native_task(library, entry->second, download->second, base_dir, tasks);
  }
  for (const auto& [os, classifier] : *library.natives) {
    const auto download = classifiers.find(classifier);
    if (download == classifiers.end()) continue;
    if (auto added = add_native_task(library, classifier, download->second, base_dir, tasks);
        !added) {
      return added;
    }
  }
  return {};
}

}  // namespace

utils::CheckTask check_task_from_download(const Download& download, fs::path path) {
  return utils::CheckTask{
      .size = download.size,
      .url = download.url,
      .path = std::move(path),
      .sha1 = download.sha1.empty() ? std::nullopt : std::optional<std::string>(download.sha1),
  };
}

std::expected<std::vector<utils::CheckTask>, LibraryError> library_check_tasks(
    const Library& library, const fs::path& base_dir,
    const utils::platform::TargetPlatform* platform) {
  Tasks tasks;
  if (auto added = add_artifact_task(library, base_dir, tasks); !added) {
    return std::unexpected(std::move(added.error()));
  }
  if (auto added = add_native_tasks(library, base_dir, platform, tasks); !added) {
    return std::unexpected(std::move(added.error()));
  }
  return tasks;
}

std::expected<std::optional<utils::CheckTask>, utils::IoError> check_file_task(
    const utils::CheckTask& task) {
  std::error_code code;
  const fs::file_status status = fs::status(task.path, code);
  // The system reports a path below a file as missing too; that is an error for the caller.
  const bool missing = status.type() == fs::file_type::not_found &&
                       (!code || code == std::errc::no_such_file_or_directory);
  if (missing) return task;
  if (code) return std::unexpected(utils::IoError::from_error_code(code));
  if (status.type() != fs::file_type::regular) return task;
  if (task.size) {
    const std::uintmax_t length = fs::file_size(task.path, code);
    if (code) return std::unexpected(utils::IoError::from_error_code(code));
    if (length != *task.size) return task;
  }
  if (!task.sha1) return std::nullopt;
  if (task.sha1->empty()) return task;
  auto digest = utils::sha1_file(task.path);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (*digest != *task.sha1) return task;
  return std::nullopt;
}

}  // namespace tarvin::instance
