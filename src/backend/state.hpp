#pragma once

// Everything the backend knows while it runs. The run loop owns the one BackendState and lends it
// to each handler and snapshot builder in turn, so nothing here is locked; tasks get copies of
// what they need and report back through task messages.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "auth/storage.hpp"
#include "backend/catalog/catalog.hpp"
#include "backend/launch/game_process.hpp"
#include "backend/launcher_settings.hpp"
#include "backend/tasks.hpp"
#include "bridge/backend_event.hpp"
#include "bridge/loader_kind.hpp"
#include "bridge/task_entry.hpp"
#include "instance/manifest.hpp"
#include "instance/storage.hpp"
#include "utils/net/http.hpp"
#include "utils/runtime.hpp"
#include "utils/url/url.hpp"

namespace tarvin::backend {

using bridge::NotificationLevel;

// A notice gathered while the state was loaded, sent once after the first publish.
struct StartupNotice {
  NotificationLevel level = NotificationLevel::Info;
  std::string text;  // already in the user's language
};

// What an instance's one job is doing. The byte is the run state the handlers compare.
enum class JobPhase : std::uint8_t {
  Working = 0,    // install, resync, local create or its retry
  Launching = 1,  // the launch task prepares the game
  Running = 2,    // the game process runs
};

// The run state of an instance without a job.
inline constexpr std::uint8_t kNoJobRunState = 255;

// Asks a launch's game watcher to end the game.
using KillSwitch = StopGameSender;

struct RunningJob {
  std::optional<KillSwitch> kill_switch;  // launches only
  bridge::TaskStages tasks = std::make_shared<const std::vector<bridge::TaskEntry>>();
  utils::runtime::JoinHandle join_handle;
  JobPhase phase = JobPhase::Working;
  // Messages of another generation come from an aborted or replaced job and are dropped.
  JobGeneration generation = 0;
  // The folder a new instance's install will create, kept from other new instances meanwhile.
  std::optional<std::string> reserved_folder{};
};

enum class CatalogStatus : std::uint8_t {
  NotFetched = 0,
  Refreshing = 1,
  Ready = 2,
  Offline = 3,
  Failed = 4,
};

struct CatalogState {
  // The last catalog fetched successfully (or read from the cache); a failed fetch keeps it.
  std::shared_ptr<const instance::InstanceManifest> manifest;
  std::optional<std::string> error;  // the text of the last failed fetch
  CatalogStatus status = CatalogStatus::NotFetched;
};

// The parameters of a local create, kept until it succeeds or is cancelled so a retry can run it
// again. `name` is the instance's folder name.
struct LocalCreateParams {
  std::string name;
  std::string game_version;
  bridge::LoaderKind loader = bridge::LoaderKind::Vanilla;
  std::optional<std::string> loader_version;

  friend bool operator==(const LocalCreateParams&, const LocalCreateParams&) = default;
};

// Maps keyed by instance handle.
template <class T>
using ByHandle = std::map<std::string, T, std::less<>>;

struct BackendState {
  std::filesystem::path data_dir;
  LauncherSettings settings;
  std::vector<instance::LocalInstance> local_instances;  // sorted by folder name
  auth::AuthStorage accounts;
  std::vector<StartupNotice> startup_notices;
  // Keyed by the parsed URL, compared by its text.
  std::map<utils::Url, CatalogState> catalogs;
  std::optional<utils::http::Client> http_client;
  CatalogCache catalog_cache;  // every write and removal of a "catalog_cache" file
  ByHandle<RunningJob> jobs;
  ByHandle<std::string> local_creates;  // handle -> folder name of a create in progress
  ByHandle<LocalCreateParams> create_params;
  ByHandle<std::string> install_errors;  // the last failed install, resync or local create
  ByHandle<std::string> launch_errors;   // the last failed launch or abnormal game exit
  ByHandle<bool> launch_after_install;   // only while the install or local create runs
  std::optional<std::string> auth_prompt_instance;
  std::optional<std::stop_source> auth_cancel;
  std::optional<utils::runtime::JoinHandle> auth_task;
  JobGeneration last_job_generation = 0;
};

// ---- Queries and updates ------------------------------------------------------------------------

// The phase byte of the instance's job, or kNoJobRunState.
std::uint8_t running_state_of(const BackendState& state, std::string_view handle);

// A generation no earlier job of this state had.
JobGeneration next_job_generation(BackendState& state);

bool has_local_create(const BackendState& state, std::string_view handle);

// Removes the entry and answers its value, if there was one.
template <class T>
std::optional<T> take_entry(ByHandle<T>& map, std::string_view handle) {
  auto found = map.find(handle);
  if (found == map.end()) return std::nullopt;
  std::optional<T> value(std::move(found->second));
  map.erase(found);
  return value;
}

// Sets the entry and answers the value it replaced, if any.
template <class T>
std::optional<T> put_entry(ByHandle<T>& map, std::string handle, T value) {
  auto found = map.find(handle);
  if (found == map.end()) {
    map.emplace(std::move(handle), std::move(value));
    return std::nullopt;
  }
  std::optional<T> old(std::move(found->second));
  found->second = std::move(value);
  return old;
}

// Removes every occurrence of the URL (compared by text); the rest keep their order.
void remove_backend_url(LauncherSettings& settings, std::string_view url_text);

// ---- Known backends -----------------------------------------------------------------------------

struct KnownBackend {
  utils::Url url = utils::Url::blank();
  bool configured = false;               // one of the settings' backend URLs
  bool has_installed_instances = false;  // an installed (not pending) instance's source names it

  friend bool operator==(const KnownBackend&, const KnownBackend&) = default;
};

// The configured backends in their order, then every other backend a local instance (installed
// or pending) came from, in URL text order; each URL once, by its text.
std::vector<KnownBackend> known_backends(const BackendState& state);

// Whether the backend's catalog is still wanted: it is configured, a local instance came from it,
// or one of its catalog's instances has a job running.
bool backend_in_use(const BackendState& state, const utils::Url& url);

}  // namespace tarvin::backend
