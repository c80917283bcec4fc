/*
 * Finds out how the launcher was installed, then leaves it alone, announces a newer release, or
 * downloads, verifies and installs that release and restarts. check_launcher_update decides this
 * on the calling thread and moves what the work needs into one spawned task. Both kinds of task
 * read the version through fetch_release_info. The updating one holds the whole asset in memory,
 * so nothing is written to disk before the executable header and the signature have passed.
 * Failures travel up as UpdateError, whose kept cause decides which UpdateState is sent.
 */
#include "backend/update/update.hpp"

#include <utility>
#include <vector>

#include "backend/launch/command_line.hpp"
#include "backend/update/semver.hpp"
#include "backend/update/signature.hpp"
#include "utils/error_chain.hpp"
#include "utils/files/files.hpp"
#include "utils/log.hpp"
#include "utils/net/response_text.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/os_error.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/platform/running_executable.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/runtime.hpp"
#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace http = utils::http;
namespace log = utils::log;
using bridge::UpdateState;

bool host_is_windows() { return utils::platform::TargetPlatform::host().os == "windows"; }

constexpr utils::Tr kFlatpakNotice{
    .ru = "Доступна новая версия лаунчера. Обновите её командой \"flatpak update\".",
    .en = "A new launcher version is available. Update it with \"flatpak update\"."};
constexpr utils::Tr kNixNotice{.ru = "Доступна новая версия лаунчера. Обновите её через Nix.",
                               .en = "A new launcher version is available. Update it through Nix."};

void send_state(const bridge::EventSender& events, UpdateState state) {
  bridge::send_backend_event(events, bridge::UpdateStatus{std::move(state)});
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || utils::ascii_iequals(host, "localhost");
}

// Releases come over https only; plain http is for loopback test servers.
std::expected<void, UpdateError> check_secure(std::string_view text) {
  // Text that does not parse as a URL is reported as InsecureUrl as well, so that kind also covers
  // malformed addresses.
  auto url = utils::Url::parse(text);
  if (!url) return std::unexpected(UpdateError::insecure_url(std::string(text)));
  if (url->scheme() == "https") return {};
  if (url->scheme() == "http" && is_loopback_host(url->host())) return {};
  return std::unexpected(UpdateError::insecure_url(std::string(text)));
}

std::expected<std::string, UpdateError> release_url(const utils::Url& home_server,
                                                    std::string_view file) {
  std::string path = "/launcher/";
  path += update_os_name();
  path += '/';
  path += file;
  auto url = home_server.join(path);
  if (!url) {
    return std::unexpected(UpdateError::http(
        http::HttpError::invalid_request(home_server.href(), url.error().message())));
  }
  std::string href = url->href();
  // Checked while the address is built, so a home server on plain http fails before a request is
  // made.
  if (auto secure = check_secure(href); !secure) return std::unexpected(secure.error());
  return href;
}

// Looks at the leading bytes only: it tells a program from, say, an HTML page, but not one
// processor architecture from another.
bool looks_executable(std::span<const std::byte> bytes) {
  constexpr std::string_view kWindowsMagic = "MZ";
  // Two literals, because E is a hex digit: written as one, the escape would take in the E and no
  // longer mean the byte 0x7f.
  constexpr std::string_view kElfMagic =
      "\x7f"
      "ELF";
  const std::string_view kMagic = host_is_windows() ? kWindowsMagic : kElfMagic;
  if (bytes.size() < kMagic.size()) return false;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), kMagic.size()) == kMagic;
}

// Collects the asset in one buffer, reporting each chunk, and stops past the size cap.
class AssetReceiver final : public http::TransferHandler {
 public:
  AssetReceiver(const bridge::EventSender& events, std::uint64_t max_size)
      : events_(events), max_size_(max_size) {}

  // Returning false ends the transfer, and refusal_ then keeps the reason for download_asset. The
  // checks run before any body byte is stored.
  bool on_head(const http::ResponseHead& head) override {
    if (auto status = http::check_status(head); !status) {
      refusal_ = UpdateError::http(status.error());
      return false;
    }
    // The address in the response head is tested, since redirects may have led away from the one
    // requested.
    if (auto secure = check_secure(head.url); !secure) {
      refusal_ = secure.error();
      return false;
    }
    // A missing length becomes 0 and passes the cap below; on_body then enforces the limit by
    // counting what arrives.
    total_ = head.content_length.value_or(0);
    if (total_ > max_size_) {
      refusal_ = UpdateError::too_large(max_size_);
      return false;
    }
    // Reserved only after the cap check, so a huge announced length cannot cause a huge
    // allocation.
    buffer_.reserve(static_cast<std::size_t>(total_));
    return true;
  }

