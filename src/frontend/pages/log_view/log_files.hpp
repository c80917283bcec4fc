#pragma once

// The log files of one instance in the select's titled groups: the launch log of the current run,
// the game's logs and its crash reports. The scan only lists folders and reads metadata; every
// error removes entries and nothing is reported.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvin::frontend {

struct LogFile {
  std::filesystem::path path;
  std::string label;  // the file name, or "Current run" for the launch log
};

struct LogFileGroup {
  std::string title;
  std::vector<LogFile> files;
};

// The two paths a log view reads for one instance.
struct LogViewPaths {
  std::filesystem::path launch_log;  // <data>/logs/launch-<id>.log
  std::filesystem::path game_dir;    // <data>/instances/<id>/minecraft
};

// Nothing when `instance_id` cannot name a folder (empty, ".", "..", a separator, a NUL, a drive).
std::optional<LogViewPaths> log_view_paths(const std::filesystem::path& data_dir,
                                           std::string_view instance_id);

// One listing of a folder: its entries in listing order, up to a step that failed, if one did.
// A folder that cannot be opened lists nothing and does not fail.
struct FolderListing {
  std::vector<std::filesystem::path> entries;
  bool failed = false;
};
using ListFolder = std::function<FolderListing(const std::filesystem::path&)>;
FolderListing list_folder(const std::filesystem::path& folder);

// "Launcher" with the launch log (listed whether or not it exists), then "Game logs" and "Crash
// reports" when they have files, newest first; "latest.log" leads its group. A listing that fails
// part way is listed again for the entries after the failed step, as long as each listing gets
// further; `list` is for tests.
std::vector<LogFileGroup> collect_log_files(const std::filesystem::path& launch_log,
                                            const std::filesystem::path& game_dir,
                                            const ListFolder& list = list_folder);

// Every file's path, in group and then file order.
std::vector<std::filesystem::path> collect_log_paths(const std::vector<LogFileGroup>& groups);

// Two paths are one entry when their components are equal.
bool same_log_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The extension is exactly "gz" (after the last "." of a name that does not start with it).
bool is_gzip_log(const std::filesystem::path& path);

// A section of the select: the group it shows and the indices of its shown files.
struct LogFileSection {
  std::size_t group = 0;
  std::vector<std::size_t> rows;
};

// Every group with all of its files.
std::vector<LogFileSection> all_log_file_sections(const std::vector<LogFileGroup>& groups);

// Files whose lower-cased label holds the lower-cased query; a group without such files stays
// as an empty section when its title holds the query, and is left out otherwise.
std::vector<LogFileSection> search_log_files(const std::vector<LogFileGroup>& groups,
                                             std::string_view query);

}  // namespace tarvin::frontend
