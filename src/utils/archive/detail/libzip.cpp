/*
 * Wraps libzip so that callers get owning handles and the launcher's own error types. An archive
 * is opened from a source first, then its entries by index; both steps report through
 * reader_error, while stream_error translates failures met later, when an entry's data is read. An
 * entry stream reads through its archive, so the archive has to stay open as long as the stream is
 * used.
 */
#include "utils/archive/detail/libzip.hpp"

#include <utility>

namespace tarvin::utils::detail {

ZipError reader_error(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  switch (code) {
    case ZIP_ER_NOZIP: return ZipError::no_end_of_central_directory();
    case ZIP_ER_MULTIDISK: return ZipError::not_supported("disk spanning archives");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return ZipError::not_supported("encrypted files");
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
      // The system's error is used only when libzip recorded one: a failed read with errno 5
      // becomes from_os(5), while a code of 0 falls back to libzip's own text.
      if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
        return ZipError::upstream_read(IoError::from_os(zip_error_code_system(error)));
      }
      return ZipError::upstream_read(
          IoError::custom(IoError::Kind::Other, zip_error_strerror(error)));
    case ZIP_ER_EOF:
      return ZipError::upstream_read(
          IoError::custom(IoError::Kind::UnexpectedEof, "failed to fill whole buffer"));
    default: return ZipError::invalid(zip_error_strerror(error));
  }
}

IoError stream_error(zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_CRC:
      return IoError::custom(IoError::Kind::InvalidData,
                             "invalid checksum: the CRC-32 of the data does not match the archive");
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
      if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
        return IoError::from_os(zip_error_code_system(error));
      }
      // Without a system error the failure joins the default case and is reported as InvalidData.
      break;
    case ZIP_ER_EOF:
      return IoError::custom(IoError::Kind::UnexpectedEof, "unexpected end of the entry's data");
    default: break;
  }
  return IoError::custom(IoError::Kind::InvalidData, zip_error_strerror(error));
}

std::expected<Archive, ZipError> open_archive(zip_source_t* source) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // Translated before zip_error_fini, which releases the error's contents, including the text
    // zip_error_strerror returns.
    ZipError refused = reader_error(&error);
    zip_error_fini(&error);
    // libzip takes the source over only when opening succeeds, so on this path it has to be freed
    // here.
    zip_source_free(source);
    return std::unexpected(std::move(refused));
  }
  zip_error_fini(&error);
  return Archive(archive);
}

std::expected<EntryStream, ZipError> open_entry(zip_t* archive, std::uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0)
    return std::unexpected(reader_error(zip_get_error(archive)));
  // The reader would also decompress bzip2, xz and others; archives of other methods are refused.
  if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != kMethodStored &&
      stat.comp_method != kMethodDeflate) {
    return std::unexpected(ZipError::unsupported_compression(stat.comp_method));
  }
  zip_file_t* stream = zip_fopen_index(archive, index, 0);
  if (stream == nullptr) return std::unexpected(reader_error(zip_get_error(archive)));
  return EntryStream(stream);
}

}  // namespace tarvin::utils::detail
