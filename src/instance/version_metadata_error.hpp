#pragma once

// The error of the version metadata operations.

#include "utils/error.hpp"

namespace tarvin::instance {

namespace version_metadata_error {
using MissingMinecraftArguments =
    utils::ErrorText<"MissingMinecraftArguments",
                     "missing minecraft arguments for legacy version metadata">;
}  // namespace version_metadata_error

// The file, network and digest failures of reading, fetching and storing version documents join
// this list as those operations are built.
struct VersionMetadataError : utils::VariantError<version_metadata_error::MissingMinecraftArguments> {
  using VariantError::VariantError;
};

}  // namespace tarvin::instance
