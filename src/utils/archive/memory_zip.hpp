#pragma once

// A zip archive held in memory, read without copying it: the central directory's entries in
// their order, names exactly as stored (repeated names included), and any entry's data read
// whole by its position, up to a bound. Safe to use from many threads on separate archives.
//
//   auto zip = MemoryZip::open(bytes);                 // `bytes` must outlive `zip`
//   for (const ZipEntryRecord& entry : zip->entries()) ...
//   auto data = zip->read(position, 16 << 20);         // ZipEntryData, or why not

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/archive/zip_error.hpp"
#include "utils/error.hpp"

namespace tarvin::utils {

// One record of the central directory.
struct ZipEntryRecord {
  std::string_view name;    // the stored bytes, pointing into the archive
  bool utf8_flag = false;   // general-purpose bit 11: the name is declared UTF-8
  std::uint16_t flags = 0;  // every general-purpose bit
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;  // ZIP64 values where the record defers to them
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
};

// Whether the entry's name is text: pure ASCII, or declared UTF-8 and valid UTF-8. Other names
// are in a legacy code page that nothing here can tell.
bool zip_name_is_text(const ZipEntryRecord& entry) noexcept;

// An entry's data is larger than the bound its reader allowed.
struct ZipEntryOverLimit {
  std::uint64_t limit = 0;
};

// Why an entry could not be read: it cannot be opened (its local header, method or encryption),
// its data cannot be read to its end (damaged deflate data, a wrong CRC-32, cut short, or more
// or less data than its declared size; more is never taken in), or its declared size is larger than
// allowed.
using ZipEntryReadError = std::variant<ZipError, IoError, ZipEntryOverLimit>;

// An entry's data: a view of the archive's own bytes for a stored entry, owned bytes otherwise.
// Either way it lives no longer than the archive's bytes do.
class ZipEntryData {
 public:
  explicit ZipEntryData(std::span<const std::byte> view) noexcept : view_(view) {}
  explicit ZipEntryData(std::vector<std::byte> owned) noexcept
      : owned_(std::move(owned)), view_(owned_) {}
  ZipEntryData(ZipEntryData&& other) noexcept = default;  // a moved vector keeps its buffer
  ZipEntryData& operator=(ZipEntryData&& other) noexcept = default;

  std::span<const std::byte> bytes() const noexcept { return view_; }

 private:
  std::vector<std::byte> owned_;
  std::span<const std::byte> view_;
};

class MemoryZip {
 public:
  // Opens the archive in `bytes`: the end record (with its ZIP64 records) and the whole central
  // directory. NoEndOfCentralDirectory: none found (fewer than 22 bytes cannot hold one);
  // NotSupported: the archive spans disks; Invalid: its directory is damaged.
  static std::expected<MemoryZip, ZipError> open(std::span<const std::byte> bytes);

  // In central-directory order; an entry's position is its index here.
  std::span<const ZipEntryRecord> entries() const noexcept { return entries_; }

  // The whole data of the entry at `position`, at most `limit` bytes. Only stored and deflate
  // entries are read; their CRC-32 is checked.
  std::expected<ZipEntryData, ZipEntryReadError> read(std::size_t position,
                                                      std::uint64_t limit) const;

 private:
  MemoryZip(std::span<const std::byte> bytes, std::vector<ZipEntryRecord> entries) noexcept
      : bytes_(bytes), entries_(std::move(entries)) {}

  std::span<const std::byte> bytes_;
  std::vector<ZipEntryRecord> entries_;
};

}  // namespace tarvin::utils
