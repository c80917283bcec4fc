/*
 * Converts a check task into the download that replaces its file.
 */
#include "utils/files/file_tasks.hpp"

#include <utility>

namespace tarvin::utils {

DownloadItem DownloadItem::from_check_task(CheckTask task) {
  std::optional<std::string> sha1;
  // An empty digest could match no content, so it becomes absent.
  if (task.sha1 && !task.sha1->empty()) sha1 = std::move(task.sha1);
  return DownloadItem{.size = task.size,
                      .url = std::move(task.url),
                      .path = std::move(task.path),
                      .sha1 = std::move(sha1)};
}

}  // namespace tarvin::utils
