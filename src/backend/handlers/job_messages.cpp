/*
 * Applies what background tasks report to the backend state, on the run loop. Reports of an
 * instance's job carry a handle and a generation, and are dropped unless that job is still the
 * current one. The end of an install or create frees the job entry, stores the descriptor,
 * publishes, and may lead straight into handle_launch_command; the end of a game frees the
 * launch's entry and records or clears its error. Account, sign-in and Java reports have no such
 * check and go directly into the accounts, the prompt state or the instance settings.
 */
#include "backend/handlers/job_messages.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "auth/storage.hpp"
#include "backend/handlers/instance_settings.hpp"
#include "backend/handlers/job_commands.hpp"
#include "backend/handlers/notify.hpp"
#include "backend/install/install_task.hpp"
#include "backend/local/unfinished_create.hpp"
#include "backend/publish.hpp"
#include "backend/run_loop.hpp"
#include "instance/storage.hpp"
#include "utils/error_chain.hpp"
#include "utils/log.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;
using bridge::NotificationLevel;

constexpr utils::Tr kInstallFailed{.ru = "Ошибка установки: {}", .en = "Install failed: {}"};
constexpr utils::Tr kSaveInstalledFailed{.ru = "Не удалось сохранить установленный инстанс: {}",
                                         .en = "Failed to save installed instance: {}"};
constexpr utils::Tr kExitedWithCode{.ru = "Minecraft завершился с кодом {}",
                                    .en = "Minecraft exited with code {}"};
constexpr utils::Tr kLaunchFailed{.ru = "Ошибка запуска: {}", .en = "Launch failed: {}"};
constexpr utils::Tr kSaveRefreshedFailed{.ru = "Не удалось сохранить обновлённый аккаунт: {}",
                                         .en = "Failed to save refreshed account: {}"};
constexpr utils::Tr kAuthFailed{.ru = "Ошибка авторизации: {}", .en = "Authentication failed: {}"};
constexpr utils::Tr kSaveAccountFailed{.ru = "Не удалось сохранить аккаунт: {}",
                                       .en = "Failed to save account: {}"};

// The pattern depends on the language chosen at run time, so fmt cannot check it when compiling. A
// text may hold one placeholder at most: a second would make fmt throw. In English,
// kExitedWithCode with "1" gives "Minecraft exited with code 1".
std::string fill(const utils::Tr& text, std::string_view value) {
  return fmt::format(fmt::runtime(text.text()), value);
}

// A handle alone is not enough. If job 7 is cancelled and job 8 started for the same instance, a
// late report of 7 finds the handle but not its generation, and must not end job 8.
bool current_job(const BackendState& state, std::string_view handle, JobGeneration generation) {
  auto job = state.jobs.find(handle);
  return job != state.jobs.end() && job->second.generation == generation;
}

// Replaces the stored descriptor in place, or adds a new one in its sorted place.
std::expected<void, instance::LocalStorageError> store_outcome(BackendState& state,
                                                               instance::LocalInstance descriptor) {
  for (auto& local : state.local_instances) {
    if (local.handle != descriptor.handle) continue;
    // Disk first: if the write fails, the descriptor in memory stays as it was and the caller gets
    // the error.
    if (auto written = instance::write_instance_descriptor(state.data_dir, descriptor); !written) {
      return written;
    }
    local = std::move(descriptor);
    return {};
  }
  return instance::store_local_instance(state.local_instances, state.data_dir,
                                        std::move(descriptor));
}

// A failure is only logged, with no notice to the user; the result tells the caller whether there
// is something new to publish.
bool save_java_path(BackendState& state, std::string_view handle, const std::string& java_path) {
  auto saved = change_instance_settings(
      state, handle,
      [&](instance::InstanceUserSettings& settings) { settings.java_path = java_path; });
  if (!saved) {
    log::error(kLogTarget, "Failed to save Java path for instance {}: {}", handle,
               utils::error_with_causes(saved.error()));
  }
  return saved.has_value();
}
bool save_java_path(BackendState& state, std::string_view handle,
                    const std::filesystem::path& java_path) {
  return save_java_path(state, handle, utils::platform::path_to_utf8_lossy(java_path));
}

