#pragma once

// A FIFO where a file belongs, for readers that must never open one (reading it would not end).

#include <filesystem>

namespace tarvin::test {

// False when it could not be made, or the system has no FIFOs (Windows).
bool make_fifo(const std::filesystem::path& path);

}  // namespace tarvin::test
