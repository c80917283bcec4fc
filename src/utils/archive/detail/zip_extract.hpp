#pragma once

// The extraction of utils/zip.hpp over an archive held in memory, for the fuzzer.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>

#include "utils/files/file_errors.hpp"

namespace tarvin::utils::detail {

std::expected<void, ExtractZipError> extract_zip_bytes(std::span<const std::byte> bytes,
                                                       const std::filesystem::path& dest_dir,
                                                       bool skip_meta_inf,
                                                       std::stop_token stop = {});

}  // namespace tarvin::utils::detail
