#pragma once

// The files of one instance brought in line with its metadata: the content synchronisation's
// plan carried out stage by stage (removals, the check of every needed file, the download of what
// is missing or wrong, optional mods, config files, completion markers of content folders, the
// native libraries), each shown in the instance's task list. Mod changes reach the user as
// notices. Writes neither "meta.json" nor the descriptor.

#include <expected>
#include <stop_token>
#include <string_view>

#include "backend/tasks.hpp"
#include "bridge/bridge.hpp"
#include "instance/content/sync_plan.hpp"
#include "instance/metadata.hpp"
#include "utils/error.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {

inline constexpr utils::Tr kPreparingInstallLabel{"Подготовка к установке", "Preparing to install"};
inline constexpr utils::Tr kCheckingFilesLabel{"Проверка файлов установки",
                                               "Checking install files"};
inline constexpr utils::Tr kDownloadingFilesLabel{"Загрузка файлов установки",
                                                  "Downloading install files"};

// "launch", "force sync" or "sync".
std::string_view install_mode_text(bool launch, bool force) noexcept;

// The error is the failing stage's own, unchanged.
std::expected<void, utils::AnyError> install_instance_files(
    const utils::http::Client& client, const instance::InstanceMetadata& metadata,
    const instance::SyncRequest& context, const TaskList& tasks, const bridge::EventSender& events,
    std::stop_token stop = {},
    const utils::platform::TargetPlatform& platform = utils::platform::TargetPlatform::host());

}  // namespace tarvin::backend
