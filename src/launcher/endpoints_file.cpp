#include "launcher/endpoints_file.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "utils/files/files.hpp"

namespace tarvin::launcher {

bool endpoints_file_enabled() noexcept {
#ifdef TARVIN_ENDPOINTS_FROM_FILE
  return true;
#else
  return false;
#endif
}

std::string EndpointsFileError::message() const {
  return fmt::format("cannot take the fixed hosts from {} (named by {})",
                     utils::debug_quote(path_.string()), kEndpointsVariable);
}

std::string EndpointsFileError::debug() const {
  return fmt::format("EndpointsFile({}, {})", utils::debug_quote(path_.string()), cause_.debug());
}

std::expected<utils::Endpoints, EndpointsFileError> read_endpoints_file(
    const std::filesystem::path& path) {
  auto endpoints = utils::read_json_file<utils::Endpoints>(path);
  if (!endpoints) return std::unexpected(EndpointsFileError(path, std::move(endpoints.error())));
  return std::move(*endpoints);
}

std::expected<utils::Endpoints, EndpointsFileError> choose_endpoints(
    const std::optional<std::string>& variable) {
  if (!endpoints_file_enabled() || !variable || variable->empty()) return utils::Endpoints{};
  return read_endpoints_file(std::filesystem::path(*variable));
}

std::optional<std::string> current_endpoints_variable() {
  if (!endpoints_file_enabled()) return std::nullopt;
  if (const char* value = std::getenv(std::string(kEndpointsVariable).c_str())) return value;
  return std::nullopt;
}

}  // namespace tarvin::launcher
