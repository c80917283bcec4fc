/*
 * Installs a Forge or NeoForge version by running its own installer jar in a working folder, then
 * returns the version metadata, the folder and the jars to copy from it. generate_forge drives the
 * steps: it resolves the version against the published lists, locks the folder, lets
 * run_forge_installer reuse or produce an installation, and reads the result back. A marker file
 * in the folder records a finished installation and must be written last, while the lock is still
 * held. An error travels up wrapped in the variant of the step that failed, so the outermost type
 * still shows where it began.
 */
#include "generate/loader/forge.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "instance/version/version_files.hpp"
#include "utils/digest/sha1.hpp"
#include "utils/download/file_download.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/java/install.hpp"
#include "utils/java/proxy.hpp"
#include "utils/log.hpp"
#include "utils/net/json_body.hpp"
#include "utils/net/response_text.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/file_lock.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;
namespace log = utils::log;
namespace process = utils::process;
using utils::IoError;
using utils::http::HttpError;

// Lies inside the working folder, so the folder must exist before the lock is taken. It only
// guards a run in progress; the marker of a finished installation is kForgeLockFile.
constexpr std::string_view kInstallLockFile = ".install.lock";
constexpr std::string_view kLibrariesFolder = "libraries";
constexpr std::string_view kVersionsFolder = "versions";
// Stands in when the game's version document names no Java major version.
constexpr std::string_view kDefaultInstallerJava = "8";
// Forge and NeoForge installers are some 5 to 20 MB; a longer body is no installer.
constexpr std::uint64_t kMaxInstallerBytes = std::uint64_t{128} * 1024 * 1024;

// The single key read from a launcher profile. Its value is the version id under which
// generate_forge later looks up the metadata.
struct ProfileInfo {
  std::string last_version_id;
};

// The map sorts by profile key, so iteration follows the key order and not the order in the JSON
// text; read_registered_version depends on that when it takes the first entry.
struct LauncherProfiles {
  std::map<std::string, ProfileInfo> profiles;
};

const json::Record<ProfileInfo>& json_codec(json::For<ProfileInfo>) {
  static const auto record = json::record<ProfileInfo>(
      "ProfileInfo", json::field("lastVersionId", &ProfileInfo::last_version_id));
  return record;
}

const json::Record<LauncherProfiles>& json_codec(json::For<LauncherProfiles>) {
  static const auto record = json::record<LauncherProfiles>(
      "LauncherProfiles", json::field("profiles", &LauncherProfiles::profiles));
  return record;
}

// The address of `path` on a service whose href is its root.
std::expected<std::string, HttpError> service_url(const utils::Url& service,
                                                  std::string_view path) {
  auto url = service.join(path);
  if (!url)
    return std::unexpected(HttpError::invalid_request(std::string(path), url.error().message()));
  return url->href();
}

// A response that error_for_status turns down leaves by the same error path as a request that
// failed outright, so callers go on to decode a body only after one check.
std::expected<utils::http::Response, HttpError> fetch(const utils::http::Client& client,
                                                      const utils::Url& service,
                                                      std::string_view path, std::stop_token stop) {
  auto url = service_url(service, path);
  if (!url) return std::unexpected(std::move(url.error()));
  auto response = client.get(std::move(*url), stop);
  if (response) response = std::move(*response).error_for_status();
  return response;
}

// Installer output is raw bytes in whatever encoding the process used. Invalid sequences are
// replaced instead of refused, so the text can still be logged, searched and stored in an error.
std::string decode_lossy(std::string_view bytes) {
  std::string text;
  utils::append_utf8_replacing_invalid(text, bytes);
  return text;
}

// ---- One installer at a time per working folder ------------------------------------------------

// Threads of this process wait here; other processes wait on the lock file.
std::shared_ptr<std::timed_mutex> folder_mutex(const fs::path& work_dir) {
  // guard protects the map alone and is not held while a caller waits for a folder. The map keeps
  // weak pointers, so a mutex is freed with its last FolderLock; its entry stays behind expired
  // and is filled again on the next call.
  static std::mutex guard;
  static std::map<fs::path, std::weak_ptr<std::timed_mutex>> mutexes;
  std::lock_guard lock(guard);
  // Normalising makes "data/./x" and "data/x" share one mutex. It works on the text only, so links
  // are not resolved.
  auto& slot = mutexes[work_dir.lexically_normal()];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::timed_mutex>();
    slot = mutex;
  }
  return mutex;
}

// The order of the members matters, because they are destroyed in reverse: file goes first, then
// held unlocks, and only then may mutex free the object that held points to. Moving the struct is
// harmless to held, since the mutex itself lives on the heap.
struct FolderLock {
  std::shared_ptr<std::timed_mutex> mutex;
  std::unique_lock<std::timed_mutex> held;
  std::optional<utils::platform::FileLock> file;
};

