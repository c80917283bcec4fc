/*
 * Copies a list of files with several threads while showing a task's progress. The workers draw
 * indexes from one shared counter, and the first failure stops the rest and becomes the result.
 * Counter and failure are guarded by one mutex; the copying itself runs outside it.
 */
#include "backend/local/copy_stage.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "utils/files/file_task_log.hpp"

namespace tarvin::backend {

namespace {
constexpr std::string_view kLocalCreateMode = "local create";
}  // namespace

std::expected<void, utils::CopyFileError> copy_generated_files(std::vector<utils::CopyTask> tasks,
                                                               const TaskList& task_list,
                                                               std::string_view instance_label,
                                                               std::stop_token stop,
                                                               const CopyOperation& copy) {
  // Returns before the task is added, so an empty list shows no stage.
  if (tasks.empty()) return {};
  utils::log_copy_tasks(kLocalCreateMode, instance_label, tasks);
  TaskHandle stage =
      add_task(task_list, TaskKind::CopyingFiles, TaskUnit::Items, kCopyingFilesLabel.text());
  set_task_total(stage, tasks.size());

  // Stopped on the first failure, and by the caller's own stop request.
  std::stop_source copies_stop;
  // Fires at once if the caller's stop was already requested; the copies then start with a stopped
  // token, and the copy operation decides what to return.
  std::stop_callback forward(stop, [&copies_stop] { copies_stop.request_stop(); });
  std::mutex mutex;
  std::size_t next = 0;
  std::optional<utils::CopyFileError> failure;

  auto worker = [&] {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        if (failure || next == tasks.size()) return;
        index = next++;
      }
      auto copied = copy(tasks[index], copies_stop.get_token());
      if (copied) {
        advance_task(stage, 1);
        continue;
      }
      // Only the first failure is kept. Copies that fail later, perhaps because of the stop
      // requested here, do not overwrite the real cause.
      std::lock_guard lock(mutex);
      if (!failure) {
        failure = std::move(copied).error();
        copies_stop.request_stop();
      }
      return;
    }
  };
  {
    // The jthreads join when this block closes, so below it the failure can be read without the
    // lock and no worker still uses the locals.
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(kMaxCopiesInFlight, tasks.size());
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(worker);
  }
  // Reached on failure too, so the stage does not stay open.
  finish_task(stage);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace tarvin::backend
