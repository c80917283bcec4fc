#include "utils/archive/memory_zip.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include "utils/archive/detail/libzip.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::utils {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;

// An entry's data is read into a buffer of this size first, doubled as the data fills it.
constexpr std::size_t kFirstBlock = 64 * 1024;

// Little-endian fields; the caller has checked that they lie inside `bytes`.
std::uint16_t u16(std::span<const std::byte> bytes, std::uint64_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) |
                                    (std::to_integer<unsigned>(bytes[at + 1]) << 8));
}
std::uint32_t u32(std::span<const std::byte> bytes, std::uint64_t at) {
  return static_cast<std::uint32_t>(u16(bytes, at)) |
         (static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16);
}
std::uint64_t u64(std::span<const std::byte> bytes, std::uint64_t at) {
  return static_cast<std::uint64_t>(u32(bytes, at)) |
         (static_cast<std::uint64_t>(u32(bytes, at + 4)) << 32);
}

struct DirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Where the central directory of the end record at `end` lies, taking the ZIP64 end record
// when a locator stands right before it; nothing when the records do not fit the data.
std::optional<DirectoryPlace> directory_place(std::span<const std::byte> bytes, std::size_t end) {
  DirectoryPlace place{u32(bytes, end + 16), u32(bytes, end + 12)};
  if (end >= kZip64LocatorSize && u32(bytes, end - kZip64LocatorSize) == kZip64LocatorSignature) {
    const std::uint64_t zip64_end = u64(bytes, end - kZip64LocatorSize + 8);
    if (zip64_end > bytes.size() || bytes.size() - zip64_end < kZip64EndSize) return std::nullopt;
    if (u32(bytes, zip64_end) != kZip64EndSignature) return std::nullopt;
    place = DirectoryPlace{u64(bytes, zip64_end + 48), u64(bytes, zip64_end + 40)};
  }
  if (place.offset > bytes.size() || place.size > bytes.size() - place.offset) return std::nullopt;
  return place;
}

// The local header offset of a record, from its ZIP64 extra field when the record defers to it.
std::optional<std::uint64_t> local_offset(std::span<const std::byte> bytes, std::uint64_t record,
                                          std::uint64_t extra, std::uint16_t extra_size) {
  const std::uint32_t offset32 = u32(bytes, record + 42);
  if (offset32 != kZip64Marker32) return offset32;
  // The ZIP64 field holds, in this order, only the values whose own fields are all ones.
  std::uint64_t skip = 0;
  if (u32(bytes, record + 24) == kZip64Marker32) skip += 8;
  if (u32(bytes, record + 20) == kZip64Marker32) skip += 8;
  for (std::uint64_t at = extra; at + 4 <= extra + extra_size;) {
    const std::uint16_t id = u16(bytes, at);
    const std::uint16_t size = u16(bytes, at + 2);
    if (at + 4 + size > extra + extra_size) break;
    if (id == kZip64ExtraId) {
      if (skip + 8 > size) return std::nullopt;
      return u64(bytes, at + 4 + skip);
    }
    at += 4 + size;
  }
  return std::nullopt;
}

// Every record of the directory at `place`, or nothing when the records do not fill it exactly.
std::optional<std::vector<ZipEntryRecord>> directory_records(std::span<const std::byte> bytes,
                                                             DirectoryPlace place) {
  std::vector<ZipEntryRecord> records;
  const std::uint64_t end = place.offset + place.size;
  for (std::uint64_t at = place.offset; at < end;) {
    if (end - at < kCentralSize || u32(bytes, at) != kCentralSignature) return std::nullopt;
    const std::uint16_t name_size = u16(bytes, at + 28);
    const std::uint16_t extra_size = u16(bytes, at + 30);
    const std::uint16_t comment_size = u16(bytes, at + 32);
    const std::uint64_t next = at + kCentralSize + name_size + extra_size + comment_size;
    if (next > end) return std::nullopt;
    const std::uint64_t name_at = at + kCentralSize;
    std::optional<std::uint64_t> offset = local_offset(bytes, at, name_at + name_size, extra_size);
    ZipEntryRecord record;
    record.name =
        std::string_view(reinterpret_cast<const char*>(bytes.data() + name_at), name_size);
    record.utf8_flag = (u16(bytes, at + 8) & kUtf8Flag) != 0;
    // A record without a usable offset still counts; opening its entry fails later.
    record.local_header_offset = offset.value_or(UINT64_MAX);
    records.push_back(record);
    at = next;
  }
  return records;
}

// Whether the reader sees the same entries: the same number, and the same names (it shows a
// NUL inside a name as a space).
bool reader_agrees(zip_t* archive, std::span<const ZipEntryRecord> records) {
  if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(records.size())) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (name == nullptr) return false;
    const std::string_view stored = records[i].name;
    std::size_t k = 0;
    for (; k < stored.size(); ++k) {
      const char expected = stored[k] == '\0' ? ' ' : stored[k];
      if (name[k] != expected) return false;
    }
    if (name[k] != '\0') return false;
  }
  return true;
}

