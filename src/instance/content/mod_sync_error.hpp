#pragma once

// The error of synchronising an installed instance's mods folder.

#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"

namespace tarvin::instance {

namespace mod_sync_error {

// An optional mod whose object path names no jar file; holds the mod id.
struct OptionalModMissingFilename {
  static constexpr std::string_view name = "OptionalModMissingFilename";
  std::string mod_id;

  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace mod_sync_error

struct ModSyncError
    : utils::VariantError<utils::ErrorCase<"EnumerateMods", "failed to enumerate mod files: {}",
                                           utils::ListFilesError>,
                          mod_sync_error::OptionalModMissingFilename> {
  TARVIN_ERROR_CASES(EnumerateMods, OptionalModMissingFilename);
};

}  // namespace tarvin::instance
