/*
 * Turns a data directory on disk into a running backend's state. check_data_format decides whether
 * the directory may be used at all; load_backend_state does not consult that verdict itself, so
 * its caller must ask first. The load then runs in a fixed order: the old temp directory is moved
 * aside, the settings are read, and the catalogs follow because the settings name their URLs.
 * Trouble with instances or accounts becomes a startup notice and the load goes on.
 * reload_local_instances repeats the instance part on a live state and reports through events
 * instead of notices.
 */
#include "backend/startup.hpp"

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "backend/catalog/catalog.hpp"
#include "backend/local/unfinished_create.hpp"
#include "backend/publish.hpp"
#include "backend/run_loop.hpp"
#include "backend/run_loop_handlers.hpp"
#include "backend/settings_file.hpp"
#include "utils/error_chain.hpp"
#include "utils/files/files.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/runtime.hpp"
#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;

constexpr std::string_view kTempDir = ".tmp";
// Where ".tmp" goes to be deleted: "<prefix><process id>.<nanoseconds>".
constexpr std::string_view kOldTempPrefix = ".tmp-old-";

constexpr utils::Tr kInstancesUnreadable{
    .ru = "Не удалось прочитать установленные инстансы с диска; список может быть неполным",
    .en = "Could not read installed instances from disk; the list may be incomplete"};
constexpr utils::Tr kInstancesRecovered{
    .ru = "Восстановлено сборок с повреждёнными данными: {}; их файлы сохранены",
    .en = "Recovered {} instance(s) with corrupted data; their files were kept"};
constexpr utils::Tr kAccountsCorrupt{
    .ru = "Сохранённые аккаунты были повреждены и не загружены; войдите снова",
    .en = "Saved accounts were corrupted and could not be loaded; please sign in again"};

// The format string is picked at run time, hence fmt::runtime, which gives up the compile-time
// check. A translation that asked for more than this one argument would throw here.
std::string recovered_text(std::size_t count) {
  return fmt::format(fmt::runtime(kInstancesRecovered.text()), count);
}

// ".tmp" is moved out of the way at once, so a job started right after the load stages its files
// in a fresh ".tmp" that the background deletion never touches. Leftovers of earlier runs that
// died before their deletion finished go too.
void clear_temp_dir(const std::filesystem::path& data_dir) {
  const auto temp = data_dir / std::string(kTempDir);
  const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // For process 4242 the name looks like ".tmp-old-4242.1700000000000000000". The process id and
  // the time together keep it from colliding with a folder an earlier run left behind.
  auto old = data_dir / fmt::format("{}{}.{}", kOldTempPrefix, ::getpid(), stamp);
  std::error_code error;
  // Both names lie in data_dir, so this renames one directory entry and takes no longer for a
  // large tree.
  std::filesystem::rename(temp, old, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) {
      // An empty path tells the task below that this run moved nothing. The task still starts,
      // because the sweep for older leftovers is needed either way.
      old.clear();
    } else {
      // Not movable: delete it in place rather than leave it.
      old = temp;
    }
  }
  // Both paths are captured by copy, since the task goes on after this function has returned. A
  // failed deletion is only logged and does not hold up the start.
  utils::runtime::spawn("clear temp dir", [data_dir, old](std::stop_token) {
    if (!old.empty()) {
      if (auto removed = utils::remove_dir_all_async(old); !removed) {
        log::warn(kLogTarget, "Failed to clear temp dir {}: {}", old.string(),
                  utils::error_with_causes(removed.error()));
      }
    }
    utils::remove_stale_named(data_dir, kOldTempPrefix, '.');
  });
}

// Each configured URL gets an entry, even when its cache cannot be read; the manifest is then
// null. The status stays NotFetched in both cases, because a cached manifest says nothing about a
// fetch in this run.
std::map<utils::Url, CatalogState> load_cached_catalogs(const std::filesystem::path& data_dir,
                                                        const LauncherSettings& settings) {
  std::map<utils::Url, CatalogState> catalogs;
  for (const auto& url : settings.backend_urls) {
    CatalogState catalog;
    if (auto cached = load_cached_manifest(data_dir, url)) {
      log::info(kLogTarget, "Loaded cached backend manifest from {}: {} published instances", url,
                cached->size());
      // Filled while still mutable, then stored as a pointer to const, so that holders of the
      // shared manifest cannot change it.
      auto manifest = std::make_shared<instance::InstanceManifest>();
      manifest->instances = std::move(*cached);
      catalog.manifest = std::move(manifest);
    } else {
      log::warn(kLogTarget, "Failed to load cached backend manifest for {}: {}", url,
                cached.error().message());
    }
    catalogs.insert_or_assign(url, std::move(catalog));
  }
  return catalogs;
}

// Does not report failure to its caller: a load error yields an empty account list plus a notice.
// The returned storage keeps the same path, so the backup has to be made before a later save could
// replace the old contents.
auth::AuthStorage load_accounts(const std::filesystem::path& data_dir,
                                std::vector<StartupNotice>& notices) {
  auto path = data_dir / "auth_data.json";
  auto loaded = auth::load_auth_storage(path);
  if (loaded) return std::move(*loaded);
  log::warn(kLogTarget, "Failed to load saved accounts: {}", loaded.error().message());
  // The corrupt file may hold tokens: the backup stays readable by the owner only.
  if (auto backup = utils::backup_corrupt_file(path, utils::kOwnerOnlyFileMode); !backup) {
    log::warn(kLogTarget, "Failed to back up corrupt auth storage: {}", backup.error().message());
  }
  notices.push_back({NotificationLevel::Warning, kAccountsCorrupt.str()});
  return auth::AuthStorage{std::move(path), {}};
}