  bool on_body(std::span<const std::byte> block) override {
    // Tested before the copy, so the buffer stays within the cap: with a cap of 64 and 60 bytes
    // held, a block of 4 is taken and a block of 5 refused.
    if (buffer_.size() + block.size() > max_size_) {
      refusal_ = UpdateError::too_large(max_size_);
      return false;
    }
    buffer_.insert(buffer_.end(), block.begin(), block.end());
    // A total of 0 tells the receiver of this state that the length was not announced.
    send_state(events_, UpdateState::Downloading{buffer_.size(), total_});
    return true;
  }

  // Nothing to do here: download_asset takes the outcome from what send_to returns.
  void on_complete(std::expected<void, http::HttpError> /*result*/) override {}

  std::optional<UpdateError>& refusal() noexcept { return refusal_; }
  std::vector<std::byte>& buffer() noexcept { return buffer_; }

 private:
  // A reference, so the sender must outlive the receiver; in download_asset the receiver is a
  // local and the sender belongs to the caller.
  const bridge::EventSender& events_;
  std::uint64_t max_size_;
  std::uint64_t total_ = 0;
  std::vector<std::byte> buffer_;
  std::optional<UpdateError> refusal_;
};

std::expected<std::vector<std::byte>, UpdateError> download_asset(const http::Client& client,
                                                                  const bridge::EventSender& events,
                                                                  const std::string& url,
                                                                  std::uint64_t max_size,
                                                                  std::stop_token stop) {
  AssetReceiver receiver(events, max_size);
  auto result = client.send_to(http::Request::get(url), receiver, stop);
  // The refusal comes first because it names the exact reason, whatever send_to reports for a
  // transfer that the handler stopped.
  if (receiver.refusal()) return std::unexpected(std::move(*receiver.refusal()));
  if (!result) return std::unexpected(UpdateError::http(std::move(result.error())));
  // buffer() returns a reference, so without the move the whole asset would be copied.
  return std::move(receiver.buffer());
}

// A small release file, refused when a redirect took it off https.
std::expected<http::Response, UpdateError> fetch_release_file(const http::Client& client,
                                                              const std::string& url,
                                                              std::stop_token stop) {
  auto response = client.send(http::Request::get(url), stop);
  if (!response) return std::unexpected(UpdateError::http(std::move(response.error())));
  // Tested before the status, so an error page reached through a redirect to plain http counts as
  // InsecureUrl, not Http.
  if (auto secure = check_secure(response->head.url); !secure) {
    return std::unexpected(secure.error());
  }
  auto checked = std::move(*response).error_for_status();
  if (!checked) return std::unexpected(UpdateError::http(std::move(checked.error())));
  return std::move(*checked);
}

// Hands out the bytes only once each check has passed. The size cap applies during the download;
// the header and the signature are judged on the complete buffer.
std::expected<std::vector<std::byte>, UpdateError> fetch_verified_asset(
    const http::Client& client, const bridge::EventSender& events, const ReleaseInfo& release,
    const UpdateConfig& config, std::stop_token stop) {
  if (auto secure = check_secure(release.download_url); !secure) {
    return std::unexpected(secure.error());
  }
  auto asset = download_asset(client, events, release.download_url, config.max_size, stop);
  if (!asset) return asset;
  // The signature lies beside the asset under the same name, as in "tarvin-launcher.sig". If
  // fetching it fails, that error is returned as it is; BadSignature comes only from the
  // verification below.
  auto signature = fetch_release_file(client, release.download_url + ".sig", stop);
  if (!signature) return std::unexpected(std::move(signature.error()));
  // Comes before the signature check, so a wrong kind of file gets the more telling NotExecutable.
  if (!looks_executable(*asset)) return std::unexpected(UpdateError::not_executable());
  if (!verify_ed25519(config.public_key_pem, *asset, std::as_bytes(std::span(signature->body)))) {
    return std::unexpected(UpdateError::bad_signature());
  }
  return asset;
}

// The status of a failed download or apply step.
UpdateState failure_state(const UpdateError& error, bool network_possible) {
  if (is_read_only_error(error)) return UpdateState::ReadOnlyFilesystem{};
  return UpdateState::Failed{network_possible && is_network_error(error), error.message()};
}

