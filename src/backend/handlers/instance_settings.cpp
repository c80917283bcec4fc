/*
 * Changes the settings of one instance, named by its handle, and finds the instance or catalog
 * entry behind that handle. Each setter checks its value, then passes a small change function
 * through save_setting to change_instance_settings, which resolves the handle, loads the settings,
 * applies the change and saves them. Resolving can itself change the state: an instance known only
 * from a catalog gets a local entry first, so that its settings have a folder. The setters for
 * Java and GLFW also refuse to work while a local install of the instance is in progress.
 */
#include "backend/handlers/instance_settings.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "backend/handlers/notify.hpp"
#include "backend/install/install_task.hpp"
#include "backend/instance_snapshot.hpp"
#include "backend/publish.hpp"
#include "backend/run_loop.hpp"
#include "instance/storage.hpp"
#include "utils/error_chain.hpp"
#include "utils/files/temp_file.hpp"
#include "utils/instance_id.hpp"
#include "utils/log.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;

// A handle that names nothing, or a catalog entry whose id cannot name a folder.
class ResolveError final : public utils::Error {
 public:
  // For a handle that matches neither a local instance nor an entry of a loaded catalog.
  static ResolveError not_found(std::string handle) {
    return ResolveError(
        fmt::format("instance {} was not found in local storage or fetched catalogs", handle),
        std::nullopt);
  }
  // `cause` is read for the text before it is moved into the error, so the two statements must
  // keep this order.
  static ResolveError invalid_id(std::string_view id, std::string_view catalog,
                                 utils::InstanceIdError cause) {
    std::string text =
        fmt::format("invalid instance id '{}' in catalog {}: {}", id, catalog, cause.message());
    return ResolveError(std::move(text), std::move(cause));
  }
  std::string message() const override { return text_; }
  std::string debug() const override {
    return fmt::format("ResolveError({})", utils::debug_quote(text_));
  }
  // The id error is already part of the text.
  const utils::Error* source() const noexcept override { return nullptr; }

 private:
  // Private, so that an error is made through one of the two factories, which build the whole
  // text.
  ResolveError(std::string text, std::optional<utils::InstanceIdError> cause)
      : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string text_;
  std::optional<utils::InstanceIdError> cause_;
};

constexpr utils::Tr kMemoryFailed{.ru = "Не удалось сохранить объём памяти: ",
                                  .en = "Failed to save memory override: "};
constexpr utils::Tr kJvmFailed{.ru = "Не удалось сохранить параметры JVM: ",
                               .en = "Failed to save JVM options: "};
constexpr utils::Tr kGlfwFailed{.ru = "Не удалось сохранить настройку нативного GLFW: ",
                                .en = "Failed to save native GLFW setting: "};
constexpr utils::Tr kJavaBusy{
    .ru = "Путь к Java нельзя изменить, пока идёт локальная установка",
    .en = "Java path cannot be changed while a local install is in progress"};
constexpr utils::Tr kJavaInvalid{
    .ru =
        "Неподходящая установка Java: выбранный файл не является совместимым исполняемым файлом "
        "Java",
    .en = "Invalid Java installation: the selected file is not a compatible Java executable"};
constexpr utils::Tr kJavaFailed{.ru = "Не удалось сохранить путь к Java: ",
                                .en = "Failed to save Java path: "};
constexpr utils::Tr kGlfwBusy{
    .ru = "Настройку GLFW нельзя изменить, пока идёт локальная установка",
    .en = "The native GLFW setting cannot be changed while a local install is in progress"};

// Runs the steps; on failure logs `log_text` with the handle and the error in full and sends
// the notice with the error's own message. True on success.
bool save_setting(BackendState& state, const bridge::EventSender& events, std::string_view handle,
                  const std::function<void(instance::InstanceUserSettings&)>& change,
                  log::Format<std::string_view&, std::string> log_text, const utils::Tr& notice) {
  // `change` is called, if at all, before this returns, so the setters' lambdas may capture their
  // arguments by reference.
  auto saved = change_instance_settings(state, handle, change);
  if (saved) return true;
  log::error(kLogTarget, log_text, handle, utils::error_with_causes(saved.error()));
  // The user gets only the outermost message; the causes go to the log. Publishing is left to the
  // caller.
  notify(events, notice, saved.error().message(), bridge::NotificationLevel::Error);
  return false;
}

