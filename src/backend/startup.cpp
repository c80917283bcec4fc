#include "backend/startup.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "utils/files/files.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::backend {
namespace {

std::optional<std::uint32_t> parse_format_number(std::string_view text) {
  text = utils::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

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
  auto number = parse_format_number(*text);
  if (number == 0U) return write_current_format(data_dir);
  if (number == kCurrentDataFormat) return DataFormat::Current;
  return DataFormat::Newer;
}

}  // namespace tarvin::backend
