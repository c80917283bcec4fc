/*
 * Finds an instance's log files and arranges them in titled groups, then narrows those groups for
 * a search. A scan lists a folder, keeps regular files whose names pass a rule, and sorts them by
 * modification time before they become labelled entries. Filesystem errors come back as codes and
 * cost entries instead of throwing. Searching never copies files: its sections hold indices into
 * the groups, so they fit only the group list they were made from.
 */
#include "frontend/pages/log_view/log_files.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "utils/files/checked_path.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/text/unicode_case.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {

namespace fs = std::filesystem;

namespace {

// Groups store the text that str() gives at collection time, so a title changes only when the
// files are collected again.
constexpr utils::Tr kLauncherTitle{"Лаунчер", "Launcher"};
constexpr utils::Tr kCurrentRun{"Текущий запуск", "Current run"};
constexpr utils::Tr kGameLogsTitle{"Логи игры", "Game logs"};
constexpr utils::Tr kCrashReportsTitle{"Краш-репорты", "Crash reports"};

// Keeps the converted name next to the path, so the text that passed the rule is also the label
// shown.
struct Found {
  fs::path path;
  std::string name;
};

// How many times a folder whose listing failed part way is listed again.
constexpr int kListingRetries = 4;

// The entries of `folder`. A failed step ends a listing early, so the folder is listed again and
// the entries not seen yet are added, for as long as each listing reaches one more.
std::vector<fs::path> folder_entries(const fs::path& folder, const ListFolder& list) {
  FolderListing listing = list(folder);
  std::vector<fs::path> entries = std::move(listing.entries);
  std::set<fs::path> seen(entries.begin(), entries.end());
  // Makes at most five listings: the first and four retries. Each retry starts from the folder's
  // beginning, so repeats must be filtered: a, b and a failure, then a, b, c, gives a, b, c.
  for (int retry = 0; listing.failed && retry < kListingRetries; ++retry) {
    listing = list(folder);
    const std::size_t before = entries.size();
    for (fs::path& entry : listing.entries) {
      // insert copies the entry into the set, which leaves the original free to be moved.
      if (seen.insert(entry).second) entries.push_back(std::move(entry));
    }
    // A retry that brought nothing new ends the loop even if it failed too.
    if (entries.size() == before) break;
  }
  return entries;
}

// The regular files (links followed) of `folder` whose UTF-8 name passes `rule`, in listing order.
std::vector<Found> scan_folder(const fs::path& folder, const ListFolder& list,
                               const std::function<bool(std::string_view)>& rule) {
  std::vector<Found> found;
  for (const fs::path& path : folder_entries(folder, list)) {
    std::error_code status_error;
    // A link whose target is missing is no regular file, so it is dropped here.
    if (!fs::is_regular_file(fs::status(path, status_error)) || status_error) continue;
    std::optional<std::string> name = utils::platform::path_utf8(path.filename());
    if (!name || !rule(*name)) continue;
    found.push_back({path, std::move(*name)});
  }
  return found;
}

// Newest first, stable. The times are read once: a file that grows while it is sorted would
// otherwise compare differently from one call to the next.
void sort_newest_first(std::vector<Found>& files) {
  using Time = fs::file_time_type;
  std::vector<std::pair<Time, std::size_t>> keys;
  keys.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code error;
    Time time = fs::last_write_time(files[i].path, error);
    // An unreadable time counts as the start of 1970, which puts the file after those with later
    // times instead of dropping it.
    if (error) time = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{});
    keys.emplace_back(time, i);
  }
  // Compares times only, not the whole pair, so files with equal times keep their incoming order.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Found> sorted;
  sorted.reserve(files.size());
  for (const auto& key : keys) sorted.push_back(std::move(files[key.second]));
  files = std::move(sorted);
}

