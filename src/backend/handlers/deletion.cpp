/*
 * Deletes one installed instance, or everything the launcher stored, and reports the outcome to
 * the interface. Deleting an instance depends on its job phase: it takes the entry off the local
 * list, removes the folder and then drops the errors kept for it. The full wipe needs an empty job
 * list, stops a sign-in in progress, removes the entries that is_own_data_entry accepts and then
 * asks for a restart. WipeError carries the reason when either the wipe or the restart fails.
 */
#include "backend/handlers/deletion.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/handlers/notify.hpp"
#include "backend/publish.hpp"
#include "backend/run_loop.hpp"
#include "instance/storage.hpp"
#include "utils/error_chain.hpp"
#include "utils/files/files.hpp"
#include "utils/files/remove_child.hpp"
#include "utils/log.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;
using utils::platform::display_path;

// The marker that shows a directory to be the launcher's data; wipe refuses a directory without
// it.
constexpr std::string_view kDataFormatFile = "data_format";

constexpr utils::Tr kNotInstalled{.ru = "Инстанс не установлен локально",
                                  .en = "Instance is not installed locally"};
constexpr utils::Tr kDeleteFailed{.ru = "Не удалось удалить инстанс: ",
                                  .en = "Failed to delete instance: "};
constexpr utils::Tr kJobsRunning{
    .ru = "Остановите запущенные игры и установки перед удалением данных лаунчера.",
    .en = "Stop running games and installs before deleting launcher data."};
constexpr utils::Tr kWipeFailed{.ru = "Не удалось удалить данные лаунчера: ",
                                .en = "Failed to delete launcher data: "};

// Why a wipe stopped.
class WipeError final : public utils::Error {
 public:
  enum class Kind : std::uint8_t { NoMarker, List, Delete, Restart };

  // List and Restart must come with a cause, because message() dereferences it for them without a
  // check. NoMarker has none.
  WipeError(Kind kind, std::filesystem::path path, std::optional<utils::IoError> cause)
      : kind_(kind), path_(std::move(path)), cause_(std::move(cause)) {}

  std::string message() const override {
    switch (kind_) {
      case Kind::NoMarker:
        return fmt::format("{} holds no \"data_format\" file and is not the launcher's data",
                           display_path(path_));
      case Kind::List: return cause_->message();
      case Kind::Delete: return fmt::format("failed to delete {}", display_path(path_));
      case Kind::Restart: return cause_->message();
    }
    // Not reached for the four kinds; it closes the function for a value outside the enum.
    return {};
  }
  std::string debug() const override {
    return fmt::format("WipeError {{ kind: {}, path: {}, source: {} }}", static_cast<int>(kind_),
                       utils::debug_quote(display_path(path_)),
                       cause_ ? cause_->debug() : std::string("None"));
  }
  // A chain printed from source() would repeat the same text for List and Restart, so only Delete
  // hands out its cause: its message names the path, and the cause adds why.
  const utils::Error* source() const noexcept override {
    // List and Restart show the system's error as their own message.
    return kind_ == Kind::Delete && cause_ ? &*cause_ : nullptr;
  }

 private:
  Kind kind_;
  std::filesystem::path path_;
  std::optional<utils::IoError> cause_;
};

// Exchanging with nullopt empties each field before it is used, so a second call finds nothing to
// stop. The stop request goes out before the task is aborted.
void stop_sign_in(BackendState& state) {
  if (auto cancel = std::exchange(state.auth_cancel, std::nullopt)) cancel->request_stop();
  if (auto task = std::exchange(state.auth_task, std::nullopt)) task->abort();
}

// Removes the launcher's own entries; "data_format" goes last.
std::optional<WipeError> wipe(const std::filesystem::path& data_dir) {
  std::error_code error;
  // A missing directory counts as a successful wipe, so the caller goes on to the restart.
  if (!std::filesystem::exists(utils::platform::link_status(data_dir, error))) {
    return std::nullopt;  // nothing stored
  }
  const auto marker = data_dir / kDataFormatFile;
  // Checked before the first removal, so a wrongly set data directory loses nothing. A folder
  // named "data_format" does not pass, as only a regular file counts.
  if (!std::filesystem::is_regular_file(utils::platform::link_status(marker, error))) {
    return WipeError(WipeError::Kind::NoMarker, data_dir, std::nullopt);
  }
  auto entries = utils::list_dir_entries(data_dir);
  if (!entries) return WipeError(WipeError::Kind::List, data_dir, entries.error());
  for (const auto& entry : *entries) {
    std::string name = entry.path.filename().string();
    // The marker is one of the launcher's own names too, so it needs its own test here. If it were
    // removed in list order and a later entry failed, the next attempt would end with NoMarker.
    if (name == kDataFormatFile || !is_own_data_entry(name)) continue;
    if (auto removed = utils::remove_direct_child(data_dir, entry.path); !removed) {
      // The first failure ends the wipe with the marker still there; entries removed so far stay
      // removed.
      return WipeError(WipeError::Kind::Delete, entry.path, removed.error());
    }
  }
  if (auto removed = utils::remove_direct_child(data_dir, marker); !removed) {
    return WipeError(WipeError::Kind::Delete, marker, removed.error());
  }
  return std::nullopt;
}

}  // namespace

