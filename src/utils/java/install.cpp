/*
 * Downloads a Java runtime archive and hands it to install_java_archive, either from a URL named
 * in instance metadata or from a package looked up through the Zulu API. Both ways first take a
 * per-version lock shared across the process, and after a wait they look for a runtime the other
 * installation has placed. The archive is then streamed to a temporary file by ArchiveReceiver,
 * which hashes it as it arrives. The Zulu way compares that hash with the published one before
 * unpacking, so the order of lookup, download, comparison and unpacking must stay.
 */
#include "utils/java/install.hpp"

#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "utils/digest/sha256.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/files/temp_file.hpp"
#include "utils/java/discovery.hpp"
#include "utils/java/unpack.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/net/response_text.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/output_file.hpp"
#include "utils/stop_wait.hpp"
#include "utils/text/text.hpp"
#include "utils/uuid.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using Kind = IoError::Kind;

// The first column is the name host_java_platform produces, the second the name sent to the API:
// "linux-glibc" is asked for as "linux". Each system and architecture pair has one archive type
// here, and a pair without a row gets no Zulu runtime.
constexpr std::array<ZuluPlatform, 4> kZuluPlatforms{{
    {"windows", "windows", "x64", "zip"},
    {"linux-glibc", "linux", "x64", "tar.gz"},
    {"macos", "macos", "x64", "tar.gz"},
    {"macos", "macos", "aarch64", "tar.gz"},
}};

// The order in which install_zulu_java tries the types. Windows has no tar.gz row, so there the
// first is passed over and zip is used.
constexpr std::array<std::string_view, 2> kArchiveCandidates{kTarGzArchiveType, kZipArchiveType};

// A whole JDK archive is about 200 MB; a longer body is no runtime, and never fills the disk.
constexpr std::uint64_t kMaxJavaArchiveBytes = std::uint64_t{1024} * 1024 * 1024;

// Tells apart the temporary files of this process; the process id in the name tells processes
// apart.
std::atomic<std::uint64_t> temp_name_counter{0};

JavaInstallError io_error(IoError error) { return JavaInstallError::Io{std::move(error)}; }
JavaInstallError http_error(http::HttpError error) {
  return JavaInstallError::Http{std::move(error)};
}
JavaInstallError json_error(std::string text) {
  return JavaInstallError::Json{json::Error::data(std::move(text))};
}

// The part of a package's details the installation needs.
struct ZuluPackageDetails {
  std::string sha256_hash;
};

struct Sha256Codec {
  json::Result<std::string> read(const json::In& in) const {
    auto text = in.read<std::string>();
    if (!text) return std::unexpected(std::move(text.error()));
    // A digest of the wrong length or with other characters is rejected while the JSON is read,
    // before any archive is downloaded.
    if (!is_hex_of_length(*text, 64))
      return std::unexpected(in.invalid_value("a SHA-256 in hexadecimal"));
    // The download's digest is written in lower case and the two are compared as text, so an
    // upper-case published digest would otherwise never match.
    return ascii_lower(*text);
  }
  void write(json::Writer& writer, const std::string& digest) const { writer.string(digest); }
};

const json::Record<ZuluPackageDetails>& json_codec(json::For<ZuluPackageDetails>) {
  static const auto record =
      json::record<ZuluPackageDetails>(
          "ZuluPackageDetails",
          json::field("sha256_hash", &ZuluPackageDetails::sha256_hash).with(Sha256Codec{}))
          .object_only();
  return record;
}

std::expected<Url, JavaInstallError> zulu_url(const Endpoints& endpoints,
                                              std::string_view reference) {
  auto url = endpoints.zulu_api.join(reference);
  if (!url) return std::unexpected(JavaInstallError::Url{std::move(url).error()});
  return std::move(*url);
}

// The text of a string member, or nothing when it is absent or no string.
std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  auto member = object.find(key);
  if (!member || member->kind() != json::Kind::String) return std::nullopt;
  return member->text();
}

// Streams a response body into the archive file, digesting it on the way.
class ArchiveReceiver final : public http::TransferHandler {
 public:
  // The file is not opened here but in on_head, so a request that gets no response leaves no file
  // behind. `reporter` may be null; otherwise it must outlive the transfer.
  ArchiveReceiver(const fs::path& path, ProgressReporter* reporter)
      : path_(path), reporter_(reporter) {}
  ArchiveReceiver(const ArchiveReceiver&) = delete;
  ArchiveReceiver& operator=(const ArchiveReceiver&) = delete;
  ~ArchiveReceiver() override = default;