// The Java major version the instance's view says it needs.
std::optional<std::string> required_java_of(const BackendState& state, std::string_view handle) {
  // Built from the current state on each call. An unknown handle and a view without a Java version
  // both give an empty result, which set_java_path treats alike.
  const auto views = build_instance_entries(state);
  for (const auto& view : *views) {
    if (view.handle == handle) return view.required_java;
  }
  return std::nullopt;
}

}  // namespace

// Looks among the local instances first and in the catalogs only when none has the handle. The
// result points into a manifest held by `state`, so it must not be kept past a change to that
// catalog. Null means no entry.
const instance::InstanceManifestEntry* find_catalog_entry(const BackendState& state,
                                                          std::string_view handle) {
  for (const auto& local : state.local_instances) {
    if (local.handle.value != handle) continue;
    // A matching local instance settles the search: without a source, with its catalog not loaded,
    // or with its id no longer listed, the answer is null and the other catalogs are not tried.
    if (!local.source) return nullptr;
    auto catalog = state.catalogs.find(local.source->manifest_url);
    if (catalog == state.catalogs.end() || !catalog->second.manifest) return nullptr;
    for (const auto& entry : catalog->second.manifest->instances) {
      if (entry.id == local.source->id_in_manifest) return &entry;
    }
    return nullptr;
  }
  for (const auto& [url, catalog] : state.catalogs) {
    if (!catalog.manifest) continue;
    for (const auto& entry : catalog.manifest->instances) {
      // Catalog entries carry no handle of their own; it is computed from the catalog's address
      // and the entry's id, so equal ids in two catalogs are looked up with different addresses.
      if (remote_instance_handle(url.href(), entry.id) == handle) return &entry;
    }
  }
  return nullptr;
}

// Returns a copy, so the caller's value does not depend on the list in `state`. A local instance
// is returned as it is; a catalog entry is first stored as a new local instance.
std::expected<instance::LocalInstance, utils::AnyError> resolve_settings_instance(
    BackendState& state, std::string_view handle) {
  for (const auto& local : state.local_instances) {
    if (local.handle.value == handle) return local;
  }
  for (const auto& [url, catalog] : state.catalogs) {
    if (!catalog.manifest) continue;
    for (const auto& entry : catalog.manifest->instances) {
      if (remote_instance_handle(url.href(), entry.id) != handle) continue;
      // The id comes from a fetched catalog and is about to name a folder, so it is validated
      // before a name is made from it.
      auto id = utils::validate_instance_id(entry.id);
      if (!id) return std::unexpected(ResolveError::invalid_id(entry.id, url.href(), id.error()));
      // Two catalogs can offer the same id. If "pack" is already the folder of a local instance,
      // make_unique_name must find another name, or both would share one settings file.
      std::set<std::string, std::less<>> taken;
      for (const auto& local : state.local_instances) taken.insert(local.folder_name);
      instance::LocalInstance created;
      // Keeps the handle computed from the catalog, so the next call with it ends in the local
      // search above and creates no second instance.
      created.handle.value = std::string(handle);
      created.folder_name = utils::make_unique_name(taken, *id);
      // Marks an instance that has a local entry but whose content still comes from the catalog
      // named in `source`.
      created.state = instance::LocalInstanceState::PendingRemote;
      created.source = instance::RemoteSource{url, entry.id};
      if (auto stored =
              instance::store_local_instance(state.local_instances, state.data_dir, created);
          !stored) {
        // Without a stored instance there is nowhere to save settings, so the caller's change is
        // never applied.
        return std::unexpected(std::move(stored.error()));
      }
      return created;
    }
  }
  return std::unexpected(ResolveError::not_found(std::string(handle)));
}

