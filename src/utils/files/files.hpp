#pragma once

// Stored files and directory operations. A stored file is replaced in one rename of a fully
// written, flushed temporary file beside it, so readers see the old content or the new one and
// never a missing or half-written file. Tasks are threads: these calls block the caller. Files
// that hold one JSON record are read and written by utils/files/json_file.hpp.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"

namespace tarvin::utils {

// Permission bits of a newly written stored file; the umask narrows them.
inline constexpr std::filesystem::perms kSharedFileMode = std::filesystem::perms(0666);
// For files that hold secrets ("auth_data.json").
inline constexpr std::filesystem::perms kOwnerOnlyFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// The path's text followed by ".tmp.<process id>.<nanoseconds since the Unix epoch>". Within one
// process the stamps only grow, so concurrent writers of one target never share a name.
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// The path's text followed by ".corrupt-<whole seconds since the Unix epoch>".
std::filesystem::path corrupt_backup_path_for(const std::filesystem::path& path,
                                              std::chrono::system_clock::time_point now);

// Creates the missing parent folders, writes the bytes to a new temporary file beside the target
// (created exclusively with `mode`), forces them to disk and renames it onto the target. On
// failure the target keeps its previous content and the temporary file is removed.
std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path,
                                               std::span<const std::byte> bytes,
                                               std::filesystem::perms mode = kSharedFileMode);
std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path,
                                               std::string_view bytes,
                                               std::filesystem::perms mode = kSharedFileMode);

// Removes the entries of `folder` (files, or folders with what they hold, links not followed)
// whose names are `prefix`, a process id and `end`, and whatever follows, when that process is no
// longer running: leftovers of a crash. Entries of this process stay; failures are ignored.
void remove_stale_named(const std::filesystem::path& folder, std::string_view prefix, char end);

// Removes the temporary files of stored-file writes in `folder` (temp_path_for's
// "<file>.tmp.<pid>.<nanoseconds>"), whoever made them: a write that was killed before its rename
// left them. Only while nothing writes there (at start, with the data directory's lock held);
// failures are ignored.
void remove_write_leftovers(const std::filesystem::path& folder);

// Moves `from` onto `to` in one rename, replacing a file there. A directory at `to` fails and
// moves nothing. Both are expected to lie in one folder (one volume).
std::expected<void, IoError> rename_async(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

// Sets a stored file that failed to parse aside under corrupt_backup_path_for(path, now), or, when
// an earlier backup of that second holds the name, that name with ".1" to ".99" added; no backup
// is ever replaced. Nothing when there is no file at `path`. With
// `mode`, a regular file gets those permission bits before it moves (best effort), for secrets.
std::expected<std::optional<std::filesystem::path>, IoError> backup_corrupt_file(
    const std::filesystem::path& path, std::optional<std::filesystem::perms> mode = std::nullopt);

// ---- Directory operations ---------------------------------------------------------------------

// One entry of a directory, with the flags of the entry itself (links are not followed).
struct DirEntryInfo {
  std::filesystem::path path;  // the directory's path joined with the entry's name
  bool is_directory = false;
  bool is_symlink = false;  // a symbolic link (or, on Windows, a junction)
  // A regular file: neither a directory nor a link, nor a device, pipe or socket.
  bool is_file = false;
};

// Removes a file (a link to a file removes the link), or a directory with everything in it
// without following the links inside. Nothing at the path is success; a link to a directory is
// left alone.
std::expected<void, IoError> remove_dir_all_async(const std::filesystem::path& path);

// Appends the entries of one directory, in the system's order. On a failure midway the entries
// already appended stay.
std::expected<void, IoError> read_dir_entries(const std::filesystem::path& dir,
                                              std::vector<DirEntryInfo>& entries);

// The entries of one directory; a missing directory gives an empty list.
std::expected<std::vector<DirEntryInfo>, IoError> list_dir_entries(
    const std::filesystem::path& dir);

// Every regular file below `root`, breadth first: the files of `root`, then those of its first
// subdirectory, and so on. Links are neither entered nor returned; a missing root fails.
std::expected<std::vector<std::filesystem::path>, ListFilesError> list_files_recursive(
    const std::filesystem::path& root);

}  // namespace tarvin::utils