  bool on_head(const http::ResponseHead& head) override {
    // An error page is never saved as an archive.
    if (auto status = http::check_success_status(head); !status) {
      // The handler can only answer false, so the reason is kept here for finish() to return.
      failure_ = http_error(std::move(status).error());
      return false;
    }
    auto file =
        platform::OutputFile::open(path_, platform::OutputFile::Mode::Replace, fs::perms(0644));
    if (!file) {
      failure_ = io_error(std::move(file).error());
      return false;
    }
    file_ = std::move(*file);
    // A response that does not state its length sets the total to 0.
    if (reporter_ != nullptr) reporter_->set_total(head.content_length.value_or(0));
    return true;
  }

  bool on_body(std::span<const std::byte> block) override {
    // Relies on on_head having opened the file: `file_` is dereferenced without a test, so no
    // block may arrive before an accepted head.
    if (auto written = file_->write(block); !written) {
      failure_ = io_error(std::move(written.error()));
      return false;
    }
    // Comes after the write has succeeded, so digest and size cover just the bytes handed to the
    // file.
    digest_.update(block);
    size_ += block.size();
    if (reporter_ != nullptr) reporter_->advance(block.size());
    return true;
  }

  // Nothing to do: download_java_archive passes the result of send_to on to finish().
  void on_complete(std::expected<void, http::HttpError>) override {}

  // The outcome once the transfer has ended with `result`.
  std::expected<DownloadedArchive, JavaInstallError> finish(
      std::expected<void, http::HttpError> result) {
    // The handler's own failure goes first. A transfer cut short by a false answer may report an
    // error too, and that one would hide the cause, such as a full disk.
    if (failure_) return std::unexpected(std::move(*failure_));
    if (!result) return std::unexpected(http_error(std::move(result).error()));
    // Covers a transfer that ended without an error but never delivered a head.
    if (!file_) return std::unexpected(io_error(IoError::custom(Kind::Other, "no response came")));
    // Closing can still report a failure, so the size and digest are handed out only after it has
    // succeeded.
    if (auto closed = file_->close(); !closed)
      return std::unexpected(io_error(std::move(closed).error()));
    return DownloadedArchive{.size = size_, .sha256 = hex_lower(digest_.finish())};
  }

 private:
  fs::path path_;
  ProgressReporter* reporter_;
  std::optional<platform::OutputFile> file_;
  Sha256 digest_;
  std::uint64_t size_ = 0;
  std::optional<JavaInstallError> failure_;
};

// Installations of one version in this process, one at a time.
class VersionLocks {
 public:
  class Held {
   public:
    Held(VersionLocks& locks, std::string version, bool waited)
        : locks_(&locks), version_(std::move(version)), waited_(waited) {}
    // The moved-from object gives up its pointer and its destructor then does nothing. Otherwise
    // the version would be released while the new owner still holds it.
    Held(Held&& other) noexcept
        : locks_(std::exchange(other.locks_, nullptr)),
          version_(std::move(other.version_)),
          waited_(other.waited_) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (locks_ != nullptr) locks_->release(version_);
    }
    // Whether another installation of the version held it first.
    bool waited() const noexcept { return waited_; }

   private:
    VersionLocks* locks_;
    std::string version_;
    bool waited_;
  };

  // Nothing when stop was requested during the wait.
  std::optional<Held> acquire(std::string_view version, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    std::string key(version);
    // Must be read before the wait: afterwards the version is no longer in the set, and nothing
    // would show that another installation held it.
    bool waited = busy_.contains(key);
    // The condition is tested for this version alone, since a wake-up may concern another one.
    if (!wait_or_stop(released_, lock, stop, [&] { return !busy_.contains(key); }))
      return std::nullopt;
    // The mutex is held from the end of the wait to this line, so two waiters for one version
    // cannot both claim it.
    busy_.insert(key);
    return Held(*this, std::move(key), waited);
  }

 private:
  void release(const std::string& version) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(version);
    }
    // Waiters for all versions share one condition variable. Waking a single one could pick a
    // thread that waits for another version and leave the right one asleep.
    released_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> busy_;
};

// One object for the process, used by both install functions, so a metadata runtime and a Zulu
// runtime of the same version exclude each other too.
VersionLocks& version_locks() {
  static VersionLocks locks;
  return locks;
}