// A local create reports its Java before its instance exists; its JobFinished saves it.
bool pending_local_create(const BackendState& state, std::string_view handle) {
  return state.local_creates.contains(handle) &&
         std::ranges::none_of(state.local_instances, [&](const instance::LocalInstance& local) {
           return local.handle.value == handle;
         });
}

}  // namespace

// `handle` refers to the message and not to a map key, so it stays valid while the entries under
// it are erased. The steps depend on their order: read the flags, free the job, store the result,
// publish, then launch.
void handle_job_finished(BackendState& state, JobFinished finished, const JobContext& context) {
  const std::string& handle = finished.handle;
  if (!current_job(state, handle, finished.generation)) {
    log::debug(kLogTarget, "Dropping the end of an earlier job of instance {}", handle);
    return;
  }
  // Taken whatever the outcome, so that a failed install does not leave a flag behind that starts
  // the game after a later one.
  const std::optional<bool> flag = take_entry(state.launch_after_install, handle);
  // Read now, because a success erases the entry below.
  const bool local_create = state.local_creates.contains(handle);
  // A launch that synced its own files goes on to the game by itself and must not start a second
  // one.
  const bool launch = !finished.from_launch && flag.value_or(false) && finished.outcome.has_value();
  std::optional<JavaInstallation> java;
  if (finished.outcome) java = (*finished.outcome)->java;
  if (!finished.from_launch) {
    auto job = state.jobs.find(handle);
    // handle_launch_command refuses while an entry exists, so it has to go before the launch
    // below. A launch's entry stays, since its game is still to come and handle_game_exited
    // removes it.
    if (job->second.phase == JobPhase::Working) state.jobs.erase(job);
  }

  if (!finished.outcome) {
    const std::string& text = finished.outcome.error();
    log::error(kLogTarget, "Install task for instance {} failed: {}", handle, text);
    // The create parameters and the local_creates entry are left in place on failure: a retry
    // needs the first, and a cancel uses them to find the partial folder.
    put_entry(state.install_errors, handle, text);
    notify(context.events, fill(kInstallFailed, text), NotificationLevel::Error);
  } else {
    state.local_creates.erase(handle);
    state.create_params.erase(handle);
    // The descriptor is passed as a copy, as its folder name is read again below.
    if (auto stored = store_outcome(state, (*finished.outcome)->descriptor); stored) {
      state.install_errors.erase(handle);
      if (!finished.from_launch) log::info(kLogTarget, "Instance install completed for {}", handle);
      if (local_create) {
        clear_unfinished_create(state.data_dir, (*finished.outcome)->descriptor.folder_name);
        // The create's Java came while its instance was not stored yet: saved now, so that its
        // launches do not search again.
        save_java_path(state, handle, (*finished.outcome)->java.path);
      }
    } else {
      log::error(kLogTarget, "Failed to save installed instance {}: {}", handle,
                 utils::error_with_causes(stored.error()));
      put_entry(state.install_errors, handle, stored.error().message());
      notify(context.events, fill(kSaveInstalledFailed, stored.error().message()),
             NotificationLevel::Error);
    }
  }
  // Published before the launch so that the interface sees the finished install, and again after
  // it because handle_launch_command does not publish.
  publish_backend_state(state, context.events);
  if (launch) {
    // No account is named, so the choice is left to resolve_launch_account. Passing true for
    // from_install skips the sync, and the Java just found goes along.
    handle_launch_command(state, handle, std::nullopt, true, std::move(java), context);
    publish_backend_state(state, context.events);
  }
}

