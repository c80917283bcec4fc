#pragma once

// What the backend does with its data directory before it serves: the data-format gate, then
// (in later steps) the load of the stored state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "utils/error.hpp"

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

}  // namespace tarvin::backend
