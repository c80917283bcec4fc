/*
 * Builds the texts of the missing-filename error: a sentence for message, the case name with the
 * quoted id for debug.
 */
#include "instance/content/mod_sync_error.hpp"

#include <fmt/format.h>

namespace tarvin::instance::mod_sync_error {

std::string OptionalModMissingFilename::message() const {
  return fmt::format("optional mod entry has no jar filename: {}", mod_id);
}

std::string OptionalModMissingFilename::debug() const {
  return fmt::format("{}({})", name, utils::debug_quote(mod_id));
}

}  // namespace tarvin::instance::mod_sync_error
