#include "instance/version/assets_metadata_error.hpp"

#include <fmt/format.h>

namespace tarvin::instance::assets_metadata_error {

std::string InvalidObjectHash::message() const {
  return fmt::format("invalid asset object hash {} (expected 40 hexadecimal digits)",
                     utils::debug_quote(hash));
}
std::string InvalidObjectHash::debug() const {
  return fmt::format("InvalidObjectHash({})", utils::debug_quote(hash));
}

std::string DigestMismatch::message() const {
  return fmt::format("downloaded asset index {} has SHA-1 {}, expected {}", url, actual, expected);
}
std::string DigestMismatch::debug() const {
  return fmt::format("DigestMismatch {{ url: {}, expected: {}, actual: {} }}",
                     utils::debug_quote(url), utils::debug_quote(expected),
                     utils::debug_quote(actual));
}

}  // namespace tarvin::instance::assets_metadata_error
