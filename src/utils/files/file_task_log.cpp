/*
 * Writes the file work of an instance to the log under one shared target. Downloads and copies get
 * a summary at INFO followed by their items at DEBUG, while checks have items only. Each per-item
 * loop runs only after debug_items_wanted has agreed.
 */
#include "utils/files/file_task_log.hpp"

#include "utils/log.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::utils {
namespace {

// The per-item records cost one check when DEBUG is off: nothing is formatted then.
bool debug_items_wanted(std::size_t count) {
  // An empty list is turned down before the logger is asked.
  return count > 0 && log::enabled(log::Level::Debug, kFilesLogTarget);
}

}  // namespace

void log_check_tasks(std::string_view label, std::string_view instance,
                     std::span<const CheckTask> tasks) {
  if (!debug_items_wanted(tasks.size())) return;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    log::debug(kFilesLogTarget, "{} for instance '{}' check[{}]: {} -> {}", label, instance, i,
               tasks[i].url.href(), platform::display_path(tasks[i].path));
  }
}

void log_download_plan(std::string_view label, std::string_view instance, std::size_t checked,
                       std::span<const DownloadItem> to_download) {
  // `checked` comes from the caller because the list holds only the files to fetch: 200 checked
  // with 3 listed reads "checked 200 file(s), 3 need download".
  log::info(kFilesLogTarget, "{} for instance '{}': checked {} file(s), {} need download", label,
            instance, checked, to_download.size());
  if (!debug_items_wanted(to_download.size())) return;
  for (std::size_t i = 0; i < to_download.size(); ++i) {
    log::debug(kFilesLogTarget, "{} for instance '{}' download[{}]: {} -> {}", label, instance, i,
               to_download[i].url.href(), platform::display_path(to_download[i].path));
  }
}

void log_copy_tasks(std::string_view label, std::string_view instance,
                    std::span<const CopyTask> copies) {
  // Sent before the DEBUG test, so an empty list is still reported, as "0 copy task(s)".
  log::info(kFilesLogTarget, "{} for instance '{}': {} copy task(s)", label, instance,
            copies.size());
  if (!debug_items_wanted(copies.size())) return;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    log::debug(kFilesLogTarget, "{} for instance '{}' copy[{}]: {} -> {}", label, instance, i,
               platform::display_path(copies[i].source),
               platform::display_path(copies[i].destination));
  }
}

}  // namespace tarvin::utils
