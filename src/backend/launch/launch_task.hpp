#pragma once

// The launch of one instance, from the sign-in to the game's end. Its end is known only through
// its messages: AccountRefreshed (at most once), JobFinished (only when it synchronised first),
// LaunchStarted (once the game runs) and GameExited, always last, unless the task was aborted
// or the runtime shut down.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "auth/flow.hpp"
#include "backend/install/install_task.hpp"
#include "backend/install/java_step.hpp"
#include "backend/launch/game_process.hpp"
#include "backend/task_message.hpp"
#include "backend/tasks.hpp"
#include "bridge/bridge.hpp"
#include "instance/auth_provider_config.hpp"
#include "instance/storage.hpp"
#include "instance/user_settings.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/opener.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::backend {

struct LaunchJob {
  JobGeneration generation;  // carried by every message, so the run loop drops stale ones
  std::string handle;
  auth::AuthResultData account;  // as stored
  instance::AuthProviderConfig provider;
  std::vector<instance::LocalInstance> installed;  // the local store as the handler saw it
  std::filesystem::path data_dir;
  TaskList tasks;
  // The sync in launch mode to run first; none when the handler decided to skip it.
  std::optional<InstanceJob> instance_job;
  std::optional<JavaInstallation> resolved_java;  // of an install that has just finished
  std::optional<std::string> java_path;
  std::optional<std::uint64_t> xmx_mb;
  std::optional<std::string> jvm_opts;
  instance::JvmGcPreset jvm_gc_opts = instance::JvmGcPreset::Default;
  std::optional<bool> use_native_glfw{};  // the user's choice; unset when never made
  bridge::EventSender events;
  TaskMessageSender task_sender;
  utils::http::Client http_client;
  utils::Endpoints endpoints;
  std::shared_ptr<utils::platform::LinkOpener> opener{};  // for the sign-in; none: the system's
  StopGameReceiver kill;                                  // the Kill command's StopGame
  utils::platform::TargetPlatform platform = utils::platform::TargetPlatform::host();
  JavaStepOptions java_options{};
  // Kept out of the launch log; the launch adds the tokens its sign-in gives (known_secrets).
  std::vector<std::string> secrets{};
};

void run_launch_task(LaunchJob job, std::stop_token stop);

}  // namespace tarvin::backend
