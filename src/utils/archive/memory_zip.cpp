#include "utils/archive/memory_zip.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <zlib.h>

#include "utils/text/utf8.hpp"

// The archive is read here rather than through libzip: libzip converts each entry's DOS time with
// mktime, which takes the C library's time-zone lock (and looks at /etc/localtime) every time,
// so concurrent reads of jars with thousands of entries wait on one another.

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
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kStrongEncryptionFlag = 0x0040;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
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

// The sizes and local header offset of a record, those whose own fields are all ones taken, in
// that order, from its ZIP64 extra field; nothing when that field is missing or too short.
bool resolve_zip64(std::span<const std::byte> bytes, std::uint64_t extra, std::uint16_t extra_size,
                   ZipEntryRecord& record) {
  std::uint64_t* deferred[3] = {};
  std::size_t count = 0;
  if (record.size == kZip64Marker32) deferred[count++] = &record.size;
  if (record.compressed_size == kZip64Marker32) deferred[count++] = &record.compressed_size;
  if (record.local_header_offset == kZip64Marker32) deferred[count++] = &record.local_header_offset;
  if (count == 0) return true;
  for (std::uint64_t at = extra; at + 4 <= extra + extra_size;) {
    const std::uint16_t id = u16(bytes, at);
    const std::uint16_t size = u16(bytes, at + 2);
    if (at + 4 + size > extra + extra_size) return false;
    if (id == kZip64ExtraId) {
      if (size < 8 * count) return false;
      for (std::size_t k = 0; k < count; ++k) *deferred[k] = u64(bytes, at + 4 + 8 * k);
      return true;
    }
    at += 4 + size;
  }
  return false;
}

// Every record of the directory at `place`, or nothing when the records do not fill it exactly.
std::optional<std::vector<ZipEntryRecord>> directory_records(std::span<const std::byte> bytes,
                                                             DirectoryPlace place) {
  std::vector<ZipEntryRecord> records;
  records.reserve(static_cast<std::size_t>(place.size / kCentralSize));
  const std::uint64_t end = place.offset + place.size;
  for (std::uint64_t at = place.offset; at < end;) {
    if (end - at < kCentralSize || u32(bytes, at) != kCentralSignature) return std::nullopt;
    const std::uint16_t name_size = u16(bytes, at + 28);
    const std::uint16_t extra_size = u16(bytes, at + 30);
    const std::uint16_t comment_size = u16(bytes, at + 32);
    const std::uint64_t next = at + kCentralSize + name_size + extra_size + comment_size;
    if (next > end) return std::nullopt;
    const std::uint64_t name_at = at + kCentralSize;
    ZipEntryRecord record;
    record.name =
        std::string_view(reinterpret_cast<const char*>(bytes.data() + name_at), name_size);
    record.flags = u16(bytes, at + 8);
    record.utf8_flag = (record.flags & kUtf8Flag) != 0;
    record.method = u16(bytes, at + 10);
    record.crc32 = u32(bytes, at + 16);
    record.compressed_size = u32(bytes, at + 20);
    record.size = u32(bytes, at + 24);
    record.local_header_offset = u32(bytes, at + 42);
    if (!resolve_zip64(bytes, name_at + name_size, extra_size, record)) return std::nullopt;
    records.push_back(record);
    at = next;
  }
  return records;
}

// Whether the end record at `end` is the archive's: its comment reaches the end of the data, or
// its directory starts with a record. Bytes that merely look like an end record (inside a
// comment, say) are passed over without reading a directory for each.
bool is_archive_end(std::span<const std::byte> bytes, std::size_t end, DirectoryPlace place) {
  if (end + kEndSize + u16(bytes, end + 20) == bytes.size()) return true;
  return place.size >= kCentralSize && u32(bytes, place.offset) == kCentralSignature;
}

// The records of the directory of the last end record in the data, looked for from the end
// backwards past a comment of at most 65535 bytes.
std::expected<std::vector<ZipEntryRecord>, ZipError> scan_directory(
    std::span<const std::byte> bytes) {
  const std::size_t last = bytes.size() - kEndSize;
  const std::size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  for (std::size_t end = last + 1; end-- > first;) {
    if (u32(bytes, end) != kEndSignature) continue;
    std::optional<DirectoryPlace> place = directory_place(bytes, end);
    if (!place || !is_archive_end(bytes, end, *place)) continue;
    if (u16(bytes, end + 4) != 0 && u16(bytes, end + 4) != 0xFFFF) {
      return std::unexpected(ZipError::not_supported("disk spanning archives"));
    }
    std::optional<std::vector<ZipEntryRecord>> records = directory_records(bytes, *place);
    if (!records) return std::unexpected(ZipError::invalid("damaged central directory"));
    return std::move(*records);
  }
  return std::unexpected(ZipError::no_end_of_central_directory());
}

IoError crc_mismatch() {
  return IoError::custom(IoError::Kind::InvalidData,
                         "invalid checksum: the CRC-32 of the data does not match the archive");
}

IoError longer_than_declared() {
  return IoError::custom(IoError::Kind::InvalidData,
                         "the entry's data is longer than its declared size");
}

IoError shorter_than_declared() {
  return IoError::custom(IoError::Kind::UnexpectedEof,
                         "the entry's data is shorter than its declared size");
}

