#pragma once

// The fixed hosts this process talks to. The released program always uses the public defaults;
// a build configured with TARVIN_ENDPOINTS_FROM_FILE (the test build) takes them from the JSON file
// that TARVIN_LAUNCHER_ENDPOINTS names, so that whole-program tests can point them at loopback.
// The same file may name the agent library local creates record in place of the pinned release,
// whose digest no loopback stand-in can match, and the key the self-update checks releases with in
// place of the release key, whose private half no test holds.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "instance/version/library.hpp"
#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/endpoints.hpp"

namespace tarvin::launcher {

inline constexpr std::string_view kEndpointsVariable = "TARVIN_LAUNCHER_ENDPOINTS";

// Whether this build reads the variable at all.
bool endpoints_file_enabled() noexcept;

struct EndpointsFileContents {
  utils::Endpoints endpoints;
  // None: the pinned agent release.
  std::optional<instance::Library> agent;
  // An Ed25519 public key in PEM form; none: the release key.
  std::optional<std::string> update_key;

  friend bool operator==(const EndpointsFileContents&, const EndpointsFileContents&) = default;
};

// As JSON: the keys of utils::EndpointsCodec and, optionally, "agent": {"url": <absolute URL>,
// "size": <bytes>, "sha1": <40 hex digits>}, the pinned agent's name with that download, and
// "update_key": <PEM text>. Any other key, a key given twice or a bad value is refused.
struct EndpointsFileCodec {
  utils::json::Result<EndpointsFileContents> read(const utils::json::In& in) const;
};
const EndpointsFileCodec& json_codec(utils::json::For<EndpointsFileContents>);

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

// What the file holds (see EndpointsFileCodec for its form).
std::expected<EndpointsFileContents, EndpointsFileError> read_endpoints_file(
    const std::filesystem::path& path);

// The public defaults and the pinned agent, or, when this build reads the variable and
// `variable` is set and not empty, what the file it names holds.
std::expected<EndpointsFileContents, EndpointsFileError> choose_endpoints(
    const std::optional<std::string>& variable);

// The variable of this process.
std::optional<std::string> current_endpoints_variable();

}  // namespace tarvin::launcher
