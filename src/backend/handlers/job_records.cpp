/*
 * Answers the job handlers' questions from BackendState, which it leaves unchanged apart from one
 * setter for the launch-after-install flag. Settings come from disk on each request, candidate
 * accounts are built from the stored ones, and resolve_launch_account picks one by a fixed order
 * of preference. The chosen account can then go to build_instance_job, which gathers a task's
 * inputs as a snapshot, since the run loop goes on changing the state while the task runs.
 * Reserved folder names keep overlapping installs and creates from settling on the same folder.
 */
#include "backend/handlers/job_records.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "auth/storage.hpp"
#include "backend/instance_snapshot.hpp"
#include "instance/instance_dir.hpp"
#include "utils/files/temp_file.hpp"
#include "utils/instance_id.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

constexpr utils::Tr kInstallRunning{.ru = "Установка уже выполняется",
                                    .en = "Install is already running"};
constexpr utils::Tr kLaunchRunning{.ru = "Инстанс уже запускается или работает",
                                   .en = "Instance is already launching or running"};

// The result points into state.local_instances, so it holds just until that list changes: use it
// at once and do not keep it.
const instance::LocalInstance* find_local(const BackendState& state, std::string_view handle) {
  for (const auto& local : state.local_instances) {
    if (local.handle.value == handle) return &local;
  }
  return nullptr;
}

// "(<provider id>, "<username>")", as launch errors name an account.
std::string account_text(const utils::AccountKey& key) {
  return fmt::format("({}, \"{}\")", key.provider_id.to_string(), key.username);
}

// Settings name accounts by key, so each account is kept beside its key for the lookup.
struct Candidate {
  utils::AccountKey key;
  LaunchAccount account;
};

// The result is never empty, which resolve_launch_account relies on when it takes the front entry.
// The order is that of the stored accounts, so the earliest stored match wins there.
std::vector<Candidate> account_candidates(const BackendState& state) {
  std::vector<Candidate> candidates;
  const auto& data = state.accounts.data;
  for (const auto& stored : data.accounts) {
    auto provider = data.providers.find(stored.provider_id);
    // Signing in needs the provider's configuration, so an account whose provider is no longer
    // listed is passed over as if it were not stored.
    if (provider == data.providers.end()) continue;
    candidates.push_back({.key = {stored.provider_id, stored.user_info.username},
                          .account = {.provider = provider->second,
                                      .account = {.access_token = stored.access_token,
                                                  .refresh_token = stored.refresh_token,
                                                  .user_info = stored.user_info}}});
  }
  // The offline account stands in when no stored account is usable. A single usable one keeps it
  // out, even if that account turns out not to fit the instance.
  if (candidates.empty()) {
    auto offline = auth::make_offline_account("Player");
    candidates.push_back(
        {.key = offline.key,
         .account = {.provider = std::move(offline.config), .account = std::move(offline.data)}});
  }
  return candidates;
}

// Null when the key is not among the candidates. The result points into the vector, which must
// outlive it.
const Candidate* find_candidate(const std::vector<Candidate>& candidates,
                                const utils::AccountKey& key) {
  for (const auto& candidate : candidates) {
    if (candidate.key == key) return &candidate;
  }
  return nullptr;
}

}  // namespace

void check_not_running(const BackendState& state, std::string_view handle,
                       const bridge::EventSender& events) {
  auto job = state.jobs.find(handle);
  if (job == state.jobs.end()) return;
  // Working is the install phase; the other phases, Launching and Running, share the launch text.
  const utils::Tr& text = job->second.phase == JobPhase::Working ? kInstallRunning : kLaunchRunning;
  bridge::send_backend_event(events, bridge::Notify{text.str(), bridge::NotificationLevel::Info});
}

void store_launch_after_install(BackendState& state, std::string handle, bool flag) {
  put_entry(state.launch_after_install, std::move(handle), flag);
}

// Each failure on the way (unknown handle, refused folder name, unreadable file) ends in default
// settings, so callers need no error path but cannot tell defaults from a failed read.
instance::InstanceUserSettings load_job_instance_settings(const BackendState& state,
                                                          std::string_view handle) {
  const instance::LocalInstance* local = find_local(state, handle);
  if (local == nullptr) return {};
  auto dir = instance::InstanceDir::from_outside(state.data_dir, local->folder_name);
  if (!dir) return {};
  auto settings = instance::load_instance_user_settings(*dir);
  if (!settings) return {};
  return std::move(*settings);
}

// A job passes its own handle as `except`, otherwise its own reservation would count as a
// conflict. A folder may appear twice here, which does no harm to a caller that collects the names
// in a set.
std::vector<std::string> reserved_job_folders(const BackendState& state, std::string_view except) {
  std::vector<std::string> folders;
  for (const auto& [handle, folder] : state.local_creates) {
    if (handle != except) folders.push_back(folder);
  }
  for (const auto& [handle, job] : state.jobs) {
    if (handle != except && job.reserved_folder) folders.push_back(*job.reserved_folder);
  }
  return folders;
}

