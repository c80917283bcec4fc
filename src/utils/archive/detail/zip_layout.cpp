/*
 * Cross-checks a ZIP archive's central directory against the local headers it points to, without
 * unpacking anything. The end record, or its zip64 counterpart, gives the directory's place and
 * entry count; the directory is then read whole and walked one record at a time. Each record's
 * local header is fetched and compared, and a mismatch is kept as that entry's own result while
 * the walk goes on. A directory that cannot be found or parsed ends the check with a single error.
 * Entries that pass leave a byte range behind, and these ranges are compared once the walk is
 * over.
 */
#include "utils/archive/detail/zip_layout.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

namespace tarvin::utils::detail {
namespace {

// Signatures are written as the little-endian value `u32` returns: the bytes 50 4b 03 04 read as
// 0x04034b50.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// Sizes of the fixed parts only; names, extra fields and comments follow them and are measured
// separately.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// These readers do no bounds check of their own: the caller must know that the whole field lies
// inside `b`.
std::uint16_t u16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) |
                                    (std::to_integer<unsigned>(b[at + 1]) << 8));
}
std::uint32_t u32(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) |
         (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
std::uint64_t u64(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) |
         (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

ZipError damaged(std::string text) { return ZipError::invalid(std::move(text)); }

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

std::expected<Directory, ZipError> find_directory(const ZipBytes& bytes) {
  const std::uint64_t total = bytes.size();
  if (total < kEndSize) return std::unexpected(ZipError::no_end_of_central_directory());
  // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
  const std::uint64_t tail_size = std::min<std::uint64_t>(total, kEndSize + 0xFFFF);
  std::vector<std::byte> tail(static_cast<std::size_t>(tail_size));
  if (!bytes.read_at(total - tail_size, tail)) return std::unexpected(damaged("unreadable end"));
  // Goes backwards so that the signature nearest the end wins. The first index tried is the last
  // one with room for a full end record, so every fixed field read below stays inside `tail`.
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (u32(tail, at) != kEndSignature) continue;
    Directory directory{u32(tail, at + 16), u32(tail, at + 12), u16(tail, at + 10)};
    // One saturated field is enough to need the zip64 record, which then supplies all three
    // values.
    const bool zip64 = directory.entries == 0xFFFF || directory.size == 0xFFFFFFFF ||
                       directory.offset == 0xFFFFFFFF;
    if (!zip64) return directory;
    // Turns the index in `tail` into an archive offset: with 100000 bytes the tail is 65557 long,
    // so index 65535 becomes 34443 + 65535 = 99978, the last 22 bytes.
    const std::uint64_t end_at = total - tail_size + at;
    std::array<std::byte, 20> locator{};
    if (end_at < locator.size() || !bytes.read_at(end_at - locator.size(), locator) ||
        u32(locator, 0) != kZip64LocatorSignature) {
      return std::unexpected(
          damaged("zip64 end of central directory record was not present when required"));
    }
    std::array<std::byte, 56> record{};
    // The offset comes from the archive unchecked; `read_at` returning false is what turns away
    // one beyond the end.
    if (!bytes.read_at(u64(locator, 8), record) || u32(record, 0) != kZip64EndSignature) {
      return std::unexpected(
          damaged("zip64 end of central directory record was not present when required"));
    }
    return Directory{u64(record, 48), u64(record, 40), u64(record, 32)};
  }
  return std::unexpected(ZipError::no_end_of_central_directory());
}

struct Record {
  std::string name;
  std::uint16_t method = 0;
  std::uint64_t compressed = 0;
  std::uint64_t local_offset = 0;
};

// Reads the central record at `at` of `directory`; `at` moves past it.
std::expected<Record, ZipError> read_record(std::span<const std::byte> directory, std::size_t& at) {
  // `at` never passes the directory's end, because the check of the variable parts below precedes
  // every advance, so this subtraction cannot wrap.
  if (directory.size() - at < kCentralSize || u32(directory, at) != kCentralSignature) {
    // With fewer than four bytes left there is no signature to report, so the error shows 0.
    const std::uint32_t actual = directory.size() - at >= 4 ? u32(directory, at) : 0;
    return std::unexpected(ZipError::unexpected_header(actual, kCentralSignature));
  }
  const std::span<const std::byte> fixed = directory.subspan(at, kCentralSize);
  const std::size_t name_size = u16(fixed, 28);
  const std::size_t extra_size = u16(fixed, 30);
  const std::size_t comment_size = u16(fixed, 32);
  if (directory.size() - at - kCentralSize < name_size + extra_size + comment_size) {
    return std::unexpected(damaged("central directory record cut short"));
  }
  Record record;
  const auto* name = reinterpret_cast<const char*>(directory.data() + at + kCentralSize);
  record.name.assign(name, name_size);
  record.method = u16(fixed, 10);
  record.compressed = u32(fixed, 20);
  const std::uint32_t uncompressed = u32(fixed, 24);
  record.local_offset = u32(fixed, 42);
  // The 64-bit values stand in the extra field in this order, each only where its 32-bit field
  // is saturated.
  if (record.compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF ||
      record.local_offset == 0xFFFFFFFF) {
    std::span<const std::byte> extra = directory.subspan(at + kCentralSize + name_size, extra_size);
    bool found = false;
    while (extra.size() >= 4) {
      const std::uint16_t id = u16(extra, 0);
      // Clamped to what is left, so neither `subspan` below can run past the extra field.
      const std::size_t size = std::min<std::size_t>(u16(extra, 2), extra.size() - 4);
      if (id == kZip64ExtraId) {
        std::span<const std::byte> values = extra.subspan(4, size);
        std::size_t next = 0;
        auto take = [&](std::uint64_t& field) {
          if (values.size() - next < 8) return false;
          field = u64(values, next);
          next += 8;
          return true;
        };
        std::uint64_t ignored = 0;
        // Order matters, as each `take` moves `next` by 8. If only the uncompressed size and the
        // offset are saturated, bytes 0-7 go to `ignored` and bytes 8-15 to `local_offset`;
        // without the first step the offset would receive the size.
        found = (uncompressed != 0xFFFFFFFF || take(ignored)) &&
                (record.compressed != 0xFFFFFFFF || take(record.compressed)) &&
                (record.local_offset != 0xFFFFFFFF || take(record.local_offset));
        break;
      }
      extra = extra.subspan(4 + size);
    }
    if (!found) {
      return std::unexpected(
          damaged("zip64 extended information field was not present when required"));
    }
  }
  at += kCentralSize + name_size + extra_size + comment_size;
  return record;
}

struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

}  // namespace

