/*
 * Takes a new instance from a list of checks to installed files, each stage feeding or preparing
 * the next: checking yields the downloads still needed, and the metadata is on disk before the
 * installer is called. A failing stage returns straight away, before its finish_task call, and its
 * own error type is converted to AnyError on the way out.
 */
#include "backend/local/local_files.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "backend/install/install_files.hpp"
#include "utils/download/adaptive_download.hpp"
#include "utils/files/file_checks.hpp"
#include "utils/files/file_task_log.hpp"
#include "utils/log.hpp"

namespace tarvin::backend {

namespace log = utils::log;

namespace {
constexpr std::string_view kLocalCreateMode = "local create";
}  // namespace

std::expected<void, utils::AnyError> prepare_local_install_files(
    std::vector<utils::CheckTask> checks, std::vector<utils::CopyTask> copies,
    const TaskList& tasks, std::string_view instance_label, const std::filesystem::path& data_dir,
    const instance::InstanceMetadata& metadata, const instance::InstanceDir& location,
    const utils::http::Client& client, const bridge::EventSender& events, std::stop_token stop,
    const LocalFilesOptions& options) {
  TaskHandle checking =
      add_task(tasks, TaskKind::CheckingFiles, TaskUnit::Items, kCheckingFilesLabel.text());
  // Counted now because `checks` is moved away below, and the download plan logged after the check
  // still needs the number.
  const std::size_t check_count = checks.size();
  log::info(kLocalLogTarget, "local create for instance '{}': {} check task(s)", instance_label,
            check_count);
  utils::log_check_tasks(kLocalCreateMode, instance_label, checks);
  auto downloads = utils::check_local_files(std::move(checks), checking, stop);
  if (!downloads) return std::unexpected(std::move(downloads).error());
  utils::log_download_plan(kLocalCreateMode, instance_label, check_count, *downloads);
  finish_task(checking);

  if (!downloads->empty()) {
    // Progress in bytes needs a total, so one item of unknown size is enough to count items
    // instead: sizes of 10, 20 and none give Items, 10 and 20 give Bytes.
    const bool sized = std::ranges::all_of(
        *downloads, [](const utils::DownloadItem& item) { return item.size.has_value(); });
    TaskHandle downloading =
        add_task(tasks, TaskKind::DownloadingFiles, sized ? TaskUnit::Bytes : TaskUnit::Items,
                 kDownloadingFilesLabel.text());
    auto fetched =
        utils::run_adaptive_download(std::move(*downloads), downloading, data_dir / ".tmp", stop);
    if (!fetched) return std::unexpected(std::move(fetched).error());
    finish_task(downloading);
  }

  if (auto copied =
          copy_generated_files(std::move(copies), tasks, instance_label, stop, options.copy);
      !copied) {
    return std::unexpected(std::move(copied).error());
  }

  // Unlike a catalog install, "meta.json" is written before the file installation runs.
  if (auto saved = instance::write_instance_metadata(location, metadata); !saved) {
    return std::unexpected(std::move(saved).error());
  }

  // Only the instance is set; the request's other fields keep their defaults.
  const instance::SyncRequest context{.instance = location};
  // An empty std::function tests false, which selects the real installer. `options.platform` is
  // dereferenced only in that case, so it must not be null there.
  if (options.install_files) {
    return options.install_files(client, metadata, context, tasks, events, stop);
  }
  return install_instance_files(client, metadata, context, tasks, events, stop, *options.platform);
}

}  // namespace tarvin::backend
