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

}  // namespace generate_error

struct GenerateError
    : utils::VariantError<
          utils::ErrorCase<"Manifest", "failed to fetch vanilla version manifest: {}",
                           instance::ManifestError>,
          utils::ErrorCase<"VersionMetadata",
                           "failed while reading/downloading version metadata: {}",
                           instance::VersionMetadataError>,
          utils::ErrorText<"VanillaVersionNotFound",
                           "requested minecraft version does not exist in vanilla manifest">,
          utils::ErrorCase<"Fabric", "failed while generating Fabric metadata: {}", FabricError>,
          utils::ErrorCase<"Forge", "failed while generating Forge metadata: {}",
                           ForgeGenerateError>,
          utils::ErrorCase<"ExtraForgeLibs", "failed while parsing extra forge libraries: {}",
                           ExtraForgeLibsError>,
          utils::ErrorCase<"GetObjects", "failed while collecting include objects: {}",
                           IncludeFilesError>,
          utils::ErrorCase<"AuthlibLibrary",
                           "failed while building authlib-injector check tasks: {}",
                           instance::LibraryError>,
          utils::ErrorText<"IncludeObjectsSet", "objects must be unset in include rules">,
          utils::TextCase<"BlockedModInPack", "blocked mod id appears in mod pack: {}">,
          utils::TextCase<"OverrideModNotInPack",
                          "optional/required override not present in mod pack: {}">,
          utils::TextCase<"ConflictingModSyncPolicy",
                          "mod id appears in more than one mod sync policy: {}">,
          utils::TextCase<"DuplicateOptionalSet", "duplicate optional mod set id: {}">,
          generate_error::SubjectCase<"ModIdExtract", "failed to extract mod id from {}: {}">,
          generate_error::SubjectCase<"InvalidModGlob", "invalid mod glob '{}': {}">,
          utils::TextCase<"UnknownOs", "unknown OS '{}', expected one of windows, osx, linux">,
          utils::TextCase<"ConflictingModOs", "mod jar matches globs with different OS lists: {}">,
          utils::TextCase<"DuplicateModId",
                          "mod id appears in more than one jar for the same OS: {}">,
          // The caller asked generation to stop; callers drop it without a message.
          utils::ErrorText<"Cancelled", "instance generation was cancelled">> {
  TARVIN_ERROR_CASES(Manifest, VersionMetadata, VanillaVersionNotFound, Fabric, Forge,
                     ExtraForgeLibs, GetObjects, AuthlibLibrary, IncludeObjectsSet,
                     BlockedModInPack, OverrideModNotInPack, ConflictingModSyncPolicy,
                     DuplicateOptionalSet, ModIdExtract, InvalidModGlob, UnknownOs,
                     ConflictingModOs, DuplicateModId, Cancelled);
};

}  // namespace tarvin::generate