std::expected<FolderLock, IoError> lock_work_dir(const fs::path& work_dir, std::stop_token stop) {
  FolderLock lock{.mutex = folder_mutex(work_dir), .held = {}, .file = std::nullopt};
  lock.held = std::unique_lock(*lock.mutex, std::defer_lock);
  // A timed mutex knows nothing of stop tokens, so the wait is cut into slices of 20 ms and the
  // token is checked between them. A free mutex is taken without looking at the token.
  while (!lock.held.try_lock_for(std::chrono::milliseconds(20))) {
    if (stop.stop_requested()) {
      return std::unexpected(IoError::custom(IoError::Kind::Interrupted, "lock wait stopped"));
    }
  }
  // The mutex comes first, so at most one thread of this process at a time goes for a folder's
  // lock file. If that fails, the local lock is destroyed on return and the mutex is released with
  // it.
  auto file = utils::platform::FileLock::acquire(work_dir / kInstallLockFile, stop);
  if (!file) return std::unexpected(std::move(file.error()));
  lock.file.emplace(std::move(*file));
  return lock;
}

// An error from the query counts as absence, whatever its cause.
bool path_exists(const fs::path& path) {
  std::error_code error;
  (void)utils::platform::link_status(path, error);
  return !error;
}

// ---- Installer download -------------------------------------------------------------------------

struct InstallerNames {
  std::string file_name;  // forge-1.20.1-47.2.0-installer.jar
  // Built from encoded segments, whereas file_name stays unencoded because it also names the local
  // copy in the working folder.
  std::string url;
};

std::expected<InstallerNames, HttpError> installer_names(const ForgeInstall& install,
                                                         const utils::Endpoints& endpoints) {
  const std::string_view name = lower_name(install.kind);
  // Forge publishes under the game version and loader version together, NeoForge under the loader
  // version alone. Forge 47.2.0 for 1.20.1 gives "1.20.1-47.2.0", while NeoForge 20.4.80 stays
  // "20.4.80".
  const std::string maven_version =
      install.kind == ForgeLoaderKind::Forge
          ? fmt::format("{}-{}", install.vanilla_version->id, install.loader_version)
          : install.loader_version;
  InstallerNames names{.file_name = fmt::format("{}-{}-installer.jar", name, maven_version),
                       .url = {}};
  const bool forge = install.kind == ForgeLoaderKind::Forge;
  // The version occurs twice in the address, once as a folder and once inside the file name, so
  // both parts are encoded separately and the slash between them is added afterwards. If either is
  // refused, no request is made.
  auto version_segment = utils::encode_path_segment(maven_version);
  auto file_segment = utils::encode_path_segment(names.file_name);
  if (!version_segment || !file_segment) {
    return std::unexpected(HttpError::invalid_request(
        names.file_name,
        fmt::format("{} cannot stand as one path segment", utils::debug_quote(maven_version))));
  }
  auto url =
      service_url(forge ? endpoints.forge_maven : endpoints.neoforge_maven,
                  fmt::format("{}{}/{}", forge ? kForgeInstallerBase : kNeoforgeInstallerBase,
                              *version_segment, *file_segment));
  if (!url) return std::unexpected(std::move(url.error()));
  names.url = std::move(*url);
  return names;
}

// The SHA-1 the repository publishes beside a file: 40 hexadecimal digits, maybe followed by
// white space and a file name.
std::expected<std::string, DownloadInstallerError> published_sha1(const utils::http::Client& client,
                                                                  const std::string& url,
                                                                  std::stop_token stop) {
  // The digest's address is the installer's with ".sha1" appended, which relies on url ending in
  // the file name.
  auto response = client.get(url + ".sha1", stop);
  if (response) response = std::move(*response).error_for_status();
  if (!response) return std::unexpected(DownloadInstallerError::Http{std::move(response.error())});
  std::vector<std::string_view> words = utils::split_on_white_space(response->body);
  // An empty or blank body yields no words, so that is tested before front() is used. Only the
  // first word has to be a digest; what follows it is ignored.
  if (words.empty() || !utils::is_hex_of_length(words.front(), 40)) {
    // The body may be an entire error page, so at most its first 128 bytes go into the error.
    return std::unexpected(DownloadInstallerError::InvalidChecksum{
        std::string(utils::trim_white_space(response->body.substr(0, 128)))});
  }
  // download_installer compares digests as plain strings, so upper-case digits from the repository
  // are brought to one spelling here.
  return utils::ascii_lower(words.front());
}

