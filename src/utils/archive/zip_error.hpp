#pragma once

// The error of the ZIP archive reader: opening an archive, reading its central directory, or
// opening one of its entries. Failures while an entry's data is read are I/O errors instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace tarvin::utils {

class ZipError final : public Error {
 public:
  enum class Kind {
    NoEndOfCentralDirectory,  // not a zip file, or cut short before its directory
    NotSupported,             // a feature the reader refuses: several disks, encryption
    UnsupportedCompression,   // a method other than stored (0) and deflate (8)
    UpstreamRead,             // reading the archive file failed while headers were read
    UnexpectedHeader,         // a header without its signature
    Invalid,                  // any other damage: the reader's own words
  };

  static ZipError no_end_of_central_directory();
  // `feature` as named in the text: "feature not supported: '<feature>'".
  static ZipError not_supported(std::string feature);
  static ZipError unsupported_compression(int method);
  static ZipError upstream_read(IoError cause);
  static ZipError unexpected_header(std::uint32_t actual, std::uint32_t expected);
  static ZipError invalid(std::string text);

  Kind kind() const noexcept { return kind_; }
  std::string message() const override;
  std::string debug() const override;
  const Error* source() const noexcept override { return cause_ ? &*cause_ : nullptr; }

 private:
  ZipError(Kind kind, std::string detail, std::optional<IoError> cause = std::nullopt)
      : kind_(kind), detail_(std::move(detail)), cause_(std::move(cause)) {}

  Kind kind_;
  std::string detail_;
  std::optional<IoError> cause_;
};

std::string_view zip_error_kind_name(ZipError::Kind kind);

}  // namespace tarvin::utils
