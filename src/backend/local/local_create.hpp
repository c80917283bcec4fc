#pragma once

// A local instance created from a game version and a loader: its folder, the metadata generation
// builds, the files it needs (beside the Java step) and the descriptor the run loop then stores.
// Touches no backend state; the Java path goes to the run loop as JavaProvisioned.
//
//   auto outcome = run_local_create(std::move(job), stop);   // the task body sends JobFinished

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "backend/install/install_task.hpp"
#include "backend/install/java_step.hpp"
#include "backend/local/local_files.hpp"
#include "backend/task_message.hpp"
#include "backend/tasks.hpp"
#include "bridge/bridge.hpp"
#include "bridge/loader_kind.hpp"
#include "instance/version/authlib.hpp"
#include "instance/version/library.hpp"
#include "utils/instance_id.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {

inline constexpr utils::Tr kGeneratingMetadataLabel{"Генерация метаданных инстанса",
                                                    "Generating instance metadata"};

// Built by the create handler and taken by value.
struct LocalCreateJob {
  utils::InstanceHandle handle;  // "local:" and a random UUID
  std::string folder_name;       // already unique and one safe component; used unchanged
  std::string game_version;      // as chosen: trimmed here
  std::filesystem::path data_dir;
  TaskList tasks;
  std::optional<std::string> loader_version;  // blank counts as none
  utils::http::Client client;
  bridge::EventSender events;
  TaskMessageSender task_sender;
  bridge::LoaderKind loader = bridge::LoaderKind::Vanilla;
  utils::Endpoints endpoints{};
  const utils::platform::TargetPlatform* platform = &utils::platform::TargetPlatform::host();
  JavaStepOptions java_options{};
  instance::Library agent = instance::pinned_authlib_injector_library();
  LocalFilesOptions file_options{};
};

// On success exactly one JavaProvisioned has been sent; on failure none, and the error is the
// failure text (the message and each cause's message, joined by ": ").
std::expected<InstallOutcome, std::string> run_local_create(LocalCreateJob job,
                                                            std::stop_token stop = {});

}  // namespace tarvin::backend