// The installer is fetched under a temporary name and only renamed into place once it matches
// the published digest, so nothing unchecked ever stands where it would be run.
std::expected<void, DownloadInstallerError> download_installer(const utils::http::Client& client,
                                                               const std::string& url,
                                                               const fs::path& installer,
                                                               std::stop_token stop) {
  // Fetched before the installer, so a missing or malformed digest ends the attempt before the
  // large download starts.
  auto expected = published_sha1(client, url, stop);
  if (!expected) return std::unexpected(std::move(expected.error()));
  auto parsed = utils::Url::parse(url);
  if (!parsed) {
    return std::unexpected(
        DownloadInstallerError::Http{HttpError::invalid_request(url, parsed.error().message())});
  }
  fs::path partial = installer;
  // Appending keeps the full name, as in "forge-1.20.1-47.2.0-installer.jar.download", and keeps
  // the file in the target's folder, so the final rename does not have to cross file systems.
  partial += ".download";
  auto downloaded =
      utils::download_file_to_path(client, *parsed, partial, stop, kMaxInstallerBytes);
  if (!downloaded) {
    if (const auto* http = downloaded.error().get_if<utils::DownloadFileError::Http>()) {
      return std::unexpected(DownloadInstallerError::Http{http->cause});
    }
    // The pointer is used unchecked because a failure that is not Http is taken to be Io; another
    // case in DownloadFileError would need its own branch before this one.
    return std::unexpected(DownloadInstallerError::Io{
        downloaded.error().get_if<utils::DownloadFileError::Io>()->cause});
  }
  // Hashes the file as it lies on disk and not the bytes as they arrived, so an error in writing
  // is caught as well.
  auto actual = utils::sha1_file(partial, stop);
  if (!actual) {
    // The overload with an error code does not throw, and its result is dropped so that the caller
    // sees the hashing error and not a failed clean-up.
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(DownloadInstallerError::Io{std::move(actual.error())});
  }
  if (*actual != *expected) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(DownloadInstallerError::ChecksumMismatch{*expected, *actual});
  }
  if (auto moved = utils::rename_async(partial, installer); !moved) {
    return std::unexpected(DownloadInstallerError::Io{std::move(moved.error())});
  }
  return {};
}

// ---- Installer command --------------------------------------------------------------------------

std::expected<void, TrickForgeError> prepare_work_dir(const fs::path& work_dir,
                                                      std::string_view game_version) {
  // The game version becomes a folder name here, so it goes through checked_join, and a refused
  // name is reported as InvalidInput before anything is created.
  auto version_dir = utils::checked_join(work_dir / kVersionsFolder, game_version);
  if (!version_dir) {
    return std::unexpected(TrickForgeError::Io{
        IoError::custom(IoError::Kind::InvalidInput, version_dir.error().message())});
  }
  std::error_code error;
  // Creates the missing parents too and reports no error if the folder is already there, so a
  // repeated attempt passes through.
  fs::create_directories(*version_dir, error);
  if (error) return std::unexpected(TrickForgeError::Io{IoError::from_error_code(error)});
  // Written anew before a run, so profiles registered by an earlier unfinished attempt are
  // replaced and cannot be mistaken for the result of this one.
  if (auto written =
          utils::write_file_atomic(work_dir / kLauncherProfilesFile, kEmptyLauncherProfiles);
      !written) {
    return std::unexpected(TrickForgeError::Io{std::move(written.error())});
  }
  return {};
}

// Builds "<java> <proxy args> -jar <installer>", followed by "--installClient ." if asked for. The
// order is fixed by the java launcher: options for the virtual machine must precede -jar, and
// whatever follows the jar is handed to the installer.
std::expected<process::Command, RunForgeCommandError> installer_command(
    const fs::path& java, const fs::path& work_dir, const fs::path& installer,
    const std::vector<std::string>& proxy_args, bool install_client) {
  auto canonical = [](const fs::path& path) -> std::expected<std::string, RunForgeCommandError> {
    // The process starts in work_dir, so a relative path would be looked up from the wrong place;
    // canonical paths are absolute. They also need an existing target, so the folder and the
    // downloaded jar must be in place before this call.
    auto text = canonical_command_path(path);
    if (!text)
      return std::unexpected(
          RunForgeCommandError::ToAbsPath{ToAbsPathError::Io{std::move(text.error())}});
    return std::move(*text);
  };
  auto program = canonical(java);
  if (!program) return std::unexpected(std::move(program.error()));
  auto directory = canonical(work_dir);
  if (!directory) return std::unexpected(std::move(directory.error()));
  auto jar = canonical(installer);
  if (!jar) return std::unexpected(std::move(jar.error()));
  // Both streams are captured because run_installer searches the error output for the refusal text
  // and logs both when a run fails.
  process::Command command{.program = *program,
                           .args = proxy_args,
                           .working_dir = fs::path(*directory),
                           .env = {},
                           .stdout_to = process::output::Capture{},
                           .stderr_to = process::output::Capture{}};
  command.args.push_back("-jar");
  command.args.push_back(*jar);
  if (install_client) {
    command.args.push_back("--installClient");
    // Names the process's working directory, which is the working folder set above.
    command.args.push_back(".");
  }
  return command;
}

