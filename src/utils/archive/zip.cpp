/*
 * Unpacks a zip, read through libzip from a file or a byte span, into a folder one entry at a
 * time. Both entry points build a libzip source and a second, separate view of the same bytes,
 * then meet in extract_from_source, which checks the layout over that view before it lists the
 * entries. An entry then passes the name rules, the joined-path check and the link check before
 * its folders are made and its data goes through a temporary file. Entries turned away by those
 * checks count as success, while I/O and zip errors end the run.
 */
#include "utils/archive/zip.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <zip.h>

#include "utils/archive/detail/libzip.hpp"
#include "utils/archive/detail/zip_extract.hpp"
#include "utils/archive/detail/zip_file.hpp"
#include "utils/archive/detail/zip_layout.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/files/files.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/output_file.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::utils {
namespace fs = std::filesystem;

namespace {

using detail::Archive;
using detail::EntryStream;
using detail::open_archive;
using detail::open_entry;
using detail::reader_error;
using detail::stream_error;

// The archive is read, and each entry copied, in blocks of this size.
constexpr std::size_t kBlockSize = 8192;

// The backslash counts on every platform, so "a\..\b" is split and refused on Linux too, where it
// would otherwise be one odd file name.
bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

using ExtractResult = std::expected<void, ExtractZipError>;

std::unexpected<ExtractZipError> io_failure(IoError error) {
  return std::unexpected(ExtractZipError(ExtractZipError::Io{std::move(error)}));
}
std::unexpected<ExtractZipError> zip_failure(ZipError error) {
  return std::unexpected(ExtractZipError(ExtractZipError::Zip{std::move(error)}));
}

IoError cancelled() { return IoError::custom(IoError::Kind::Interrupted, "operation cancelled"); }

// Keeps libzip's own index beside the name: entry_list leaves some entries out, so a position in
// its vector need not equal the index in the archive.
struct ExtractEntry {
  std::string name;
  std::uint64_t index = 0;
  bool is_dir = false;
};

bool is_ascii(const char* text) {
  for (; *text != '\0'; ++text) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and would pass
    // for ASCII.
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

// The name as text, or nothing when it is not: a name flagged as UTF-8 is text (the reader
// refuses the archive when it is not valid UTF-8), an unflagged one only when it is ASCII. The
// reader converts unflagged names from CP437 when asked to follow the format strictly, so a
// non-ASCII name it hands back unchanged is a flagged one.
std::optional<std::string> entry_name_text(zip_t* archive, std::uint64_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return std::nullopt;
  if (is_ascii(raw)) return std::string(raw);
  std::string raw_copy(raw);
  const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  // An unflagged byte 0x82 is "é" in CP437 and comes back as the two bytes C3 A9; the difference
  // shows that the name was not UTF-8, so it yields nothing.
  if (strict == nullptr || raw_copy != strict) return std::nullopt;
  return raw_copy;
}

std::vector<ExtractEntry> entry_list(zip_t* archive) {
  std::vector<ExtractEntry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<std::uint64_t>(i);
    std::optional<std::string> name = entry_name_text(archive, index);
    if (!name) continue;
    // Only a trailing "/" marks a folder. The name is tested here because the next line moves it
    // away.
    const bool is_dir = name->ends_with('/');
    entries.push_back(ExtractEntry{std::move(*name), index, is_dir});
  }
  return entries;
}

// An entry recorded as a symbolic link: its data is a link target, not file content.
bool is_link_entry(zip_t* archive, std::uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  constexpr zip_uint32_t kTypeMask = 0170000;
  constexpr zip_uint32_t kLinkType = 0120000;
  // Unix hosts keep the file mode in the upper 16 bits. Attributes 0xA1FF0000 shift to 0xA1FF,
  // which is 0120777 in octal, and the mask leaves 0120000, a link. For other systems those bits
  // are not read as a mode.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kLinkType;
}

IoError io_from(const std::error_code& code) { return IoError::from_error_code(code); }

// Creates `dest_dir` and then each folder of `components` below it. Below `dest_dir` nothing is
// followed: an existing link where a folder must be fails with ELOOP, a file with EEXIST.
std::expected<void, IoError> make_dirs_below(const fs::path& dest_dir,
                                             std::span<const std::string_view> components) {
  std::error_code code;
  // Links on the way to `dest_dir` itself are accepted; the strict checks start with the first
  // component below it.
  fs::create_directories(dest_dir, code);
  if (code) return std::unexpected(io_from(code));
  fs::path dir = dest_dir;
  for (std::string_view component : components) {
    dir /= platform::path_from_utf8(component);
    fs::file_status status = utils::platform::link_status(dir, code);
    if (status.type() == fs::file_type::not_found) {
      // A separate code keeps the reason for the failed creation, because the second link_status
      // call overwrites `code`.
      std::error_code made;
      if (fs::create_directory(dir, made)) continue;
      // Refused, or made in the meantime by someone else: what is there now decides.
      status = utils::platform::link_status(dir, code);
      if (status.type() == fs::file_type::not_found) {
        return std::unexpected(
            made ? io_from(made)
                 : io_from(std::make_error_code(std::errc::no_such_file_or_directory)));
      }
    }
    if (status.type() == fs::file_type::directory) continue;
    if (status.type() == fs::file_type::symlink)
      return std::unexpected(
          io_from(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    if (status.type() == fs::file_type::none || status.type() == fs::file_type::unknown) {
      return std::unexpected(io_from(code));
    }
    return std::unexpected(io_from(std::make_error_code(std::errc::file_exists)));
  }
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Copies the open entry into a new temporary file beside `target` and renames it into place.
ExtractResult write_entry(zip_file_t* entry, const fs::path& target, std::stop_token stop) {
  // The temporary file sits in the target's own folder, so the final rename normally stays within
  // one file system. That folder must already exist, which extract_entry sees to.
  const fs::path temp = temp_path_for(target.parent_path() / ".extract");
  // Exclusive: nothing already at the path (a link above all) is opened.
  auto file =
      platform::OutputFile::open(temp, platform::OutputFile::Mode::CreateNew, fs::perms(0666));
  if (!file) return io_failure(std::move(file.error()));

  std::array<std::byte, kBlockSize> buffer{};
  // Common exit once the file is open. It closes before removing because Windows normally refuses
  // to delete an open file, and it reports the error passed in, not one from the clean-up.
  auto fail = [&](IoError error) {
    (void)file->close();
    remove_quietly(temp);
    return io_failure(std::move(error));
  };
  while (true) {
    if (stop.stop_requested()) return fail(cancelled());
    const zip_int64_t read = zip_fread(entry, buffer.data(), buffer.size());
    if (read < 0) return fail(stream_error(zip_file_get_error(entry)));
    // Reading goes on until libzip returns 0, since it compares the CRC-32 at the end of the data;
    // leaving the loop earlier could miss a mismatch.
    if (read == 0) break;
    // Only the first `read` bytes are fresh: a 10000-byte entry can arrive as 8192 and then 1808
    // bytes, with old data behind them in the buffer.
    auto written = file->write(std::span(buffer).first(static_cast<std::size_t>(read)));
    if (!written) return fail(std::move(written.error()));
  }
  // A delayed write error may surface only on closing, so the result is checked before the file
  // takes the target's name.
  if (auto closed = file->close(); !closed) {
    remove_quietly(temp);
    return io_failure(std::move(closed.error()));
  }
  if (auto moved = platform::replace_file(temp, target); !moved) {
    remove_quietly(temp);
    return io_failure(std::move(moved.error()));
  }
  return {};
}

// Handles one listed entry. `header` is null when the layout has no record for it; otherwise it
// points to an optional that holds an error if the check found one. The checks that skip an entry
// come before anything touches the disk, so a skipped entry creates no folder.
ExtractResult extract_entry(zip_t* archive, const ExtractEntry& entry,
                            const std::optional<ZipError>* header, const fs::path& dest_dir,
                            bool skip_meta_inf, std::stop_token stop) {
  std::optional<RelativePath> rel = sanitize_entry_path(entry.name);
  if (!rel) return {};
  std::vector<std::string_view> components = rel->components();
  // sanitize_entry_path never returns an empty path, so front() here and size() - 1 below are
  // defined. Only the first component is compared, and case matters: "lib/META-INF/x" is still
  // unpacked.
  if (skip_meta_inf && components.front() == kMetaInfDirName) return {};
  // What the name rules let through must still be one plain component each (no NUL, no drive
  // in the middle) and stay below the folder.
  auto target = checked_join(dest_dir, std::span<const std::string_view>(components));
  if (!target) return {};
  if (is_link_entry(archive, entry.index)) return {};

  if (entry.is_dir) {
    if (auto made = make_dirs_below(dest_dir, components); !made)
      return io_failure(std::move(made.error()));
    return {};
  }
  // The last component is the file itself: "bin/java" makes "bin", while "readme" leaves an empty
  // span and makes just `dest_dir`.
  if (auto made = make_dirs_below(dest_dir, std::span(components).first(components.size() - 1));
      !made) {
    return io_failure(std::move(made.error()));
  }
  // The header error is raised this late so that skipped entries and folder entries do not fail
  // the call over it. The parent folders made above remain.
  if (header != nullptr && *header) return zip_failure(**header);
  auto stream = open_entry(archive, entry.index);
  if (!stream) return zip_failure(std::move(stream.error()));
  return write_entry(stream->get(), *target, stop);
}

// View over memory owned by the caller, which must outlive this object.
class SpanBytes final : public detail::ZipBytes {
 public:
  explicit SpanBytes(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read_at(std::uint64_t offset, std::span<std::byte> out) const override {
    // Written as a subtraction because offset + out.size() could wrap around. With 100 bytes and
    // offset 90, a request for 20 exceeds the 10 left and is refused.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }

 private:
  std::span<const std::byte> bytes_;
};

// Reads through its own stream, so its seeks do not move the position of the handle libzip uses.
class FileBytes final : public detail::ZipBytes {
 public:
  explicit FileBytes(const fs::path& path) : in_(path, std::ios::binary) {
    std::error_code code;
    size_ = fs::file_size(path, code);
    // On failure file_size returns the largest possible value; zero makes read_at refuse every
    // non-empty request instead.
    if (code) size_ = 0;
  }
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::span<std::byte> out) const override {
    if (offset > size_ || out.size() > size_ - offset) return false;
    // An earlier short read leaves the fail bit set, and seekg would then do nothing.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<std::size_t>(in_.gcount()) == out.size();
  }

 private:
  // Mutable because read_at is const yet moves the stream position; two threads must not share one
  // object.
  mutable std::ifstream in_;
  std::uint64_t size_ = 0;
};

ExtractResult extract_from_source(zip_source_t* source, const detail::ZipBytes& bytes,
                                  const fs::path& dest_dir, bool skip_meta_inf,
                                  std::stop_token stop) {
  auto archive = open_archive(source);
  if (!archive) return zip_failure(std::move(archive.error()));
  // The reader opens entries without comparing their local headers with the directory, and
  // would unpack one entry's data as often as records point at it.
  auto layout = detail::check_zip_layout(bytes);
  if (!layout) return zip_failure(std::move(layout.error()));
  const std::vector<ExtractEntry> entries = entry_list(archive->get());
  for (const ExtractEntry& entry : entries) {
    if (stop.stop_requested()) return io_failure(cancelled());
    // The layout is indexed like the archive's directory, hence entry.index and not the loop
    // position.
    const std::optional<ZipError>* header =
        entry.index < layout->size() ? &(*layout)[entry.index] : nullptr;
    if (auto done = extract_entry(archive->get(), entry, header, dest_dir, skip_meta_inf, stop);
        !done) {
      return done;
    }
  }
  return {};
}

}  // namespace

std::optional<RelativePath> sanitize_entry_path(std::string_view name) {
  if (!name.empty() && is_separator(name.front())) return std::nullopt;
  // Refuses "C:\x" as well as the drive-relative "C:x".
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;

  std::string joined;
  std::size_t start = 0;
  // The bound includes size() so that the text after the last separator gets its turn, even when
  // empty; `start` then becomes size() + 1 and ends the loop. "lib//./a\b.so" gives "lib/a/b.so",
  // and an empty name makes one pass that adds nothing.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    if (!joined.empty()) joined.push_back('/');
    joined.append(component);
  }
  if (joined.empty()) return std::nullopt;
  return RelativePath(std::move(joined));
}

ExtractResult extract_zip_to_dir(const fs::path& archive, const fs::path& dest_dir,
                                 bool skip_meta_inf, std::stop_token stop) {
  auto file = detail::open_archive_file(archive, kBlockSize);
  if (!file) return io_failure(std::move(file.error()));
  zip_error_t error;
  zip_error_init(&error);
  // Offset 0 and length -1 cover the whole file. On success the source takes over the handle and
  // closes it when freed; on failure it is still ours to close.
  zip_source_t* source = zip_source_filep_create(*file, 0, -1, &error);
  if (source == nullptr) {
    std::fclose(*file);
    // The error is converted before zip_error_fini, which releases what it holds.
    ZipError refused = reader_error(&error);
    zip_error_fini(&error);
    return zip_failure(std::move(refused));
  }
  zip_error_fini(&error);
  const FileBytes bytes(archive);
  return extract_from_source(source, bytes, dest_dir, skip_meta_inf, stop);
}

namespace detail {

ExtractResult extract_zip_bytes(std::span<const std::byte> bytes, const fs::path& dest_dir,
                                bool skip_meta_inf, std::stop_token stop) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, so the caller's bytes must stay in place until the
  // call returns.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    ZipError refused = reader_error(&error);
    zip_error_fini(&error);
    return zip_failure(std::move(refused));
  }
  zip_error_fini(&error);
  const SpanBytes raw(bytes);
  return extract_from_source(source, raw, dest_dir, skip_meta_inf, stop);
}

}  // namespace detail
}  // namespace tarvin::utils
