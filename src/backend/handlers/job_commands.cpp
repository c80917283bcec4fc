/*
 * Decides on the run loop whether an instance's job may start or end, and hands the long work to a
 * spawned task. A start passes its refusals first, then clears the old error, draws a generation,
 * builds the job value, spawns the task and files a RunningJob under the handle in state.jobs.
 * That entry blocks a second job for the handle, and its generation lets the message handlers drop
 * reports of an earlier one. Ending takes the entry out of the map first, then aborts its task.
 * Local creates also keep parameters and a folder name in the state, for retry and cancel.
 */
#include "backend/handlers/job_commands.hpp"

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "backend/handlers/instance_settings.hpp"
#include "backend/handlers/job_tasks.hpp"
#include "backend/handlers/notify.hpp"
#include "backend/instance_snapshot.hpp"
#include "backend/launch/launch_task.hpp"
#include "backend/local/local_create.hpp"
#include "backend/publish.hpp"
#include "backend/secrets.hpp"
#include "instance/storage.hpp"
#include "instance/version/authlib.hpp"
#include "utils/files/instance_folder_name.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/runtime.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"
#include "utils/uuid.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using bridge::NotificationLevel;

constexpr utils::Tr kNotInstalled{.ru = "Инстанс не установлен локально",
                                  .en = "Instance is not installed locally"};
constexpr utils::Tr kEmptyName{.ru = "Имя инстанса не может быть пустым",
                               .en = "Instance name cannot be empty"};
constexpr utils::Tr kLoaderVersionRequired{
    .ru = "Для Forge и NeoForge нужна версия загрузчика",
    .en = "Loader version is required for Forge and NeoForge"};
constexpr utils::Tr kInstallFailed{.ru = "Ошибка установки: {}", .en = "Install failed: {}"};

// Null when no stored instance has the handle. The pointer goes into state.local_instances, so use
// it before anything changes that list.
const instance::LocalInstance* find_local(const BackendState& state, std::string_view handle) {
  for (const auto& local : state.local_instances) {
    if (local.handle.value == handle) return &local;
  }
  return nullptr;
}

// True when the launch must go ahead with the files as they are. The checks run from the strongest
// reason down: a fresh install needs no second sync, an instance with no catalog entry or no
// source gets the ordinary job, and the catalog's format and reachability decide the rest.
bool skip_sync_for(const BackendState& state, const instance::LocalInstance& local,
                   bool from_install) {
  if (from_install) return true;
  const instance::InstanceManifestEntry* entry = find_catalog_entry(state, local.handle.value);
  if (entry == nullptr || !local.source) return false;
  // A newer catalog format than this launcher reads cannot be synced.
  if (entry->format > 2) return true;
  if (catalog_fetch_ok(state, local.source->manifest_url)) return false;
  // The backend is unreachable: sync only what is known to match the catalog still held.
  if (!local.last_synced_sha1) return true;
  // With the catalog unreachable, a last sync of "a1" against an entry of "b2" skips the sync,
  // while "a1" against "a1" lets it run.
  return *local.last_synced_sha1 != entry->sha1;
}

// An aborted task never finishes its own prompt, so its ender takes it off the screen.
void end_prompt_of(BackendState& state, std::string_view handle,
                   const bridge::EventSender& events) {
  // The prompt may belong to another instance's launch, and that one must stay on the screen.
  if (state.auth_prompt_instance != handle) return;
  state.auth_prompt_instance.reset();
  bridge::send_backend_event(events, bridge::AuthFinished{});
}

// Ends the job's task; a game it may have started in the meantime is ended too.
void end_job(RunningJob job) {
  // Only a launch has a switch; for an install or a local create the abort alone ends the work.
  if (job.kill_switch) job.kill_switch->send(StopGame{});
  job.join_handle.abort();
}