// The program and its arguments, proxy passwords masked.
std::string render_command(const process::Command& command) {
  std::string text = command.program.string();
  for (const std::string& argument : command.args) {
    text += ' ';
    text += utils::redact_proxy_argument(argument);
  }
  return text;
}

// An error means that process::run itself failed. An installer that ran and exited with a failure
// still comes back as a Finished value, and run_installer judges its status.
std::expected<process::Finished, RunForgeCommandError> run_command(process::Command command,
                                                                   std::stop_token stop) {
  auto finished = process::run(std::move(command), stop);
  if (!finished) return std::unexpected(RunForgeCommandError::Io{std::move(finished.error())});
  return std::move(*finished);
}

// Makes one attempt with "--installClient" and a second without it, but only if the first failed
// and its error output contains the known refusal of that argument. Other failures are final at
// once, so a real installation error is not hidden behind a pointless second run.
std::expected<void, RunForgeCommandError> run_installer(const fs::path& java,
                                                        const fs::path& work_dir,
                                                        const fs::path& installer,
                                                        std::stop_token stop) {
  const std::vector<std::string> proxy_args = utils::build_java_proxy_args();
  auto command = installer_command(java, work_dir, installer, proxy_args, true);
  if (!command) return std::unexpected(std::move(command.error()));
  // Has to come before the run, since the command is moved away there.
  log::info(kForgeLogTarget, "Running forge installer: {}", render_command(*command));
  auto first = run_command(std::move(*command), stop);
  if (!first) return std::unexpected(std::move(first.error()));
  if (first->status.success()) return {};
  // Decoded once, so the refusal is searched in the same text that CommandFailed carries.
  std::string stderr_text = decode_lossy(first->stderr_text);
  if (stderr_text.find(kInstallClientRefusal) == std::string::npos) {
    log_forge_installer_output("Forge installer", first->stdout_text, first->stderr_text);
    return std::unexpected(RunForgeCommandError::CommandFailed{std::move(stderr_text)});
  }
  log::info(kForgeLogTarget, "Retrying without '--installClient' argument.");
  // The first command was moved into the run, so it is built again, this time without the
  // argument. The proxy arguments were only copied and can be used twice.
  auto retry_command = installer_command(java, work_dir, installer, proxy_args, false);
  if (!retry_command) return std::unexpected(std::move(retry_command.error()));
  auto retry = run_command(std::move(*retry_command), stop);
  if (!retry) return std::unexpected(std::move(retry.error()));
  if (retry->status.success()) return {};
  log_forge_installer_output("Forge installer retry", retry->stdout_text, retry->stderr_text);
  return std::unexpected(RunForgeCommandError::RetryFailed{decode_lossy(retry->stderr_text)});
}

// Returns the path of a Java with the major version the game asks for, taking an installed one if
// the search finds it and downloading one into the data folder otherwise.
std::expected<fs::path, InstallForgeError> installer_java(const ForgeInstall& install,
                                                          const utils::http::Client& client,
                                                          const utils::Endpoints& endpoints,
                                                          std::stop_token stop) {
  std::string wanted;
  if (install.vanilla_version->java_version) {
    wanted = std::to_string(install.vanilla_version->java_version->major_version);
  } else {
    log::warn(kForgeLogTarget, "Java version not found, using default (8)");
    wanted = kDefaultInstallerJava;
  }
  log::info(kForgeLogTarget, "Getting java {}", wanted);
  // places is a reference to either the caller's object or this local, so the local must be
  // declared first and live as long. When the caller supplies places, the system lookup is skipped
  // and the local stays empty and unused.
  const utils::JavaSearchPlaces system_places =
      install.java_places ? utils::JavaSearchPlaces{} : utils::JavaSearchPlaces::system();
  const utils::JavaSearchPlaces& places =
      install.java_places ? *install.java_places : system_places;
  if (auto found = utils::find_installed_java(wanted, install.data_dir, places)) return found->path;
  log::info(kForgeLogTarget, "Java installation not found, downloading");
  auto installed = utils::install_zulu_java(client, endpoints, wanted, install.data_dir, nullptr,
                                            std::nullopt, stop);
  if (!installed)
    return std::unexpected(InstallForgeError::JavaDownload{std::move(installed.error())});
  return installed->path;
}

