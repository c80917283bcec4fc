#pragma once

// What every use of the ZIP reader (libzip) shares: owning handles, the archive opened read-only,
// an entry opened by position with the methods the launcher accepts, and the reader's failures in
// the texts the launcher shows.

#include <cstdint>
#include <expected>
#include <memory>

#include <zip.h>

#include "utils/archive/zip_error.hpp"
#include "utils/error.hpp"

namespace tarvin::utils::detail {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryStream = std::unique_ptr<zip_file_t, EntryCloser>;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

// The reader's refusal of an archive or of one entry.
ZipError reader_error(zip_error_t* error);

// A failure while an entry's data is read: an I/O error of the stream.
IoError stream_error(zip_error_t* error);

// Opens the archive read-only, without the consistency check (names may repeat). The source is
// taken over: freed when the archive is closed or when the opening fails.
std::expected<Archive, ZipError> open_archive(zip_source_t* source);

// Opens the entry at `index` for reading; methods other than stored and deflate are refused.
std::expected<EntryStream, ZipError> open_entry(zip_t* archive, std::uint64_t index);

}  // namespace tarvin::utils::detail
