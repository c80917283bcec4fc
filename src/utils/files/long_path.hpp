#pragma once

// The long form of a path: every component that the file system knows under a short 8.3 alias
// spelled out in full. The path must exist.

#include <expected>
#include <filesystem>

#include "utils/error.hpp"

namespace tarvin::utils {

// Windows asks the system for the long name (one call, no fall-back to the input); elsewhere no
// short aliases exist and an existing path comes back unchanged. Either way a path that cannot
// be looked up fails with the system's error.
std::expected<std::filesystem::path, IoError> to_long_path(const std::filesystem::path& path);

}  // namespace tarvin::utils