// Finds out which version id the installer chose by reading the profiles file it updated. It
// serves both a fresh run and a reused folder, so that file must stay in the folder for as long as
// the marker does.
std::expected<std::string, InstallForgeError> read_registered_version(const fs::path& work_dir) {
  auto bytes = utils::platform::read_whole_file(work_dir / kLauncherProfilesFile);
  if (!bytes) return std::unexpected(InstallForgeError::Io{std::move(bytes.error())});
  auto profiles = json::read<LauncherProfiles>(*bytes);
  if (!profiles) return std::unexpected(InstallForgeError::Json{std::move(profiles.error())});
  // Reached when no profile is registered, for example after an installer that reported success
  // without adding one. begin() below must not be dereferenced on an empty map.
  if (profiles->profiles.empty()) {
    return std::unexpected(InstallForgeError::Forge{ForgeLookupError::NoForgeProfiles{}});
  }
  // Takes the entry with the smallest key. With the keys "NeoForge" and "forge" that is
  // "NeoForge", because upper-case letters sort before lower-case ones.
  return std::move(profiles->profiles.begin()->second.last_version_id);
}

}  // namespace

// ---- Names and errors ---------------------------------------------------------------------------

std::string_view display_name(ForgeLoaderKind kind) noexcept {
  // Goes only into log lines here, so its wording can change without touching paths or addresses.
  return kind == ForgeLoaderKind::Forge ? "Forge" : "Neoforge";
}

// Becomes part of the installer's file name and of the working folder's path, so a changed text
// would miss both the published files and folders that are already installed.
std::string_view lower_name(ForgeLoaderKind kind) noexcept {
  return kind == ForgeLoaderKind::Forge ? "forge" : "neoforge";
}

std::string forge_error::ForgeVersionNotFound::message() const {
  return fmt::format("Forge version {} not found for minecraft {}", version, game_version);
}
std::string forge_error::ForgeVersionNotFound::debug() const {
  return fmt::format("ForgeVersionNotFound({}, {})", utils::debug_quote(version),
                     utils::debug_quote(game_version));
}

std::string download_installer_error::ChecksumMismatch::message() const {
  return fmt::format("installer SHA-1 {} does not match the published {}", actual, expected);
}
std::string download_installer_error::ChecksumMismatch::debug() const {
  return fmt::format("ChecksumMismatch {{ expected: {}, actual: {} }}",
                     utils::debug_quote(expected), utils::debug_quote(actual));
}

const json::Record<ForgePromotions>& json_codec(json::For<ForgePromotions>) {
  static const auto record = json::record<ForgePromotions>(
      "ForgePromotions", json::field("promos", &ForgePromotions::promos));
  return record;
}

// ---- Version resolution
// ---------------------------------------------------------------------------

std::expected<ForgePromotions, json::Error> deserialize_forge_promotions(std::string_view bytes) {
  return json::read<ForgePromotions>(bytes);
}

std::expected<ForgeMavenMetadata, json::Error> parse_forge_maven_metadata(std::string_view bytes) {
  return json::read<ForgeMavenMetadata>(bytes);
}

// For "1.20.1" the key is "1.20.1-recommended". No other kind of promotion is tried, so a game
// version without that key yields nothing.
std::optional<std::string> forge_promoted_version(const ForgePromotions& promotions,
                                                  std::string_view game_version) {
  auto found = promotions.promos.find(fmt::format("{}-recommended", game_version));
  if (found == promotions.promos.end()) return std::nullopt;
  return found->second;
}

bool forge_maven_has_version(const ForgeMavenMetadata& metadata, std::string_view game_version,
                             std::string_view candidate) {
  // The metadata maps a game version to its list, and the entries repeat the game version in
  // front. For "1.20.1" and "47.2.0" the list under "1.20.1" is searched for "1.20.1-47.2.0"; an
  // unknown game version gives false.
  auto list = metadata.find(std::string(game_version));
  if (list == metadata.end()) return false;
  return version_list_contains(list->second, fmt::format("{}-{}", game_version, candidate));
}

std::expected<ForgePromotions, ForgePromotionsError> fetch_forge_promotions(
    const utils::http::Client& client, const utils::Endpoints& endpoints, std::stop_token stop) {
  auto response = fetch(client, endpoints.forge_files, kForgePromotionsPath, stop);
  if (!response) return std::unexpected(ForgePromotionsError::Http{std::move(response.error())});
  // A body that cannot be decoded also yields an HttpError, so it ends in the same Http case as a
  // failed request.
  auto promotions = utils::http::decode_json_body<ForgePromotions>(*response);
  if (!promotions)
    return std::unexpected(ForgePromotionsError::Http{std::move(promotions.error())});
  return std::move(*promotions);
}

std::expected<ForgeMavenMetadata, ForgeMavenMetadataError> fetch_forge_maven_metadata(
    const utils::http::Client& client, const utils::Endpoints& endpoints, std::stop_token stop) {
  auto response = fetch(client, endpoints.forge_files, kForgeMavenMetadataPath, stop);
  if (!response) return std::unexpected(ForgeMavenMetadataError::Http{std::move(response.error())});
  auto metadata = utils::http::decode_json_body<ForgeMavenMetadata>(*response);
  if (!metadata) return std::unexpected(ForgeMavenMetadataError::Http{std::move(metadata.error())});
  return std::move(*metadata);
}

