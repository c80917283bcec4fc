#pragma once

// "settings.json" of the data directory: read once at start-up, written whole after every change.
//
//   std::vector<StartupNotice> notices;
//   auto settings = load_launcher_settings(data_dir, endpoints, notices);  // sets the language
//   save_launcher_settings(data_dir, *settings);
//
// A file that cannot be read or parsed is set aside as "settings.json.corrupt-<seconds>" and
// replaced by the fresh defaults; the user is told once the interface is up.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/launcher_settings.hpp"
#include "backend/state.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/endpoints.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kSettingsFile = "settings.json";

// Object or array form; absent keys take empty or false values, so a file without
// "backend_urls" has no backends at all.
const utils::json::Record<LauncherSettings>& json_codec(utils::json::For<LauncherSettings>);

// The settings of a fresh installation: the home server's catalog as the one backend.
LauncherSettings default_launcher_settings(const utils::Endpoints& endpoints);

// The file's bytes: two-space indentation, every key present, no final line feed.
std::string serialize_launcher_settings(const LauncherSettings& settings);

std::expected<void, utils::WriteJsonFileError> save_launcher_settings(
    const std::filesystem::path& data_dir, const LauncherSettings& settings);

// The start-up read: defaults for a missing file, a reset (with backup and a notice appended to
// `notices`) for a corrupt one. Applies the interface language, storing the system's when the
// file names none, and saves when the language was filled in or no file exists; only that save
// can fail.
std::expected<LauncherSettings, utils::WriteJsonFileError> load_launcher_settings(
    const std::filesystem::path& data_dir, const utils::Endpoints& endpoints,
    std::vector<StartupNotice>& notices);

}  // namespace tarvin::backend
