/*
 * Switches an optional mod set of one instance on or off. The choice is saved to the instance's
 * settings first and then, if the instance is installed, applied to its files: each mod of the set
 * is linked from the store of optional jars into the game folder, or its target there is removed.
 * Changes are refused while a job or local create is active, since that could be working on the
 * same files. The state is published after the save and again after the file work.
 */
#include "backend/handlers/optional_mod_sets.hpp"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "backend/handlers/instance_settings.hpp"
#include "backend/handlers/notify.hpp"
#include "backend/install/instance_paths.hpp"
#include "backend/install/optional_mods.hpp"
#include "backend/publish.hpp"
#include "backend/run_loop.hpp"
#include "instance/content/mod_sync_error.hpp"
#include "instance/metadata.hpp"
#include "instance/storage.hpp"
#include "instance/version/platform_selection.hpp"
#include "utils/error.hpp"
#include "utils/error_chain.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/log.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;

constexpr utils::Tr kInstallRunning{.ru = "Установка уже идёт", .en = "Install is already running"};
constexpr utils::Tr kLocalCreateRunning{
    .ru = "Дополнительные моды нельзя изменить, пока идёт локальная установка",
    .en = "Optional mods cannot be changed while a local install is in progress"};
constexpr utils::Tr kInstanceRunning{
    .ru = "Дополнительные моды нельзя изменить, пока инстанс запускается или запущен",
    .en = "Optional mods cannot be changed while the instance is launching or running"};
constexpr utils::Tr kSaveFailed{.ru = "Не удалось сохранить настройку дополнительных модов: ",
                                .en = "Failed to save optional mod setting: "};
constexpr utils::Tr kSyncFailed{.ru = "Не удалось синхронизировать дополнительные моды: ",
                                .en = "Failed to sync optional mods: "};

// The notice that refuses the change now, if any.
const utils::Tr* refusal(const BackendState& state, std::string_view handle,
                         bridge::NotificationLevel& level) {
  // The value is either the number of a JobPhase or kNoJobRunState, hence the casts in the
  // comparisons.
  const std::uint8_t run_state = running_state_of(state, handle);
  if (run_state == static_cast<std::uint8_t>(JobPhase::Working)) {
    level = bridge::NotificationLevel::Info;
    return &kInstallRunning;
  }
  // The order of the checks matters: a Working phase has been answered above, and a local create
  // has its own text, so what remains with a job is launching or running. The level is also set
  // when nothing is refused, so it means something just with a non-null result.
  level = bridge::NotificationLevel::Warning;
  if (has_local_create(state, handle)) return &kLocalCreateRunning;
  if (run_state != kNoJobRunState) return &kInstanceRunning;
  return nullptr;
}

// Read once per command, so that the check for the set and the file work see the same metadata.
struct Installed {
  instance::InstanceDir dir;
  instance::InstanceMetadata metadata;
};

// An installed local instance's folder and metadata; none when it is not installed or its
// "meta.json" cannot be read.
std::optional<Installed> installed_metadata(const BackendState& state, std::string_view handle) {
  for (const auto& local : state.local_instances) {
    if (local.handle.value != handle) continue;
    // Handles identify one instance, so a match that is not installed ends the search.
    if (local.state != instance::LocalInstanceState::Installed) return std::nullopt;
    auto dir = instance::instance_dir_path(state.data_dir, local.folder_name);
    if (!dir) return std::nullopt;
    auto metadata = instance::read_instance_metadata(*dir);
    if (!metadata) return std::nullopt;
    return Installed{std::move(*dir), std::move(*metadata)};
  }
  return std::nullopt;
}

// The result points into the given sets, which must outlive it.
const instance::OptionalModSet* find_set(std::span<const instance::OptionalModSet> sets,
                                         std::string_view id) {
  auto found = std::ranges::find_if(sets, [&](const auto& set) { return set.id == id; });
  return found == sets.end() ? nullptr : &*found;
}

// Lets the user choose a set before the instance is installed, or one the catalog has but the
// installed metadata does not.
bool catalog_offers(const BackendState& state, std::string_view handle, std::string_view id) {
  const auto* entry = find_catalog_entry(state, handle);
  return entry != nullptr && entry->optional_sets && find_set(*entry->optional_sets, id) != nullptr;
}

