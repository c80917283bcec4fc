#include "utils/java/unpack.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <archive_entry.h>
#include <fmt/format.h>
#include <zip.h>

#include "utils/archive/detail/libzip.hpp"
#include "utils/archive/detail/zip_file.hpp"
#include "utils/archive/tar_gz.hpp"
#include "utils/archive/zip.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using Kind = IoError::Kind;

std::atomic<std::uint64_t> staging_counter{0};

constexpr std::string_view kStagingPrefix = ".unpack-";

IoError io_failure(const std::error_code& code) { return IoError::from_error_code(code); }

// The archive opened again for its entries' attributes; nothing when it no longer opens.
std::optional<detail::Archive> reopen_zip(const fs::path& archive_path) {
  constexpr std::size_t kReadBuffer = 64 * 1024;
  auto file = detail::open_archive_file(archive_path, kReadBuffer);
  if (!file) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(*file, 0, -1, &error);
  zip_error_fini(&error);
  if (source == nullptr) {
    std::fclose(*file);
    return std::nullopt;
  }
  auto archive = detail::open_archive(source);
  if (!archive) return std::nullopt;
  return std::move(*archive);
}

// The process's file-mode creation mask, read without changing it (umask(2) can only set it,
// which would race with other threads creating files).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    try {
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
    } catch (const std::exception&) {
      break;
    }
  }
  return 022;
}

// The zip extractor writes plain files; the Unix permission bits the archive records (the execute
// bits of bin/java and its helpers) are put back afterwards, on the files it wrote under the same
// names. Links are neither made nor followed there, so every target is a file it wrote or nothing.
std::expected<void, IoError> restore_zip_modes(const fs::path& archive_path,
                                               const fs::path& destination) {
  std::optional<detail::Archive> zip = reopen_zip(archive_path);
  if (!zip)
    return std::unexpected(
        IoError::custom(Kind::InvalidData, "the zip archive cannot be opened again"));
  // As a tar.gz runtime gets them: the umask applies, and nobody but the owner may write.
  const mode_t kept = static_cast<mode_t>(~(current_umask() | 022)) & 0777;
  const zip_int64_t count = zip_get_num_entries(zip->get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    const char* name = zip_get_name(zip->get(), index, ZIP_FL_ENC_RAW);
    if (name == nullptr ||
        zip_file_get_external_attributes(zip->get(), index, 0, &opsys, &attributes) != 0)
      continue;
    const auto unix_mode = static_cast<mode_t>(attributes >> 16);
    if (opsys != ZIP_OPSYS_UNIX || (unix_mode & AE_IFMT) != AE_IFREG) continue;
    std::optional<RelativePath> relative = sanitize_entry_path(name);
    if (!relative) continue;
    const std::vector<std::string_view> components = relative->components();
    auto target = checked_join(destination, std::span<const std::string_view>(components));
    if (!target) continue;
    std::error_code code;
    if (!fs::is_regular_file(utils::platform::link_status(*target, code))) continue;
    // Owners keep write access; set-id and sticky bits are not restored.
    fs::permissions(*target, fs::perms(((unix_mode & 0777) | 0600) & (kept | 0600)),
                    fs::perm_options::replace, code);
    if (code) return std::unexpected(io_failure(code));
  }
  return {};
}

std::expected<void, ExtractZipError> unpack_zip(const fs::path& archive_path,
                                                const fs::path& destination,
                                                const std::stop_token& stop) {
  if (auto extracted = extract_zip_to_dir(archive_path, destination, false, stop); !extracted)
    return extracted;
  if (auto restored = restore_zip_modes(archive_path, destination); !restored) {
    return std::unexpected(ExtractZipError::Io{std::move(restored).error()});
  }
  return {};
}

bool exists_no_follow(const fs::path& path) {
  std::error_code code;
  return fs::exists(utils::platform::link_status(path, code));
}

// A runtime folder that is a link is replaced as a link, never followed.
std::expected<void, IoError> remove_runtime_folder(const fs::path& path) {
  std::error_code code;
  if (fs::is_symlink(utils::platform::link_status(path, code))) {
    fs::remove(path, code);
    if (code) return std::unexpected(io_failure(code));
    return {};
  }
  return remove_dir_all_async(path);
}

// A folder of its own for one unpacking, inside the runtimes folder (so the home moves in one
// rename), removed with everything left in it when the installation ends.
class StagingFolder {
 public:
  static std::expected<StagingFolder, IoError> create(const fs::path& runtimes_folder) {
    std::error_code code;
    fs::create_directories(runtimes_folder, code);
    if (code) return std::unexpected(io_failure(code));
    // Staging folders of crashed installations.
    remove_stale_named(runtimes_folder, kStagingPrefix, '-');
    while (true) {
      fs::path path =
          runtimes_folder / fmt::format("{}{}-{}", kStagingPrefix, platform::current_process_id(),
                                        staging_counter.fetch_add(1));
      // An existing folder is a leftover of an ended process that had the same id.
      if (fs::create_directory(path, code)) return StagingFolder(std::move(path));
      if (code) return std::unexpected(io_failure(code));
    }
  }

  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (!path_.empty()) (void)remove_dir_all_async(path_);
  }

  const fs::path& path() const noexcept { return path_; }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

