/*
 * Unpacks the native libraries of an instance into a folder shared by all instances of the same
 * game version. The jar list for the platform is worked out first, and its sorted text serves as
 * the fingerprint that is compared with the marker in the folder. When the marker matches, nothing
 * was fetched and no rebuild is forced, the folder is kept. Otherwise a new folder is filled
 * beside it, the old one is moved aside, and the new one is renamed into place. The check and the
 * rebuild run under one lock per folder.
 */
#include "backend/install/natives.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "backend/install/log_target.hpp"
#include "instance/version/native_path.hpp"
#include "instance/version/platform_selection.hpp"
#include "utils/archive/zip.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
using MetadataError = instance::InstanceMetadataError;

// One lock per natives folder for the whole process: instances of one game version share it.
std::shared_ptr<std::mutex> folder_lock(const fs::path& folder) {
  // Guards the map only and is held just for the lookup, so work on one folder does not hold up
  // another. The map keeps weak pointers, so a mutex lives as long as some caller holds it and a
  // later caller makes a new one.
  static std::mutex guard;
  static std::map<fs::path, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[folder];
  // An expired or brand-new slot both give null here, and both are filled with a fresh mutex.
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

std::unexpected<utils::AnyError> io_failure(const std::error_code& code) {
  return std::unexpected(utils::AnyError(utils::IoError::from_error_code(code)));
}

// A marker that is missing, unreadable or not valid UTF-8 counts as a mismatch, which leads to a
// rebuild and not to an error.
bool marker_matches(const fs::path& marker, std::string_view expected) {
  auto text = utils::platform::read_whole_file(marker);
  return text && utils::is_valid_utf8(*text) && *text == expected;
}

// Moves whatever stands at `folder` out of the way (a link is removed, not followed); nothing
// there is fine. A plain file is an error, as no tree can be removed there.
std::expected<std::optional<fs::path>, utils::AnyError> set_old_folder_aside(
    const fs::path& folder) {
  std::error_code code;
  // Looks at the entry itself and not at a link's target. The not-found type is tested before the
  // error code, because a missing path may set the code as well.
  const fs::file_status status = utils::platform::link_status(folder, code);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (code) return io_failure(code);
  if (fs::is_symlink(status)) {
    if (!fs::remove(folder, code)) return io_failure(code);
    return std::nullopt;
  }
  if (!fs::is_directory(status))
    return io_failure(std::make_error_code(std::errc::not_a_directory));
  fs::path aside = utils::temp_path_for(folder);
  aside += ".old";
  fs::rename(folder, aside, code);
  if (code) return io_failure(code);
  // The caller gets the new location so that it can delete the old tree once the replacement
  // stands; nullopt means there is nothing left to delete.
  return aside;
}

// Fills the staging folder jar by jar, in list order, and stops at the first failure; cleaning up
// the half-filled folder is the caller's task.
std::expected<void, utils::AnyError> build_folder(const fs::path& staging,
                                                  std::span<const fs::path> jars,
                                                  std::string_view marker_text,
                                                  const TaskHandle& task, std::stop_token stop) {
  std::error_code code;
  fs::create_directories(staging, code);
  if (code) return io_failure(code);
  for (const fs::path& jar : jars) {
    if (auto done = utils::extract_zip_to_dir(jar, staging, /*skip_meta_inf=*/true, stop); !done) {
      return std::unexpected(utils::AnyError(std::move(done).error()));
    }
    advance_task(task, 1);
  }
  // Written last, so a marker exists only in a folder whose jars were all unpacked.
  if (auto written = utils::write_file_atomic(staging / kNativesMarkerFile, marker_text);
      !written) {
    return std::unexpected(utils::AnyError(std::move(written).error()));
  }
  return {};
}

// Builds the new folder beside the old one and swaps it in; the old one is dropped afterwards.
std::expected<void, utils::AnyError> rebuild(const fs::path& folder, std::span<const fs::path> jars,
                                             std::string_view marker_text, const TaskList& tasks,
                                             std::stop_token stop) {
  TaskHandle task =
      add_task(tasks, TaskKind::ExtractingNatives, TaskUnit::Items, kExtractingNativesLabel.text());
  set_task_total(task, jars.size());

  // A rebuild that fails leaves no marker behind, so the next run rebuilds again.
  std::error_code ignored;
  fs::remove(folder / kNativesMarkerFile, ignored);

  fs::path staging = utils::temp_path_for(folder);
  auto built = build_folder(staging, jars, marker_text, task, stop);
  if (!built) {
    (void)utils::remove_dir_all_async(staging);
    return built;
  }
  // The old folder is touched only after the new one is complete, so a failed unpacking leaves its
  // libraries where they were. It has to go before the rename, as a directory cannot be renamed
  // onto one that has content.
  auto aside = set_old_folder_aside(folder);
  if (!aside) {
    (void)utils::remove_dir_all_async(staging);
    return std::unexpected(std::move(aside).error());
  }
  std::error_code code;
  fs::rename(staging, folder, code);
  if (code) {
    (void)utils::remove_dir_all_async(staging);
    return io_failure(code);
  }
  if (*aside) {
    // The new folder is already in use at this point, so a failure to delete the old one is only
    // logged and the step still succeeds.
    if (auto removed = utils::remove_dir_all_async(**aside); !removed) {
      log::warn(kInstallLogTarget, "Failed to remove old natives folder {}: {}",
                utils::platform::display_path(**aside), removed.error().message());
    }
  }
  finish_task(task);
  return {};
}

}  // namespace