// Accepts one decimal number that fills the whole trimmed text. "007" gives 7; "1x", "-1", "++1",
// an empty text and "4294967296" (one past the 32-bit range) give nullopt.
std::optional<std::uint32_t> parse_format_number(std::string_view text) {
  text = utils::trim_white_space(text);
  // std::from_chars does not take a leading plus, so one is dropped by hand.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Without the check of `end`, "1x" would pass as 1, because from_chars stops quietly at the
  // first character that is not a digit.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reports Current only once the marker is on disk. The directory is created first because on a
// first run it may not exist yet, and this can run before load_backend_state. The marker is
// replaced atomically: an empty one would be taken for Newer at the next start.
std::expected<DataFormat, utils::IoError> write_current_format(
    const std::filesystem::path& data_dir) {
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return std::unexpected(utils::IoError::from_error_code(error));
  auto text = std::to_string(kCurrentDataFormat) + "\n";
  if (auto written = utils::write_file_atomic(data_dir / std::string(kDataFormatFile), text);
      !written) {
    return std::unexpected(std::move(written).error());
  }
  return DataFormat::Current;
}

}  // namespace

std::expected<DataFormat, utils::IoError> check_data_format(const std::filesystem::path& data_dir) {
  auto text = utils::platform::read_whole_file(data_dir / std::string(kDataFormatFile));
  if (!text) {
    if (text.error().kind() == utils::IoError::Kind::NotFound) {
      return write_current_format(data_dir);
    }
    return std::unexpected(std::move(text).error());
  }
  if (!utils::is_valid_utf8(*text)) {
    return std::unexpected(utils::IoError::custom(utils::IoError::Kind::InvalidData,
                                                  "stream did not contain valid UTF-8"));
  }
  // A nullopt equals neither number, so unparsable text falls through to Newer along with 2 and
  // above. Only 0 is treated as older; raising kCurrentDataFormat would also need a branch for the
  // former number.
  auto number = parse_format_number(*text);
  if (number == 0U) return write_current_format(data_dir);
  if (number == kCurrentDataFormat) return DataFormat::Current;
  return DataFormat::Newer;
}

std::expected<BackendState, utils::AnyError> load_backend_state(std::filesystem::path data_dir,
                                                                const utils::Endpoints& endpoints) {
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return std::unexpected(utils::IoError::from_error_code(error));
  clear_temp_dir(data_dir);

  BackendState state;
  auto settings = load_launcher_settings(data_dir, endpoints, state.startup_notices);
  if (!settings) return std::unexpected(std::move(settings).error());
  state.settings = std::move(*settings);
  state.catalogs = load_cached_catalogs(data_dir, state.settings);

  // Nothing runs yet, so a marked folder is no create's that is still going on.
  remove_unfinished_creates(data_dir);
  // A failed read leaves local_instances empty and the start continues with a warning. Repaired
  // folders are a success with a notice: the instances are in the list, and the user learns how
  // many were recovered.
  if (auto loaded = instance::load_instance_descriptors(data_dir)) {
    state.local_instances = std::move(loaded->instances);
    if (!loaded->repaired_folders.empty()) {
      state.startup_notices.push_back(
          {NotificationLevel::Warning, recovered_text(loaded->repaired_folders.size())});
    }
  } else {
    log::warn(kLogTarget, "Failed to load local instance storage: {}", loaded.error().debug());
    state.startup_notices.push_back({NotificationLevel::Warning, kInstancesUnreadable.str()});
  }
  state.accounts = load_accounts(data_dir, state.startup_notices);

  // No time-out of the launcher's own: long polls of sign-ins wait as long as they must, and
  // every wait observes its task's stop token.
  utils::http::ClientOptions options;
  options.response_head_timeout.reset();
  auto client = utils::http::Client::build(std::move(options));
  if (!client) return std::unexpected(std::move(client).error());
  state.http_client = std::move(*client);
  // Moved last, because the loads above still read the path.
  state.data_dir = std::move(data_dir);
  return state;
}

// Unlike the startup load, this does not remove unfinished creates, since one may be under way
// now. Fetches and the publication follow even when the re-read failed, working from the list
// already held.
void reload_local_instances(BackendState& state, const TaskMessageSender& task_sender,
                            const bridge::EventSender& events) {
  if (auto loaded = instance::load_instance_descriptors(state.data_dir)) {
    state.local_instances = std::move(loaded->instances);
    if (!loaded->repaired_folders.empty()) {
      bridge::send_backend_event(events,
                                 bridge::Notify{recovered_text(loaded->repaired_folders.size()),
                                                NotificationLevel::Warning});
    }
  } else {
    log::warn(kLogTarget, "Failed to reload local instance storage: {}", loaded.error().debug());
    bridge::send_backend_event(
        events, bridge::Notify{kInstancesUnreadable.str(), NotificationLevel::Warning});
  }
  // Must come after the list is replaced, as known_backends also takes URLs from the instances'
  // sources. It returns copies, so the loop does not depend on the state staying unchanged.
  for (const auto& backend : known_backends(state)) {
    spawn_catalog_fetch(state, backend.url, task_sender);
  }
  publish_backend_state(state, events);
}

}  // namespace tarvin::backend