// Reads, changes and writes the settings in one pass. Each failure returns before the next step,
// so `change` runs only on settings that were loaded, and fields it does not touch are written
// back as loaded.
std::expected<void, utils::AnyError> change_instance_settings(
    BackendState& state, std::string_view handle,
    const std::function<void(instance::InstanceUserSettings&)>& change) {
  auto resolved = resolve_settings_instance(state, handle);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto dir = instance::instance_dir_path(state.data_dir, resolved->folder_name);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto settings = instance::load_instance_user_settings(*dir);
  if (!settings) return std::unexpected(std::move(settings.error()));
  change(*settings);
  if (auto saved = instance::save_instance_user_settings(*dir, *settings); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return {};
}

void set_memory_override(BackendState& state, const bridge::EventSender& events,
                         std::string_view handle, std::optional<std::uint64_t> memory_mb) {
  // The result is ignored because the publish follows in either case: resolving the handle may
  // have added an instance even if a later step failed. An empty `memory_mb` clears the override.
  save_setting(
      state, events, handle, [&](auto& settings) { settings.xmx_mb = memory_mb; },
      "Failed to save memory override for instance {}: {}", kMemoryFailed);
  publish_backend_state(state, events);
}

void set_jvm_options(BackendState& state, const bridge::EventSender& events,
                     std::string_view handle, std::optional<std::string> options) {
  // Stays empty for no options and for white space alone, so both clear the setting; " -Xss2m " is
  // stored as "-Xss2m".
  std::optional<std::string> value;
  if (options) {
    std::string_view trimmed = utils::trim_white_space(*options);
    if (!trimmed.empty()) value = std::string(trimmed);
  }
  save_setting(
      state, events, handle, [&](auto& settings) { settings.jvm_opts = value; },
      "Failed to save JVM options for instance {}: {}", kJvmFailed);
  publish_backend_state(state, events);
}

void set_gc_preset(BackendState& state, const bridge::EventSender& events, std::string_view handle,
                   utils::JvmGcPreset preset) {
  // Stored apart from the free-form options in `jvm_opts`, so neither setter overwrites the other;
  // they share the notice.
  save_setting(
      state, events, handle, [&](auto& settings) { settings.jvm_gc_opts = preset; },
      "Failed to save GC options for instance {}: {}", kJvmFailed);
  publish_backend_state(state, events);
}

void set_native_glfw(BackendState& state, const bridge::EventSender& events,
                     std::string_view handle, bool enabled) {
  // Checked before anything is resolved or saved, so a refusal leaves the settings unchanged.
  if (has_local_create(state, handle)) {
    notify(events, kGlfwBusy, {}, bridge::NotificationLevel::Warning);
    return;
  }
  if (save_setting(
          state, events, handle, [&](auto& settings) { settings.use_native_glfw = enabled; },
          "Failed to save native GLFW setting for instance {}: {}", kGlfwFailed)) {
    publish_backend_state(state, events);
  }
}

// Goes from the cheap checks to the costly one: install in progress, missing path, required
// version, then the check of the executable itself. Only a path that passes them all is saved.
void set_java_path(BackendState& state, const bridge::EventSender& events, std::string_view handle,
                   const std::optional<std::string>& path, const utils::JavaProbeOptions& probe) {
  if (has_local_create(state, handle)) {
    notify(events, kJavaBusy, {}, bridge::NotificationLevel::Warning);
    return;
  }
  // An empty text is treated like no path: the request is logged and ignored, and the stored path
  // stays.
  if (!path || path->empty()) {
    log::warn(kLogTarget, "Ignoring request to clear Java path for instance {}", handle);
    return;
  }
  // Needed before the check, because the executable is judged against this version. Without one
  // the path cannot be judged, so nothing is saved.
  auto required = required_java_of(state, handle);
  if (!required) {
    log::error(kLogTarget, "Missing required Java version for instance {}", handle);
    return;
  }
  if (!utils::validate_java_executable(*required, *path, probe)) {
    notify(events, kJavaInvalid, {}, bridge::NotificationLevel::Error);
    return;
  }
  // The text as the user gave it: a bare program name keeps following the search path.
  if (save_setting(
          state, events, handle, [&](auto& settings) { settings.java_path = *path; },
          "Failed to save Java path for instance {}: {}", kJavaFailed)) {
    log::info(kLogTarget, "Java path set for instance {}", handle);
    publish_backend_state(state, events);
  }
}

}  // namespace tarvin::backend