std::expected<std::vector<fs::path>, instance::InstanceMetadataError> natives_jar_paths(
    const instance::InstanceMetadata& metadata, const fs::path& data_dir,
    const utils::platform::TargetPlatform& platform) {
  const std::string key = platform.natives_key();
  std::vector<fs::path> jars;
  for (const instance::Library& library :
       instance::collect_platform_libraries(metadata, platform)) {
    // Each lookup that finds nothing skips the library, as it has no jar for this platform. For
    // example, with key "linux" and natives {"linux": "natives-linux"}, the classifier is
    // "natives-linux", and the download is then looked up under that name.
    if (!library.natives) continue;
    const auto classifier = library.natives->find(key);
    if (classifier == library.natives->end()) continue;
    if (!library.downloads || !library.downloads->classifiers) continue;
    const auto download = library.downloads->classifiers->find(classifier->second);
    if (download == library.downloads->classifiers->end()) continue;
    auto rel = instance::relative_path_from_url(library.name, classifier->second, download->second);
    if (!rel) return std::unexpected(MetadataError::LibraryRemote{std::move(rel).error()});
    // The same join as the file checks use, so the paths match those of the download set.
    auto path = utils::checked_join_relative(data_dir, rel->text());
    // A path that cannot be joined below the data folder fails the whole list; it is not skipped
    // like a library without natives.
    if (!path) {
      return std::unexpected(MetadataError::LibraryRemote{
          instance::library_error::InvalidLibraryPath{library.name, rel->text()}});
    }
    jars.push_back(std::move(*path));
  }
  return jars;
}

std::string natives_marker_text(std::span<const fs::path> jars) {
  std::vector<std::string> lines;
  lines.reserve(jars.size());
  for (const fs::path& jar : jars) lines.push_back(utils::platform::path_to_utf8_lossy(jar));
  // Sorting makes the text independent of library order, so a mere reordering in the metadata
  // causes no rebuild. Jars "b.jar" and "a.jar" give "a.jar", a line break, then "b.jar", with
  // none at the end. An empty list gives an empty text.
  std::stable_sort(lines.begin(), lines.end());
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::expected<void, utils::AnyError> extract_natives(const NativesRequest& request,
                                                     const TaskList& tasks, std::stop_token stop) {
  auto jars = natives_jar_paths(request.metadata, request.data_dir, request.platform);
  if (!jars) return std::unexpected(utils::AnyError(std::move(jars).error()));
  // Must come before the front() call below, which needs at least one version.
  if (request.metadata.versions.empty()) {
    return std::unexpected(
        utils::AnyError(instance::InstanceMetadataError(MetadataError::MissingVersionMetadata{})));
  }
  // The version id names a folder: it must be one plain component.
  auto rel = utils::natives_dir(request.metadata.versions.front().id);
  if (!rel) return std::unexpected(utils::AnyError(std::move(rel).error()));
  const fs::path folder = utils::join_relative_path(*rel, request.data_dir);
  const std::string marker_text = natives_marker_text(*jars);

  // Kept in a local so that the mutex outlives the guard: locals are destroyed in reverse order,
  // so it is unlocked before this pointer lets go of it.
  auto lock = folder_lock(folder);
  std::lock_guard held(*lock);
  // A jar fetched in this run may have new content under the same path, which the marker cannot
  // show because it lists paths only.
  const bool fetched = std::ranges::any_of(
      *jars, [&](const fs::path& jar) { return request.downloaded.contains(jar); });
  // Read under the lock, so an instance that waited for another's rebuild sees the finished marker
  // and can skip its own.
  if (!request.force && !fetched && marker_matches(folder / kNativesMarkerFile, marker_text)) {
    log::debug(kInstallLogTarget, "Skipping natives extraction for {}: up to date",
               utils::platform::display_path(folder));
    return {};
  }
  return rebuild(folder, *jars, marker_text, tasks, stop);
}

}  // namespace tarvin::backend
