#include "utils/archive/tar_gz.hpp"

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "utils/files/checked_path.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/read_only_file.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;
using Kind = IoError::Kind;

constexpr std::size_t kReadBlock = 128 * 1024;
// Longer paths make the disk writer step through folders with chdir, which would move the
// current folder of every thread.
constexpr std::size_t kMaxTargetPath = PATH_MAX - 1;
// The longest file name of ext4 and NTFS alike.
constexpr std::size_t kMaxNameLength = 255;
// How much of a refused name an error shows.
constexpr std::size_t kShownNameLength = 160;

// No owner, ACL, extended-attribute or flag restore; permission bits follow the umask. The writer
// gets absolute names below the canonical destination, so its no-absolute-paths check cannot be
// on: absolute names from the archive are refused before it sees them.
constexpr int kDiskOptions = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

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

// The components of an entry name below the destination: "" and "." components are dropped (a
// trailing "/" of a folder, "./" prefixes); absolute names, ".." and components that are no plain
// file name are refused. An empty result is the destination itself.
std::expected<std::vector<std::string>, IoError> entry_components(std::string_view name) {
  if (name.empty()) return std::unexpected(refused(name, "empty name"));
  if (name.front() == '/') return std::unexpected(refused(name, "absolute path"));
  std::vector<std::string> components;
  for (std::string_view component : split(name, '/')) {
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::unexpected(refused(name, "climbs out with `..`"));
    if (auto checked = check_path_component(component); !checked) {
      return std::unexpected(refused(name, checked.error().message()));
    }
    if (component.size() > kMaxNameLength) return std::unexpected(refused(name, "name too long"));
    components.emplace_back(component);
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
  for (std::string_view component : split(target, '/')) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (descended) return std::unexpected(refused(name, "link target climbs after a name"));
      if (++climbs > link_depth)
        return std::unexpected(refused(name, "link leads out of the folder"));
      continue;
    }
    if (auto checked = check_path_component(component); !checked) {
      return std::unexpected(refused(name, checked.error().message()));
    }
    descended = true;
  }
  return {};
}

std::expected<fs::path, IoError> target_path(const fs::path& root, std::string_view name,
                                             const std::vector<std::string>& components) {
  fs::path path = root;
  for (const auto& component : components) path /= component;
  if (path.native().size() > kMaxTargetPath) return std::unexpected(refused(name, "path too long"));
  return path;
}

// The entry's names in the path's own form: bytes here, UTF-16 on Windows (one overload of each
// pair is left unused).
[[maybe_unused]] void copy_pathname(archive_entry* entry, const char* path) {
  archive_entry_copy_pathname(entry, path);
}
[[maybe_unused]] void copy_pathname(archive_entry* entry, const wchar_t* path) {
  archive_entry_copy_pathname_w(entry, path);
}
[[maybe_unused]] void copy_hardlink(archive_entry* entry, const char* path) {
  archive_entry_copy_hardlink(entry, path);
}
[[maybe_unused]] void copy_hardlink(archive_entry* entry, const wchar_t* path) {
  archive_entry_copy_hardlink_w(entry, path);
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
      // A second name for a symbolic link is a link at another depth, where its target may
      // resolve outside; only files get more names.
      std::error_code code;
      const fs::file_status linked_status = utils::platform::link_status(*linked_path, code);
      if (fs::exists(linked_status) && !fs::is_regular_file(linked_status)) {
        return std::unexpected(refused(name, "hard link to something other than a file"));
      }
      copy_hardlink(entry, linked_path->c_str());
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
    copy_pathname(entry, path->c_str());
    // Owners keep full access, so the runtime can be replaced later; set-id and sticky bits go,
    // and nobody else may write (the umask applies on top).
    mode_t perm = archive_entry_perm(entry) & 0755;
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

// The archive file handed to the reader block by block.
class ArchiveSource {
 public:
  explicit ArchiveSource(platform::ReadOnlyFile file)
      : file_(std::move(file)), block_(kReadBlock) {}

  static la_ssize_t read(archive* handle, void* self, const void** buffer) {
    auto* source = static_cast<ArchiveSource*>(self);
    auto got = source->file_.read_at(source->offset_, source->block_);
    if (!got) {
      archive_set_error(handle, got.error().os_code(), "%s", got.error().message().c_str());
      return -1;
    }
    source->offset_ += *got;
    *buffer = source->block_.data();
    return static_cast<la_ssize_t>(*got);
  }

 private:
  platform::ReadOnlyFile file_;
  std::uint64_t offset_ = 0;
  std::vector<std::byte> block_;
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

}  // namespace

std::expected<void, IoError> unpack_tar_gz(const fs::path& archive_path,
                                           const fs::path& destination, std::stop_token stop) {
  auto file = platform::ReadOnlyFile::open(archive_path);
  if (!file) return std::unexpected(std::move(file).error());
  ArchiveSource source(std::move(*file));
  auto writer = TreeWriter::open(destination);
  if (!writer) return std::unexpected(std::move(writer).error());

  std::unique_ptr<archive, ArchiveReadFree> reader(archive_read_new());
  if (!reader) return std::unexpected(IoError::from_os(ENOMEM));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open(reader.get(), &source, nullptr, &ArchiveSource::read, nullptr) !=
      ARCHIVE_OK) {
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

}  // namespace tarvin::utils