JavaInstallError stopped_error() {
  return io_error(IoError::custom(Kind::Interrupted, "the Java installation was stopped"));
}

// The runtime a concurrent installation of the version placed while this one waited.
std::optional<JavaCandidate> runtime_placed_meanwhile(std::string_view java_version,
                                                      const fs::path& data_dir,
                                                      const JavaProbeOptions& options) {
  auto executable = own_java_executable_path(data_dir, java_version,
                                             platform::TargetPlatform::host().java_executable);
  // The other installation may have failed. Without an executable that passes validation this
  // returns nothing, and the caller goes on to install the version itself.
  if (!executable || !validate_java_executable(java_version, *executable, options))
    return std::nullopt;
  return read_java_version(*executable, options);
}

}  // namespace

// A major version of 21 gives "21"; without one the default version is used.
std::string required_java_version(std::optional<std::uint64_t> first_major_version) {
  if (!first_major_version) return std::string(kDefaultJavaVersion);
  return std::to_string(*first_major_version);
}

JavaPlatformNames host_java_platform(const platform::TargetPlatform& platform) {
  // Starts from the platform's own names and replaces just those the Zulu table spells
  // differently: "osx" with "x86_64" becomes "macos" with "x64", while "linux-glibc" stays as it
  // is.
  JavaPlatformNames names{.os = platform.os, .arch = platform.arch};
  if (names.os == "osx") names.os = "macos";
  if (names.arch == "x86_64") names.arch = "x64";
  if (names.arch == "arm64") names.arch = "aarch64";
  return names;
}

std::span<const ZuluPlatform> zulu_platforms() { return kZuluPlatforms; }

std::span<const std::string_view> java_archive_candidates() { return kArchiveCandidates; }

// The pointer leads into a constant table and stays valid for the whole run; null means the
// combination is not offered.
const ZuluPlatform* find_zulu_platform(std::string_view os, std::string_view arch,
                                       std::string_view archive_type) {
  for (const ZuluPlatform& row : kZuluPlatforms) {
    if (row.os == os && row.arch == arch && row.archive_type == archive_type) return &row;
  }
  return nullptr;
}

// For "21" and the Linux row the text begins
// "java_version=21&os=linux&arch=x64&archive_type=tar.gz". It takes `api_os`, since `os` is the
// launcher's own spelling.
std::string java_version_query(std::string_view java_version, const ZuluPlatform& platform) {
  return fmt::format(
      "java_version={}&os={}&arch={}&archive_type={}&java_package_type=jre&javafx_bundled=false&"
      "latest=true"
      "&release_status=ga",
      java_version, platform.api_os, platform.arch, platform.archive_type);
}

std::expected<std::optional<ZuluPackage>, JavaInstallError> query_zulu_package(
    const http::Client& client, const Endpoints& endpoints, std::string_view java_version,
    const ZuluPlatform& platform, std::stop_token stop) {
  auto url = zulu_url(endpoints, fmt::format("{}?{}", kZuluPackagesPath,
                                             java_version_query(java_version, platform)));
  if (!url) return std::unexpected(std::move(url).error());
  auto response = client.get(url->href(), stop);
  if (!response) return std::unexpected(http_error(std::move(response).error()));
  auto document = json::parse(http::response_text(*response));
  if (!document) return std::unexpected(JavaInstallError::Json{std::move(document).error()});

  const json::Value root = document->root();
  if (!root.is_array()) return std::unexpected(JavaInstallError::NoVersionsArray{});
  // An empty list is an answer and not an error: the caller moves on to the next archive type.
  if (root.size() == 0) return std::nullopt;
  // Just the first package is used; later elements are not looked at. One that is no object ends
  // as a missing name below.
  const json::Value first = *root.elements().begin();
  std::optional<std::string> name = first.is_object() ? string_member(first, "name") : std::nullopt;
  if (!name) return std::unexpected(JavaInstallError::NoPackageName{});
  std::optional<std::string> download_url = string_member(first, "download_url");
  if (!download_url) return std::unexpected(JavaInstallError::NoDownloadURL{});
  // Parsed during the lookup, so a malformed address fails before a temporary file is created.
  auto parsed_url = Url::parse(*download_url);
  if (!parsed_url) return std::unexpected(JavaInstallError::Url{std::move(parsed_url).error()});
  // The id names the package's details, which hold the digest the archive is checked against.
  std::optional<std::string> uuid_text = string_member(first, "package_uuid");
  if (!uuid_text) return std::unexpected(json_error("missing field `package_uuid`"));
  auto uuid = Uuid::parse(*uuid_text);
  if (!uuid) {
    return std::unexpected(json_error(
        fmt::format("invalid value: string {}, expected a package UUID", debug_quote(*uuid_text))));
  }
  return ZuluPackage{.name = std::move(*name),
                     .download_url = std::move(*parsed_url),
                     .package_uuid = uuid->to_string()};
}

