#pragma once

// The NeoForge repository's "maven-metadata.xml", read into its list of versions:
//
//   auto metadata = deserialize_neoforge_maven_metadata(text);
//   if (metadata) use(metadata->versioning.versions.version);   // in document order
//
// Only the root's `versioning`, its `versions` and their run of `version` elements are read;
// every other element, attribute, comment and declaration is skipped, and nothing after the
// root's end is looked at. Element names are compared as written, so a prefixed "p:version" never
// counts. A document that declares entities of its own is refused.

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/error.hpp"

namespace tarvin::generate {

struct Versions {
  std::vector<std::string> version;
  friend bool operator==(const Versions&, const Versions&) = default;
};

struct Versioning {
  Versions versions;
  friend bool operator==(const Versioning&, const Versioning&) = default;
};

struct NeoforgeMavenMetadata {
  Versioning versioning;
  friend bool operator==(const NeoforgeMavenMetadata&, const NeoforgeMavenMetadata&) = default;
};

namespace maven_metadata_error {

// "Expected {expected} but got {found}"
struct Expected {
  static constexpr std::string_view name = "Expected";
  std::string expected;
  std::string found;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};
// "Reader: {line}:{column} {text}", line and column from 1.
struct Reader {
  static constexpr std::string_view name = "Reader";
  unsigned long line = 0;
  unsigned long column = 0;
  std::string text;
  std::string message() const;
  std::string debug() const;
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace maven_metadata_error

struct MavenMetadataXmlError
    : utils::VariantError<maven_metadata_error::Expected, utils::TextCase<"Custom", "Custom: {}">,
                          maven_metadata_error::Reader> {
  TARVIN_ERROR_CASES(Expected, Custom, Reader);
};

std::expected<NeoforgeMavenMetadata, MavenMetadataXmlError> deserialize_neoforge_maven_metadata(
    std::string_view text);

}  // namespace tarvin::generate
