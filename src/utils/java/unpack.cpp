#include "utils/java/unpack.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include "utils/archive/zip.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using Kind = IoError::Kind;

constexpr std::size_t kReadBlock = 128 * 1024;
// Longer paths make the disk writer step through folders with chdir, which would move the
// current folder of every thread.
constexpr std::size_t kMaxTargetPath = PATH_MAX - 1;
constexpr std::size_t kMaxNameLength = NAME_MAX;
// How much of a refused name an error shows.
constexpr std::size_t kShownNameLength = 160;

// No owner, ACL, extended-attribute or flag restore; permission bits follow the umask. The writer
// gets absolute names below the canonical destination, so its no-absolute-paths check cannot be
// on: absolute names from the archive are refused before it sees them.
constexpr int kDiskOptions = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

std::atomic<std::uint64_t> staging_counter{0};

IoError io_failure(const std::error_code& code) { return IoError::from_error_code(code); }

IoError stopped() { return IoError::custom(Kind::Interrupted, "the unpacking was stopped"); }

std::string shown_name(std::string_view name) {
  if (name.size() <= kShownNameLength) return debug_quote(name);
  return debug_quote(name.substr(0, kShownNameLength)) + "…";
}

IoError refused(std::string_view name, std::string_view reason) {
  return IoError::custom(Kind::InvalidData,
                         fmt::format("refused archive entry {}: {}", shown_name(name), reason));
}

// libarchive's text, with the system's message when its code is a real OS error (format and
// usage failures carry EILSEQ or EINVAL, which would only mislead).
IoError archive_failure(archive* handle, std::string_view what) {
  const char* text = archive_error_string(handle);
  std::string message =
      fmt::format("{}: {}", what, text != nullptr ? text : "unknown archive error");
  const int code = archive_errno(handle);
  if (code > 0 && code != EILSEQ && code != EINVAL) {
    IoError os = IoError::from_os(code);
    return IoError::custom(os.kind(), fmt::format("{} ({})", message, os.message()));
  }
  return IoError::custom(Kind::InvalidData, std::move(message));
}

// The components of an entry name below the destination: "" and "." pieces are dropped (a
// trailing "/" of a folder, "./" prefixes); absolute names, ".." and pieces that are no plain
// file name are refused. An empty result is the destination itself.
std::expected<std::vector<std::string>, IoError> entry_components(std::string_view name) {
  if (name.empty()) return std::unexpected(refused(name, "empty name"));
  if (name.front() == '/') return std::unexpected(refused(name, "absolute path"));
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view piece = name.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return std::unexpected(refused(name, "climbs out with `..`"));
    if (auto checked = check_path_component(piece); !checked) {
      return std::unexpected(refused(name, checked.error().message()));
    }
    if (piece.size() > kMaxNameLength) return std::unexpected(refused(name, "name too long"));
    components.emplace_back(piece);
  }
  return components;
}

// A link target stays inside when it is relative, climbs with leading ".." no higher than the
// destination, and after its first plain name never climbs again: such a target resolves inside
// whatever the links it passes through (they obey the same rule), since entries are never written
// through a link.
std::expected<void, IoError> check_link_target(std::string_view name, std::size_t link_depth,
                                               std::string_view target) {
  if (target.empty()) return std::unexpected(refused(name, "link with an empty target"));
  if (target.size() > kMaxTargetPath) return std::unexpected(refused(name, "link target too long"));
  if (target.front() == '/') return std::unexpected(refused(name, "link to an absolute path"));
  std::size_t climbs = 0;
  bool descended = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view piece = target.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (descended) return std::unexpected(refused(name, "link target climbs after a name"));
      if (++climbs > link_depth)
        return std::unexpected(refused(name, "link leads out of the folder"));
      continue;
    }
    if (auto checked = check_path_component(piece); !checked) {
      return std::unexpected(refused(name, checked.error().message()));
    }
    descended = true;
  }
  return {};
}

std::expected<std::string, IoError> target_path(const fs::path& root, std::string_view name,
                                                const std::vector<std::string>& components) {
  fs::path path = root;
  for (const auto& component : components) path /= component;
  std::string native = path.string();
  if (native.size() > kMaxTargetPath) return std::unexpected(refused(name, "path too long"));
  return native;
}

// The disk side of a tar unpacking: libarchive's disk writer with its secure checks, given entries
// whose names were checked and rewritten to absolute paths below the canonical destination. (The
// writer resolves relative names against the process's current folder, so it cannot be given
// the archive's own names.)
class TreeWriter {
 public:
  enum class Prepared { Write, Skip };

