#pragma once

// The check of the files an instance needs against the disk, and the digests of many files at
// once. Both only read. Tasks are threads: these calls block the caller, and the hashing runs on
// worker threads of their own, at most one per logical processor.
//
//   TaskHandle checking = add_task(list, TaskKind::CheckingFiles, TaskUnit::Items, "Checking
//   install files"); auto downloads = check_local_files(std::move(check_tasks), checking, stop);

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "utils/files/file_errors.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/progress.hpp"

namespace tarvin::utils {

// How a path's text splits into components: Windows takes "\" as a separator beside "/".
enum class PathStyle { Posix, Windows };

inline constexpr PathStyle kNativePathStyle =
    std::filesystem::path::preferred_separator == '\\' ? PathStyle::Windows : PathStyle::Posix;

// A text that two paths share exactly when they name the same file for the checks below: the
// components compared one by one, so repeated separators, a trailing one and "." components
// (except a leading one) do not count. No case folding; ".." and links are left unresolved.
std::string path_identity_key(std::string_view path, PathStyle style);
std::wstring path_identity_key(std::wstring_view path, PathStyle style);
// The key under this system's own rule.
std::filesystem::path::string_type path_identity_key(const std::filesystem::path& path);

// The tasks whose file is missing, not a regular file, of the wrong size or with a digest other
// than the expected one (compared exactly: an upper-case digest never matches), as download
// items, one per path (the last failing task of a path gives its URL, size and digest), in no
// particular order. Each distinct path is looked up once and hashed at most once.
//
// `progress` gets one set_total with the number of files to hash, one advance(1) per digest,
// then finish(), all from the calling thread; nothing when `tasks` is empty or a lookup fails,
// and nothing more once `stop` is requested (the check then ends with an Interrupted error).
std::expected<std::vector<DownloadItem>, DownloadCheckError> check_local_files(
    std::vector<CheckTask> tasks, ProgressReporter& progress, std::stop_token stop = {});

// The SHA-1 of each file (sha1_file), in the order of `paths`; the same path listed twice is
// hashed twice. At most one file per logical processor is hashed at once; the first failure
// ends the call and stops the others at their next read.
std::expected<std::vector<std::string>, HashFilesError> hash_files_concurrently(
    std::span<const std::filesystem::path> paths, std::stop_token stop = {});

// The same with at most `max_in_flight` files (at least one) hashed at once.
std::expected<std::vector<std::string>, HashFilesError> hash_files_concurrently(
    std::span<const std::filesystem::path> paths, std::size_t max_in_flight,
    std::stop_token stop = {});

namespace detail {
// The digest taken of each path, sha1_file unless a test gives one whose pace it controls (a
// regular file's read never waits).
using FileHasher = std::function<std::expected<std::string, IoError>(const std::filesystem::path&,
                                                                     std::stop_token)>;
// hash_files_concurrently with `hash` in place of sha1_file.
std::expected<std::vector<std::string>, HashFilesError> hash_files_concurrently_with(
    std::span<const std::filesystem::path> paths, std::size_t max_in_flight, const FileHasher& hash,
    std::stop_token stop = {});
}  // namespace detail

}  // namespace tarvin::utils
