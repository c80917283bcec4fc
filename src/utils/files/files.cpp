/*
 * Writes, backs up, removes and lists files and folders. A write goes to a uniquely named
 * temporary file beside the target, which is then renamed over it. That name carries the process
 * id, by which later writes recognise and remove copies left by processes that have ended. Listing
 * and removal both build on platform::read_folder, and links to folders are not entered.
 */
#include "utils/files/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "utils/platform/file_io.hpp"
#include "utils/platform/link_status.hpp"

namespace tarvin::utils {
namespace fs = std::filesystem;
namespace {

std::uint64_t nanoseconds_since_epoch() {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives a negative count, which would turn into a huge number when cast
  // to unsigned.
  return since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
}

// The clock, but strictly growing within the process: two writers of one target in the same
// nanosecond (or on a coarse clock) still get different temporary files.
std::uint64_t unique_stamp() {
  static std::atomic<std::uint64_t> last{0};
  std::uint64_t now = nanoseconds_since_epoch();
  std::uint64_t previous = last.load(std::memory_order_relaxed);
  while (true) {
    // With 500 handed out last, a clock at 500 or at 480 gives 501, and a clock at 700 gives 700.
    std::uint64_t next = now > previous ? now : previous + 1;
    // A failed exchange puts the current value into `previous`, so the next round computes from
    // it. Relaxed order is enough because no other data depends on this number.
    if (last.compare_exchange_weak(previous, next, std::memory_order_relaxed)) return next;
  }
}

// Appends to the file name itself; the /= operator would make the suffix a child of the path.
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path result = path;
  result += suffix;
  return result;
}

constexpr int kBackupsPerSecond = 100;

std::unexpected<IoError> io_failure(const std::error_code& code) {
  return std::unexpected(IoError::from_error_code(code));
}

// A folder with everything in it, links inside removed and never followed: what fs::remove_all
// does, over read_folder, which also reads the long paths of Windows.
std::expected<void, IoError> remove_tree(const fs::path& dir) {
  // The listing is complete before the first removal, so deleting cannot disturb it.
  std::vector<platform::FolderEntry> entries;
  if (auto listed = platform::read_folder(dir, entries); !listed) return listed;
  std::error_code code;
  for (const auto& entry : entries) {
    if (entry.type == fs::file_type::directory) {
      if (auto removed = remove_tree(entry.path); !removed) return removed;
    } else if (fs::remove(entry.path, code); code) {
      return io_failure(code);
    }
  }
  // Comes last, since fs::remove takes only an empty folder.
  if (fs::remove(dir, code); code) return io_failure(code);
  return {};
}

// The process id in a name that `prefix` begins and "<pid>." continues, if it has one.
std::optional<std::uint32_t> pid_after(std::string_view name, std::string_view prefix, char end) {
  // With prefix "a.json.tmp." and end '.', the name "a.json.tmp.4120.17" gives 4120.
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t stop = name.find(end);
  if (stop == 0 || stop == std::string_view::npos) return std::nullopt;
  std::uint32_t pid = 0;
  auto [rest, error] = std::from_chars(name.data(), name.data() + stop, pid);
  // The number must fill the whole stretch and fit 32 bits, so "12x" is refused.
  if (error != std::errc{} || rest != name.data() + stop) return std::nullopt;
  return pid;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "<file>.tmp.<pid>.<nanoseconds>", as temp_path_for makes it.
bool is_write_leftover(std::string_view name) {
  // Taken apart from the right because the file's own name may hold dots: "a.b.tmp.4120.17" loses
  // 17, then 4120, and leaves "a.b.tmp".
  const std::size_t stamp = name.rfind('.');
  if (stamp == std::string_view::npos || !all_digits(name.substr(stamp + 1))) return false;
  name = name.substr(0, stamp);
  const std::size_t pid = name.rfind('.');
  if (pid == std::string_view::npos || !all_digits(name.substr(pid + 1))) return false;
  name = name.substr(0, pid);
  return name.size() > 4 && name.ends_with(".tmp");
}

}  // namespace

// Does not look at whose process id a name carries, so no write may be under way in the folder.
// Failures to list or remove are ignored.
void remove_write_leftovers(const fs::path& folder) {
  std::vector<platform::FolderEntry> entries;
  (void)platform::read_folder(folder, entries);
  std::error_code code;
  for (const auto& entry : entries) {
    if (entry.type != fs::file_type::regular) continue;
    if (is_write_leftover(entry.path.filename().string())) fs::remove(entry.path, code);
  }
}

void remove_stale_named(const fs::path& folder, std::string_view prefix, char end) {
  const std::uint32_t self = platform::current_process_id();
  std::vector<platform::FolderEntry> entries;
  (void)platform::read_folder(folder, entries);
  for (const auto& entry : entries) {
    const std::string name = entry.path.filename().string();
    std::optional<std::uint32_t> pid = pid_after(name, prefix, end);
    // Names of this process are kept because another of its threads may be writing right now. An
    // id in use again by another program also keeps its leftover, until a later call.
    if (!pid || *pid == self || platform::process_is_running(*pid)) continue;
    (void)remove_dir_all_async(entry.path);
  }
}

// remove_stale_named and is_write_leftover take this name apart again, so its format must change
// together with them.
fs::path temp_path_for(const fs::path& path) {
  return with_suffix(path,
                     fmt::format(".tmp.{}.{}", platform::current_process_id(), unique_stamp()));
}

fs::path corrupt_backup_path_for(const fs::path& path, std::chrono::system_clock::time_point now) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return with_suffix(path, fmt::format(".corrupt-{}", std::max<std::int64_t>(seconds, 0)));
}

