#pragma once

// The few file-system steps that need more than std::filesystem offers: exclusive creation with
// a mode, forcing data to stable storage, reading a whole file with the system's error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace tarvin::utils::platform {

// The whole content of a file (links followed).
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// Creates `path`, which must not exist yet (an existing file or link there is an error and is
// left alone), with the permission bits `mode` (narrowed by the umask; ignored on Windows),
// writes every byte and forces the data to stable storage. A file it created is removed again
// when a later step fails.
std::expected<void, IoError> create_file_durably(const std::filesystem::path& path,
                                                 std::span<const std::byte> bytes,
                                                 std::filesystem::perms mode);

// Renames `from` onto `to` in one step, replacing a file at `to`; a directory at `to` is refused
// and nothing moves.
std::expected<void, IoError> replace_file(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

// One entry of a folder: the folder's path joined with the entry's name, and the type of the
// entry itself (a link is a symlink, never what it points to; on Windows a junction is one too).
struct FolderEntry {
  std::filesystem::path path;
  std::filesystem::file_type type = std::filesystem::file_type::unknown;
};

// Appends the entries of `dir` in the system's order, without "." and "..". On a failure midway
// the entries already appended stay. Windows reads the folder through the system itself: given a
// path of more than 260 characters, the C++ library's folder iterator there fails, or lists
// another folder.
std::expected<void, IoError> read_folder(const std::filesystem::path& dir,
                                         std::vector<FolderEntry>& entries);

std::uint32_t current_process_id() noexcept;

// Whether a process with this id is running now (one that exists but may not be inspected
// counts as running). Files named after an ended process are leftovers of a crash.
bool process_is_running(std::uint32_t pid) noexcept;

}  // namespace tarvin::utils::platform
