/*
 * Pins the texts and the structure of GenerateError with one table row per variant. Causes are
 * built from the inside out, an HTTP status wrapped in a manifest error and so on, then each is
 * put into its outer variant. The loop compares name, message, start of the debug form and
 * presence of a cause, and relies on the rows standing in the order in which the variant declares
 * its alternatives. A last check follows a cause chain down to the HTTP error.
 */
#include "generate/generate_error.hpp"

#include <cerrno>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "utils/net/http.hpp"

namespace tarvin::generate {
namespace {

// Every variant in its order, with its text, its diagnostic form and its cause.
TEST(GenerateErrorTexts, EveryVariantInOrder) {
  // One HTTP failure is shared by the manifest and the version metadata rows, which shows the same
  // inner text behind two different outer prefixes.
  const auto status = utils::http::HttpError::status_error("http://h/m.json", 503);
  const instance::ManifestError manifest = instance::ManifestError::Http{status};
  const instance::VersionMetadataError version = instance::VersionMetadataError::Network{status};
  const FabricError fabric = FabricError::NoVersionsFound{"1.20.1"};
  const instance::LibraryError library = instance::library_error::InvalidLibraryName{"a:b"};
  const IncludeFilesError include = IncludeFilesError::IncludeFileNotFound{"config/a.toml"};
  // Three levels deep, so that the message has to join the text of each level with ": " and the
  // debug form has to nest them in the same order.
  const ForgeGenerateError forge = ForgeGenerateError::InstallForge{
      InstallForgeError::Forge{ForgeLookupError::NoForgeProfiles{}}};
  const ExtraForgeLibsError extra =
      ExtraForgeLibsError::ExtraForgeLibs{LibraryPathError::BadLibraryName{"other"}};
  // Taken from the error itself, so that the table checks how texts are joined and does not depend
  // on the wording of the HTTP layer. The authlib row does the same with library.message().
  const std::string http_text = status.message();

  // The debug text holds only a beginning because wrapped errors print further fields after it.
  // The has_cause flag is true where the variant wraps another error object. Plain strings do not
  // count: ModIdExtract carries "bad zip" as text and has no cause.
  struct Case {
    GenerateError error;
    std::string name;
    std::string message;
    std::string debug;  // the start of it
    bool has_cause;
  };
  const std::vector<Case> cases = {
      {GenerateError::Manifest{manifest}, "Manifest",
       "failed to fetch vanilla version manifest: network request failed while fetching "
       "manifest: " +
           http_text,
       "Manifest(Http(HttpError { kind: Status", true},
      {GenerateError::VersionMetadata{version}, "VersionMetadata",
       "failed while reading/downloading version metadata: network request failed while fetching "
       "version metadata: " +
           http_text,
       "VersionMetadata(Network(HttpError", true},
      {GenerateError::VanillaVersionNotFound{}, "VanillaVersionNotFound",
       "requested minecraft version does not exist in vanilla manifest", "VanillaVersionNotFound",
       false},
      {GenerateError::Fabric{fabric}, "Fabric",
       "failed while generating Fabric metadata: no Fabric versions found for game version 1.20.1",
       "Fabric(NoVersionsFound(\"1.20.1\"))", true},
      {GenerateError::Forge{forge}, "Forge",
       "failed while generating Forge metadata: failed to install Forge/Neoforge: failed to "
       "resolve Forge profile metadata: no forge profiles found",
       "Forge(InstallForge(Forge(NoForgeProfiles", true},
      {GenerateError::ExtraForgeLibs{extra}, "ExtraForgeLibs",
       "failed while parsing extra forge libraries: failed to parse extra forge library paths: "
       "bad library name: other",
       "ExtraForgeLibs(ExtraForgeLibs(BadLibraryName(\"other\"))", true},
      {GenerateError::GetObjects{include}, "GetObjects",
       "failed while collecting include objects: include file not found: config/a.toml",
       "GetObjects(IncludeFileNotFound(\"config/a.toml\"))", true},
      {GenerateError::AuthlibLibrary{library}, "AuthlibLibrary",
       "failed while building authlib-injector check tasks: " + library.message(),
       "AuthlibLibrary(", true},
      {GenerateError::IncludeObjectsSet{}, "IncludeObjectsSet",
       "objects must be unset in include rules", "IncludeObjectsSet", false},
      {GenerateError::BlockedModInPack{"foo"}, "BlockedModInPack",
       "blocked mod id appears in mod pack: foo", "BlockedModInPack(\"foo\")", false},
      {GenerateError::OverrideModNotInPack{"bar"}, "OverrideModNotInPack",
       "optional/required override not present in mod pack: bar", "OverrideModNotInPack(\"bar\")",
       false},
      {GenerateError::ConflictingModSyncPolicy{"baz"}, "ConflictingModSyncPolicy",
       "mod id appears in more than one mod sync policy: baz", "ConflictingModSyncPolicy(\"baz\")",
       false},
      {GenerateError::DuplicateOptionalSet{"extras"}, "DuplicateOptionalSet",
       "duplicate optional mod set id: extras", "DuplicateOptionalSet(\"extras\")", false},
      {GenerateError::ModIdExtract{"mods/x.jar", "bad zip"}, "ModIdExtract",
       "failed to extract mod id from mods/x.jar: bad zip",
       "ModIdExtract(\"mods/x.jar\", \"bad zip\")", false},
      {GenerateError::InvalidModGlob{"[a", "unclosed class"}, "InvalidModGlob",
       "invalid mod glob '[a': unclosed class", "InvalidModGlob(\"[a\", \"unclosed class\")",
       false},
      {GenerateError::UnknownOs{"macos"}, "UnknownOs",
       "unknown OS 'macos', expected one of windows, osx, linux", "UnknownOs(\"macos\")", false},
      {GenerateError::ConflictingModOs{"x-win.jar"}, "ConflictingModOs",
       "mod jar matches globs with different OS lists: x-win.jar",
       "ConflictingModOs(\"x-win.jar\")", false},
      {GenerateError::DuplicateModId{"sodium"}, "DuplicateModId",
       "mod id appears in more than one jar for the same OS: sodium", "DuplicateModId(\"sodium\")",
       false},
      {GenerateError::Cancelled{}, "Cancelled", "instance generation was cancelled", "Cancelled",
       false},
  };
  // Ties the table to the variant: a new alternative without a row of its own stops the test here.
  // It is an assertion, since the index comparison below means little once the counts differ.
  ASSERT_EQ(cases.size(), std::variant_size_v<GenerateError::Value>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The row number has to equal the alternative's index, so reordering the alternatives or the
    // rows shows up even when the texts still match.
    EXPECT_EQ(c.error.value().index(), i);
    EXPECT_EQ(c.error.variant_name(), c.name);
    EXPECT_EQ(c.error.message(), c.message);
    // Only as many characters as the row gives are compared. A debug text shorter than the row is
    // returned whole by substr and then fails the comparison.
    EXPECT_EQ(c.error.debug().substr(0, c.debug.size()), c.debug);
    EXPECT_EQ(c.error.source() != nullptr, c.has_cause);
  }
  // The chain reaches the HTTP client's failure.
  const GenerateError manifest_failure = GenerateError::Manifest{manifest};
  // The search has to pass through the ManifestError in the middle to find the HttpError. The
  // outer error is a named variable, so it is still alive when the pointer is used below.
  const auto* http = utils::find_cause<utils::http::HttpError>(manifest_failure);
  ASSERT_NE(http, nullptr);
  // The status given at the top comes back unchanged, so a caller can act on the number without
  // parsing the message.
  EXPECT_EQ(http->status(), 503);
}

}  // namespace
}  // namespace tarvin::generate