std::expected<void, IoError> write_file_atomic(const fs::path& path,
                                               std::span<const std::byte> bytes, fs::perms mode) {
  if (fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code code;
    fs::create_directories(parent, code);
    if (code) return io_failure(code);
  }
  // Temporary copies of this file that a crashed process left behind (a copy of a token file
  // holds its tokens).
  remove_stale_named(path.parent_path().empty() ? fs::path(".") : path.parent_path(),
                     path.filename().string() + ".tmp.", '.');
  // In the target's own folder, so the rename stays within one file system.
  fs::path temp = temp_path_for(path);
  if (auto written = platform::create_file_durably(temp, bytes, mode); !written) return written;
  if (auto moved = platform::replace_file(temp, path); !moved) {
    // The target is untouched, so the temporary copy is of no use to anyone.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return moved;
  }
  return {};
}

std::expected<void, IoError> write_file_atomic(const fs::path& path, std::string_view bytes,
                                               fs::perms mode) {
  return write_file_atomic(path, std::as_bytes(std::span(bytes.data(), bytes.size())), mode);
}

std::expected<void, IoError> rename_async(const fs::path& from, const fs::path& to) {
  return platform::replace_file(from, to);
}

std::expected<std::optional<fs::path>, IoError> backup_corrupt_file(const fs::path& path,
                                                                    std::optional<fs::perms> mode) {
  std::error_code code;
  fs::file_status status = fs::status(path, code);
  // Nothing to back up is a success without a path. A status that cannot be read is treated the
  // same way.
  if (code || !fs::exists(status)) return std::nullopt;
  // Done before the rename, so the backup does not appear under its new name with the old
  // permissions first.
  if (mode && fs::is_regular_file(status)) {
    // Tightening is best effort: failing here would leave the corrupt file to be overwritten.
    std::error_code ignored;
    fs::permissions(path, *mode, fs::perm_options::replace, ignored);
  }
  // Every backup keeps its own name: a second one within the same second gets a number.
  const fs::path first = corrupt_backup_path_for(path, std::chrono::system_clock::now());
  // Tries "x.corrupt-1700000000", then the same with ".1" up to ".99", and after that gives up
  // with EEXIST.
  for (int n = 0; n < kBackupsPerSecond; ++n) {
    fs::path backup = n == 0 ? first : with_suffix(first, fmt::format(".{}", n));
    std::error_code taken;
    // The name itself is examined, so a dangling link counts as taken too. Without this test the
    // rename could replace an earlier backup.
    if (fs::exists(utils::platform::link_status(backup, taken))) continue;
    fs::rename(path, backup, code);
    if (code) return io_failure(code);
    return backup;
  }
  return std::unexpected(IoError::from_os(EEXIST));
}

std::expected<void, IoError> remove_dir_all_async(const fs::path& path) {
  std::error_code code;
  fs::file_status followed = fs::status(path, code);
  // A file, or a link to one, is removed by itself; for a link only the link goes.
  if (!code && fs::exists(followed) && !fs::is_directory(followed)) {
    fs::remove(path, code);
    if (code) return io_failure(code);
    return {};
  }
  fs::file_status own = utils::platform::link_status(path, code);
  // A missing path ends here as a success, and so does a link to a folder, which stays in place.
  if (code || !fs::is_directory(own)) return {};
  return remove_tree(path);
}

// Appends without clearing, which list_files_recursive relies on. Entries found before a failure
// are added as well, and the error is returned after them.
std::expected<void, IoError> read_dir_entries(const fs::path& dir,
                                              std::vector<DirEntryInfo>& entries) {
  std::vector<platform::FolderEntry> found;
  auto listed = platform::read_folder(dir, found);
  for (auto& entry : found) {
    const fs::file_type type = entry.type;
    entries.push_back(DirEntryInfo{
        .path = std::move(entry.path),
        .is_directory = type == fs::file_type::directory,
        .is_symlink = type == fs::file_type::symlink,
        .is_file = type == fs::file_type::regular,
    });
  }
  return listed;
}

std::expected<std::vector<DirEntryInfo>, IoError> list_dir_entries(const fs::path& dir) {
  std::vector<DirEntryInfo> entries;
  auto listed = read_dir_entries(dir, entries);
  if (listed) return entries;
  // A missing folder counts as an empty one; other errors drop the partial list.
  if (listed.error().kind() == IoError::Kind::NotFound) return std::vector<DirEntryInfo>{};
  return std::unexpected(std::move(listed).error());
}

// Goes level by level: a root with folder "a" and "b.txt", where "a" holds "c.txt", gives "b.txt",
// then "c.txt". Unlike in list_dir_entries, a missing root is an error.
std::expected<std::vector<fs::path>, ListFilesError> list_files_recursive(const fs::path& root) {
  std::vector<DirEntryInfo> entries;
  if (auto listed = read_dir_entries(root, entries); !listed) {
    return std::unexpected(ListFilesError::Io{std::move(listed).error()});
  }
  // The list grows while it is walked: each directory's entries join the end.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Links are not entered, so one that points back up cannot make the walk endless.
    if (!entries[i].is_directory || entries[i].is_symlink) continue;
    // A copy, because appending to `entries` may move its elements and leave a reference dangling.
    fs::path dir = entries[i].path;
    if (auto listed = read_dir_entries(dir, entries); !listed) {
      return std::unexpected(ListFilesError::Io{std::move(listed).error()});
    }
  }
  std::vector<fs::path> files;
  for (DirEntryInfo& entry : entries) {
    if (entry.is_file) files.push_back(std::move(entry.path));
  }
  return files;
}

}  // namespace tarvin::utils