std::vector<LogFile> as_log_files(std::vector<Found> found) {
  std::vector<LogFile> files;
  files.reserve(found.size());
  for (Found& f : found) files.push_back({std::move(f.path), std::move(f.name)});
  return files;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

FolderListing list_folder(const fs::path& folder) {
  FolderListing listing;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // failed stays false here, so a folder that does not exist is not listed again by
  // folder_entries.
  if (error) return listing;
  // The increment overload with an error code is used because ++ would throw on a failed step.
  for (const fs::directory_iterator end; it != end; it.increment(error))
    listing.entries.push_back(it->path());
  // A step that fails leaves the iterator at the end with the error set.
  listing.failed = static_cast<bool>(error);
  return listing;
}

std::optional<LogViewPaths> log_view_paths(const fs::path& data_dir, std::string_view instance_id) {
  // The id needs its own check, because the launch log's name would hide a bad one: ".." becomes
  // "launch-...log", an ordinary file name.
  if (!utils::check_path_component(instance_id)) return std::nullopt;
  const std::string launch_name = "launch-" + std::string(instance_id) + ".log";
  auto launch_log = utils::checked_join(data_dir, {"logs", launch_name});
  auto game_dir = utils::checked_join(data_dir, {"instances", instance_id, "minecraft"});
  if (!launch_log || !game_dir) return std::nullopt;
  return LogViewPaths{std::move(*launch_log), std::move(*game_dir)};
}

std::vector<LogFileGroup> collect_log_files(const fs::path& launch_log, const fs::path& game_dir,
                                            const ListFolder& list) {
  std::vector<LogFileGroup> groups;
  groups.push_back({kLauncherTitle.str(), {LogFile{launch_log, kCurrentRun.str()}}});

  std::vector<Found> logs = scan_folder(game_dir / "logs", list, [](std::string_view name) {
    return name.ends_with(".log") || name.ends_with(".log.gz");
  });
  sort_newest_first(logs);
  const auto latest =
      std::find_if(logs.begin(), logs.end(), [](const Found& f) { return f.name == "latest.log"; });
  // Moves one element to the front and keeps the order of the rest: b, a, latest.log, c becomes
  // latest.log, b, a, c.
  if (latest != logs.end()) std::rotate(logs.begin(), latest, latest + 1);
  if (!logs.empty()) groups.push_back({kGameLogsTitle.str(), as_log_files(std::move(logs))});

  std::vector<Found> crashes =
      scan_folder(game_dir / "crash-reports", list,
                  [](std::string_view name) { return name.ends_with(".txt"); });
  sort_newest_first(crashes);
  // The JVM's fatal error logs are looked for in the game folder itself, not in its subfolders.
  std::vector<Found> jvm_crashes = scan_folder(game_dir, list, [](std::string_view name) {
    return name.starts_with("hs_err_pid") && name.ends_with(".log");
  });
  sort_newest_first(jvm_crashes);
  std::move(jvm_crashes.begin(), jvm_crashes.end(), std::back_inserter(crashes));
  // Merges the two sources by time. The sort is stable and the JVM files were appended last, so on
  // equal times a crash report comes first.
  sort_newest_first(crashes);
  if (!crashes.empty())
    groups.push_back({kCrashReportsTitle.str(), as_log_files(std::move(crashes))});
  return groups;
}

std::vector<fs::path> collect_log_paths(const std::vector<LogFileGroup>& groups) {
  std::vector<fs::path> paths;
  for (const LogFileGroup& group : groups) {
    for (const LogFile& file : group.files) paths.push_back(file.path);
  }
  return paths;
}

// Compares the text of the paths without asking the filesystem: "a/./b" and "a/b" differ, even
// though they lead to the same file.
bool same_log_path(const fs::path& a, const fs::path& b) { return a == b; }

// Case matters: "x.log.gz" passes and "x.log.GZ" does not.
bool is_gzip_log(const fs::path& path) { return path.extension() == ".gz"; }

std::vector<LogFileSection> all_log_file_sections(const std::vector<LogFileGroup>& groups) {
  std::vector<LogFileSection> sections;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // A group without files still gets a section, so here section and group numbers agree; after a
    // search they may not.
    LogFileSection section{g, {}};
    for (std::size_t f = 0; f < groups[g].files.size(); ++f) section.rows.push_back(f);
    sections.push_back(std::move(section));
  }
  return sections;
}

std::vector<LogFileSection> search_log_files(const std::vector<LogFileGroup>& groups,
                                             std::string_view query) {
  const std::string needle = utils::unicode_lower(query);
  std::vector<LogFileSection> sections;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    LogFileSection section{g, {}};
    for (std::size_t f = 0; f < groups[g].files.size(); ++f) {
      // An empty query is found in every label, so it brings back all files.
      if (contains(utils::unicode_lower(groups[g].files[f].label), needle))
        section.rows.push_back(f);
    }
    // A title match adds no rows: "reports" keeps the "Crash reports" section, but a file in it
    // labelled "hs_err_pid7.log" stays hidden.
    if (!section.rows.empty() || contains(utils::unicode_lower(groups[g].title), needle))
      sections.push_back(std::move(section));
  }
  return sections;
}

}  // namespace tarvin::frontend