// Names a new local create must avoid, gathered from stored instances, catalog ids, folders
// reserved by jobs and what lies on disk. Catalog ids count even when not installed, because a
// later install names its folder after the id.
std::set<std::string, std::less<>> taken_folder_names(const BackendState& state) {
  std::set<std::string, std::less<>> taken;
  for (const auto& local : state.local_instances) taken.insert(local.folder_name);
  for (const auto& [url, catalog] : state.catalogs) {
    if (!catalog.manifest) continue;
    for (const auto& entry : catalog.manifest->instances) taken.insert(entry.id);
  }
  // Two creates never share a folder, nor a create and a new install.
  for (auto& folder : reserved_job_folders(state, {})) taken.insert(std::move(folder));
  // A folder that holds no instance is still someone's: a create must not write into it, and
  // its cancel would remove it.
  std::error_code error;
  // The error_code overloads do not throw: a missing instances folder gives an empty listing, and
  // a read error ends the loop with the names found so far. Plain files count too, since they
  // occupy a name just as a folder does.
  for (fs::directory_iterator it(instance::instances_dir_path(state.data_dir), error), end;
       !error && it != end; it.increment(error)) {
    if (auto entry = utils::platform::path_utf8(it->path().filename())) taken.insert(*entry);
  }
  return taken;
}

// Shared by a first create and a retry, so it must overwrite what an earlier attempt left under
// the handle. The caller has already checked that no job runs and has stored the create
// parameters.
void start_local_create(BackendState& state, std::string handle, const LocalCreateParams& params,
                        const JobContext& context) {
  state.install_errors.erase(handle);
  // The game starts by itself once the create succeeds, unless set_launch_after_install turns the
  // flag off before then. handle_job_finished takes the flag.
  put_entry(state.launch_after_install, handle, true);
  // Marks the create as unfinished and records its folder. The entry outlives a failed attempt,
  // blocks handle_resolve_java_command, and tells handle_cancel_command which folder to remove.
  put_entry(state.local_creates, handle, params.name);
  const JobGeneration generation = next_job_generation(state);
  TaskList tasks(handle, generation, context.task_sender);
  LocalCreateJob job{.handle = {handle},
                     .folder_name = params.name,
                     .game_version = params.game_version,
                     .data_dir = state.data_dir,
                     .tasks = tasks,
                     .loader_version = params.loader_version,
                     .client = *state.http_client,
                     .events = context.events,
                     .task_sender = context.task_sender,
                     .loader = params.loader,
                     .endpoints = context.endpoints};
  job.java_options = context.java_options;
  // The pinned library is the default; an agent given in the context replaces it on the next line.
  job.agent = instance::pinned_authlib_injector_library(context.endpoints.authlib_injector);
  if (context.agent != nullptr) job.agent = *context.agent;
  // The lambda is mutable so that the body can move the job out of it. The handle is copied into
  // the capture, because it is still needed below as the map key.
  auto join =
      runtime::spawn("local create", [job = std::move(job), generation, handle,
                                      sender = context.task_sender](std::stop_token stop) mutable {
        local_create_task_body(std::move(job), generation, std::move(handle), std::move(sender),
                               std::move(stop));
      });
  // Reports of the task are handled on this same run loop, so they find this entry even if the
  // task ends at once. The Working phase is what makes handle_job_finished remove the entry.
  state.jobs.insert_or_assign(std::move(handle), RunningJob{.kill_switch = std::nullopt,
                                                            .tasks = snapshot_tasks(tasks),
                                                            .join_handle = std::move(join),
                                                            .phase = JobPhase::Working,
                                                            .generation = generation,
                                                            .reserved_folder = std::nullopt});
}

}  // namespace

