#pragma once

// The archive an extraction reads, opened as a C stream to hand to the ZIP reader.

#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>

#include "utils/error.hpp"

namespace tarvin::utils::detail {

// Opens `path` for binary reading with a buffer of `buffer_size` bytes.
std::expected<std::FILE*, IoError> open_archive_file(const std::filesystem::path& path,
                                                     std::size_t buffer_size);

}  // namespace tarvin::utils::detail