// Compares whole path components, not characters: "/nix/store/abc/launcher" lies below
// "/nix/store", while "/nix/store-old/launcher" does not. A path shorter than the prefix does not
// match.
bool starts_with_components(const std::filesystem::path& path,
                            const std::filesystem::path& prefix) {
  auto it = path.begin();
  for (const auto& part : prefix) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

std::expected<std::filesystem::path, utils::IoError> update_target(const UpdateConfig& config) {
  if (config.executable) return *config.executable;
  return utils::platform::current_executable_path();
}

}  // namespace

// Whatever is not Flatpak is called Nix, so a third InstallKind needs its own case here and in
// notify_update_available.
std::string_view install_kind_name(InstallKind kind) noexcept {
  return kind == InstallKind::Flatpak ? "Flatpak" : "Nix";
}

// The cause is kept as an object, not as text, so that is_network_error can find it through
// source(). Sharing it keeps UpdateError copyable.
UpdateError UpdateError::http(http::HttpError error) {
  UpdateError result(Kind::Http, {});
  result.http_ = std::make_shared<const http::HttpError>(std::move(error));
  return result;
}

UpdateError UpdateError::io(utils::IoError error) {
  UpdateError result(Kind::Io, {});
  result.io_ = std::make_shared<const utils::IoError>(std::move(error));
  return result;
}

UpdateError UpdateError::not_semver(std::string text) {
  return UpdateError(Kind::NotSemver, std::move(text));
}
UpdateError UpdateError::insecure_url(std::string url) {
  return UpdateError(Kind::InsecureUrl, std::move(url));
}
UpdateError UpdateError::too_large(std::uint64_t limit) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Only whole MiB are shortened, so the text does not round: a limit of 1572864 is shown as
  // bytes, not as 1.5 MiB.
  std::string shown =
      limit % kMiB == 0 ? fmt::format("{} MiB", limit / kMiB) : fmt::format("{} bytes", limit);
  return UpdateError(Kind::TooLarge, std::move(shown));
}
UpdateError UpdateError::not_executable() { return UpdateError(Kind::NotExecutable, {}); }
UpdateError UpdateError::bad_signature() { return UpdateError(Kind::BadSignature, {}); }

std::string UpdateError::message() const {
  // http_ and io_ can be dereferenced here because Kind::Http and Kind::Io are set only by the
  // factories that also fill the matching pointer.
  switch (kind_) {
    case Kind::Http: return http_->message();
    case Kind::Io: return io_->message();
    case Kind::NotSemver:
      return fmt::format("the release version {} is not a semantic version",
                         utils::debug_quote(detail_));
    case Kind::InsecureUrl: return fmt::format("refusing to update from {}: not https", detail_);
    case Kind::TooLarge: return fmt::format("the update is larger than {}", detail_);
    case Kind::NotExecutable: return "the update is not an executable for this system";
    case Kind::BadSignature: return "the update's signature does not verify";
  }
  return {};
}

std::string UpdateError::debug() const {
  switch (kind_) {
    case Kind::Http: return fmt::format("Http({})", http_->debug());
    case Kind::Io: return fmt::format("Io({})", io_->debug());
    case Kind::NotSemver: return fmt::format("NotSemver({})", utils::debug_quote(detail_));
    case Kind::InsecureUrl: return fmt::format("InsecureUrl({})", utils::debug_quote(detail_));
    case Kind::TooLarge: return fmt::format("TooLarge({})", detail_);
    case Kind::NotExecutable: return "NotExecutable";
    case Kind::BadSignature: return "BadSignature";
  }
  return {};
}

// A factory sets at most one of the two pointers; the kinds without a cause return null, which
// ends the chain.
const utils::Error* UpdateError::source() const noexcept {
  if (http_) return http_.get();
  if (io_) return io_.get();
  return nullptr;
}

bool is_read_only_error(const utils::Error& error) {
  // Searches the chain of causes, so an IoError wrapped by UpdateError::io is found as well as a
  // bare one.
  const auto* io = utils::find_cause<utils::IoError>(error);
  if (io == nullptr) return false;
  if (io->kind() == utils::IoError::Kind::PermissionDenied) return true;
  return utils::platform::is_read_only_file_system(io->os_code());
}

bool is_network_error(const utils::Error& error) {
  const auto* failure = utils::find_cause<http::HttpError>(error);
  if (failure == nullptr) return false;
  // status() is optional, and an absent status does not equal 523, so a failure without a response
  // counts only when it is a connection failure.
  return failure->is_connect() || failure->status() == std::optional<std::uint16_t>(523);
}

std::string_view update_os_name() noexcept { return utils::platform::TargetPlatform::host().os; }