std::expected<std::string, JavaInstallError> query_zulu_package_sha256(
    const http::Client& client, const Endpoints& endpoints, std::string_view package_uuid,
    std::stop_token stop) {
  // The id becomes part of the request path, so it is parsed and written out again from the parsed
  // form; other text ends here without a request.
  auto uuid = Uuid::parse(package_uuid);
  if (!uuid) {
    return std::unexpected(json_error(fmt::format(
        "invalid value: string {}, expected a package UUID", debug_quote(package_uuid))));
  }
  auto url = zulu_url(endpoints, fmt::format("{}{}", kZuluPackagesPath, uuid->to_string()));
  if (!url) return std::unexpected(std::move(url).error());
  auto response = client.get(url->href(), stop);
  // Turns an HTTP error status into an error, so an error page is reported as such and not as
  // malformed JSON.
  if (response) response = std::move(*response).error_for_status();
  if (!response) return std::unexpected(http_error(std::move(response).error()));
  auto details = json::read<ZuluPackageDetails>(http::response_text(*response));
  if (!details) return std::unexpected(JavaInstallError::Json{std::move(details).error()});
  return std::move(details->sha256_hash);
}

std::expected<fs::path, JavaInstallError> java_archive_temp_path(const fs::path& data_dir,
                                                                 std::string_view archive_type) {
  const fs::path folder = data_dir / kTempFolder;
  std::error_code code;
  // A folder that already exists is no error here.
  fs::create_directories(folder, code);
  if (code) return std::unexpected(io_error(IoError::from_error_code(code)));
  // Archives of crashed downloads (a runtime is some hundred megabytes).
  remove_stale_named(folder, "java_download.", '.');
  // Metadata may carry any kind; all but tar.gz are unpacked as zip, and the text never becomes
  // part of a path.
  const std::string_view extension =
      archive_type == kTarGzArchiveType ? kTarGzArchiveType : kZipArchiveType;
  // The first tar.gz download of process 4120 is "java_download.4120.0.tar.gz". The start of the
  // name must stay the one the cleanup above looks for, or files left behind would no longer be
  // found.
  return folder / fmt::format("java_download.{}.{}.{}", platform::current_process_id(),
                              temp_name_counter.fetch_add(1), extension);
}

std::expected<DownloadedArchive, JavaInstallError> download_java_archive(const http::Client& client,
                                                                         const Url& url,
                                                                         const fs::path& path,
                                                                         ProgressReporter* reporter,
                                                                         std::stop_token stop) {
  ArchiveReceiver receiver(path, reporter);
  // The size limit belongs to the request, so an oversized body ends the transfer with an error,
  // which finish() passes on.
  auto result = client.send_to(http::Request::get(url.href()).with_max_body(kMaxJavaArchiveBytes),
                               receiver, stop);
  return receiver.finish(std::move(result));
}

bool is_trusted_runtime_url(const Url& url) {
  if (url.scheme() == "https") return true;
  if (url.scheme() != "http") return false;
  if (url.host_kind() == UrlHostKind::Ipv4) return url.host().starts_with("127.");
  return url.host_kind() == UrlHostKind::Ipv6 && url.host() == "[::1]";
}

