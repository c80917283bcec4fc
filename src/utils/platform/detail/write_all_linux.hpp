#pragma once

// The write loop of the Linux file halves.

#include <expected>
#include <span>

#include "utils/error.hpp"

namespace tarvin::utils::platform::detail {

// Writes every byte to the descriptor, going on after a partial write or an interrupted call.
std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes);

}  // namespace tarvin::utils::platform::detail