std::optional<std::string> planned_install_folder(const BackendState& state,
                                                  std::string_view handle) {
  if (find_local(state, handle) != nullptr) return std::nullopt;
  for (const auto& [url, catalog] : state.catalogs) {
    if (!catalog.manifest) continue;
    for (const auto& entry : catalog.manifest->instances) {
      // The handle is recomputed from the backend address and the entry id and then compared; it
      // is not taken apart. The first entry that matches decides the result.
      if (remote_instance_handle(url.href(), entry.id) != handle) continue;
      // The id comes from a catalog and is about to become a folder name, so one that fails
      // validation gives no folder at all.
      auto id = utils::validate_instance_id(entry.id);
      if (!id) return std::nullopt;
      // Both reserved and existing folders count as taken. With the id "pack" and a stored
      // instance already in "pack", the new install has to get a different name.
      std::set<std::string, std::less<>> taken;
      for (auto& folder : reserved_job_folders(state, handle)) taken.insert(std::move(folder));
      for (const auto& local : state.local_instances) taken.insert(local.folder_name);
      return utils::make_unique_name(taken, *id);
    }
  }
  return std::nullopt;
}

InstanceJob build_instance_job(const BackendState& state, std::string handle, bool launch,
                               bool force, const JobContext& context, TaskList tasks,
                               std::optional<LaunchAccount> account) {
  // The settings are read when the job is built, so a choice saved later reaches the next job and
  // not this one.
  instance::InstanceUserSettings settings = load_job_instance_settings(state, handle);
  InstanceJob job{.handle = {handle},
                  .data_dir = state.data_dir,
                  .local_instances = state.local_instances,
                  .reserved_folders = reserved_job_folders(state, handle),
                  .tasks = std::move(tasks),
                  .stored_java_path = std::move(settings.java_path),
                  .optional_set_choices = std::move(settings.optional_mod_sets),
                  .account = std::nullopt,
                  .client = *state.http_client,
                  .endpoints = context.endpoints,
                  .opener = context.opener,
                  .catalogs = {},
                  .events = context.events,
                  .task_sender = context.task_sender,
                  .launch = launch,
                  .force = force};
  if (account) {
    job.account =
        JobAccount{.data = std::move(account->account), .provider = std::move(account->provider)};
  }
  for (const auto& [url, catalog] : state.catalogs) {
    // A catalog without a manifest is still listed, with its address and no manifest.
    CatalogSnapshot snapshot{.url = url, .manifest = std::nullopt};
    if (catalog.manifest) snapshot.manifest = *catalog.manifest;
    job.catalogs.push_back(std::move(snapshot));
  }
  job.java_options = context.java_options;
  return job;
}

bool catalog_fetch_ok(const BackendState& state, const utils::Url& backend) {
  auto catalog = state.catalogs.find(backend);
  // A backend with no catalog entry has no known failure, so it counts as fine.
  if (catalog == state.catalogs.end()) return true;
  // Depends on the order of the status enumerators: those from 3 up must be the failed ones.
  // Adding or moving a status means checking this bound.
  return static_cast<std::uint8_t>(catalog->second.status) < 3;
}

// Two steps: settle on a reference account, if one is named, then check it against the provider
// the instance requires. Example: with A of provider X stored before B of provider Y, and Y
// required, no reference gives B, while a selected A gives IncompatibleAccount and does not fall
// back to B.
std::expected<LaunchAccount, LaunchError> resolve_launch_account(
    const BackendState& state, std::string_view handle,
    const std::optional<utils::AccountKey>& explicit_account) {
  const instance::InstanceUserSettings settings = load_job_instance_settings(state, handle);
  const std::vector<Candidate> candidates = account_candidates(state);

  std::optional<utils::AccountKey> reference;
  bool from_override = false;
  if (explicit_account) {
    // Taken without a lookup, so that a missing explicit account is reported below. An override or
    // selected account that no longer exists is silently passed over instead.
    reference = explicit_account;
  } else if (settings.account_override &&
             find_candidate(candidates, *settings.account_override) != nullptr) {
    reference = settings.account_override;
    from_override = true;
  } else if (settings.selected_account &&
             find_candidate(candidates, *settings.selected_account) != nullptr) {
    reference = settings.selected_account;
  }

  // An override is the user's deliberate choice for this instance, whatever its provider.
  std::optional<instance::AuthProviderConfig> required;
  if (!from_override) required = instance_auth_backend(state, handle);

  if (reference) {
    const Candidate* chosen = find_candidate(candidates, *reference);
    // Reached just for an explicit account, as the other two sources were looked up before being
    // chosen.
    if (chosen == nullptr) {
      return std::unexpected(LaunchError::AccountNotFound{account_text(*reference)});
    }
    if (required && chosen->account.provider != *required) {
      return std::unexpected(launch_error::IncompatibleAccount{.account = account_text(*reference),
                                                               .required = std::move(*required)});
    }
    return chosen->account;
  }
  // With no required provider the first candidate will do; account_candidates guarantees there is
  // one.
  if (!required) return candidates.front().account;
  for (const auto& candidate : candidates) {
    if (candidate.account.provider == *required) return candidate.account;
  }
  return std::unexpected(LaunchError::NoCompatibleAccount{std::move(*required)});
}

void report_launch_account_error(const BackendState& state, std::string_view handle,
                                 const LaunchError& error, const bridge::EventSender& events) {
  std::string text = error.message();
  auto views = build_instance_entries(state);
  for (const auto& view : *views) {
    if (view.handle != handle) continue;
    // The blocker is the text the interface has for this instance, so the notice then agrees with
    // what its view shows.
    if (view.launch_blocker) text = *view.launch_blocker;
    break;
  }
  bridge::send_backend_event(events,
                             bridge::Notify{std::move(text), bridge::NotificationLevel::Warning});
}

}  // namespace tarvin::backend
