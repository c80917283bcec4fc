#pragma once

// The copy stage of a local create: the files generation prepared (the libraries a loader's
// installer made, for one) put into place, eight at a time, in one "Copying files" stage.

#include <cstddef>
#include <expected>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "backend/tasks.hpp"
#include "utils/files/file_copy.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {

inline constexpr utils::Tr kCopyingFilesLabel{"Копирование файлов", "Copying files"};
inline constexpr std::size_t kMaxCopiesInFlight = 8;

using CopyOperation = std::function<std::expected<void, utils::CopyFileError>(
    const utils::CopyTask&, std::stop_token)>;

// Nothing (no stage, no log line) for an empty list. Copies start in list order, at most eight
// running; each one that ends well advances the stage by one. The first failure finishes the
// stage, starts no further copy, stops the running ones at their next chunk and is the result.
std::expected<void, utils::CopyFileError> copy_generated_files(
    std::vector<utils::CopyTask> tasks, const TaskList& task_list, std::string_view instance_label,
    std::stop_token stop = {},
    const CopyOperation& copy = [](const utils::CopyTask& task, std::stop_token token) {
      return utils::copy_file_in_place(task, std::move(token));
    });

}  // namespace tarvin::backend