JavaInstallError io_error(IoError error) { return JavaInstallError::Io{std::move(error)}; }

}  // namespace

std::expected<void, JavaInstallError> unpack_java_archive(const fs::path& archive_path,
                                                          std::string_view archive_type,
                                                          const fs::path& destination,
                                                          std::stop_token stop) {
  if (archive_type == kTarGzArchiveType) {
    auto unpacked = unpack_tar_gz(archive_path, destination, stop);
    if (!unpacked) return std::unexpected(io_error(std::move(unpacked).error()));
    return {};
  }
  auto unpacked = unpack_zip(archive_path, destination, stop);
  if (!unpacked) return std::unexpected(JavaInstallError::Extract{std::move(unpacked).error()});
  return {};
}

fs::path resolve_java_home(const fs::path& top_folder) {
  // Never through a link: one in the unpacked tree may point anywhere.
  std::error_code code;
  for (const fs::path& folder :
       {top_folder, top_folder / "Contents", top_folder / "Contents" / "Home"}) {
    if (!fs::is_directory(utils::platform::link_status(folder, code))) return top_folder;
  }
  return top_folder / "Contents" / "Home";
}

std::expected<void, IoError> move_java_into_place(const fs::path& runtimes_folder,
                                                  std::string_view archive_stem,
                                                  const fs::path& runtime_folder) {
  auto top = checked_join(runtimes_folder, archive_stem);
  if (!top) return std::unexpected(IoError::custom(Kind::InvalidInput, top.error().message()));
  const fs::path home = resolve_java_home(*top);
  // Checked before the old runtime goes: an archive without its top folder leaves it in place.
  // The top folder is no link either, so the rename below never moves what a link leads to.
  std::error_code code;
  const fs::file_status home_status = utils::platform::link_status(home, code);
  if (code) return std::unexpected(io_failure(code));
  if (!fs::is_directory(home_status) ||
      !fs::is_directory(utils::platform::link_status(*top, code))) {
    return std::unexpected(IoError::custom(
        Kind::NotADirectory, fmt::format("the Java home {} is not a folder", home.string())));
  }
  if (exists_no_follow(runtime_folder)) {
    if (auto removed = remove_runtime_folder(runtime_folder); !removed) return removed;
  }
  if (auto renamed = rename_async(home, runtime_folder); !renamed) return renamed;
  if (home != *top && exists_no_follow(*top)) {
    if (auto removed = remove_dir_all_async(*top); !removed) return removed;
  }
  return {};
}

std::expected<JavaCandidate, JavaInstallError> install_java_archive(
    const fs::path& archive_path, std::string_view archive_type, std::string_view archive_file_name,
    std::string_view java_version, const fs::path& data_dir, const JavaProbeOptions& options) {
  const fs::path runtimes_folder =
      join_relative_path(RelativePath(std::string(kJavaRuntimesFolder)), data_dir);
  const std::string extension = fmt::format(".{}", archive_type);
  if (!archive_file_name.ends_with(extension)) {
    return std::unexpected(JavaInstallError::NoFileExtensionInName{});
  }
  // The stem names a folder that is moved and removed, so it must be one plain name.
  const std::string_view stem =
      archive_file_name.substr(0, archive_file_name.size() - extension.size());
  if (auto checked = check_path_component(stem); !checked) {
    return std::unexpected(io_error(IoError::custom(
        Kind::InvalidInput, fmt::format("archive name {}: {}", debug_quote(archive_file_name),
                                        checked.error().message()))));
  }
  auto runtime_folder = checked_join(runtimes_folder, java_version);
  if (!runtime_folder) {
    return std::unexpected(io_error(IoError::custom(
        Kind::InvalidInput, fmt::format("Java version {}: {}", debug_quote(java_version),
                                        runtime_folder.error().message()))));
  }

  auto staging = StagingFolder::create(runtimes_folder);
  if (!staging) return std::unexpected(io_error(std::move(staging).error()));
  if (auto unpacked =
          unpack_java_archive(archive_path, archive_type, staging->path(), options.stop);
      !unpacked) {
    return std::unexpected(std::move(unpacked).error());
  }
  if (auto placed = move_java_into_place(staging->path(), stem, *runtime_folder); !placed) {
    return std::unexpected(io_error(std::move(placed).error()));
  }

  const fs::path executable =
      *runtime_folder / "bin" / platform::TargetPlatform::host().java_executable;
  if (!validate_java_executable(java_version, executable, options)) {
    return std::unexpected(JavaInstallError::InvalidDownloadedJava{});
  }
  auto candidate = read_java_version(executable, options);
  if (!candidate) return std::unexpected(JavaInstallError::InvalidDownloadedJava{});
  return std::move(*candidate);
}

void clear_java_staging(const fs::path& data_dir) {
  const fs::path runtimes_folder =
      join_relative_path(RelativePath(std::string(kJavaRuntimesFolder)), data_dir);
  std::error_code code;
  std::vector<fs::path> staging;
  for (fs::directory_iterator it(runtimes_folder, code), end; !code && it != end;
       it.increment(code)) {
    if (it->path().filename().string().starts_with(kStagingPrefix)) staging.push_back(it->path());
  }
  for (const fs::path& folder : staging) (void)remove_dir_all_async(folder);
}

}  // namespace tarvin::utils
