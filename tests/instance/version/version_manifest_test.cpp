/*
 * Feeds JSON text to deserialize_vanilla_version_manifest and checks either the records it returns
 * or the message of its error. Small documents are written inline, many of them through
 * manifest_with, which supplies a valid outer object so that a row varies only its entry. The
 * accepted and refused forms are tables with one document per row. The last two tests read files
 * from disk: one compares the result with a generic nlohmann parse of the same text, the other is
 * skipped unless an environment variable leads to a folder of manifests.
 */
#include "instance/version/version_manifest.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The object form with every key present. The two times differ, so a reader that swapped `time`
// and `releaseTime` would be caught.
constexpr std::string_view kEntry =
    R"({"id": "1.20.1", "type": "release", "url": "https://piston.example/v/1.20.1.json",
        "time": "2024-06-13T08:24:03+00:00", "releaseTime": "2023-06-12T13:25:51+00:00",
        "sha1": "b1a2b9d1ea3e3b1e8b9bdf5a3e1b2c3d4e5f6a7b", "complianceLevel": 1})";

// The entries are pasted as raw JSON between the brackets, with no escaping or checking. An empty
// argument therefore gives `"versions": []`, and "5" gives `"versions": [5]`, which the refusal
// table uses for an entry of the wrong type.
std::string manifest_with(std::string_view entries) {
  return std::string(R"({"latest": {"release": "1.20.1", "snapshot": "23w31a"}, "versions": [)") +
         std::string(entries) + "]}";
}

TEST(VanillaVersionManifest, ReadsEveryFieldOfAnEntry) {
  auto manifest = deserialize_vanilla_version_manifest(manifest_with(kEntry));
  ASSERT_TRUE(manifest) << manifest.error().message();
  // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping, so the
  // comma inside them would split the macro's argument.
  EXPECT_EQ(manifest->latest, (LatestVersions{"1.20.1", "23w31a"}));
  ASSERT_EQ(manifest->versions.size(), 1u);
  const VanillaManifestEntry& entry = manifest->versions[0];
  EXPECT_EQ(entry.id, "1.20.1");
  EXPECT_EQ(entry.type, "release");
  EXPECT_EQ(entry.url.href(), "https://piston.example/v/1.20.1.json");
  // Times are compared as text, offset included, so a reader that parsed and reformatted them
  // would fail here.
  EXPECT_EQ(entry.time, "2024-06-13T08:24:03+00:00");
  EXPECT_EQ(entry.release_time, "2023-06-12T13:25:51+00:00");
  EXPECT_EQ(entry.sha1, "b1a2b9d1ea3e3b1e8b9bdf5a3e1b2c3d4e5f6a7b");
  EXPECT_EQ(entry.compliance_level, 1);
}

// The array forms, an absent or null compliance level, extra keys and an empty list all read.
TEST(VanillaVersionManifest, AcceptedForms) {
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t versions;
    // 0 and 255 are the ends of this type's range. A null and an absent level both come out as
    // nullopt. The value is compared only when the row expects versions, so it has no effect in
    // the empty-list row.
    std::optional<std::uint8_t> compliance_level;  // of the first entry
  };
  // The array form is positional: id, type, url, time, releaseTime, sha1, complianceLevel. A null
  // level still has to hold its place there, as in the row with nested arrays, while the object
  // form may drop the key. Types such as "x" and times such as "t" pass because these fields are
  // plain text.
  const Case cases[] = {
      {"compliance level 0", manifest_with(R"(["a", "snapshot", "https://h/a.json", "t", "r",
                                               "s", 0])"),
       1, 0},
      {"compliance level 255", manifest_with(R"(["a", "x", "https://h/a.json", "t", "r", "s",
                                                 255])"),
       1, 255},
      {"compliance level null",
       manifest_with(R"({"id": "a", "type": "old_alpha", "url": "https://h/a", "time": "t",
                         "releaseTime": "r", "sha1": "s", "complianceLevel": null})"),
       1, std::nullopt},
      {"no compliance level, a future key",
       manifest_with(R"({"id": "a", "type": "release", "url": "https://h/a", "time": "t",
                         "releaseTime": "r", "sha1": "s", "future": {"x": [1, 2]}})"),
       1, std::nullopt},
      {"the manifest and latest as arrays",
       R"([["1.20.1", "23w31a"], [["a", "t", "https://h/a", "t", "r", "s", null]]])", 1,
       std::nullopt},
      {"no versions", manifest_with(""), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows share the assertions below, so the row's name is what tells which document failed.
    SCOPED_TRACE(c.name);
    auto manifest = deserialize_vanilla_version_manifest(c.text);
    ASSERT_TRUE(manifest) << manifest.error().message();
    ASSERT_EQ(manifest->versions.size(), c.versions);
    if (c.versions > 0) {
      EXPECT_EQ(manifest->versions[0].compliance_level, c.compliance_level);
    }
  }
}

