#pragma once

// Every failure of instance generation, one variant per failure in a fixed order, and a last one
// for a generation stopped on request. A variant's text is its phrase, then ": " and the text of
// its cause or payload where it has one; variants with a cause error expose it as their source.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "generate/include_files_error.hpp"
#include "generate/loader/fabric.hpp"
#include "generate/loader/forge.hpp"
#include "generate/loader/forge_extra_libs.hpp"
#include "instance/manifest.hpp"
#include "instance/metadata.hpp"
#include "instance/version/library_path.hpp"
#include "instance/version/version_metadata_error.hpp"
#include "utils/error.hpp"

namespace tarvin::generate {

namespace generate_error {

// A variant with two texts, a subject and the reason it failed.
template <utils::FixedString Name, utils::FixedString Template>
struct SubjectCase {
  static constexpr std::string_view name = Name.view();
  std::string subject;
  std::string reason;

  std::string message() const {
    return fmt::format(fmt::runtime(Template.view()), subject, reason);
  }
  std::string debug() const {
    return fmt::format("{}({}, {})", name, utils::debug_quote(subject), utils::debug_quote(reason));
  }
  const utils::Error* source() const noexcept { return nullptr; }
};

using Manifest = utils::ErrorCase<"Manifest", "failed to fetch vanilla version manifest: {}",
                                  instance::ManifestError>;
using VersionMetadata =
    utils::ErrorCase<"VersionMetadata", "failed while reading/downloading version metadata: {}",
                     instance::VersionMetadataError>;
using VanillaVersionNotFound =
    utils::ErrorText<"VanillaVersionNotFound",
                     "requested minecraft version does not exist in vanilla manifest">;
using Fabric =
    utils::ErrorCase<"Fabric", "failed while generating Fabric metadata: {}", FabricError>;
using Forge =
    utils::ErrorCase<"Forge", "failed while generating Forge metadata: {}", ForgeGenerateError>;
using ExtraForgeLibs =
    utils::ErrorCase<"ExtraForgeLibs", "failed while parsing extra forge libraries: {}",
                     ExtraForgeLibsError>;
using GetObjects = utils::ErrorCase<"GetObjects", "failed while collecting include objects: {}",
                                    IncludeFilesError>;
using AuthlibLibrary =
    utils::ErrorCase<"AuthlibLibrary", "failed while building authlib-injector check tasks: {}",
                     instance::LibraryError>;
using IncludeObjectsSet =
    utils::ErrorText<"IncludeObjectsSet", "objects must be unset in include rules">;
using BlockedModInPack =
    utils::TextCase<"BlockedModInPack", "blocked mod id appears in mod pack: {}">;
using OverrideModNotInPack =
    utils::TextCase<"OverrideModNotInPack",
                    "optional/required override not present in mod pack: {}">;
using ConflictingModSyncPolicy =
    utils::TextCase<"ConflictingModSyncPolicy",
                    "mod id appears in more than one mod sync policy: {}">;
using DuplicateOptionalSet =
    utils::TextCase<"DuplicateOptionalSet", "duplicate optional mod set id: {}">;
using ModIdExtract = SubjectCase<"ModIdExtract", "failed to extract mod id from {}: {}">;
using InvalidModGlob = SubjectCase<"InvalidModGlob", "invalid mod glob '{}': {}">;
using UnknownOs =
    utils::TextCase<"UnknownOs", "unknown OS '{}', expected one of windows, osx, linux">;
using ConflictingModOs =
    utils::TextCase<"ConflictingModOs", "mod jar matches globs with different OS lists: {}">;
using DuplicateModId =
    utils::TextCase<"DuplicateModId", "mod id appears in more than one jar for the same OS: {}">;
// The caller asked generation to stop; callers drop it without a message.
using Cancelled = utils::ErrorText<"Cancelled", "instance generation was cancelled">;

}  // namespace generate_error

struct GenerateError
    : utils::VariantError<
          generate_error::Manifest, generate_error::VersionMetadata,
          generate_error::VanillaVersionNotFound, generate_error::Fabric, generate_error::Forge,
          generate_error::ExtraForgeLibs, generate_error::GetObjects,
          generate_error::AuthlibLibrary, generate_error::IncludeObjectsSet,
          generate_error::BlockedModInPack, generate_error::OverrideModNotInPack,
          generate_error::ConflictingModSyncPolicy, generate_error::DuplicateOptionalSet,
          generate_error::ModIdExtract, generate_error::InvalidModGlob, generate_error::UnknownOs,
          generate_error::ConflictingModOs, generate_error::DuplicateModId,
          generate_error::Cancelled> {
  using VariantError::VariantError;
  using Manifest = generate_error::Manifest;
  using VersionMetadata = generate_error::VersionMetadata;
  using VanillaVersionNotFound = generate_error::VanillaVersionNotFound;
  using Fabric = generate_error::Fabric;
  using Forge = generate_error::Forge;
  using ExtraForgeLibs = generate_error::ExtraForgeLibs;
  using GetObjects = generate_error::GetObjects;
  using AuthlibLibrary = generate_error::AuthlibLibrary;
  using IncludeObjectsSet = generate_error::IncludeObjectsSet;
  using BlockedModInPack = generate_error::BlockedModInPack;
  using OverrideModNotInPack = generate_error::OverrideModNotInPack;
  using ConflictingModSyncPolicy = generate_error::ConflictingModSyncPolicy;
  using DuplicateOptionalSet = generate_error::DuplicateOptionalSet;
  using ModIdExtract = generate_error::ModIdExtract;
  using InvalidModGlob = generate_error::InvalidModGlob;
  using UnknownOs = generate_error::UnknownOs;
  using ConflictingModOs = generate_error::ConflictingModOs;
  using DuplicateModId = generate_error::DuplicateModId;
  using Cancelled = generate_error::Cancelled;
};

}  // namespace tarvin::generate
