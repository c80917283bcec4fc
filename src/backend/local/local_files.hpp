#pragma once

// The file step of a local create: generation's own list of needed files checked and fetched,
// the files it prepared copied into place, "meta.json" written, then the ordinary file
// installation of the instance in "sync" mode with nothing carried over from an earlier install.

#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "backend/local/copy_stage.hpp"
#include "backend/tasks.hpp"
#include "bridge/bridge.hpp"
#include "instance/content/sync_plan.hpp"
#include "instance/instance_dir.hpp"
#include "instance/metadata.hpp"
#include "utils/error.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kLocalLogTarget = "launcher_backend::local";

// The final step, install_instance_files unless a test gives another.
using InstallFilesStep = std::function<std::expected<void, utils::AnyError>(
    const utils::http::Client&, const instance::InstanceMetadata&, const instance::SyncRequest&,
    const TaskList&, const bridge::EventSender&, std::stop_token)>;

struct LocalFilesOptions {
  CopyOperation copy = [](const utils::CopyTask& task, std::stop_token stop) {
    return utils::copy_file_in_place(task, std::move(stop));
  };
  InstallFilesStep install_files{};  // empty: install_instance_files on `platform`
  const utils::platform::TargetPlatform* platform = &utils::platform::TargetPlatform::host();
};

// Stages, in order and each only after the one before succeeded: "Checking install files",
// "Downloading install files" (only when something is missing; staged in <data>/.tmp), "Copying
// files" (only with copies), "meta.json", the file installation. The error is the failing
// stage's own; what earlier stages wrote stays.
std::expected<void, utils::AnyError> prepare_local_install_files(
    std::vector<utils::CheckTask> checks, std::vector<utils::CopyTask> copies,
    const TaskList& tasks, std::string_view instance_label, const std::filesystem::path& data_dir,
    const instance::InstanceMetadata& metadata, const instance::InstanceDir& location,
    const utils::http::Client& client, const bridge::EventSender& events, std::stop_token stop = {},
    const LocalFilesOptions& options = {});

}  // namespace tarvin::backend
