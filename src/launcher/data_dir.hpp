#pragma once

// Where the launcher keeps everything: chosen once at start and never changed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvin::launcher {

inline constexpr std::string_view kApplicationTitle = "Tarvin Launcher";
inline constexpr std::string_view kDataDirVariable = "TARVIN_LAUNCHER_DATA_DIR";

// The title lower-cased, every character other than a-z and 0-9 turned into "-", runs of "-"
// made one and none left at either end; "launcher" when nothing remains.
std::string product_folder_name(std::string_view title);

// What the choice looks at; a missing source is nullopt.
struct DataDirSources {
  std::optional<std::string> variable;            // TARVIN_LAUNCHER_DATA_DIR, as raw bytes
  std::optional<std::filesystem::path> app_data;  // the roaming application-data folder
  std::optional<std::filesystem::path> current_dir;
};

// A set, non-empty variable is used as it is (nothing appended, nothing normalised); otherwise
// the application-data folder, else the current directory, else ".", joined with the product
// folder name. A relative result is made absolute against the current directory when there is
// one.
std::filesystem::path choose_data_dir(const DataDirSources& sources);

// The sources of this process.
DataDirSources current_data_dir_sources();

}  // namespace tarvin::launcher