// The records of the directory the reader opened: the end record is looked for from the end
// of the data backwards, past a comment of at most 65535 bytes.
std::optional<std::vector<ZipEntryRecord>> scan_directory(std::span<const std::byte> bytes,
                                                          zip_t* archive) {
  const std::size_t last = bytes.size() - kEndSize;
  const std::size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  for (std::size_t end = last + 1; end-- > first;) {
    if (u32(bytes, end) != kEndSignature) continue;
    std::optional<DirectoryPlace> place = directory_place(bytes, end);
    if (!place) continue;
    std::optional<std::vector<ZipEntryRecord>> records = directory_records(bytes, *place);
    if (records && reader_agrees(archive, *records)) return records;
  }
  return std::nullopt;
}

IoError crc_mismatch() {
  return IoError::custom(IoError::Kind::InvalidData,
                         "invalid checksum: the CRC-32 of the data does not match the archive");
}

IoError longer_than_declared() {
  return IoError::custom(IoError::Kind::InvalidData,
                         "the entry's data is longer than its declared size");
}

}  // namespace

bool zip_name_is_text(const ZipEntryRecord& entry) noexcept {
  const bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii || (entry.utf8_flag && is_valid_utf8(entry.name));
}

struct MemoryZip::Reader {
  detail::Archive archive;
};

MemoryZip::MemoryZip(std::span<const std::byte> bytes, std::unique_ptr<Reader> reader,
                     std::vector<ZipEntryRecord> entries) noexcept
    : bytes_(bytes), reader_(std::move(reader)), entries_(std::move(entries)) {}
MemoryZip::MemoryZip(MemoryZip&&) noexcept = default;
MemoryZip& MemoryZip::operator=(MemoryZip&&) noexcept = default;
MemoryZip::~MemoryZip() = default;

std::expected<MemoryZip, ZipError> MemoryZip::open(std::span<const std::byte> bytes) {
  if (bytes.size() < kEndSize) return std::unexpected(ZipError::no_end_of_central_directory());
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    ZipError refused = detail::reader_error(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(refused));
  }
  zip_error_fini(&error);
  auto archive = detail::open_archive(source);
  if (!archive) return std::unexpected(std::move(archive.error()));
  // The reader tells neither the UTF-8 flag nor which of two equal names came later, so the
  // directory is read here too, and must agree with the reader's.
  std::optional<std::vector<ZipEntryRecord>> records = scan_directory(bytes, archive->get());
  if (!records) {
    return std::unexpected(
        ZipError::invalid("the central directory does not match the one the reader opened"));
  }
  return MemoryZip(bytes, std::make_unique<Reader>(Reader{std::move(*archive)}),
                   std::move(*records));
}

std::expected<ZipEntryData, ZipEntryReadError> MemoryZip::read(std::size_t position,
                                                               std::uint64_t limit) const {
  zip_t* archive = reader_->archive.get();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (position >= entries_.size()) {
    return std::unexpected(ZipError::invalid(fmt::format("no entry at position {}", position)));
  }
  if (zip_stat_index(archive, position, 0, &stat) != 0) {
    return std::unexpected(detail::reader_error(zip_get_error(archive)));
  }
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
    return std::unexpected(ZipError::invalid("entry without a declared size"));
  }
  if (stat.size > limit) return std::unexpected(ZipEntryOverLimit{limit});
  auto stream = detail::open_entry(archive, position);
  if (!stream) return std::unexpected(std::move(stream.error()));

  if (stat.comp_method == detail::kMethodStored) {
    // Stored data is the archive's own bytes: looked at in place, not copied.
    stream->reset();
    const std::uint64_t header = entries_[position].local_header_offset;
    if (header > bytes_.size() || bytes_.size() - header < kLocalSize ||
        u32(bytes_, header) != kLocalSignature) {
      return std::unexpected(ZipError::invalid("bad local file header"));
    }
    const std::uint64_t start =
        header + kLocalSize + u16(bytes_, header + 26) + u16(bytes_, header + 28);
    if (stat.comp_size != stat.size) {
      return std::unexpected(IoError::custom(IoError::Kind::InvalidData,
                                             "the sizes of a stored entry's data do not agree"));
    }
    if (start > bytes_.size() || bytes_.size() - start < stat.size) {
      return std::unexpected(
          IoError::custom(IoError::Kind::UnexpectedEof, "unexpected end of the entry's data"));
    }
    const std::span<const std::byte> data = bytes_.subspan(start, stat.size);
    const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    if ((stat.valid & ZIP_STAT_CRC) != 0 && crc != stat.crc) return std::unexpected(crc_mismatch());
    return ZipEntryData(data);
  }

  // Declared sizes can lie: the buffer grows with the data that comes, to one byte more than
  // declared at most, so the bound checked above holds for what the data inflates to as well,
  // and a false size takes no memory the data does not fill.
  const std::uint64_t wanted = stat.size + 1;
  std::vector<std::byte> data(
      static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kFirstBlock)));
  std::size_t used = 0;
  while (true) {
    if (used == data.size()) {
      if (used >= wanted) break;
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, used * 2)));
    }
    const zip_int64_t n = zip_fread(stream->get(), data.data() + used, data.size() - used);
    if (n < 0) return std::unexpected(detail::stream_error(zip_file_get_error(stream->get())));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > stat.size) return std::unexpected(longer_than_declared());
  if (used < stat.size) {
    return std::unexpected(IoError::custom(IoError::Kind::UnexpectedEof,
                                           "the entry's data is shorter than its declared size"));
  }
  data.resize(used);
  return ZipEntryData(std::move(data));
}

}  // namespace tarvin::utils
