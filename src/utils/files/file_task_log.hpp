#pragma once

// Log records of the file work of one instance: the files checked, the ones planned for download
// and the copies of a local create.

#include <cstddef>
#include <span>
#include <string_view>

#include "utils/files/file_tasks.hpp"

namespace tarvin::utils {

inline constexpr std::string_view kFilesLogTarget = "utils::files";

// `label` names the operation ("sync", "force sync", "launch", "local create"); `instance` is the
// caller's name for the instance.

// One DEBUG record per task.
void log_check_tasks(std::string_view label, std::string_view instance,
                     std::span<const CheckTask> tasks);

// One INFO record with the counts, then one DEBUG record per item.
void log_download_plan(std::string_view label, std::string_view instance, std::size_t checked,
                       std::span<const DownloadItem> to_download);

// One INFO record with the count, then one DEBUG record per copy.
void log_copy_tasks(std::string_view label, std::string_view instance,
                    std::span<const CopyTask> copies);

}  // namespace tarvin::utils