// Everything that can refuse the launch comes before the first change to the state, so a refused
// launch leaves the earlier launch error and the job map as they were. The caller must publish, as
// nothing here does.
void handle_launch_command(BackendState& state, std::string handle,
                           std::optional<utils::AccountKey> account, bool from_install,
                           std::optional<JavaInstallation> resolved_java,
                           const JobContext& context) {
  // One job per handle: an install, a create or a game under way all block the launch.
  if (state.jobs.contains(handle)) {
    check_not_running(state, handle, context.events);
    return;
  }
  const instance::LocalInstance* local = find_local(state, handle);
  // An unknown handle is dropped without a notice, while a stored instance that is not installed
  // yet gets a warning.
  if (local == nullptr) return;
  if (local->state != instance::LocalInstanceState::Installed) {
    notify(context.events, kNotInstalled.str(), NotificationLevel::Warning);
    return;
  }
  auto chosen = resolve_launch_account(state, handle, account);
  if (!chosen) {
    report_launch_account_error(state, handle, chosen.error(), context.events);
    return;
  }
  state.launch_errors.erase(handle);
  // Worked out while `local` is still fresh; the pointer is not used after this line.
  const bool skip_sync = skip_sync_for(state, *local, from_install);
  instance::InstanceUserSettings settings = load_job_instance_settings(state, handle);
  const JobGeneration generation = next_job_generation(state);
  TaskList tasks(handle, generation, context.task_sender);
  // Empty means launching without a sync. Otherwise the launch carries an instance job of its own,
  // not forced and without an account, since the account travels in the LaunchJob.
  std::optional<InstanceJob> sync;
  if (!skip_sync) {
    sync = build_instance_job(state, handle, true, false, context, tasks, std::nullopt);
  }
  // The sending end stays in the job entry for handle_kill_command and end_job; the receiving end
  // goes with the task that watches the game.
  auto [kill_switch, kill] = runtime::oneshot<StopGame>();
  LaunchJob job{.generation = generation,
                .handle = handle,
                .account = std::move(chosen->account),
                .provider = std::move(chosen->provider),
                .installed = state.local_instances,
                .data_dir = state.data_dir,
                .tasks = tasks,
                .instance_job = std::move(sync),
                .resolved_java = std::move(resolved_java),
                .java_path = std::move(settings.java_path),
                .xmx_mb = settings.xmx_mb,
                .jvm_opts = std::move(settings.jvm_opts),
                .jvm_gc_opts = settings.jvm_gc_opts,
                .use_native_glfw = settings.use_native_glfw,
                .events = context.events,
                .task_sender = context.task_sender,
                .http_client = *state.http_client,
                .endpoints = context.endpoints,
                .opener = context.opener,
                .kill = std::move(kill)};
  job.java_options = context.java_options;
  job.secrets = known_secrets(state.accounts);
  auto join = runtime::spawn("launch", [job = std::move(job)](std::stop_token stop) mutable {
    run_launch_task(std::move(job), std::move(stop));
  });
  // While the phase is Launching, kill and cancel abort the task outright. Once it is Running, a
  // kill goes through the switch and a cancel does nothing.
  state.jobs.insert_or_assign(std::move(handle), RunningJob{.kill_switch = std::move(kill_switch),
                                                            .tasks = snapshot_tasks(tasks),
                                                            .join_handle = std::move(join),
                                                            .phase = JobPhase::Launching,
                                                            .generation = generation,
                                                            .reserved_folder = std::nullopt});
}

void handle_install_command(BackendState& state, std::string handle, bool launch_after, bool force,
                            const JobContext& context) {
  if (state.jobs.contains(handle)) {
    check_not_running(state, handle, context.events);
    return;
  }
  std::optional<LaunchAccount> account;
  // Only an instance with an auth backend needs an account to install. For such an instance a
  // failed choice refuses the install before any state changes; for others the account stays
  // empty.
  if (instance_auth_backend(state, handle)) {
    auto chosen = resolve_launch_account(state, handle, std::nullopt);
    if (!chosen) {
      report_launch_account_error(state, handle, chosen.error(), context.events);
      return;
    }
    account = std::move(*chosen);
  }
  state.install_errors.erase(handle);
  if (launch_after) store_launch_after_install(state, handle, true);
  const JobGeneration generation = next_job_generation(state);
  TaskList tasks(handle, generation, context.task_sender);
  InstanceJob job =
      build_instance_job(state, handle, false, force, context, tasks, std::move(account));
  // Kept in the job entry for as long as the install runs, so that a local create started
  // meanwhile picks another folder name.
  std::optional<std::string> reserved = planned_install_folder(state, handle);
  auto join =
      runtime::spawn("install", [job = std::move(job), generation, handle,
                                 sender = context.task_sender](std::stop_token stop) mutable {
        install_task_body(std::move(job), generation, std::move(handle), std::move(sender),
                          std::move(stop));
      });
  state.jobs.insert_or_assign(std::move(handle),
                              RunningJob{.kill_switch = std::nullopt,
                                         .tasks = snapshot_tasks(tasks),
                                         .join_handle = std::move(join),
                                         .phase = JobPhase::Working,
                                         .generation = generation,
                                         .reserved_folder = std::move(reserved)});
}