std::expected<std::vector<std::optional<ZipError>>, ZipError> check_zip_layout(
    const ZipBytes& bytes) {
  auto found = find_directory(bytes);
  if (!found) return std::unexpected(std::move(found.error()));
  const Directory& location = *found;
  // Compares by subtraction because offset + size could wrap in 64 bits. It also keeps the
  // allocation below no larger than the archive.
  if (location.offset > bytes.size() || location.size > bytes.size() - location.offset) {
    return std::unexpected(damaged("central directory outside the archive"));
  }
  std::vector<std::byte> directory(static_cast<std::size_t>(location.size));
  if (!bytes.read_at(location.offset, directory)) {
    return std::unexpected(damaged("unreadable central directory"));
  }

  std::vector<std::optional<ZipError>> results;
  std::vector<Range> ranges;
  std::size_t at = 0;
  // The entry count is not trusted for any allocation: one that is too high fails in `read_record`
  // when the directory runs out.
  for (std::uint64_t i = 0; i < location.entries; ++i) {
    auto record = read_record(directory, at);
    if (!record) return std::unexpected(std::move(record.error()));
    std::array<std::byte, kLocalSize> local{};
    if (!bytes.read_at(record->local_offset, local)) {
      // Every path through the loop body that continues adds exactly one result, which keeps
      // results aligned with the records' order.
      results.emplace_back(damaged(fmt::format("local header of `{}` is missing", record->name)));
      continue;
    }
    if (u32(local, 0) != kLocalSignature) {
      results.emplace_back(ZipError::unexpected_header(u32(local, 0), kLocalSignature));
      continue;
    }
    const std::size_t name_size = u16(local, 26);
    std::string name(name_size, '\0');
    const bool same = bytes.read_at(record->local_offset + kLocalSize,
                                    std::as_writable_bytes(std::span(name.data(), name.size()))) &&
                      name == record->name && u16(local, 8) == record->method;
    if (!same) {
      results.emplace_back(damaged(
          fmt::format("local header of `{}` does not match the central directory", record->name)));
      continue;
    }
    // The extra field's length is taken from the local header, since it may differ from the
    // central one.
    const std::uint64_t data_start = record->local_offset + kLocalSize + name_size + u16(local, 28);
    // The range starts at the header, not the data, so it is never empty and two records naming
    // the same header collide even when their data is empty.
    ranges.push_back({record->local_offset, data_start + record->compressed});
    results.emplace_back(std::nullopt);
  }

  std::ranges::sort(ranges, {}, &Range::start);
  // Once sorted by start, neighbours suffice: a range reaching into any later one also reaches
  // into the next. Ends are exclusive, so 0-135 followed by 135-200 passes, while a second start
  // at 134 fails.
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].end) {
      return std::unexpected(damaged("entries overlap: two entries share their data"));
    }
  }
  return results;
}

}  // namespace tarvin::utils::detail
