#pragma once

// The fixed hosts this process talks to. The released program always uses the public defaults;
// a build configured with TARVIN_ENDPOINTS_FROM_FILE (the test build) takes them from the JSON file
// that TARVIN_LAUNCHER_ENDPOINTS names, so that whole-program tests can point them at loopback.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/net/endpoints.hpp"

namespace tarvin::launcher {

inline constexpr std::string_view kEndpointsVariable = "TARVIN_LAUNCHER_ENDPOINTS";

// Whether this build reads the variable at all.
bool endpoints_file_enabled() noexcept;

class EndpointsFileError final : public utils::Error {
 public:
  EndpointsFileError(std::filesystem::path path, utils::ReadJsonFileError cause)
      : path_(std::move(path)), cause_(std::move(cause)) {}
  std::string message() const override;
  std::string debug() const override;
  const utils::Error* source() const noexcept override { return &cause_; }

 private:
  std::filesystem::path path_;
  utils::ReadJsonFileError cause_;
};

// The record in the file (see utils::EndpointsCodec for its form).
std::expected<utils::Endpoints, EndpointsFileError> read_endpoints_file(
    const std::filesystem::path& path);

// The public defaults, or, when this build reads the variable and `variable` is set and not
// empty, the record in the file it names.
std::expected<utils::Endpoints, EndpointsFileError> choose_endpoints(
    const std::optional<std::string>& variable);

// The variable of this process.
std::optional<std::string> current_endpoints_variable();

}  // namespace tarvin::launcher