std::expected<JavaCandidate, JavaInstallError> install_java_runtime(
    const http::Client& client, const JavaRuntime& runtime, std::string_view java_version,
    const fs::path& data_dir, ProgressReporter& reporter, std::string_view stage_label,
    std::stop_token stop) {
  // The record carries no digest, so the transport is what vouches for the archive.
  if (!is_trusted_runtime_url(runtime.url)) {
    return std::unexpected(http_error(http::HttpError::invalid_request(
        runtime.url.href(),
        "a Java runtime named by instance metadata is downloaded only over https")));
  }
  // Carries the stop request into the probes and the unpacking as well as the download.
  const JavaProbeOptions options{.stop = stop};
  // Held until the function returns, so a second installation of the version waits through
  // download and unpacking.
  auto held = version_locks().acquire(java_version, stop);
  if (!held) return std::unexpected(stopped_error());
  // Without a wait nothing is looked up, and the archive is downloaded even if a runtime of this
  // version is already in place.
  if (held->waited()) {
    if (auto placed = runtime_placed_meanwhile(java_version, data_dir, options))
      return std::move(*placed);
  }

  auto temp_path = java_archive_temp_path(data_dir, runtime.archive_type);
  if (!temp_path) return std::unexpected(std::move(temp_path).error());
  // Declared after `held`, so it is destroyed first: the temporary file is dealt with before the
  // next installation of the version may start.
  TempFileGuard guard(*temp_path);
  auto downloaded = download_java_archive(client, runtime.url, *temp_path, &reporter, stop);
  if (!downloaded) return std::unexpected(std::move(downloaded).error());
  // The byte total belonged to the download and says nothing about the unpacking that follows.
  reporter.set_total(0);
  reporter.set_label(stage_label);
  return install_java_archive(*temp_path, runtime.archive_type, runtime.name, java_version,
                              data_dir, options);
}

// Tries the archive types in turn under one lock. A type without a table row, without a package or
// with a failed unpacking leads to the next; a failed lookup or download or a digest mismatch ends
// the installation. `reporter` may be null and `stage_label` absent.
std::expected<JavaCandidate, JavaInstallError> install_zulu_java(
    const http::Client& client, const Endpoints& endpoints, std::string_view java_version,
    const fs::path& data_dir, ProgressReporter* reporter,
    std::optional<std::string_view> stage_label, std::stop_token stop,
    const platform::TargetPlatform& platform) {
  const JavaPlatformNames names = host_java_platform(platform);
  const JavaProbeOptions options{.stop = stop};
  auto held = version_locks().acquire(java_version, stop);
  if (!held) return std::unexpected(stopped_error());
  if (held->waited()) {
    if (auto placed = runtime_placed_meanwhile(java_version, data_dir, options))
      return std::move(*placed);
  }

  for (std::string_view candidate : kArchiveCandidates) {
    const ZuluPlatform* row = find_zulu_platform(names.os, names.arch, candidate);
    if (row == nullptr) continue;
    auto package = query_zulu_package(client, endpoints, java_version, *row, stop);
    if (!package) return std::unexpected(std::move(package).error());
    if (!*package) continue;
    // Asked for before the download, so a package without a usable digest costs no large transfer.
    auto published_sha256 =
        query_zulu_package_sha256(client, endpoints, (*package)->package_uuid, stop);
    if (!published_sha256) return std::unexpected(std::move(published_sha256).error());

    auto temp_path = java_archive_temp_path(data_dir, row->archive_type);
    if (!temp_path) return std::unexpected(std::move(temp_path).error());
    TempFileGuard guard(*temp_path);
    auto downloaded =
        download_java_archive(client, (*package)->download_url, *temp_path, reporter, stop);
    if (!downloaded) return std::unexpected(std::move(downloaded).error());
    // Both sides are 64 lower-case hexadecimal digits, so comparing the text is enough. It must
    // come before install_java_archive, which would otherwise unpack unchecked content.
    if (downloaded->sha256 != *published_sha256) {
      return std::unexpected(io_error(IoError::custom(
          Kind::InvalidData,
          fmt::format("the downloaded archive {} has SHA-256 {}, but its package lists {}",
                      (*package)->name, downloaded->sha256, *published_sha256))));
    }
    if (stage_label && reporter != nullptr) {
      reporter->set_total(0);
      reporter->set_label(*stage_label);
    }
    auto installed = install_java_archive(*temp_path, row->archive_type, (*package)->name,
                                          java_version, data_dir, options);
    // Ended as soon as the unpacking is over, before the outcome is looked at, so the archive's
    // guard does not reach into the next attempt.
    guard.end();
    if (installed) return std::move(*installed);
    // The unpacking error appears just in the log: if no other type succeeds, the caller receives
    // NoJavaVersionsAvailable.
    log::warn(kJavaInstallLogTarget, "Failed to install Java archive {}: {}", (*package)->name,
              installed.error().message());
  }
  return std::unexpected(JavaInstallError::NoJavaVersionsAvailable{});
}

}  // namespace tarvin::utils