// The parts of an object path that name something: empty and "." parts are dropped.
std::vector<std::string_view> path_parts(std::string_view object_path) {
  std::vector<std::string_view> parts;
  for (std::string_view part : utils::split(object_path, '/')) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

// Where one mod's jar is kept and where the game finds it. Either is none when the object path
// could lead outside its folder (a ".." part, a separator or drive inside a part).
struct ModPaths {
  std::optional<fs::path> source;
  std::optional<fs::path> target;
};

// The store is flat and the game folder is not: "mods/a.jar" has its source at a.jar in the
// optional mods folder and its target at mods/a.jar under the game folder. A path with no usable
// file name is an error, whereas a path that fails the checks leaves its member empty.
std::expected<ModPaths, utils::AnyError> mod_paths(const instance::InstanceDir& dir,
                                                   const instance::ModEntry& entry) {
  const auto parts = path_parts(entry.object.path);
  // Without a last part that names a file there is nothing to look for in the store.
  if (parts.empty() || parts.back() == "..") {
    return std::unexpected(utils::AnyError(
        instance::ModSyncError(instance::ModSyncError::OptionalModMissingFilename{entry.mod_id})));
  }
  ModPaths paths;
  if (auto source = utils::checked_join(dir.optional_mods_dir(), parts.back())) {
    paths.source = std::move(*source);
  }
  if (auto target = utils::checked_join(dir.minecraft_dir(), parts)) {
    // Nothing on the way may be a link; the target itself may be one, which is replaced.
    if (check_instance_path(dir, *target, /*allow_final_link=*/true)) {
      paths.target = std::move(*target);
    }
  }
  return paths;
}

bool is_link(const fs::path& path) {
  std::error_code code;
  return fs::is_symlink(utils::platform::link_status(path, code));
}

// A link is removed itself, never what it points to. A folder is never removed: an entry whose
// path names a folder of the game ("mods", "saves") would take all it holds with it.
std::expected<void, utils::AnyError> remove_target(const fs::path& target) {
  std::error_code code;
  // The status is that of the path itself, so a link to a folder is not taken for a folder and can
  // be removed. The check has to come first because fs::remove would delete an empty folder.
  if (fs::is_directory(utils::platform::link_status(target, code))) {
    return std::unexpected(utils::AnyError(utils::IoError::custom(
        utils::IoError::Kind::IsADirectory,
        fmt::format("refusing to remove the folder {} for a switched-off optional mod",
                    utils::platform::display_path(target)))));
  }
  // A target that does not exist sets no error, so switching off a mod that is already off
  // succeeds.
  fs::remove(target, code);
  if (code) return std::unexpected(utils::AnyError(utils::IoError::from_error_code(code)));
  return {};
}

// A link or folder in the store does not count as a jar.
bool is_plain_file(const fs::path& path) {
  std::error_code code;
  return fs::is_regular_file(utils::platform::link_status(path, code));
}

// Switching off needs just the target, while switching on also needs the jar in the store.
std::expected<void, utils::AnyError> apply_entry(const instance::InstanceDir& dir,
                                                 const instance::ModEntry& entry, bool enabled) {
  auto paths = mod_paths(dir, entry);
  if (!paths) return std::unexpected(std::move(paths.error()));
  // An entry whose path failed the checks is skipped as a success, so it does not stop or fail the
  // rest of the set.
  if (!paths->source || !paths->target) return {};
  if (!enabled) return remove_target(*paths->target);
  // With no jar in the store there is nothing to link. This comes before the link removal below,
  // so whatever stands at the target is kept.
  if (!is_plain_file(*paths->source)) return {};
  // The install step writes through no link, so a link standing at the target goes first.
  if (is_link(*paths->target)) {
    if (auto removed = remove_target(*paths->target); !removed) return removed;
  }
  // The span refers to this local, which lives until the call returns.
  const instance::OptionalModLink link{.source = *paths->source, .target = *paths->target};
  return link_optional_mods(dir, std::span(&link, 1));
}

// An unknown or empty set is a success with nothing done, which covers a set that just the catalog
// knows.
std::expected<void, utils::AnyError> apply_set(const Installed& installed, std::string_view set_id,
                                               bool enabled) {
  const auto* set = find_set(installed.metadata.mod_sync.optional_sets, set_id);
  if (set == nullptr || set->mod_ids.empty()) return {};
  // The views refer to strings inside `installed`, which outlives the loop.
  const std::unordered_set<std::string_view> ids(set->mod_ids.begin(), set->mod_ids.end());
  const auto& platform = utils::platform::TargetPlatform::host();
  // An entry that fails leaves the others to be applied; the first failure is reported.
  std::expected<void, utils::AnyError> result;
  for (const auto& entry : installed.metadata.mod_entries) {
    // Mods meant for another system are left out, both when switching on and when switching off.
    if (!ids.contains(entry.mod_id) || !instance::os_list_allows(entry.os, platform)) continue;
    // Testing `result` keeps the first error: if the second and third of four mods fail, the
    // fourth is still applied and the second's error is returned.
    if (auto applied = apply_entry(installed.dir, entry, enabled); !applied && result) {
      result = std::move(applied);
    }
  }
  return result;
}

}  // namespace

// Runs in the order refuse, check the set, save, apply. An unsaved choice never reaches the files,
// but a saved one stays saved when applying it fails.
void set_optional_mods(BackendState& state, const bridge::EventSender& events,
                       std::string_view handle, std::string_view set_id, bool enabled) {
  bridge::NotificationLevel level{};
  if (const utils::Tr* refused = refusal(state, handle, level)) {
    notify(events, *refused, {}, level);
    return;
  }
  std::optional<Installed> installed = installed_metadata(state, handle);
  const bool in_metadata =
      installed && find_set(installed->metadata.mod_sync.optional_sets, set_id) != nullptr;
  // A set known neither to the installed metadata nor to the catalog is ignored without a notice,
  // so no stray id gets into the settings file.
  if (!in_metadata && !catalog_offers(state, handle, set_id)) return;

  // Just this set's entry changes; choices for other sets are kept.
  auto saved = change_instance_settings(state, handle, [&](instance::InstanceUserSettings& s) {
    s.optional_mod_sets[std::string(set_id)] = enabled;
  });
  if (!saved) {
    log::error(kLogTarget, "Failed to save optional mod set setting for instance {}: {}", handle,
               utils::error_with_causes(saved.error()));
    notify(events, kSaveFailed, saved.error().message(), bridge::NotificationLevel::Error);
    return;
  }
  publish_backend_state(state, events);
  // For an instance that is not installed the saved choice is enough: build_instance_job hands the
  // choices to the install.
  if (!installed) return;

  if (auto applied = apply_set(*installed, set_id, enabled); !applied) {
    log::error(kLogTarget, "Failed to apply optional mod set {} for instance {}: {}", set_id,
               handle, utils::error_with_causes(applied.error()));
    notify(events, kSyncFailed, applied.error().message(), bridge::NotificationLevel::Error);
  }
  // Published after a failure too, since some of the set's mods may have been changed before or
  // after the one that failed.
  publish_backend_state(state, events);
}

}  // namespace tarvin::backend
