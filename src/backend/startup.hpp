#pragma once

// What the backend does with its data directory before it serves: the data-format gate, the load
// of the stored state, and the re-read of the local instances that Refresh repeats.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "backend/state.hpp"
#include "bridge/bridge.hpp"
#include "utils/error.hpp"
#include "utils/net/endpoints.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kDataFormatFile = "data_format";
inline constexpr std::uint32_t kCurrentDataFormat = 1;

enum class DataFormat {
  Current,
  Newer,  // written by a newer launcher: nothing may be loaded or written
};

// Reads "data_format": missing or "0" is (re)written as "1\n"; " 1 " and "+1" are current; any
// other text is newer. A failure to read (other than a missing file) or to write fails.
std::expected<DataFormat, utils::IoError> check_data_format(const std::filesystem::path& data_dir);

// Builds the state from the settings, the cached catalogs, the instance store and the accounts
// file, and creates the one HTTP client; sets the interface language. What the user must be told
// is left in `startup_notices`. Fails only when the data directory cannot be created, the
// settings cannot be saved or the client cannot be built.
std::expected<BackendState, utils::AnyError> load_backend_state(std::filesystem::path data_dir,
                                                                const utils::Endpoints& endpoints);

// Re-reads the instance store (a failure keeps the list and tells the user), fetches every known
// backend's catalog again and publishes.
void reload_local_instances(BackendState& state, const TaskMessageSender& task_sender,
                            const bridge::EventSender& events);

}  // namespace tarvin::backend