// Any fault refuses the whole document, with the reader's text.
TEST(VanillaVersionManifest, Refusals) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string refusal;  // the start of the message
  };
  // An object reports the missing member by name, while a short array can only report its length.
  // This entry also lacks complianceLevel, but that one is optional, so sha1 is the member named.
  const std::string entry_without_sha1 =
      R"({"id": "a", "type": "release", "url": "https://h/a", "time": "t", "releaseTime": "r"})";
  // 300 and -1 fall on either side of the 0 to 255 range. The short entry array lacks only the
  // compliance level, yet six values are refused where seven are expected.
  const Case cases[] = {
      {"latest missing", R"({"versions": []})", "missing field `latest`"},
      {"snapshot missing", R"({"latest": {"release": "a"}, "versions": []})",
       "missing field `snapshot`"},
      {"sha1 missing", manifest_with(entry_without_sha1), "missing field `sha1`"},
      {"relative url", manifest_with(R"(["a", "release", "v/a.json", "t", "r", "s", 0])"),
       "relative URL without a base"},
      {"compliance level 300", manifest_with(R"(["a", "release", "https://h/a", "t", "r", "s",
                                                 300])"),
       "invalid value: integer `300`"},
      {"compliance level -1", manifest_with(R"(["a", "release", "https://h/a", "t", "r", "s",
                                                -1])"),
       "invalid value: integer `-1`"},
      {"short entry array", manifest_with(R"(["a", "release", "https://h/a", "t", "r", "s"])"),
       "invalid length 6, expected struct VanillaManifestEntry with 7 elements"},
      {"short latest array", R"({"latest": ["a"], "versions": []})",
       "invalid length 1, expected struct LatestVersions with 2 elements"},
      {"short manifest array", R"([["a", "b"]])",
       "invalid length 1, expected struct VanillaVersionManifest with 2 elements"},
      {"entry of another type", manifest_with("5"),
       "invalid type: integer `5`, expected struct VanillaManifestEntry"},
      {"manifest of another type", R"("manifest")",
       "invalid type: string \"manifest\", expected struct VanillaVersionManifest"},
      {"latest of another type", R"({"latest": null, "versions": []})",
       "invalid type: null, expected struct LatestVersions"},
      {"duplicate key",
       R"({"latest": {"release": "a", "snapshot": "b"}, "latest": {}, "versions": []})",
       "duplicate field `latest`"},
      {"trailing text", manifest_with(kEntry) + " {}", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = deserialize_vanilla_version_manifest(c.text);
    ASSERT_FALSE(manifest);
    // The text may stand anywhere in the message, so a row pins only the part it cares about:
    // `300` is checked without what was expected in its place.
    EXPECT_THAT(manifest.error().message(), HasSubstr(c.refusal));
  }
}

// The real manifest (907 versions) reads whole, in the document's order.
TEST(RealDocumentsVanillaVersionManifest, TheGamesManifest) {
  const fs::path path =
      fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "version_manifest_v2.json";
  const std::string text = test::read_file(path);
  // A second, independent parse supplies the expected values. It throws on malformed text, so a
  // damaged fixture fails the test here.
  const auto expected = nlohmann::json::parse(text);
  auto manifest = deserialize_vanilla_version_manifest(text);
  ASSERT_TRUE(manifest) << manifest.error().message();
  // These two values belong to the stored fixture and have to be changed together with it.
  EXPECT_EQ(manifest->latest.release, "26.2");
  EXPECT_EQ(manifest->latest.snapshot, "26.3-snapshot-9");
  // Must stop on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(manifest->versions.size(), expected.at("versions").size());
  for (std::size_t i = 0; i < manifest->versions.size(); ++i) {
    const auto& want = expected["versions"][i];
    const VanillaManifestEntry& got = manifest->versions[i];
    // A differing id means the lists are out of step, so the test stops instead of reporting every
    // later field as well.
    ASSERT_EQ(got.id, want.at("id").get<std::string>());
    EXPECT_EQ(got.type, want.at("type").get<std::string>());
    EXPECT_EQ(got.url.href(), want.at("url").get<std::string>());
    EXPECT_EQ(got.sha1, want.at("sha1").get<std::string>());
    EXPECT_EQ(got.release_time, want.at("releaseTime").get<std::string>());
    // The key's presence is tested first because operator[] on a const nlohmann object requires
    // the key to exist.
    if (want.contains("complianceLevel") && !want["complianceLevel"].is_null()) {
      EXPECT_EQ(got.compliance_level, want["complianceLevel"].get<int>());
    } else {
      EXPECT_EQ(got.compliance_level, std::nullopt);
    }
  }
}

// Manifests placed in $TARVIN_EXTRA_FIXTURES/version-manifests/ read, with absolute URLs.
TEST(RealDocumentsVanillaVersionManifest, ExtraManifests) {
  const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES");
  // The order matters: the null check guards the dereference, and an empty value is rejected
  // before it could turn into the relative path "version-manifests" in the working directory.
  if (extra == nullptr || *extra == 0 || !fs::is_directory(fs::path(extra) / "version-manifests")) {
    GTEST_SKIP() << "no extra manifests";
  }
  for (const auto& file : fs::directory_iterator(fs::path(extra) / "version-manifests")) {
    if (file.path().extension() != ".json") continue;
    auto manifest = deserialize_vanilla_version_manifest(test::read_file(file.path()));
    ASSERT_TRUE(manifest) << file.path() << ": " << manifest.error().message();
    for (const VanillaManifestEntry& entry : manifest->versions) {
      // Two schemes are allowed here, and the entry's id is printed because one file can hold many
      // entries.
      EXPECT_TRUE(entry.url.scheme() == "https" || entry.url.scheme() == "http") << entry.id;
    }
  }
}

}  // namespace
}  // namespace tarvin::instance