void handle_game_exited(BackendState& state, GameExited exited, const bridge::EventSender& events) {
  if (!current_job(state, exited.handle, exited.generation)) {
    log::debug(kLogTarget, "Dropping the game exit of an earlier launch of instance {}",
               exited.handle);
    return;
  }
  state.auth_prompt_instance.reset();
  state.jobs.erase(exited.handle);
  switch (exited.status.kind) {
    case bridge::InstanceExitKind::ExitedWithCode:
      // The error stays until the next launch passes its checks, or until a later exit that is no
      // failure.
      put_entry(state.launch_errors, exited.handle,
                fill(kExitedWithCode, std::to_string(exited.status.code)));
      break;
    case bridge::InstanceExitKind::FailedToLaunch:
      put_entry(state.launch_errors, exited.handle,
                fill(kLaunchFailed, exited.status.message.value_or("")));
      break;
    case bridge::InstanceExitKind::ExitedSuccessfully:
    // A game the user stopped is no failure, so it clears the error just as a normal exit does.
    case bridge::InstanceExitKind::Terminated: state.launch_errors.erase(exited.handle); break;
  }
  // The status is moved only here, after the switch has read its code and message.
  bridge::send_backend_event(events,
                             bridge::InstanceExited{exited.handle, std::move(exited.status)});
  publish_backend_state(state, events);
}

void handle_account_refreshed(BackendState& state, const AccountRefreshed& refreshed,
                              const bridge::EventSender& events) {
  if (auto stored = auth::upsert_account(state.accounts, refreshed.provider, refreshed.account);
      !stored) {
    // The user gets a warning, and the state is published whether or not the save succeeded.
    notify(events, fill(kSaveRefreshedFailed, stored.error().message()),
           NotificationLevel::Warning);
  }
  publish_backend_state(state, events);
}

void handle_account_authenticated(BackendState& state, AccountAuthenticated authenticated,
                                  const bridge::EventSender& events) {
  // The sign-in is over whichever way it went, so its task and cancel handle are dropped and the
  // prompt closed before the result is looked at.
  state.auth_task.reset();
  state.auth_cancel.reset();
  bridge::send_backend_event(events, bridge::AuthFinished{});
  if (!authenticated.result) {
    const std::string& text = authenticated.result.error();
    log::error(kLogTarget, "Authentication failed: {}", text);
    notify(events, fill(kAuthFailed, text), NotificationLevel::Error);
  } else {
    const AuthenticatedAccount& added = *authenticated.result;
    if (auto stored = auth::upsert_account(state.accounts, added.provider, added.account); stored) {
      log::info(kLogTarget, "Added account {}", added.account.user_info.username);
    } else {
      log::error(kLogTarget, "Failed to save authenticated account: {}",
                 utils::error_with_causes(stored.error()));
      notify(events, fill(kSaveAccountFailed, stored.error().message()), NotificationLevel::Error);
    }
  }
  publish_backend_state(state, events);
}

// Closes a sign-in that brings no result: the same first steps as handle_account_authenticated,
// with no notice and no publishing.
void end_auth_flow(BackendState& state, const bridge::EventSender& events) {
  state.auth_task.reset();
  state.auth_cancel.reset();
  bridge::send_backend_event(events, bridge::AuthFinished{});
}

// Remembers whose launch raised the prompt, so that killing or cancelling that launch can take it
// off the screen. A newer prompt replaces the earlier owner.
void store_auth_prompt_instance(BackendState& state, AuthPromptText prompt) {
  state.auth_prompt_instance = std::move(prompt.handle);
}

void handle_java_provisioned(BackendState& state, JavaProvisioned provisioned,
                             const bridge::EventSender& events) {
  // Without a path nothing is saved, but the event below is still sent, so the interface hears
  // that the search has ended.
  if (provisioned.java_path) {
    // Nothing is lost by waiting: the create's outcome carries the same kind of path, and
    // handle_job_finished saves it once the instance is stored.
    if (pending_local_create(state, provisioned.handle)) {
      log::debug(kLogTarget, "Keeping the Java path of instance {} until its create ends",
                 provisioned.handle);
    } else if (save_java_path(state, provisioned.handle, *provisioned.java_path)) {
      publish_backend_state(state, events);
    }
  }
  // Last, because it moves the handle and the path that the steps above read.
  bridge::send_backend_event(events, bridge::JavaResolved{std::move(provisioned.handle),
                                                          std::move(provisioned.java_path)});
}

}  // namespace tarvin::backend