std::expected<std::vector<std::string>, NeoforgeMavenMetadataError> fetch_neoforge_versions(
    const utils::http::Client& client, const utils::Endpoints& endpoints, std::stop_token stop) {
  auto response = fetch(client, endpoints.neoforge_maven, kNeoforgeMavenMetadataPath, stop);
  if (!response)
    return std::unexpected(NeoforgeMavenMetadataError::Http{std::move(response.error())});
  // NeoForge's metadata is XML, so the body is first turned into text, and a parse failure gets
  // its own Xml case instead of Http.
  auto metadata = deserialize_neoforge_maven_metadata(utils::http::response_text(*response));
  if (!metadata)
    return std::unexpected(NeoforgeMavenMetadataError::Xml{std::move(metadata.error())});
  return std::move(metadata->versioning.versions.version);
}

// Returns a loader version only after it was found in the published list, whether it was requested
// or picked automatically. A Forge result comes back without the leading game version;
// installer_names puts that in front again.
std::expected<std::string, GetForgeVersionError> resolve_forge_version(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    const ForgeLoaderRequest& request, std::stop_token stop) {
  const std::string_view kind = display_name(request.loader_kind);
  const std::string& game_version = request.vanilla_version.id;
  const auto& requested = request.requested_version;
  log::info(kForgeLogTarget, "Generating {} {}, minecraft version {}", kind,
            requested ? std::string_view(*requested) : std::string_view("<auto>"), game_version);
  // The argument is what the error shows as the missing version. The automatic paths pass a label
  // such as "recommended", because no real version is known there.
  auto not_found = [&](std::string version) {
    return std::unexpected(GetForgeVersionError::Forge{
        ForgeLookupError::ForgeVersionNotFound{std::move(version), game_version}});
  };

  std::optional<std::string> resolved;
  if (request.loader_kind == ForgeLoaderKind::Forge) {
    // Fetched even when a version was requested, so a failure of this request ends the resolution
    // in both cases.
    auto promotions = fetch_forge_promotions(client, endpoints, stop);
    if (!promotions)
      return std::unexpected(GetForgeVersionError::ForgePromotions{std::move(promotions.error())});
    std::string candidate;
    if (requested) {
      candidate = *requested;
    } else {
      log::info(kForgeLogTarget, "Version not set, using \"recommended\"");
      auto promoted = forge_promoted_version(*promotions, game_version);
      if (!promoted) return not_found("recommended");
      candidate = std::move(*promoted);
    }
    auto metadata = fetch_forge_maven_metadata(client, endpoints, stop);
    if (!metadata)
      return std::unexpected(GetForgeVersionError::ForgeMavenMetadata{std::move(metadata.error())});
    // Some Forge entries carry the game version at the end as well. For game version 1.7.10 and
    // candidate "10.13.4.1614" the first lookup is "1.7.10-10.13.4.1614" and the second
    // "1.7.10-10.13.4.1614-1.7.10". The short form wins if both exist, and the long one is
    // returned with its ending, since the installer's address needs it.
    if (forge_maven_has_version(*metadata, game_version, candidate)) {
      resolved = candidate;
    } else if (std::string longer = fmt::format("{}-{}", candidate, game_version);
               forge_maven_has_version(*metadata, game_version, longer)) {
      resolved = std::move(longer);
    }
  } else {
    auto versions = fetch_neoforge_versions(client, endpoints, stop);
    if (!versions)
      return std::unexpected(
          GetForgeVersionError::NeoforgeMavenMetadata{std::move(versions.error())});
    std::string candidate;
    if (requested) {
      candidate = *requested;
    } else {
      log::info(kForgeLogTarget, "Version not set, using latest");
      auto latest = latest_neoforge_version(*versions, game_version);
      if (!latest) return not_found("neoforge:latest");
      candidate = std::move(*latest);
    }
    // NeoForge entries have no game version in front, so the candidate is compared as it stands.
    if (version_list_contains(*versions, candidate)) resolved = std::move(candidate);
  }

  if (!resolved) {
    // "default" covers an automatically chosen version that was then not found in the list.
    const std::string shown = requested ? *requested : std::string("default");
    log::error(kForgeLogTarget, "{} version {} not found for minecraft {}", kind, shown,
               game_version);
    return not_found(shown);
  }
  log::info(kForgeLogTarget, "Using {} version {}", kind, *resolved);
  return std::move(*resolved);
}

std::expected<fs::path, utils::UnsafePathError> forge_work_dir(const fs::path& data_dir,
                                                               ForgeLoaderKind kind,
                                                               std::string_view game_version,
                                                               std::string_view loader_version) {
  // Forge 47.2.0 for 1.20.1 gets ".forge/1.20.1-47.2.0" below the data folder. The kind is part of
  // the path, so the two loaders do not share a folder, and checked_join refuses parts that are
  // unsafe as path names.
  return utils::checked_join(data_dir, {fmt::format(".{}", lower_name(kind)),
                                        fmt::format("{}-{}", game_version, loader_version)});
}

