#pragma once

// The Forge and NeoForge loaders: the loader version a game version gets, a run of the loader's
// own installer in a working folder kept as a cache, and the libraries the installer generated.
//
//   auto output = generate_forge(client, endpoints, request, data_dir, stop);
//   if (output) chain.push_back(output->metadata), copies.append(output->extra_libs);
//
// The working folder <data_dir>/.<forge|neoforge>/<game version>-<loader version> is marked
// complete by "forge.lock" once the installer's version document and libraries were read; later
// generations read the same result without Java, the network or the installer. One installer
// runs per folder at a time, across threads and processes. The calls block their thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "generate/loader/loader_versions.hpp"
#include "generate/loader/maven_metadata.hpp"
#include "instance/version/version_metadata.hpp"
#include "instance/version/version_metadata_error.hpp"
#include "utils/download/download_errors.hpp"
#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/java/discovery.hpp"
#include "utils/java/runtime.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/process/process.hpp"

namespace tarvin::generate {

inline constexpr std::string_view kForgeLogTarget = "generate::loader::forge";

// Below the Forge files service.
inline constexpr std::string_view kForgePromotionsPath =
    "/net/minecraftforge/forge/promotions_slim.json";
inline constexpr std::string_view kForgeMavenMetadataPath =
    "/net/minecraftforge/forge/maven-metadata.json";
// Below the NeoForge maven repository.
inline constexpr std::string_view kNeoforgeMavenMetadataPath =
    "/releases/net/neoforged/neoforge/maven-metadata.xml";
// Where the installers lie in each repository: <base><maven version>/<file name>.
inline constexpr std::string_view kForgeInstallerBase = "/net/minecraftforge/forge/";
inline constexpr std::string_view kNeoforgeInstallerBase = "/releases/net/neoforged/neoforge/";

inline constexpr std::string_view kForgeLockFile = "forge.lock";
inline constexpr std::string_view kLauncherProfilesFile = "launcher_profiles.json";
inline constexpr std::string_view kEmptyLauncherProfiles = R"({"profiles":{}})";
// An installer too old for "--installClient" says so on standard error.
inline constexpr std::string_view kInstallClientRefusal =
    "'installClient' is not a recognized option";

enum class ForgeLoaderKind : std::uint8_t { Forge, Neoforge };

// "Forge" / "Neoforge", as log lines write them.
std::string_view display_name(ForgeLoaderKind kind) noexcept;
// "forge" / "neoforge": the maven artifact and the working folder's parent ".<name>".
std::string_view lower_name(ForgeLoaderKind kind) noexcept;

struct ForgeLoaderRequest {
  std::optional<std::string> requested_version{};  // used as given, no word is special
  instance::VersionMetadata vanilla_version;       // the game version's own document
  ForgeLoaderKind loader_kind = ForgeLoaderKind::Forge;
};

struct ForgePromotions {
  std::map<std::string, std::string> promos;  // "<game version>-recommended" -> "47.2.0"
};
const utils::json::Record<ForgePromotions>& json_codec(utils::json::For<ForgePromotions>);

// ---- Errors -------------------------------------------------------------------------------------

namespace forge_error {

struct ForgeVersionNotFound {
  static constexpr std::string_view name = "ForgeVersionNotFound";
  std::string version;
  std::string game_version;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace forge_error

struct ForgeLookupError
    : utils::VariantError<forge_error::ForgeVersionNotFound,
                          utils::ErrorText<"NoForgeProfiles", "no forge profiles found">> {
  TARVIN_ERROR_CASES(ForgeVersionNotFound, NoForgeProfiles);
};

struct ForgePromotionsError
    : utils::VariantError<utils::ErrorCase<
          "Http", "network request failed while fetching Forge promotions metadata: {}",
          utils::http::HttpError>> {
  TARVIN_ERROR_CASES(Http);
};

struct ForgeMavenMetadataError
    : utils::VariantError<
          utils::ErrorCase<"Http", "network request failed while fetching Forge maven metadata: {}",
                           utils::http::HttpError>> {
  TARVIN_ERROR_CASES(Http);
};

struct NeoforgeMavenMetadataError
    : utils::VariantError<
          utils::ErrorCase<"Http",
                           "network request failed while fetching Neoforge maven metadata: {}",
                           utils::http::HttpError>,
          utils::ErrorCase<"Xml", "failed to parse Neoforge maven metadata XML: {}",
                           MavenMetadataXmlError>> {
  TARVIN_ERROR_CASES(Http, Xml);
};

struct GetForgeVersionError
    : utils::VariantError<
          utils::ErrorCase<"ForgePromotions", "failed to fetch Forge promotions metadata: {}",
                           ForgePromotionsError>,
          utils::ErrorCase<"ForgeMavenMetadata", "failed to fetch Forge maven metadata: {}",
                           ForgeMavenMetadataError>,
          utils::ErrorCase<"NeoforgeMavenMetadata", "failed to fetch Neoforge maven metadata: {}",
                           NeoforgeMavenMetadataError>,
          utils::ErrorCase<"Forge", "failed to resolve loader version: {}", ForgeLookupError>> {
  TARVIN_ERROR_CASES(ForgePromotions, ForgeMavenMetadata, NeoforgeMavenMetadata, Forge);
};

namespace download_installer_error {

// The downloaded installer is not the one the repository published; it is never run.
struct ChecksumMismatch {
  static constexpr std::string_view name = "ChecksumMismatch";
  std::string expected;
  std::string actual;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace download_installer_error

struct DownloadInstallerError
    : utils::VariantError<
          utils::ErrorCase<"Http", "network request failed while downloading installer: {}",
                           utils::http::HttpError>,
          utils::ErrorCase<"Io", "file I/O failed while writing installer: {}", utils::IoError>,
          // The repository's ".sha1" beside the installer is not a SHA-1.
          utils::TextCase<"InvalidChecksum", "published installer SHA-1 is not a SHA-1: {}">,
          download_installer_error::ChecksumMismatch> {
  TARVIN_ERROR_CASES(Http, Io, InvalidChecksum, ChecksumMismatch);
};

struct TrickForgeError
    : utils::VariantError<utils::ErrorCase<
          "Io", "file I/O failed while preparing Forge work dir: {}", utils::IoError>> {
  TARVIN_ERROR_CASES(Io);
};

struct ToAbsPathError
    : utils::VariantError<utils::ErrorCase<
          "Io", "failed to canonicalize path for Forge command: {}", utils::IoError>> {
  TARVIN_ERROR_CASES(Io);
};

struct RunForgeCommandError
    : utils::VariantError<
          utils::ErrorCase<"ToAbsPath", "failed to resolve absolute path for Forge command: {}",
                           ToAbsPathError>,
          utils::ErrorCase<"Io", "failed to execute Forge installer command: {}",
                           utils::process::ProcessError>,
          utils::TextCase<"CommandFailed", "Forge installer command failed: {}">,
          utils::TextCase<"RetryFailed", "Forge installer retry command failed: {}">> {
  TARVIN_ERROR_CASES(ToAbsPath, Io, CommandFailed, RetryFailed);
};

struct InstallForgeError
    : utils::VariantError<
          utils::ErrorCase<"Io", "file I/O failed while installing Forge: {}", utils::IoError>,
          utils::ErrorCase<"JavaDownload",
                           "failed to download Java runtime for Forge installer: {}",
                           utils::JavaInstallError>,
          utils::ErrorCase<"DownloadInstaller", "failed to download Forge installer: {}",
                           DownloadInstallerError>,
          utils::ErrorCase<"TrickForge", "failed to prepare Forge work directory layout: {}",
                           TrickForgeError>,
          utils::ErrorCase<"RunForgeCommand", "failed while running Forge installer command: {}",
                           RunForgeCommandError>,
          utils::ErrorCase<"Json", "failed to parse launcher profiles JSON: {}",
                           utils::json::Error>,
          utils::ErrorCase<"Forge", "failed to resolve Forge profile metadata: {}",
                           ForgeLookupError>> {
  TARVIN_ERROR_CASES(Io, JavaDownload, DownloadInstaller, TrickForge, RunForgeCommand, Json, Forge);
};

struct ForgeGenerateError
    : utils::VariantError<
          utils::ErrorCase<"GetForgeVersion", "failed to resolve Forge/Neoforge version: {}",
                           GetForgeVersionError>,
          utils::ErrorCase<"InstallForge", "failed to install Forge/Neoforge: {}",
                           InstallForgeError>,
          utils::ErrorCase<"VersionMetadata", "failed to read generated version metadata: {}",
                           instance::VersionMetadataError>,
          utils::ErrorCase<"GetFilesInDir", "failed to enumerate generated Forge libraries: {}",
                           utils::ListFilesError>,
          utils::ErrorCase<"StripPrefix",
                           "generated library path is outside installer libraries directory: {}",
                           utils::TextError>> {
  TARVIN_ERROR_CASES(GetForgeVersion, InstallForge, VersionMetadata, GetFilesInDir, StripPrefix);
};

// ---- Version resolution
// ---------------------------------------------------------------------------

std::expected<ForgePromotions, utils::json::Error> deserialize_forge_promotions(
    std::string_view bytes);
std::expected<ForgeMavenMetadata, utils::json::Error> parse_forge_maven_metadata(
    std::string_view bytes);

// The "recommended" promotion of `game_version`.
std::optional<std::string> forge_promoted_version(const ForgePromotions& promotions,
                                                  std::string_view game_version);
// Whether the list of `game_version` holds "<game version>-<candidate>".
bool forge_maven_has_version(const ForgeMavenMetadata& metadata, std::string_view game_version,
                             std::string_view candidate);

// The documents, fetched anew on every call.
std::expected<ForgePromotions, ForgePromotionsError> fetch_forge_promotions(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    std::stop_token stop = {});
std::expected<ForgeMavenMetadata, ForgeMavenMetadataError> fetch_forge_maven_metadata(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    std::stop_token stop = {});
// The body is read in the charset its Content-Type names.
std::expected<std::vector<std::string>, NeoforgeMavenMetadataError> fetch_neoforge_versions(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    std::stop_token stop = {});

// The exact loader version the repository confirms for the request.
std::expected<std::string, GetForgeVersionError> resolve_forge_version(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    const ForgeLoaderRequest& request, std::stop_token stop = {});

// <data_dir>/.<lower name>/<game version>-<loader version>; the name must be one plain component.
std::expected<std::filesystem::path, utils::UnsafePathError> forge_work_dir(
    const std::filesystem::path& data_dir, ForgeLoaderKind kind, std::string_view game_version,
    std::string_view loader_version);

// ---- Installer run
// ----------------------------------------------------------------------------------

struct ForgeInstall {
  std::filesystem::path work_dir;
  std::string loader_version;  // as resolved
  std::filesystem::path data_dir;
  const instance::VersionMetadata* vanilla_version = nullptr;
  ForgeLoaderKind kind = ForgeLoaderKind::Forge;
  // Where an installed Java is looked for before one is downloaded.
  const utils::JavaSearchPlaces* java_places = nullptr;  // nothing: the system's places
};

// The path made absolute and free of links by the system (it must exist), as text without a
// leading "\\?\".
std::expected<std::string, utils::IoError> canonical_command_path(
    const std::filesystem::path& path);

// Both captured streams, each logged at error level when it holds more than white space.
void log_forge_installer_output(std::string_view label, std::string_view stdout_bytes,
                                std::string_view stderr_bytes);

// "<name>.jar" exactly.
bool is_jar_path(const std::filesystem::path& path);

// The generated jars below <work_dir>/libraries, each paired with the same place below
// <shared_base>/libraries, in listing order; no "libraries" folder gives none.
std::expected<std::vector<utils::CopyTask>, ForgeGenerateError> collect_generated_libraries(
    const std::filesystem::path& work_dir, const std::filesystem::path& shared_base,
    ForgeLoaderKind kind);

struct ForgeOutput {
  instance::VersionMetadata metadata;       // the installer's version document, as written
  std::vector<utils::CopyTask> extra_libs;  // generated jars -> the shared "libraries" tree
  std::filesystem::path work_dir;
};

// Runs the installer when the working folder is not complete yet and returns the version id it
// registered.
std::expected<std::string, InstallForgeError> run_forge_installer(const ForgeInstall& install,
                                                                  const utils::http::Client& client,
                                                                  const utils::Endpoints& endpoints,
                                                                  std::stop_token stop = {});

// The whole loader step: resolution, installer run, version document and generated libraries.
std::expected<ForgeOutput, ForgeGenerateError> generate_forge(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    const ForgeLoaderRequest& request, const std::filesystem::path& data_dir,
    std::stop_token stop = {}, const utils::JavaSearchPlaces* java_places = nullptr);

}  // namespace tarvin::generate
