#pragma once

// The messages backend tasks send to the run loop over the task-message channel.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "auth/flow.hpp"
#include "backend/tasks.hpp"
#include "bridge/instance_exit.hpp"
#include "bridge/kind_tag.hpp"
#include "instance/auth_provider_config.hpp"
#include "instance/manifest.hpp"
#include "utils/url/url.hpp"

namespace tarvin::backend {

// One catalog fetch has ended: the backend's entries in its order, or the failure's text, or no
// text when the backend could not be reached (the run loop then keeps what it holds).
struct CatalogFetched {
  utils::Url url;
  std::expected<std::vector<instance::InstanceManifestEntry>, std::optional<std::string>> result;
};

// A new copy of a job's stages, made only by the task list.
struct TaskProgress {
  std::string scope;  // the instance handle
  TaskStages stages;
  JobGeneration generation = 0;  // of the job whose list published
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

// A sign-in ended with account data other than the stored: the run loop writes them to the
// accounts file.
struct AccountRefreshed {
  auth::AuthResultData account;
  instance::AuthProviderConfig provider;
};

// A launch has ended: the last message of its task.
struct GameExited {
  JobGeneration generation;
  std::string handle;
  bridge::InstanceExitStatus status;
};

// The account an add-account sign-in produced.
struct AuthenticatedAccount {
  instance::AuthProviderConfig provider;
  auth::AuthResultData account;
};

// An add-account sign-in produced its outcome: the account, or the sign-in error's text.
struct AccountAuthenticated {
  std::expected<AuthenticatedAccount, std::string> result;
};

// An add-account sign-in was cancelled before it produced an outcome.
struct AuthEnded {};

// The instance whose launch-side sign-in now shows a prompt, or none once that prompt has ended.
struct AuthPromptText {
  std::optional<std::string> handle;
};

// The Java an instance settled on (its executable), or none when it could not be settled: the run
// loop stores a path as the instance's Java path and tells the interface either way.
struct JavaProvisioned {
  std::string handle;
  std::optional<std::string> java_path;
};

struct BackendTaskMessage {
  using Kind =
      std::variant<CatalogFetched, TaskProgress, JobFinished, LaunchStarted, AccountRefreshed,
                   GameExited, AccountAuthenticated, AuthEnded, AuthPromptText, JavaProvisioned>;
  Kind kind;
};

static_assert(std::variant_size_v<BackendTaskMessage::Kind> == 10);
static_assert(bridge::kind_tag<CatalogFetched, BackendTaskMessage::Kind> == 0);
static_assert(bridge::kind_tag<TaskProgress, BackendTaskMessage::Kind> == 1);
static_assert(bridge::kind_tag<JobFinished, BackendTaskMessage::Kind> == 2);
static_assert(bridge::kind_tag<LaunchStarted, BackendTaskMessage::Kind> == 3);
static_assert(bridge::kind_tag<AccountRefreshed, BackendTaskMessage::Kind> == 4);
static_assert(bridge::kind_tag<GameExited, BackendTaskMessage::Kind> == 5);
static_assert(bridge::kind_tag<AccountAuthenticated, BackendTaskMessage::Kind> == 6);
static_assert(bridge::kind_tag<AuthEnded, BackendTaskMessage::Kind> == 7);
static_assert(bridge::kind_tag<AuthPromptText, BackendTaskMessage::Kind> == 8);
static_assert(bridge::kind_tag<JavaProvisioned, BackendTaskMessage::Kind> == 9);

}  // namespace tarvin::backend