// ---- Installer run
// ----------------------------------------------------------------------------------

std::expected<std::string, IoError> canonical_command_path(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(IoError::from_error_code(error));
  std::string text = utils::platform::path_argument_text(canonical);
  // Windows may hand back the long-path form, which the installer does not take.
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return text;
}

// A stream holding nothing but white space is left out of the log; the trimmed text serves only
// for that test, and the output is logged untrimmed.
void log_forge_installer_output(std::string_view label, std::string_view stdout_bytes,
                                std::string_view stderr_bytes) {
  const std::string out = decode_lossy(stdout_bytes);
  if (!utils::trim_white_space(out).empty())
    log::error(kForgeLogTarget, "{} stdout:\n{}", label, out);
  const std::string err = decode_lossy(stderr_bytes);
  if (!utils::trim_white_space(err).empty())
    log::error(kForgeLogTarget, "{} stderr:\n{}", label, err);
}

// Compares the last extension exactly, case included: "a.jar" matches, while "a.JAR" and
// "a.jar.download" do not. A file named just ".jar" has no extension by the standard's rules and
// does not match either.
bool is_jar_path(const fs::path& path) {
  const fs::path extension = path.filename().extension();
  return extension.native() == fs::path::string_type(fs::path(".jar").native());
}

// Pairs the jars below the working folder's libraries with the same relative place below the
// shared ones and copies nothing itself. For example, "<work_dir>/libraries/a/b.jar" is paired
// with "<shared_base>/libraries/a/b.jar".
std::expected<std::vector<utils::CopyTask>, ForgeGenerateError> collect_generated_libraries(
    const fs::path& work_dir, const fs::path& shared_base, ForgeLoaderKind kind) {
  const utils::RelativePath libraries{std::string(kLibrariesFolder)};
  const fs::path installer_libraries = utils::join_relative_path(libraries, work_dir);
  const fs::path shared_libraries = utils::join_relative_path(libraries, shared_base);
  std::vector<fs::path> files;
  std::error_code error;
  // A missing libraries folder is not an error: files stays empty and so does the result. Only a
  // failed listing of an existing folder is reported.
  const fs::file_status status = utils::platform::link_status(installer_libraries, error);
  if (!error && fs::is_directory(status)) {
    auto listed = utils::list_files_recursive(installer_libraries);
    if (!listed)
      return std::unexpected(ForgeGenerateError::GetFilesInDir{std::move(listed.error())});
    files = std::move(*listed);
  } else if (!error && fs::exists(status) && !fs::is_symlink(status)) {
    files.push_back(installer_libraries);
  }
  std::vector<fs::path> relative_paths;
  for (const fs::path& file : files) {
    if (!is_jar_path(file)) continue;
    // Compares path texts without touching the disk. An empty result means the two have no common
    // base, and a leading ".." means the file lies outside the folder; either would put the copy
    // outside the shared libraries, so the whole collection fails.
    fs::path relative = file.lexically_relative(installer_libraries);
    if (relative.empty() || *relative.begin() == "..") {
      return std::unexpected(ForgeGenerateError::StripPrefix{utils::TextError("prefix not found")});
    }
    relative_paths.push_back(std::move(relative));
  }
  log::info(kForgeLogTarget, "Found {} extra {} libs", relative_paths.size(), display_name(kind));
  std::string listing;
  for (const fs::path& relative : relative_paths) {
    if (!listing.empty()) listing += ", ";
    listing += utils::platform::display_path(relative);
  }
  log::debug(kForgeLogTarget, "Extra {} libs: [{}]", display_name(kind), listing);
  std::vector<utils::CopyTask> pairs;
  pairs.reserve(relative_paths.size());
  for (const fs::path& relative : relative_paths) {
    pairs.push_back({installer_libraries / relative, shared_libraries / relative});
  }
  return pairs;
}

