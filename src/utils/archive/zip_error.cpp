/*
 * Builds ZIP errors and renders them in two forms, a sentence and a debug text. The factories
 * store either a detail text, whose meaning depends on the kind, or a causing I/O error, and both
 * renderers pick the field by kind.
 */
#include "utils/archive/zip_error.hpp"

#include <fmt/format.h>

namespace tarvin::utils {

ZipError ZipError::no_end_of_central_directory() {
  return ZipError(Kind::NoEndOfCentralDirectory, "");
}

ZipError ZipError::not_supported(std::string feature) {
  return ZipError(Kind::NotSupported, std::move(feature));
}

// The number is kept as decimal text, so method 12 reads "compression not supported: 12".
ZipError ZipError::unsupported_compression(int method) {
  return ZipError(Kind::UnsupportedCompression, std::to_string(method));
}

// The one factory that sets `cause_`. message() and debug() dereference it unchecked for this
// kind, so the kind must not be built without a cause.
ZipError ZipError::upstream_read(IoError cause) {
  return ZipError(Kind::UpstreamRead, "", std::move(cause));
}

ZipError ZipError::unexpected_header(std::uint32_t actual, std::uint32_t expected) {
  // "#x" adds the 0x prefix: 16 and 255 give "actual: 0x10, expected: 0xff".
  return ZipError(Kind::UnexpectedHeader,
                  fmt::format("actual: {:#x}, expected: {:#x}", actual, expected));
}

ZipError ZipError::invalid(std::string text) { return ZipError(Kind::Invalid, std::move(text)); }

std::string_view zip_error_kind_name(ZipError::Kind kind) {
  switch (kind) {
    case ZipError::Kind::NoEndOfCentralDirectory: return "NoEndOfCentralDirectory";
    case ZipError::Kind::NotSupported: return "NotSupported";
    case ZipError::Kind::UnsupportedCompression: return "UnsupportedCompression";
    case ZipError::Kind::UpstreamRead: return "UpstreamRead";
    case ZipError::Kind::UnexpectedHeader: return "UnexpectedHeader";
    case ZipError::Kind::Invalid: return "Invalid";
  }
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // when a new kind is not handled.
  return "";
}

std::string ZipError::message() const {
  switch (kind_) {
    case Kind::NoEndOfCentralDirectory:
      return "unable to locate the end of central directory record.";
    case Kind::NotSupported: return fmt::format("feature not supported: '{}'", detail_);
    case Kind::UnsupportedCompression: return fmt::format("compression not supported: {}", detail_);
    case Kind::UpstreamRead:
      return fmt::format("an upstream reader returned an error: {}", cause_->message());
    case Kind::UnexpectedHeader:
      return fmt::format("Encountered an unexpected header ({}).", detail_);
    case Kind::Invalid: return fmt::format("invalid Zip archive: {}", detail_);
  }
  return "";
}

std::string ZipError::debug() const {
  switch (kind_) {
    case Kind::NoEndOfCentralDirectory: return "NoEndOfCentralDirectory";
    case Kind::UpstreamRead: return fmt::format("UpstreamRead({})", cause_->debug());
    // These kinds share the format after the switch.
    case Kind::NotSupported:
    case Kind::UnsupportedCompression:
    case Kind::UnexpectedHeader:
    case Kind::Invalid: break;
  }
  // The kinds that carry a text.
  return fmt::format("{}({})", zip_error_kind_name(kind_), debug_quote(detail_));
}

}  // namespace tarvin::utils
