#pragma once

// What the job handlers share: the busy refusal, the account a launch or install signs in with,
// the instance's settings as a job starts from them, and the InstanceJob that install and launch
// tasks receive. Everything runs on the run loop and reads the state without locks.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/flow.hpp"
#include "backend/install/install_task.hpp"
#include "backend/launch/launch_error.hpp"
#include "backend/state.hpp"
#include "bridge/bridge.hpp"
#include "instance/auth_provider_config.hpp"
#include "instance/manifest.hpp"
#include "instance/user_settings.hpp"
#include "instance/version/library.hpp"
#include "utils/account_key.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/platform/opener.hpp"

namespace tarvin::backend {

// What the run loop lends every job handler beside the state.
struct JobContext {
  const utils::Endpoints& endpoints;
  std::shared_ptr<utils::platform::LinkOpener> opener{};  // none: the system's
  const bridge::EventSender& events;
  const TaskMessageSender& task_sender;
  JavaStepOptions java_options{};
  const instance::Library* agent = nullptr;  // for local creates; none: the pinned release
};

// The account a launch or install signs in with: copies, nothing refers back to the state.
struct LaunchAccount {
  instance::AuthProviderConfig provider;
  auth::AuthResultData account;
};

// "Install is already running" for a Working job, "Instance is already launching or running"
// otherwise, at level 0. Call it only for a handle that has a job.
void check_not_running(const BackendState& state, std::string_view handle,
                       const bridge::EventSender& events);

void store_launch_after_install(BackendState& state, std::string handle, bool flag);

// The instance's settings file, read anew; the defaults for an instance that is not stored or a
// file that cannot be read or parsed (silently).
instance::InstanceUserSettings load_job_instance_settings(const BackendState& state,
                                                          std::string_view handle);

// The folders no new instance may take now: those of local creates and those reserved by
// running installs, leaving out the job of `except`.
std::vector<std::string> reserved_job_folders(const BackendState& state, std::string_view except);

// The folder a new catalog instance's install will create (the one the install derives from the
// same snapshot); none when the handle is a stored instance or names no catalog entry.
std::optional<std::string> planned_install_folder(const BackendState& state,
                                                  std::string_view handle);

InstanceJob build_instance_job(const BackendState& state, std::string handle, bool launch,
                               bool force, const JobContext& context, TaskList tasks,
                               std::optional<LaunchAccount> account);

// False only when the backend's last fetch is known to have failed (Offline or Failed).
bool catalog_fetch_ok(const BackendState& state, const utils::Url& backend);

// The explicit account, else the override, else the selected account, else the first stored
// account of the instance's auth backend, else an offline "Player". Changes nothing.
std::expected<LaunchAccount, LaunchError> resolve_launch_account(
    const BackendState& state, std::string_view handle,
    const std::optional<utils::AccountKey>& explicit_account);

// One warning notice: the instance's launch blocker text when its view has one, else the
// error's own text.
void report_launch_account_error(const BackendState& state, std::string_view handle,
                                 const LaunchError& error, const bridge::EventSender& events);

}  // namespace tarvin::backend
