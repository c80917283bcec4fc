/*
 * Loads, repairs and saves the launcher settings, with one JSON codec for both directions. The
 * load always ends with usable settings or a failed save: what cannot be read becomes the
 * defaults, a missing language is filled in, and the result is written back when needed. It also
 * sets the language of the whole process, so it should run before any translated text is chosen.
 */
#include "backend/settings_file.hpp"

#include <system_error>
#include <utility>

#include "backend/run_loop.hpp"
#include "instance/detail/url_codecs.hpp"
#include "utils/files/files.hpp"
#include "utils/files/json_file.hpp"
#include "utils/log.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace json = utils::json;
namespace log = utils::log;

constexpr utils::Tr kSettingsReset{
    .ru = "Настройки лаунчера были повреждены и сброшены по умолчанию",
    .en = "Launcher settings were corrupted and have been reset to defaults"};

// In doubt the file counts as present: an error such as denied access gives true, and only a plain
// absence gives false.
bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return utils::platform::link_status(path, error).type() !=
             std::filesystem::file_type::not_found ||
         (error && error != std::errc::no_such_file_or_directory);
}

}  // namespace

const json::Record<LauncherSettings>& json_codec(json::For<LauncherSettings>) {
  using S = LauncherSettings;
  // Built on the first call and kept for the whole run, so the returned reference stays valid. A
  // new field needs or_default() as well, or a file without its key would fail to parse and be
  // reset.
  static const auto record = json::record<S>(
      "LauncherSettings",
      json::field("backend_urls", &S::backend_urls)
          .with(json::list_of(instance::detail::AbsoluteUrlCodec{}))
          .or_default(),
      json::field("hide_window_after_launch", &S::hide_window_after_launch).or_default(),
      json::field("hide_usernames_in_cards", &S::hide_usernames_in_cards).or_default(),
      json::field("language", &S::language).or_default());
  return record;
}

// Leaves the language unset, which makes the load fill in the system's and save the file.
LauncherSettings default_launcher_settings(const utils::Endpoints& endpoints) {
  LauncherSettings settings;
  settings.backend_urls.push_back(endpoints.default_catalog_url());
  return settings;
}

std::string serialize_launcher_settings(const LauncherSettings& settings) {
  return json::write(settings, json::Layout::Pretty);
}

std::expected<void, utils::WriteJsonFileError> save_launcher_settings(
    const std::filesystem::path& data_dir, const LauncherSettings& settings) {
  // A language text that is not UTF-8 would make the next start reset the whole file.
  auto bytes = json::write_checked(settings, json::Layout::Pretty);
  // Nothing has been written yet, so the file on disk stays as it was.
  if (!bytes) return std::unexpected(utils::WriteJsonFileError::Json{std::move(bytes).error()});
  if (auto written = utils::write_file_atomic(data_dir / std::string(kSettingsFile), *bytes);
      !written) {
    return std::unexpected(utils::WriteJsonFileError::Io{std::move(written).error()});
  }
  return {};
}

std::expected<LauncherSettings, utils::WriteJsonFileError> load_launcher_settings(
    const std::filesystem::path& data_dir, const utils::Endpoints& endpoints,
    std::vector<StartupNotice>& notices) {
  const auto path = data_dir / std::string(kSettingsFile);
  bool reset = false;
  LauncherSettings settings;
  auto read = utils::read_json_file<LauncherSettings>(path);
  if (read) {
    settings = std::move(*read);
  } else {
    const auto* io = read.error().get_if<utils::ReadJsonFileError::Io>();
    // Only a missing file is a normal first start. A parse error, or a read error such as denied
    // access, leads to the reset.
    if (!io || io->cause.kind() != utils::IoError::Kind::NotFound) {
      log::warn(kLogTarget, "Corrupt launcher settings {}: {}; resetting", path.string(),
                read.error().message());
      // Has to run before the save below, which writes to the same path. If it fails, that is only
      // logged and the start goes on.
      if (auto backup = utils::backup_corrupt_file(path); !backup) {
        log::warn(kLogTarget, "Failed to back up corrupt settings file: {}",
                  backup.error().message());
      }
      reset = true;
    }
    settings = default_launcher_settings(endpoints);
  }

  bool save = false;
  if (settings.language) {
    // Only the applied code is parsed; the stored text stays as the file had it.
    utils::set_language_code(utils::parse_language_tag(*settings.language, std::nullopt));
    save = !file_exists(path);
  } else {
    settings.language = std::string(utils::detect_system_language());
    utils::set_language_code(*settings.language);
    // With no file, for instance, the defaults name no language, so the system's is stored and
    // saved, and no notice is added because reset is still false.
    save = true;
  }
  if (save) {
    if (auto saved = save_launcher_settings(data_dir, settings); !saved) {
      return std::unexpected(std::move(saved).error());
    }
  }
  // Reached only when a needed save has succeeded, so the notice never announces a reset that was
  // not stored.
  if (reset) notices.push_back({NotificationLevel::Warning, kSettingsReset.str()});
  return settings;
}

}  // namespace tarvin::backend