// An empty kind compares unequal to Flatpak and gets the host's plain executable, as does Nix.
std::string_view update_asset_name(std::optional<InstallKind> kind) noexcept {
  if (kind == InstallKind::Flatpak) return "launcher.flatpak";
  return host_is_windows() ? "launcher.exe" : "tarvin-launcher";
}

std::expected<bool, UpdateError> is_newer_version(std::string_view remote) {
  std::string_view text = remote;
  // One "v" is dropped because parse_semver accepts none: "v0.3.0" is read as 0.3.0, while
  // "vv0.3.0" is an error that quotes the full text.
  if (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = parse_semver(text);
  if (!parsed) return std::unexpected(UpdateError::not_semver(std::string(remote)));
  // Parsed once, on the first call. If the launcher's own version is no semantic version it counts
  // as 0.0.0, so a release such as 0.0.1 is newer.
  static const SemVer kOwn = [] {
    std::string_view own = kLauncherVersion;
    if (own.starts_with('v')) own.remove_prefix(1);
    return parse_semver(own).value_or(SemVer{});
  }();
  return compare_semver(*parsed, kOwn) > 0;
}

// Has three outcomes: an error, success holding nullopt when the release is not newer, and success
// holding the release. Callers must test both layers, the expected first.
std::expected<std::optional<ReleaseInfo>, UpdateError> fetch_release_info(
    const http::Client& client, const utils::Url& home_server, std::optional<InstallKind> kind,
    std::stop_token stop) {
  auto version_url = release_url(home_server, "version.txt");
  if (!version_url) return std::unexpected(std::move(version_url.error()));
  // Built before the version is requested, so an address that cannot be used fails without network
  // traffic.
  auto download_url = release_url(home_server, update_asset_name(kind));
  if (!download_url) return std::unexpected(std::move(download_url.error()));
  auto checked = fetch_release_file(client, *version_url, stop);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // The trim is needed because the parser refuses white space, and a text file often ends in a
  // line break.
  std::string version(utils::trim_white_space(http::response_text(*checked)));
  auto newer = is_newer_version(version);
  if (!newer) return std::unexpected(std::move(newer.error()));
  if (!*newer) return std::nullopt;
  return ReleaseInfo{std::move(version), std::move(*download_url)};
}

std::expected<void, utils::IoError> replace_executable(const std::filesystem::path& executable,
                                                       std::span<const std::byte> bytes) {
  std::error_code error;
  // Links are resolved first, so the file behind a link is replaced and the link itself stays.
  // This also requires that the executable exists.
  auto target = std::filesystem::canonical(executable, error);
  if (error) return std::unexpected(utils::IoError::from_error_code(error));
  // Beside the target, so the rename never crosses a file system.
  auto temp = utils::temp_path_for(target);
  constexpr auto kMode = std::filesystem::perms(0755);
  // The new file is written out completely under its temporary name, so a failed or partial write
  // leaves the target as it was.
  if (auto created = utils::platform::create_file_durably(temp, bytes, kMode); !created) {
    return std::unexpected(created.error());
  }
  std::filesystem::permissions(temp, kMode, error);  // the umask narrowed the mode
  if (auto replaced = utils::platform::replace_running_executable(temp, target); !replaced) {
    // Cleans up the unused temporary file. A failure of the removal is ignored, so the caller gets
    // the error that mattered, that of the replacement.
    std::filesystem::remove(temp, error);
    return std::unexpected(replaced.error());
  }
  return {};
}

bool started_by_dev_tool(const InstallProbe& probe) {
  // Goes through std::string because getenv needs a terminating zero, which a string_view does not
  // promise.
  const char* value = probe.getenv(std::string(kDevRunVariable).c_str());
  return value != nullptr && utils::is_valid_utf8(value);
}

std::optional<InstallKind> detect_install_kind(const InstallProbe& probe) {
  if (probe.getenv("FLATPAK_ID") != nullptr) return InstallKind::Flatpak;
  std::error_code error;
  // The overload with an error code keeps a failing lookup from throwing.
  if (std::filesystem::exists(std::filesystem::status(probe.flatpak_info, error))) {
    return InstallKind::Flatpak;
  }
  std::optional<std::filesystem::path> executable = probe.executable;
  if (!executable) {
    // If the running executable cannot be found, the Nix test is skipped and the install counts as
    // one that updates itself.
    if (auto current = utils::platform::current_executable_path()) executable = *current;
  }
  if (executable && starts_with_components(*executable, probe.nix_store)) return InstallKind::Nix;
  return std::nullopt;
}

// Runs the update from cleanup to restart. Each early return sends a final state first, except the
// one after the wait, which leaves Applying as the last state sent.
void download_and_replace_launcher(const http::Client& client, const bridge::EventSender& events,
                                   const UpdateConfig& config, std::stop_token stop) {
  // The old executable an earlier update moved aside; while its process is still ending it
  // stays until the next start.
  if (auto executable = update_target(config)) {
    utils::platform::remove_replaced_executable(*executable);
  }
  auto release = fetch_release_info(client, config.home_server, std::nullopt, stop);
  if (!release) {
    log::error(kUpdateLogTarget, "Failed to check for updates: {}", release.error().message());
    // Builds Failed directly instead of using failure_state, so a failed check is not reported as
    // a read-only file system.
    send_state(events,
               UpdateState::Failed{is_network_error(release.error()), release.error().message()});
    return;
  }
  if (!*release) {
    send_state(events, UpdateState::UpToDate{});
    return;
  }
  auto asset = fetch_verified_asset(client, events, **release, config, stop);
  if (!asset) {
    log::error(kUpdateLogTarget, "Failed to download update: {}", asset.error().message());
    send_state(events, failure_state(asset.error(), true));
    return;
  }
  send_state(events, UpdateState::Applying{});
  // Leaves time between the Applying state and the replacement, 300 ms by default. When the wait
  // returns false the task ends with the executable untouched.
  if (!utils::runtime::sleep_for(config.apply_delay, stop)) return;
  // Shared by the three steps that can still fail: finding the target, replacing it and
  // restarting.
  auto apply_failed = [&](utils::IoError failure) {
    UpdateError error = UpdateError::io(std::move(failure));
    log::error(kUpdateLogTarget, "Failed to apply update: {}", error.message());
    send_state(events, failure_state(error, false));
  };
  auto executable = update_target(config);
  if (!executable) {
    apply_failed(std::move(executable.error()));
    return;
  }
  if (auto replaced = replace_executable(*executable, *asset); !replaced) {
    apply_failed(replaced.error());
    return;
  }
  log::info(kUpdateLogTarget, "Updated the launcher to {}; restarting", (*release)->version);
  // A restart that works does not come back, so whatever restart() returns is treated as a
  // failure. The new executable is already in place by then and runs at the next start.
  apply_failed(config.restarter->restart());
}

// Uses only the fact that a newer release exists; its download address is ignored. A failed check
// is logged and sends no event, so the Idle state sent before the task stands.
void notify_update_available(const http::Client& client, const bridge::EventSender& events,
                             const utils::Url& home_server, InstallKind kind,
                             std::stop_token stop) {
  auto release = fetch_release_info(client, home_server, kind, stop);
  if (!release) {
    log::warn(kUpdateLogTarget, "Failed to check for updates: {}", release.error().message());
    return;
  }
  if (!*release) return;
  const utils::Tr& text = kind == InstallKind::Flatpak ? kFlatpakNotice : kNixNotice;
  bridge::send_backend_event(events,
                             bridge::Notify{text.str(), bridge::NotificationLevel::Warning});
}

// Client, events and config are taken by value because the spawned task may outlive this call. The
// probe is only a reference and is read before the task starts, not inside it.
void check_launcher_update(http::Client client, bridge::EventSender events, UpdateConfig config,
                           const InstallProbe& probe) {
  // Comes before the install kind, so a development run sends no update requests even inside a
  // Flatpak or the Nix store.
  if (started_by_dev_tool(probe)) {
    log::info(kUpdateLogTarget, "Running under the build tool, skipping the auto-update");
    send_state(events, UpdateState::Idle{});
    return;
  }
  if (auto kind = detect_install_kind(probe)) {
    log::info(kUpdateLogTarget, "Installed via {}, only checking for update notifications",
              install_kind_name(*kind));
    // Must come before the spawn, which moves events away. It also puts Idle ahead of whatever the
    // task sends.
    send_state(events, UpdateState::Idle{});
    // Takes just the home server out of the config, as the notice needs neither the key nor the
    // restarter.
    utils::runtime::spawn("update notice", [client = std::move(client), events = std::move(events),
                                            home = std::move(config.home_server),
                                            kind = *kind](std::stop_token stop) {
      notify_update_available(client, events, home, kind, stop);
    });
    return;
  }
  // Sent here and not in the task, so Checking comes ahead of the task's own states.
  send_state(events, UpdateState::Checking{});
  utils::runtime::spawn("launcher update", [client = std::move(client), events = std::move(events),
                                            config = std::move(config)](std::stop_token stop) {
    download_and_replace_launcher(client, events, config, stop);
  });
}

}  // namespace tarvin::backend
