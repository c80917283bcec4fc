#pragma once

// A Java runtime provided by the launcher itself when no installed one fits: which version an
// instance needs, the running platform in the terms of the Azul Zulu package API, the query of
// that API, the streamed download of an archive into the data directory's ".tmp" folder, and the
// two installations that join these steps with the unpacking: one of a runtime the instance
// metadata names, one of a runtime the Zulu API supplies.
//
// Downloaded code is checked before it is unpacked: a Zulu archive against the SHA-256 the API
// publishes for its package, a runtime named by instance metadata by fetching it only over https.
// A response with an error status is never saved. Installations of one version in this process
// run one after the other, and every download has a temporary file of its own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ranges>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "utils/java/probe.hpp"
#include "utils/java/runtime.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/progress.hpp"
#include "utils/url/url.hpp"

namespace tarvin::utils {

inline constexpr std::string_view kJavaInstallLogTarget = "utils::java_install";

// The version text when the first game version names none.
inline constexpr std::string_view kDefaultJavaVersion = "8";
inline constexpr std::string_view kTempFolder = ".tmp";
inline constexpr std::string_view kZuluPackagesPath = "/metadata/v1/zulu/packages/";

// The required version text: the decimal `majorVersion` of the first version's `javaVersion`,
// "8" when the chain is empty or its first version names none; later versions are never
// consulted. This form takes what the first version names, if any.
std::string required_java_version(std::optional<std::uint64_t> first_major_version);

// The same for a version chain: any range whose elements hold an optional `java_version` with a
// `major_version` (the game version documents of the instance library).
template <std::ranges::input_range Versions>
std::string required_java_version(const Versions& versions) {
  auto first = std::ranges::begin(versions);
  if (first == std::ranges::end(versions) || !first->java_version) {
    return required_java_version(std::nullopt);
  }
  return required_java_version(first->java_version->major_version);
}

// The running platform in the names runtime records and the platform table use.
struct JavaPlatformNames {
  std::string os;    // "windows", "linux", "macos"
  std::string arch;  // "x64", "aarch64"

  friend bool operator==(const JavaPlatformNames&, const JavaPlatformNames&) = default;
};

// "osx" becomes "macos", "x86_64" becomes "x64" and "arm64" becomes "aarch64"; other names pass.
JavaPlatformNames host_java_platform(
    const platform::TargetPlatform& platform = platform::TargetPlatform::host());

// One row of the platform table.
struct ZuluPlatform {
  std::string_view api_os;  // the operating-system name the Zulu API expects
  std::string_view os;
  std::string_view arch;
  std::string_view archive_type;

  friend bool operator==(const ZuluPlatform&, const ZuluPlatform&) = default;
};

std::span<const ZuluPlatform> zulu_platforms();

// The archive kinds tried, in order.
std::span<const std::string_view> java_archive_candidates();

// The row serving exactly these names and archive kind, or nullptr.
const ZuluPlatform* find_zulu_platform(std::string_view os, std::string_view arch,
                                       std::string_view archive_type);

// "java_version={}&os={}&arch={}&archive_type={}&java_package_type=jre&javafx_bundled=false
// &latest=true&release_status=ga", values inserted as they are.
std::string java_version_query(std::string_view java_version, const ZuluPlatform& platform);

// The package the Zulu API proposes.
struct ZuluPackage {
  std::string name;  // the archive's file name
  Url download_url;
  // The package's id (lower-case hyphenated), which names its details with the digest.
  std::string package_uuid;
};

// GET <zulu_api>/metadata/v1/zulu/packages/?<query>; the first package of the answer, or nothing
// when the answer is an empty array. The status is not examined: an error object fails as
// `NoVersionsArray`. Besides "name" and "download_url" the package must carry a UUID
// "package_uuid" (else `Json`).
std::expected<std::optional<ZuluPackage>, JavaInstallError> query_zulu_package(
    const http::Client& client, const Endpoints& endpoints, std::string_view java_version,
    const ZuluPlatform& platform, std::stop_token stop = {});

// The SHA-256 of a package's archive (64 lower-case hexadecimal digits), from
// GET <zulu_api>/metadata/v1/zulu/packages/<package_uuid>. An error status fails as `Http`; an
// answer without a well-formed "sha256_hash" as `Json`.
std::expected<std::string, JavaInstallError> query_zulu_package_sha256(
    const http::Client& client, const Endpoints& endpoints, std::string_view package_uuid,
    std::stop_token stop = {});

// <data_dir>/.tmp/java_download.<process id>.<n>.<archive kind>, with <n> new for every call so
// concurrent downloads of one process never share a file; ".tmp" is created, the file is not.
std::expected<std::filesystem::path, JavaInstallError> java_archive_temp_path(
    const std::filesystem::path& data_dir, std::string_view archive_type);

// What a finished download wrote.
struct DownloadedArchive {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};

// GETs `url` and streams the body into `path` (created or truncated), block by block, taking its
// SHA-256 on the way. With a reporter: the total is the stated content length (0 when none) and
// each block advances it. An error status fails as `Http` before the file is created.
std::expected<DownloadedArchive, JavaInstallError> download_java_archive(
    const http::Client& client, const Url& url, const std::filesystem::path& path,
    ProgressReporter* reporter, std::stop_token stop = {});

// Whether a runtime named by instance metadata may be fetched from `url`: https, or http to a
// loopback address (which no one else on the network can answer).
bool is_trusted_runtime_url(const Url& url);

// Downloads the runtime a metadata record names and installs it for `java_version`. A record
// whose `url` is not trusted (see above) fails as `Http` before anything is sent. The reporter
// counts the download, then its total drops to 0 and it takes `stage_label` for the unpacking.
std::expected<JavaCandidate, JavaInstallError> install_java_runtime(
    const http::Client& client, const JavaRuntime& runtime, std::string_view java_version,
    const std::filesystem::path& data_dir, ProgressReporter& reporter, std::string_view stage_label,
    std::stop_token stop = {});

// Asks the Zulu API for a runtime of `java_version` for the running platform (each candidate
// archive kind with a platform row, in order), checks the downloaded archive against the
// package's SHA-256 and installs it. A failed query, download or digest ends the call; a failed
// unpacking moves on to the next kind; none left is `NoJavaVersionsAvailable`.
std::expected<JavaCandidate, JavaInstallError> install_zulu_java(
    const http::Client& client, const Endpoints& endpoints, std::string_view java_version,
    const std::filesystem::path& data_dir, ProgressReporter* reporter,
    std::optional<std::string_view> stage_label, std::stop_token stop = {},
    const platform::TargetPlatform& platform = platform::TargetPlatform::host());

}  // namespace tarvin::utils
