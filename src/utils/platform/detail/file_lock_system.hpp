#pragma once

// The system calls under FileLock (file_lock.cpp); file_lock_<system>.cpp holds them.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "utils/error.hpp"

namespace tarvin::utils::platform::detail {

// Opens the lock file, creating it when missing, so that no child process inherits it.
std::expected<std::intptr_t, IoError> open_lock_file(const std::filesystem::path& path);
// Takes the lock without waiting: false when another holder has it.
std::expected<bool, IoError> try_lock_file(std::intptr_t file);
// Closing drops the lock.
void close_lock_file(std::intptr_t file) noexcept;

}  // namespace tarvin::utils::platform::detail