// Acts by phase. A Running game is only told to stop, and its entry stays until handle_game_exited
// removes it; a Launching job is removed here; a Working job is not touched, as ending it is the
// cancel command's part.
void handle_kill_command(BackendState& state, std::string handle,
                         const bridge::EventSender& events) {
  auto found = state.jobs.find(handle);
  if (found != state.jobs.end()) {
    RunningJob& job = found->second;
    if (job.phase == JobPhase::Running) {
      // std::exchange empties the optional, so a second kill finds no switch and sends nothing.
      // Moving from the optional alone would leave it engaged with a spent sender.
      if (auto kill_switch = std::exchange(job.kill_switch, std::nullopt)) {
        kill_switch->send(StopGame{});
      }
    } else if (job.phase == JobPhase::Launching) {
      // Moved out before the erase, which ends the life of the entry that `job` refers to.
      RunningJob removed = std::move(job);
      state.jobs.erase(found);
      // The switch first: a game that started meanwhile is killed, not left unwatched.
      end_job(std::move(removed));
      end_prompt_of(state, handle, events);
      // With the entry gone, a GameExited from the aborted task would be dropped as not current,
      // so the interface learns of the end from here.
      bridge::send_backend_event(
          events, bridge::InstanceExited{handle, bridge::InstanceExitStatus{
                                                     .kind = bridge::InstanceExitKind::Terminated,
                                                     .code = 0,
                                                     .message = std::nullopt}});
    }
  }
  publish_backend_state(state, events);
}

void handle_cancel_command(BackendState& state, std::string handle,
                           const bridge::EventSender& events) {
  // Stays empty when no job runs, as when the user gives up a create that has already failed.
  runtime::JoinHandle aborted;
  auto found = state.jobs.find(handle);
  if (found != state.jobs.end()) {
    if (found->second.phase == JobPhase::Running) return;
    const bool launching = found->second.phase == JobPhase::Launching;
    RunningJob removed = std::move(found->second);
    state.jobs.erase(found);
    // Copied out first, because end_job consumes the entry and the folder removal below still
    // needs the handle of the task that was writing there.
    aborted = removed.join_handle;
    end_job(std::move(removed));
    end_prompt_of(state, handle, events);
    // A cancelled launch belongs to an instance that is already installed, so there is no create
    // to forget and no folder to remove.
    if (launching) {
      publish_backend_state(state, events);
      return;
    }
  }
  state.launch_after_install.erase(handle);
  // Taking the entries also forgets them. Both hold the same folder name while a create exists,
  // and either one is enough; an install has neither, so its folder is not removed.
  std::optional<std::string> folder;
  if (auto params = take_entry(state.create_params, handle)) folder = std::move(params->name);
  if (auto creating = take_entry(state.local_creates, handle)) folder = std::move(*creating);
  state.install_errors.erase(handle);
  // A stored instance owns its folder, so only a create that never became an instance is cleaned
  // up.
  if (folder && find_local(state, handle) == nullptr) {
    // A folder an instance or another create holds is theirs, not this create's leftover.
    bool in_use = false;
    for (const auto& local : state.local_instances) in_use = in_use || local.folder_name == *folder;
    // This create's own entry was taken above, so a match here is another create.
    for (const auto& [other, other_folder] : state.local_creates) {
      in_use = in_use || other_folder == *folder;
    }
    if (!in_use) remove_partial_instance_task(state.data_dir, std::move(*folder), aborted);
  }
  publish_backend_state(state, events);
}