// Where an entry's stored bytes start, after its local header.
std::expected<std::uint64_t, ZipError> data_start(std::span<const std::byte> bytes,
                                                  const ZipEntryRecord& entry) {
  const std::uint64_t header = entry.local_header_offset;
  if (header > bytes.size() || bytes.size() - header < kLocalSize ||
      u32(bytes, header) != kLocalSignature) {
    return std::unexpected(ZipError::invalid("bad local file header"));
  }
  return header + kLocalSize + u16(bytes, header + 26) + u16(bytes, header + 28);
}

struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Inflates raw deflate data into exactly `size` bytes; one byte more is never taken in.
std::expected<std::vector<std::byte>, IoError> inflate_data(std::span<const std::byte> input,
                                                            std::uint64_t size) {
  Inflater inflater;
  if (!inflater.ready)
    return std::unexpected(IoError::custom(IoError::Kind::Other, "out of memory"));
  z_stream& stream = inflater.stream;
  // The buffer grows with the data that comes, so a false size takes no memory the data does
  // not fill.
  const std::uint64_t wanted = size + 1;
  std::vector<std::byte> data(
      static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kFirstBlock)));
  std::size_t used = 0;
  std::uint64_t consumed = 0;
  while (true) {
    if (used == data.size()) {
      if (used >= wanted) return std::unexpected(longer_than_declared());
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, used * 2)));
    }
    const std::uint64_t input_left = input.size() - consumed;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(input.data() + consumed));
    stream.avail_in = static_cast<uInt>(std::min<std::uint64_t>(input_left, UINT32_MAX));
    stream.next_out = reinterpret_cast<Bytef*>(data.data() + used);
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(data.size() - used, UINT32_MAX));
    const uInt in_before = stream.avail_in;
    const uInt out_before = stream.avail_out;
    const int status = inflate(&stream, Z_NO_FLUSH);
    consumed += in_before - stream.avail_in;
    used += out_before - stream.avail_out;
    if (status == Z_STREAM_END) break;
    const bool progressed = in_before != stream.avail_in || out_before != stream.avail_out;
    if ((status != Z_OK && status != Z_BUF_ERROR) || (!progressed && consumed < input.size())) {
      return std::unexpected(IoError::custom(
          IoError::Kind::InvalidData,
          fmt::format("corrupt deflate stream: {}", stream.msg != nullptr ? stream.msg : "")));
    }
    if (!progressed) {
      return std::unexpected(
          IoError::custom(IoError::Kind::UnexpectedEof, "unexpected end of the entry's data"));
    }
  }
  if (used > size) return std::unexpected(longer_than_declared());
  if (used < size) return std::unexpected(shorter_than_declared());
  data.resize(used);
  return data;
}

}  // namespace

bool zip_name_is_text(const ZipEntryRecord& entry) noexcept {
  const bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii || (entry.utf8_flag && is_valid_utf8(entry.name));
}

std::expected<MemoryZip, ZipError> MemoryZip::open(std::span<const std::byte> bytes) {
  if (bytes.size() < kEndSize) return std::unexpected(ZipError::no_end_of_central_directory());
  auto records = scan_directory(bytes);
  if (!records) return std::unexpected(std::move(records.error()));
  return MemoryZip(bytes, std::move(*records));
}

std::expected<ZipEntryData, ZipEntryReadError> MemoryZip::read(std::size_t position,
                                                               std::uint64_t limit) const {
  if (position >= entries_.size()) {
    return std::unexpected(ZipError::invalid(fmt::format("no entry at position {}", position)));
  }
  const ZipEntryRecord& entry = entries_[position];
  if ((entry.flags & (kEncryptedFlag | kStrongEncryptionFlag)) != 0) {
    return std::unexpected(ZipError::not_supported("encrypted files"));
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    return std::unexpected(ZipError::unsupported_compression(entry.method));
  }
  if (entry.size > limit) return std::unexpected(ZipEntryOverLimit{limit});
  auto start = data_start(bytes_, entry);
  if (!start) return std::unexpected(std::move(start.error()));
  if (*start > bytes_.size() || bytes_.size() - *start < entry.compressed_size) {
    return std::unexpected(
        IoError::custom(IoError::Kind::UnexpectedEof, "unexpected end of the entry's data"));
  }
  const std::span<const std::byte> stored = bytes_.subspan(*start, entry.compressed_size);

  if (entry.method == kMethodStored) {
    // Stored data is the archive's own bytes: looked at in place, not copied.
    if (entry.compressed_size != entry.size) {
      return std::unexpected(entry.compressed_size > entry.size ? longer_than_declared()
                                                                : shorter_than_declared());
    }
    if (crc32_z(0, reinterpret_cast<const Bytef*>(stored.data()), stored.size()) != entry.crc32) {
      return std::unexpected(crc_mismatch());
    }
    return ZipEntryData(stored);
  }
  auto data = inflate_data(stored, entry.size);
  if (!data) return std::unexpected(std::move(data.error()));
  if (crc32_z(0, reinterpret_cast<const Bytef*>(data->data()), data->size()) != entry.crc32) {
    return std::unexpected(crc_mismatch());
  }
  return ZipEntryData(std::move(*data));
}

}  // namespace tarvin::utils