bool is_own_data_entry(std::string_view name) noexcept {
  // ".forge" and ".neoforge" hold the loader installers' working folders.
  static constexpr std::array<std::string_view, 12> kNames = {
      "settings.json", "auth_data.json", "data_format", "catalog_cache", "instances", "versions",
      "libraries",     "assets",         "natives",     "java",          ".forge",    ".neoforge"};
  // Whole names are compared with case: "assets" matches, while "assets2" and "Assets" do not.
  if (std::ranges::find(kNames, name) != kNames.end()) return true;
  // The first test looks only at the start of the name, the second anywhere in it: ".tmp1" and
  // "settings.json.corrupt-1" match, "a.tmp" does not.
  return name.starts_with(".tmp") || name.find(".corrupt-") != std::string_view::npos;
}

// An instance that is being installed, launched or run is left alone with only a log line. An
// unknown handle gives a warning and a fresh publish, so that an outdated list in the interface is
// corrected.
void delete_instance(BackendState& state, const bridge::EventSender& events,
                     std::string_view handle) {
  switch (running_state_of(state, handle)) {
    case static_cast<std::uint8_t>(JobPhase::Working):
      log::warn(kLogTarget, "Ignoring delete for {}: install is in progress", handle);
      return;
    case static_cast<std::uint8_t>(JobPhase::Launching):
    case static_cast<std::uint8_t>(JobPhase::Running):
      log::warn(kLogTarget, "Ignoring delete for {}: instance is running or launching", handle);
      return;
    // Any other value means no phase that blocks the deletion.
    default: break;
  }
  auto found = std::ranges::find_if(state.local_instances, [&](const instance::LocalInstance& i) {
    return i.handle.value == handle;
  });
  if (found == state.local_instances.end()) {
    notify(events, kNotInstalled, {}, bridge::NotificationLevel::Warning);
    publish_backend_state(state, events);
    return;
  }
  // Copied because the erase on the next line destroys the element `found` points to.
  std::string folder_name = found->folder_name;
  state.local_instances.erase(found);

  const auto instances_dir = instance::instances_dir_path(state.data_dir);
  // Run on the spot, so that both ways to fail meet in one `removal` result and share the log line
  // and notice below.
  auto removal = [&]() -> std::expected<void, instance::LocalStorageError> {
    auto dir = instance::instance_dir_path(state.data_dir, folder_name);
    // The joined path serves only the error text when the folder name is rejected; nothing is
    // removed through it.
    const auto path = dir ? dir->path() : instances_dir / folder_name;
    if (!dir) {
      return std::unexpected(instance::LocalStorageError::DeleteInstanceDir{
          path, utils::IoError::custom(utils::IoError::Kind::InvalidInput, dir.error().message())});
    }
    if (auto removed = utils::remove_direct_child(instances_dir, path); !removed) {
      return std::unexpected(instance::LocalStorageError::DeleteInstanceDir{path, removed.error()});
    }
    return {};
  }();
  if (!removal) {
    log::error(kLogTarget, "Failed to delete instance {}: {}", handle,
               utils::error_with_causes(removal.error()));
    notify(events, kDeleteFailed, removal.error().message(), bridge::NotificationLevel::Error);
    publish_backend_state(state, events);
    return;
  }
  // Dropped only after the folder is gone, so that old install and launch errors do not outlive
  // the instance.
  take_entry(state.install_errors, handle);
  take_entry(state.launch_errors, handle);
  log::info(kLogTarget, "Instance deleted: {}", handle);
  publish_backend_state(state, events);
}

void delete_all_launcher_data(BackendState& state, const bridge::EventSender& events,
                              utils::platform::Restarter& restarter) {
  // Refusing comes first, so a running job keeps its files and the sign-in is not interrupted by a
  // refused request.
  if (!state.jobs.empty()) {
    notify(events, kJobsRunning, {}, bridge::NotificationLevel::Warning);
    return;
  }
  stop_sign_in(state);
  log::warn(kLogTarget, "Deleting all launcher data in {}", display_path(state.data_dir));
  std::optional<WipeError> failure = wipe(state.data_dir);
  // The restart is tried only after a complete wipe. When it works the process ends here, so the
  // lines below run only with a failure, from the wipe or from the restart itself.
  if (!failure) failure = WipeError(WipeError::Kind::Restart, {}, restarter.restart());
  log::error(kLogTarget, "Failed to delete all launcher data: {}",
             utils::error_with_causes(*failure));
  notify(events, kWipeFailed, failure->message(), bridge::NotificationLevel::Error);
}

// Sends the idle update state, with no change to BackendState.
void proceed_from_update(const bridge::EventSender& events) {
  bridge::send_backend_event(events, bridge::UpdateStatus{bridge::UpdateState::Idle{}});
}

}  // namespace tarvin::backend
