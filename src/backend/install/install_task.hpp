#pragma once

// One instance brought onto the disk, or back in line with its backend, with the Java that will
// run it settled: the task behind the Install command ("sync", "force sync") and the sync a
// launch runs before the game starts ("launch"). It works on a snapshot taken when the job was
// made and never touches the backend state: its result and its task messages tell the run loop
// what changed.
//
//   auto outcome = backend_install_instance(std::move(job), stop);

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/flow.hpp"
#include "backend/install/java_step.hpp"
#include "backend/task_message.hpp"
#include "backend/tasks.hpp"
#include "bridge/bridge.hpp"
#include "instance/auth_provider_config.hpp"
#include "instance/manifest.hpp"
#include "instance/storage.hpp"
#include "utils/error.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/opener.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/tr.hpp"
#include "utils/url/url.hpp"

namespace tarvin::backend {

inline constexpr utils::Tr kSigningInLabel{"Вход в аккаунт", "Signing in"};

// One backend's catalog as the job saw it; no manifest when the backend never delivered one.
struct CatalogSnapshot {
  utils::Url url;
  std::optional<instance::InstanceManifest> manifest;
};

// The stored account a job signs in with before it installs.
struct JobAccount {
  auth::AuthResultData data;
  instance::AuthProviderConfig provider;
};

struct InstanceJob {
  utils::InstanceHandle handle;
  std::filesystem::path data_dir;
  std::vector<instance::LocalInstance> local_instances;  // every descriptor the backend knows
  // Folder names that running jobs hold: a new instance's folder avoids them too.
  std::vector<std::string> reserved_folders;
  TaskList tasks;
  std::optional<std::string> stored_java_path;
  std::unordered_map<std::string, bool> optional_set_choices;
  std::optional<JobAccount> account;  // only for an instance that names an auth backend
  utils::http::Client client;
  utils::Endpoints endpoints;
  std::shared_ptr<utils::platform::LinkOpener> opener{};  // for the sign-in; none: the system's
  std::vector<CatalogSnapshot> catalogs;
  bridge::EventSender events;
  TaskMessageSender task_sender;
  bool launch = false;
  bool force = false;  // the Install command's overwrite flag
  const utils::platform::TargetPlatform* platform = &utils::platform::TargetPlatform::host();
  JavaStepOptions java_options{};
};

struct InstallOutcome {
  instance::LocalInstance descriptor;  // as the run loop must now store it
  JavaInstallation java;
};

// "remote:", the URL without trailing "/", "#", then the id with every byte other than an ASCII
// letter, digit, "-", ".", "_" or "~" written as "%XX".
std::string remote_instance_handle(std::string_view backend_url, std::string_view id);

// Set id to the saved choice, else to the set's default.
std::unordered_map<std::string, bool> resolve_optional_sets(
    std::span<const instance::OptionalModSet> sets,
    const std::unordered_map<std::string, bool>& choices);

// "Signing in" when the job carries an account; refreshed account data go to the run loop.
std::expected<void, utils::AnyError> install_sign_in_stage(const InstanceJob& job,
                                                           std::stop_token stop = {});

void send_java_provisioned(const utils::InstanceHandle& handle,
                           const std::filesystem::path& java_path,
                           const TaskMessageSender& task_sender);

// The error carries the failing step's own message and causes.
std::expected<InstallOutcome, utils::AnyError> backend_install_instance(InstanceJob job,
                                                                        std::stop_token stop = {});

}  // namespace tarvin::backend