void handle_create_local_command(BackendState& state, std::string name, std::string game_version,
                                 bridge::LoaderKind loader,
                                 std::optional<std::string> loader_version,
                                 const JobContext& context) {
  const std::string_view trimmed = utils::trim_white_space(name);
  if (trimmed.empty()) {
    notify(context.events, kEmptyName.str(), NotificationLevel::Error);
    return;
  }
  // Other loaders may come without a version; these two are refused if it is absent or only white
  // space.
  const bool needs_loader_version =
      loader == bridge::LoaderKind::Forge || loader == bridge::LoaderKind::NeoForge;
  if (needs_loader_version &&
      (!loader_version || utils::trim_white_space(*loader_version).empty())) {
    notify(context.events, kLoaderVersionRequired.str(), NotificationLevel::Error);
    return;
  }
  // The name becomes the folder name, so it is made unique once, here, and a retry reuses it
  // unchanged.
  LocalCreateParams params{
      .name = utils::unique_instance_folder_name(trimmed, taken_folder_names(state)),
      .game_version = std::move(game_version),
      .loader = loader,
      .loader_version = std::move(loader_version)};
  // A new random UUID gives a handle no job has yet, which is why this command has no check for a
  // running job.
  std::string handle = fmt::format("{}{}", instance::kLocalHandlePrefix, utils::Uuid::new_v4());
  // Stored for a retry. handle_job_finished drops the parameters on success, and a cancel drops
  // them as well.
  put_entry(state.create_params, handle, params);
  start_local_create(state, std::move(handle), params, context);
}

void handle_retry_local_create_command(BackendState& state, std::string handle,
                                       const JobContext& context) {
  if (state.jobs.contains(handle)) {
    check_not_running(state, handle, context.events);
    return;
  }
  auto params = state.create_params.find(handle);
  if (params == state.create_params.end()) {
    notify(
        context.events,
        fmt::format(fmt::runtime(kInstallFailed.text()), "no stored create parameters for retry"),
        NotificationLevel::Error);
    return;
  }
  // A copy, so that the parameters do not depend on the map entry while start_local_create changes
  // the state.
  const LocalCreateParams copy = params->second;
  start_local_create(state, std::move(handle), copy, context);
}

void handle_resolve_java_command(BackendState& state, std::string handle,
                                 const JobContext& context) {
  // The instance's files are not complete before its create succeeds.
  if (state.local_creates.contains(handle)) return;
  const instance::LocalInstance* local = find_local(state, handle);
  if (local == nullptr) return;
  ResolveJavaRequest request{
      .data_dir = state.data_dir,
      .folder_name = local->folder_name,
      .handle = handle,
      .stored_java_path = load_job_instance_settings(state, handle).java_path};
  // The task is not filed in state.jobs: it does not block a launch or an install, and kill and
  // cancel do not reach it.
  runtime::spawn("java resolution", [request = std::move(request), client = *state.http_client,
                                     endpoints = context.endpoints, sender = context.task_sender,
                                     options = context.java_options](std::stop_token stop) {
    resolve_java_task(request, sender, client, endpoints, std::move(stop), options);
  });
}

void set_launch_after_install(BackendState& state, const std::string& handle, bool enabled,
                              const bridge::EventSender& events) {
  auto found = state.launch_after_install.find(handle);
  // An entry added here could outlive its moment: the next install would find it and start a game
  // nobody asked for.
  if (found == state.launch_after_install.end()) return;
  found->second = enabled;
  publish_backend_state(state, events);
}

}  // namespace tarvin::backend
