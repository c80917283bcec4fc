#pragma once

// Puts a prepared file at its place, leaving a destination that already holds the same bytes
// untouched so a retried create does not rewrite what it wrote before.

#include <cstddef>
#include <expected>
#include <stop_token>

#include "utils/files/file_errors.hpp"
#include "utils/files/file_tasks.hpp"

namespace tarvin::utils {

inline constexpr std::size_t kCopyChunkSize = 64 * 1024;

// Compares source and destination chunk by chunk (stopping at the first difference) and, when
// they differ or the destination is missing, copies the source to temp_path_for(destination),
// creating missing parents, and renames that onto the destination in one step. A source that is
// not a regular file is SourceNotFile; a folder at the destination fails with Io at the rename.
// A stop request is seen between chunks and ends the copy with Io (Interrupted) before the rename.
std::expected<void, CopyFileError> copy_file_in_place(const CopyTask& task,
                                                      std::stop_token stop = {});

}  // namespace tarvin::utils
