#include "instance/content/mods_folder_sync.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "instance/content/content_sync.hpp"
#include "instance/content/mod_sync_plan.hpp"
#include "utils/error.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/log.hpp"
#include "utils/mod_id/mod_id.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/platform/processors.hpp"
#include "utils/runtime.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
using utils::IoError;
using utils::platform::display_path;

ModSyncError enumerate_failed(IoError error) {
  return ModSyncError::EnumerateMods{utils::ListFilesError::Io{std::move(error)}};
}

IoError cancelled() { return IoError::custom(IoError::Kind::Interrupted, "operation cancelled"); }

// The file name as UTF-8, or nothing when it is no valid text.
std::optional<std::string> file_name_text(const fs::path& path) {
  try {
    const std::u8string name = path.filename().u8string();
    std::string text(name.begin(), name.end());
    if (!utils::is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;  // a Windows name with an unpaired surrogate
  }
}

// The extension is what follows the name's last "."; a name whose only "." leads has none.
bool has_jar_extension(const fs::path& path) {
  const std::optional<std::string> name = file_name_text(path);
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name->compare(dot + 1, std::string::npos, "jar") == 0;
}

struct ModsFolderListing {
  std::vector<fs::path> jars;    // in listing order
  std::vector<fs::path> others;  // folders, links, and every other entry
};

// Only regular files count as jars: reading a pipe or a device named "x.jar" would never end.
std::expected<ModsFolderListing, ModSyncError> list_mods_folder(const fs::path& dir) {
  ModsFolderListing listing;
  std::error_code code;
  if (!fs::is_directory(dir, code)) return listing;  // missing, not to be examined, or a file
  auto entries = utils::list_dir_entries(dir);
  if (!entries) return std::unexpected(enumerate_failed(std::move(entries.error())));
  for (utils::DirEntryInfo& entry : *entries) {
    const bool jar = entry.is_file && has_jar_extension(entry.path);
    (jar ? listing.jars : listing.others).push_back(std::move(entry.path));
  }
  return listing;
}

std::expected<std::vector<fs::path>, ModSyncError> list_store(const fs::path& dir) {
  auto entries = utils::list_dir_entries(dir);
  if (!entries) return std::unexpected(enumerate_failed(std::move(entries.error())));
  std::vector<fs::path> paths;
  paths.reserve(entries->size());
  for (utils::DirEntryInfo& entry : *entries) paths.push_back(std::move(entry.path));
  return paths;
}

utils::ModIdResult read_mod_id(const fs::path& jar) {
  try {
    return utils::read_mod_id_from_jar_file(jar);
  } catch (const std::bad_alloc&) {
    return std::unexpected(utils::ModIdError::Io{
        IoError::custom(IoError::Kind::Other, "not enough memory to read the jar")});
  }
}

struct IdRead {
  std::size_t index;
  utils::ModIdResult result;
};

// The reader threads of one stage. Leaving the scope, however it is left, lets each thread finish
// the jar it holds, takes no further one, and waits for the threads.
class ModIdReaders {
 public:
  ModIdReaders(std::span<const fs::path> jars, std::size_t count,
               utils::runtime::Sender<IdRead> results) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([this, jars, results, token = abandon_.get_token()] {
          while (!token.stop_requested()) {
            const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
            if (index >= jars.size()) return;
            results.send(IdRead{index, read_mod_id(jars[index])});
          }
        });
      } catch (const std::system_error&) {
        break;  // fewer threads still read every jar
      }
    }
  }
  ModIdReaders(const ModIdReaders&) = delete;
  ModIdReaders& operator=(const ModIdReaders&) = delete;
  ~ModIdReaders() {
    abandon_.request_stop();
    threads_.clear();
  }

  bool empty() const noexcept { return threads_.empty(); }
  void abandon() noexcept { abandon_.request_stop(); }

 private:
  std::atomic<std::size_t> next_{0};
  std::stop_source abandon_;
  std::vector<std::jthread> threads_;  // last, so they are joined before the rest goes
};

using OnIdRead = std::function<void(const fs::path& jar, utils::ModIdResult result)>;