  static std::expected<TreeWriter, IoError> open(const fs::path& destination) {
    std::error_code code;
    fs::create_directories(destination, code);
    if (code) return std::unexpected(io_failure(code));
    fs::path root = fs::canonical(destination, code);
    if (code) return std::unexpected(io_failure(code));
    archive* disk = archive_write_disk_new();
    if (disk == nullptr) return std::unexpected(IoError::from_os(ENOMEM));
    archive_write_disk_set_options(disk, kDiskOptions);
    return TreeWriter(std::move(root), disk);
  }

  TreeWriter(TreeWriter&& other) noexcept
      : root_(std::move(other.root_)), disk_(std::exchange(other.disk_, nullptr)) {}
  TreeWriter& operator=(TreeWriter&&) = delete;
  ~TreeWriter() {
    if (disk_ != nullptr) archive_write_free(disk_);
  }

  // Checks the entry and points it at its place below the destination.
  std::expected<Prepared, IoError> prepare(archive_entry* entry) const {
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return std::unexpected(refused("", "name not readable"));
    const std::string name = raw_name;
    auto components = entry_components(name);
    if (!components) return std::unexpected(std::move(components).error());
    if (components->empty()) return Prepared::Skip;

    if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
      auto linked = entry_components(hardlink);
      if (!linked) return std::unexpected(refused(name, "hard link leads out of the folder"));
      if (linked->empty()) return std::unexpected(refused(name, "hard link to the folder itself"));
      auto linked_path = target_path(root_, name, *linked);
      if (!linked_path) return std::unexpected(std::move(linked_path).error());
      archive_entry_copy_hardlink(entry, linked_path->c_str());
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR: break;
        case AE_IFLNK: {
          const char* target = archive_entry_symlink(entry);
          auto checked =
              check_link_target(name, components->size() - 1, target != nullptr ? target : "");
          if (!checked) return std::unexpected(std::move(checked).error());
          break;
        }
        default: return std::unexpected(refused(name, "neither a file, a folder nor a link"));
      }
    }

    auto path = target_path(root_, name, *components);
    if (!path) return std::unexpected(std::move(path).error());
    archive_entry_copy_pathname(entry, path->c_str());
    // Owners keep full access, so the runtime can be replaced later; set-id and sticky bits go.
    mode_t perm = archive_entry_perm(entry) & 0777;
    if (archive_entry_filetype(entry) == AE_IFDIR) perm |= 0700;
    if (archive_entry_filetype(entry) == AE_IFREG) perm |= 0600;
    archive_entry_set_perm(entry, perm);
    return Prepared::Write;
  }

  std::expected<void, IoError> write_header(archive_entry* entry) {
    if (archive_write_header(disk_, entry) < ARCHIVE_WARN) {
      return std::unexpected(archive_failure(disk_, "failed to create an unpacked entry"));
    }
    return {};
  }

  std::expected<void, IoError> write_block(const void* data, std::size_t size, la_int64_t offset) {
    if (archive_write_data_block(disk_, data, size, offset) < ARCHIVE_WARN) {
      return std::unexpected(archive_failure(disk_, "failed to write an unpacked file"));
    }
    return {};
  }

  std::expected<void, IoError> finish_entry() {
    if (archive_write_finish_entry(disk_) < ARCHIVE_WARN) {
      return std::unexpected(archive_failure(disk_, "failed to finish an unpacked entry"));
    }
    return {};
  }

  // Applies the folder permissions held back until every entry is written.
  std::expected<void, IoError> close() {
    if (archive_write_close(disk_) < ARCHIVE_WARN) {
      return std::unexpected(archive_failure(disk_, "failed to finish the unpacking"));
    }
    return {};
  }

 private:
  TreeWriter(fs::path root, archive* disk) : root_(std::move(root)), disk_(disk) {}
  fs::path root_;
  archive* disk_;
};

