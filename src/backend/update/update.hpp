#pragma once

// The launcher's self-update, once per backend start:
//
//   check_launcher_update(client, events, {.home_server = endpoints.home_server});
//
// A start from the developer build tool skips it, a Flatpak or Nix install only gets a notice of
// a newer release, and any other install downloads the newer release with its detached Ed25519
// signature, puts it in place of the running executable and starts again.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/update/release_key.hpp"
#include "bridge/bridge.hpp"
#include "utils/error.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/restarter.hpp"
#include "utils/url/url.hpp"

namespace tarvin::backend {

inline constexpr std::string_view kUpdateLogTarget = "launcher_backend::update";
// Set by tools/run and the tests for the programs they start.
inline constexpr std::string_view kDevRunVariable = "TARVIN_LAUNCHER_DEV_RUN";
inline constexpr std::uint64_t kMaxUpdateSize = std::uint64_t{256} * 1024 * 1024;

// Who owns an install that only gets notices.
enum class InstallKind : std::uint8_t { Flatpak = 0, Nix = 1 };
std::string_view install_kind_name(InstallKind kind) noexcept;

// A newer release: its version text as served (trimmed) and the asset's address.
struct ReleaseInfo {
  std::string version;
  std::string download_url;

  friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

class UpdateError final : public utils::Error {
 public:
  enum class Kind : std::uint8_t {
    Http,           // the request failed or answered with an error status
    Io,             // writing or replacing the executable failed
    NotSemver,      // the version file holds no semantic version
    InsecureUrl,    // plain http to a host other than loopback
    TooLarge,       // more than the configured size cap
    NotExecutable,  // not an executable of this system
    BadSignature,   // the detached signature is missing, malformed or does not verify
  };

  static UpdateError http(utils::http::HttpError error);
  static UpdateError io(utils::IoError error);
  static UpdateError not_semver(std::string text);
  static UpdateError insecure_url(std::string url);
  // Names the cap that was passed: "256 MiB", "64 bytes".
  static UpdateError too_large(std::uint64_t limit);
  static UpdateError not_executable();
  static UpdateError bad_signature();

  Kind kind() const noexcept { return kind_; }
  std::string message() const override;
  std::string debug() const override;
  const utils::Error* source() const noexcept override;

 private:
  UpdateError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  std::shared_ptr<const utils::http::HttpError> http_;
  std::shared_ptr<const utils::IoError> io_;
};

// The install cannot be written: permission denied (EACCES, EPERM) or a read-only file system.
bool is_read_only_error(const utils::Error& error);
// The update server could not be reached: a connection failure or status 523.
bool is_network_error(const utils::Error& error);

// "linux" here, "windows" on Windows.
std::string_view update_os_name() noexcept;
// "launcher.flatpak" for Flatpak, else this system's asset ("tarvin-launcher", "launcher.exe").
std::string_view update_asset_name(std::optional<InstallKind> kind) noexcept;

// Whether the remote version text (a leading "v" allowed) is newer than this launcher; a text
// that is no semantic version is an error, never newer.
std::expected<bool, UpdateError> is_newer_version(std::string_view remote);

// Reads <home>/launcher/<os>/version.txt and compares it: nothing when not newer.
std::expected<std::optional<ReleaseInfo>, UpdateError> fetch_release_info(
    const utils::http::Client& client, const utils::Url& home_server,
    std::optional<InstallKind> kind, std::stop_token stop = {});

// Writes `bytes` as an executable file (0755, flushed) beside the canonical path of
// `executable` and puts it in place of that path, which may be running (on Windows the old file
// is moved aside to "<name>.old", which the update task's next start removes).
std::expected<void, utils::IoError> replace_executable(const std::filesystem::path& executable,
                                                       std::span<const std::byte> bytes);

struct UpdateConfig {
  utils::Url home_server;
  // Tests sign with their own key.
  std::string public_key_pem = std::string(kReleasePublicKeyPem);
  std::shared_ptr<utils::platform::Restarter> restarter =
      std::make_shared<utils::platform::ProcessRestarter>();
  // The file to replace; none: the running executable.
  std::optional<std::filesystem::path> executable{};
  std::chrono::milliseconds apply_delay = std::chrono::milliseconds(300);
  std::uint64_t max_size = kMaxUpdateSize;
};

// Where the install kind is read from; tests point these elsewhere.
struct InstallProbe {
  std::function<const char*(const char*)> getenv = [](const char* name) {
    return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start-up
  };
  std::filesystem::path flatpak_info = "/.flatpak-info";
  std::filesystem::path nix_store = "/nix/store";
  // None: the running executable.
  std::optional<std::filesystem::path> executable{};
};

// The build tool's variable is present and valid UTF-8 (also empty).
bool started_by_dev_tool(const InstallProbe& probe);
// FLATPAK_ID (any value), then the Flatpak info path, then an executable below the Nix store.
std::optional<InstallKind> detect_install_kind(const InstallProbe& probe);

// The update task: UpToDate, Failed, or Downloading..., Applying and a restart (or Failed /
// ReadOnlyFilesystem).
void download_and_replace_launcher(const utils::http::Client& client,
                                   const bridge::EventSender& events, const UpdateConfig& config,
                                   std::stop_token stop = {});

// The notice task of a Flatpak or Nix install: one warning when a newer release exists.
void notify_update_available(const utils::http::Client& client, const bridge::EventSender& events,
                             const utils::Url& home_server, InstallKind kind,
                             std::stop_token stop = {});

// Sends Idle (build tool, Flatpak, Nix) or Checking, then starts at most one detached task.
void check_launcher_update(utils::http::Client client, bridge::EventSender events,
                           UpdateConfig config, const InstallProbe& probe = {});

}  // namespace tarvin::backend