// Yields the version id registered in the working folder, installing first if the marker is
// absent. The caller must hold the folder lock, because the steps write files under fixed names
// there. The marker is left to generate_forge, which sets it only after reading the result.
std::expected<std::string, InstallForgeError> run_forge_installer(const ForgeInstall& install,
                                                                  const utils::http::Client& client,
                                                                  const utils::Endpoints& endpoints,
                                                                  std::stop_token stop) {
  const fs::path& work_dir = install.work_dir;
  std::error_code error;
  fs::create_directories(work_dir, error);
  if (error) return std::unexpected(InstallForgeError::Io{IoError::from_error_code(error)});
  // With the marker present neither Java nor the network is needed, and the id comes straight from
  // the profiles file of the earlier run.
  if (path_exists(work_dir / kForgeLockFile)) {
    log::info(kForgeLogTarget, "Forge {} already present, skipping installation",
              install.loader_version);
    return read_registered_version(work_dir);
  }
  // Settled before the download, so a failure to obtain Java does not leave a freshly fetched
  // installer behind.
  auto java = installer_java(install, client, endpoints, stop);
  if (!java) return std::unexpected(std::move(java.error()));

  log::info(kForgeLogTarget, "Downloading forge installer");
  auto names = installer_names(install, endpoints);
  if (!names) {
    return std::unexpected(InstallForgeError::DownloadInstaller{
        DownloadInstallerError::Http{std::move(names.error())}});
  }
  const fs::path installer = work_dir / names->file_name;
  if (auto downloaded = download_installer(client, names->url, installer, stop); !downloaded) {
    return std::unexpected(InstallForgeError::DownloadInstaller{std::move(downloaded.error())});
  }
  // Must come before the run, as it resets the profiles file that the installer adds to and that
  // is read back at the end.
  if (auto prepared = prepare_work_dir(work_dir, install.vanilla_version->id); !prepared) {
    return std::unexpected(InstallForgeError::TrickForge{std::move(prepared.error())});
  }
  if (auto ran = run_installer(*java, work_dir, installer, stop); !ran) {
    return std::unexpected(InstallForgeError::RunForgeCommand{std::move(ran.error())});
  }
  return read_registered_version(work_dir);
}

// Runs the whole generation and blocks until it is done. Calls for the same version share one
// folder: the first installs, and later ones find the marker and only read the results again.
std::expected<ForgeOutput, ForgeGenerateError> generate_forge(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    const ForgeLoaderRequest& request, const fs::path& data_dir, std::stop_token stop,
    const utils::JavaSearchPlaces* java_places) {
  auto resolved = resolve_forge_version(client, endpoints, request, stop);
  if (!resolved)
    return std::unexpected(ForgeGenerateError::GetForgeVersion{std::move(resolved.error())});
  // Failures of the folder, the lock and the marker are reported as Io errors of the installation,
  // the same case that run_forge_installer uses for its own.
  auto install_failure = [](IoError cause) {
    return std::unexpected(
        ForgeGenerateError::InstallForge{InstallForgeError::Io{std::move(cause)}});
  };
  auto work_dir =
      forge_work_dir(data_dir, request.loader_kind, request.vanilla_version.id, *resolved);
  if (!work_dir) {
    return install_failure(
        IoError::custom(IoError::Kind::InvalidInput, work_dir.error().message()));
  }
  std::error_code error;
  // The lock file is created inside this folder, so it has to exist before the lock can be taken.
  fs::create_directories(*work_dir, error);
  if (error) return install_failure(IoError::from_error_code(error));

  // Held from the marker check to the marker: two generations never share one installer run, and
  // the second one finds the first one's result.
  auto lock = lock_work_dir(*work_dir, stop);
  if (!lock) return install_failure(std::move(lock.error()));

  // Holds a bare pointer into request, so it must not outlive this call.
  const ForgeInstall install{.work_dir = *work_dir,
                             .loader_version = *resolved,
                             .data_dir = data_dir,
                             .vanilla_version = &request.vanilla_version,
                             .kind = request.loader_kind,
                             .java_places = java_places};
  auto version_id = run_forge_installer(install, client, endpoints, stop);
  if (!version_id)
    return std::unexpected(ForgeGenerateError::InstallForge{std::move(version_id.error())});

  log::info(kForgeLogTarget, "Reading forge version metadata");
  auto metadata = instance::read_local_version_metadata(*work_dir, *version_id);
  if (!metadata)
    return std::unexpected(ForgeGenerateError::VersionMetadata{std::move(metadata.error())});
  // Collected again even if the installation was skipped, so the caller gets the full list of
  // copies on a repeated call too.
  auto extra_libs = collect_generated_libraries(*work_dir, data_dir, request.loader_kind);
  if (!extra_libs) return std::unexpected(std::move(extra_libs.error()));

  // Written only now, so a run whose result cannot be read is tried again next time.
  if (!path_exists(*work_dir / kForgeLockFile)) {
    // The content is empty because only the marker's presence is tested.
    if (auto marked = utils::write_file_atomic(*work_dir / kForgeLockFile, std::string_view{});
        !marked) {
      return install_failure(std::move(marked.error()));
    }
  }
  log::info(kForgeLogTarget, "{} {} for {} generated", display_name(request.loader_kind), *resolved,
            request.vanilla_version.id);
  // The log line above comes first because the values are moved out here. The folder lock is
  // released once the result has been built.
  return ForgeOutput{.metadata = std::move(*metadata),
                     .extra_libs = std::move(*extra_libs),
                     .work_dir = std::move(*work_dir)};
}

}  // namespace tarvin::generate
