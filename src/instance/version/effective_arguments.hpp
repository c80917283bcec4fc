#pragma once

// The launch arguments a version takes effect with: its own argument block, or for older versions
// the game arguments split out of its one-text form together with a built-in JVM list.

#include <expected>
#include <string_view>
#include <vector>

#include "instance/version/arguments.hpp"
#include "instance/version/version_metadata.hpp"
#include "instance/version/version_metadata_error.hpp"

namespace tarvin::instance {

// A copy of the version's "arguments" when it has them; otherwise the whitespace-separated words of
// "minecraftArguments" as plain game entries and a copy of `default_jvm_arguments()`. Fails with
// MissingMinecraftArguments when the version has neither.
std::expected<Arguments, VersionMetadataError> legacy_jvm_arguments(const VersionMetadata& version);

// The JVM templates of versions that predate argument blocks, built once per process.
const std::vector<VariableArgument>& default_jvm_arguments();

}  // namespace tarvin::instance