// Reads the mod id of every jar, at most `max_in_flight` at once, and hands each result to
// `on_read` on the calling thread as soon as its read completes. False when stopped first.
bool read_mod_ids(std::span<const fs::path> jars, std::size_t max_in_flight,
                  const OnIdRead& on_read, std::stop_token stop) {
  if (jars.empty()) return true;
  auto [sender, results] = utils::runtime::channel<IdRead>();
  ModIdReaders readers(jars, std::min(std::max<std::size_t>(max_in_flight, 1), jars.size()),
                       sender);
  sender = {};  // the readers hold the only senders now
  if (readers.empty()) {
    for (const fs::path& jar : jars) {
      if (stop.stop_requested()) return false;
      on_read(jar, read_mod_id(jar));
    }
    return true;
  }
  std::stop_callback forward_stop(stop, [&readers] { readers.abandon(); });
  for (std::size_t received = 0; received < jars.size(); ++received) {
    auto read = results.recv(stop);
    if (!read) return false;  // stopped; the readers have ended or are ending
    on_read(jars[read->index], std::move(read->result));
  }
  return true;
}

std::string joined_display_paths(const std::vector<fs::path>& paths) {
  std::string text;
  for (const fs::path& path : paths) {
    if (!text.empty()) text += ", ";
    text += display_path(path);
  }
  return text;
}

}  // namespace

std::size_t mod_id_reads_at_once(std::optional<std::size_t> reported_processors) noexcept {
  constexpr std::size_t kWhenUnknown = 4;
  return reported_processors.value_or(kWhenUnknown);
}

std::expected<SyncPlan, ModSyncError> sync_mods_folder(
    const InstanceMetadata& metadata, const SyncRequest& request,
    const utils::platform::TargetPlatform& platform, std::stop_token stop) {
  // Nothing to list or read: the plan would be empty whatever the folders hold.
  if (mod_sync_plans_nothing(metadata.mod_sync, request)) return SyncPlan{};

  auto mods = list_mods_folder(
      utils::join_relative_path(utils::RelativePath("mods"), request.instance.minecraft_dir()));
  if (!mods) return std::unexpected(std::move(mods.error()));
  auto store = list_store(request.instance.optional_mods_dir());
  if (!store) return std::unexpected(std::move(store.error()));

  LocalMods local_mods;
  const bool read_all = read_mod_ids(
      mods->jars, mod_id_reads_at_once(utils::platform::reported_logical_processor_count()),
      [&local_mods](const fs::path& jar, utils::ModIdResult id) {
        if (!id) {
          log::warn(kModSyncLogTarget, "Failed to read mod id from {}: {}", display_path(jar),
                    id.error().message());
        } else if (!*id) {
          log::warn(kModSyncLogTarget, "Skipping {}, failed to extract mod id", display_path(jar));
        } else {
          local_mods[std::move(**id)].push_back(jar);
        }
      },
      stop);
  if (!read_all) return std::unexpected(enumerate_failed(cancelled()));

  for (const auto& [id, paths] : local_mods) {
    if (paths.size() < 2) continue;
    log::warn(kModSyncLogTarget, "Duplicate mod id locally: {} at paths: {}", id,
              joined_display_paths(paths));
  }

  ModSyncPlanner planner =
      make_mod_sync_planner(metadata.mod_entries, metadata.mod_sync, request, platform);
  // The planner leaves these out; say so, as the content rules do.
  for (const ModEntry& entry : planner.entries) {
    const std::optional<std::string_view> reason = mod_entry_left_out_because(planner, entry);
    if (!reason) continue;
    log::warn(kModSyncLogTarget, "Ignoring mod entry {} at path {}: {}",
              utils::debug_quote(entry.mod_id), utils::debug_quote(entry.object.path), *reason);
  }
  planner.local_mods = std::move(local_mods);
  planner.other_mod_files = std::move(mods->others);
  planner.optional_store_files = std::move(*store);
  return plan_mod_sync(std::move(planner));
}

}  // namespace tarvin::instance