struct ArchiveReadFree {
  void operator()(archive* handle) const noexcept { archive_read_free(handle); }
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

std::expected<void, IoError> copy_tar_data(archive* reader, TreeWriter& writer,
                                           const std::stop_token& stop) {
  while (true) {
    if (stop.stop_requested()) return std::unexpected(stopped());
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int result = archive_read_data_block(reader, &block, &size, &offset);
    if (result == ARCHIVE_EOF) return {};
    if (result < ARCHIVE_WARN)
      return std::unexpected(archive_failure(reader, "failed to read the archive"));
    if (auto written = writer.write_block(block, size, offset); !written) return written;
  }
}

std::expected<void, IoError> unpack_tar_gz(const fs::path& archive_path,
                                           const fs::path& destination,
                                           const std::stop_token& stop) {
  FileDescriptor fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  auto writer = TreeWriter::open(destination);
  if (!writer) return std::unexpected(std::move(writer).error());

  std::unique_ptr<archive, ArchiveReadFree> reader(archive_read_new());
  if (!reader) return std::unexpected(IoError::from_os(ENOMEM));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_fd(reader.get(), fd.get(), kReadBlock) != ARCHIVE_OK) {
    return std::unexpected(archive_failure(reader.get(), "failed to open the archive"));
  }
  bool first = true;
  while (true) {
    if (stop.stop_requested()) return std::unexpected(stopped());
    archive_entry* entry = nullptr;
    int result = archive_read_next_header(reader.get(), &entry);
    if (first && result >= ARCHIVE_WARN &&
        archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return std::unexpected(
          IoError::custom(Kind::InvalidData, "the archive is not gzip-compressed"));
    }
    first = false;
    if (result == ARCHIVE_EOF) break;
    if (result < ARCHIVE_WARN)
      return std::unexpected(archive_failure(reader.get(), "failed to read the archive"));
    auto prepared = writer->prepare(entry);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    if (*prepared == TreeWriter::Prepared::Skip) continue;
    if (auto header = writer->write_header(entry); !header) return header;
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_tar_data(reader.get(), *writer, stop); !copied) return copied;
    }
    if (auto finished = writer->finish_entry(); !finished) return finished;
  }
  return writer->close();
}

struct ZipDiscard {
  void operator()(zip_t* handle) const noexcept { zip_discard(handle); }
};

// The zip extractor writes plain files; the Unix permission bits the archive records (the execute
// bits of bin/java and its helpers) are put back afterwards, on the files it wrote under the same
// names. Links are neither made nor followed there, so every target is a file it wrote or nothing.
std::expected<void, IoError> restore_zip_modes(const fs::path& archive_path,
                                               const fs::path& destination) {
  int open_error = 0;
  std::unique_ptr<zip_t, ZipDiscard> zip(zip_open(archive_path.c_str(), ZIP_RDONLY, &open_error));
  if (!zip)
    return std::unexpected(
        IoError::custom(Kind::InvalidData, "the zip archive cannot be opened again"));
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    const char* name = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
    if (name == nullptr ||
        zip_file_get_external_attributes(zip.get(), index, 0, &opsys, &attributes) != 0)
      continue;
    const auto unix_mode = static_cast<mode_t>(attributes >> 16);
    if (opsys != ZIP_OPSYS_UNIX || (unix_mode & AE_IFMT) != AE_IFREG) continue;
    std::optional<RelativePath> relative = sanitize_entry_path(name);
    if (!relative) continue;
    const std::vector<std::string_view> components = relative->components();
    auto target = checked_join(destination, std::span<const std::string_view>(components));
    if (!target) continue;
    std::error_code code;
    if (!fs::is_regular_file(fs::symlink_status(*target, code))) continue;
    // Owners keep write access; set-id and sticky bits are not restored.
    fs::permissions(*target, fs::perms((unix_mode & 0777) | 0600), fs::perm_options::replace, code);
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
  return fs::exists(fs::symlink_status(path, code));
}

// A runtime folder that is a link is replaced as a link, never followed.
std::expected<void, IoError> remove_runtime_folder(const fs::path& path) {
  std::error_code code;
  if (fs::is_symlink(fs::symlink_status(path, code))) {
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
    while (true) {
      fs::path path = runtimes_folder / fmt::format(".unpack-{}-{}", platform::current_process_id(),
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
  fs::path candidate = top_folder / "Contents" / "Home";
  std::error_code code;
  if (fs::is_directory(fs::status(candidate, code))) return candidate;
  return top_folder;
}

std::expected<void, IoError> move_java_into_place(const fs::path& runtimes_folder,
                                                  std::string_view archive_stem,
                                                  const fs::path& runtime_folder) {
  auto top = checked_join(runtimes_folder, archive_stem);
  if (!top) return std::unexpected(IoError::custom(Kind::InvalidInput, top.error().message()));
  const fs::path home = resolve_java_home(*top);
  // Checked before the old runtime goes: an archive without its top folder leaves it in place.
  std::error_code code;
  const fs::file_status home_status = fs::symlink_status(home, code);
  if (code) return std::unexpected(io_failure(code));
  if (!fs::is_directory(home_status)) {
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

}  // namespace tarvin::utils
