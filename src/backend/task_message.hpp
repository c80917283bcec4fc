#pragma once

// The messages backend tasks send to the run loop over the task-message channel.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "auth/flow.hpp"
#include "backend/tasks.hpp"
#include "bridge/instance_exit.hpp"
#include "instance/auth_provider_config.hpp"
#include "instance/manifest.hpp"
#include "utils/url/url.hpp"

namespace tarvin::backend {

// Numbers the jobs of the run loop; a job-scoped message whose number is not the instance's
// current job's comes from an aborted or replaced job and is dropped.
using JobGeneration = std::uint64_t;

// A new copy of a job's stages, made only by the task list.
struct TaskProgress {
  std::string scope;  // the instance handle
  TaskStages stages;
};

// The instance whose launch-side sign-in now shows a prompt, or none once that prompt has ended.
struct AuthPromptText {
  std::optional<std::string> handle;
};

// A sign-in ended with account data other than the stored: the run loop writes them to the
// accounts file.
struct AccountRefreshed {
  auth::AuthResultData account;
  instance::AuthProviderConfig provider;
};

// The Java an instance settled on (its executable), or none when it could not be settled: the run
// loop stores a path as the instance's Java path and tells the interface either way.
struct JavaProvisioned {
  std::string handle;
  std::optional<std::string> java_path;
};

// One catalog fetch has ended: the backend's entries in its order, or the failure's text, or no
// text when the backend could not be reached (the run loop then keeps what it holds).
struct CatalogFetched {
  utils::Url url;
  std::expected<std::vector<instance::InstanceManifestEntry>, std::optional<std::string>> result;
};

// What a finished install or sync leaves: the instance's descriptor and its Java.
struct InstallOutcome;

// An install, a sync or the sync before a launch has ended, with its outcome or the failure's
// text.
struct JobFinished {
  JobGeneration generation;
  std::string handle;
  std::expected<std::shared_ptr<const InstallOutcome>, std::string> outcome;
  bool from_launch = false;
};

// The game of a launch has started.
struct LaunchStarted {
  JobGeneration generation;
  std::string handle;
};

// A launch has ended: the last message of its task.
struct GameExited {
  JobGeneration generation;
  std::string handle;
  bridge::InstanceExitStatus status;
};

struct BackendTaskMessage {
  using Kind = std::variant<TaskProgress, AuthPromptText, AccountRefreshed, JavaProvisioned,
                            CatalogFetched, JobFinished, LaunchStarted, GameExited>;
  Kind kind;
};

}  // namespace tarvin::backend
