/*
 * Checks the path of an asset index from its JSON bytes to the download tasks for its objects.
 * Reading accepts several shapes of index and entry, keeps hashes unchecked and reports refusals
 * with an exact place in the text. A separate group pins where the index file itself lies. The
 * last group turns the object map into tasks, which is the step that refuses a hash that is no
 * digest and then returns no tasks at all.
 */
#include "instance/version/assets.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;

// Two distinct digests of forty hexadecimal digits, so that a mix-up between objects or duplicates
// shows in the comparison.
constexpr std::string_view kHash = "bd7d8cbd4dd7281ec28fa00e3ca936b2cb0e5d2a";
constexpr std::string_view kOtherHash = "0123456789abcdef0123456789abcdef01234567";

// Records a failure with the input text and returns an empty map, which lets the caller's loop
// carry on with the remaining cases.
AssetObjectMap read_objects(std::string_view bytes) {
  auto index = deserialize_assets_metadata(bytes);
  EXPECT_TRUE(index) << bytes << ": " << index.error().message();
  return index ? index->objects : AssetObjectMap{};
}

// An entry may be an object or an array of hash and size. In both, the size may be missing, and
// the object form also takes null for it. Unknown keys are skipped at both levels, and a size may
// reach 18446744073709551615, the largest 64-bit value.
TEST(AssetsMetadataReading, AcceptsEveryFormOfIndexAndEntry) {
  const std::string h(kHash);
  struct Case {
    std::string json;
    AssetObjectMap expected;
  };
  const std::vector<Case> cases = {
      {R"({"objects": {}})", {}},
      {" \t\r\n{\"objects\":{}} \n\t", {}},
      {R"({"virtual": true, "objects": {"a": {"hash": ")" + h +
           R"(", "size": 5}}, "map_to_resources": [1]})",
       {{"a", {.hash = h, .size = 5}}}},
      {R"({"objects": {"a": {"hash": ")" + h + R"("}}})", {{"a", {.hash = h}}}},
      {R"({"objects": {"a": {"hash": ")" + h + R"(", "size": null}}})", {{"a", {.hash = h}}}},
      {R"({"objects": {"a": {"size": 7, "extra": {"x": [1]}, "hash": ")" + h + R"("}}})",
       {{"a", {.hash = h, .size = 7}}}},
      {R"({"objects": {"a": [")" + h + R"("], "b": [")" + h + R"(", 18446744073709551615]}})",
       {{"a", {.hash = h}}, {"b", {.hash = h, .size = 18446744073709551615u}}}},
      // The whole index as the array of its one value.
      {R"([{"a": {"hash": ")" + h + R"(", "size": 1}}])", {{"a", {.hash = h, .size = 1}}}},
      // The hash is kept as given; placing the object is what checks it.
      {R"({"objects": {"a": {"hash": "not a digest"}}})", {{"a", {.hash = "not a digest"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_objects(c.json), c.expected) << c.json;
}

// A repeated object name is not an error, unlike a repeated field: the later entry replaces the
// earlier one. Objects are keyed by name, so two names with one hash remain two entries.
TEST(AssetsMetadataReading, ALaterNameWinsAndNamesSharingAHashStayApart) {
  // Doubled braces are literal, while `{0}` and `{1}` insert the two hashes. The first name
  // appears with hash 0 and size 1, then again with hash 1 and size 2.
  const std::string json = fmt::format(
      R"({{"objects": {{"icons/a.png": {{"hash": "{0}", "size": 1}}, "sounds/b.ogg": {{"hash": "{0}", "size": 1}},
          "icons/a.png": {{"hash": "{1}", "size": 2}}}}}})",
      kHash, kOtherHash);
  const AssetObjectMap objects = read_objects(json);
  EXPECT_EQ(objects, (AssetObjectMap{{"icons/a.png", {.hash = std::string(kOtherHash), .size = 2}},
                                     {"sounds/b.ogg", {.hash = std::string(kHash), .size = 1}}}));
}

// Message and position are both compared, so a change in when the reader notices a fault shows up
// here even if the wording stays.
TEST(AssetsMetadataReading, RefusesWithTheReadersWording) {
  const std::string h(kHash);
  struct Case {
    std::string json;
    std::string message;
  };
  // Columns count from 1 and tell where reading stopped. A missing field is reported at the
  // closing brace, so `{}` gives column 2. A repeated field is reported at the closing quote of
  // its second key. A wrong scalar is reported at its last character, but a wrong sequence just
  // before its bracket.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `objects` at line 1 column 2"},
      {R"({"objects": {}, "objects": {}})", "duplicate field `objects` at line 1 column 25"},
      {"[]", "invalid length 0, expected struct AssetsMetadata with 1 element at line 1 column 2"},
      {"[{}, {}]", "trailing characters at line 1 column 6"},
      {R"("objects")",
       "invalid type: string \"objects\", expected struct AssetsMetadata at line 1 column 9"},
      {R"({"objects": []})", "invalid type: sequence, expected a map at line 1 column 12"},
      {R"({"objects": null})", "invalid type: null, expected a map at line 1 column 16"},
      {R"({"objects": {"a": null}})",
       "invalid type: null, expected struct ObjectData at line 1 column 22"},
      {R"({"objects": {"a": []}})",
       "invalid length 0, expected struct ObjectData with 2 elements at line 1 column 20"},
      {R"({"objects": {"a": [")" + h + R"(", 1, 2]}})", "trailing characters at line 1 column 67"},
      {R"({"objects": {"a": {"size": 1}}})", "missing field `hash` at line 1 column 29"},
      {R"({"objects": {"a": {"hash": 5}}})",
       "invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"({"objects": {"a": {"hash": "x", "hash": "y"}}})",
       "duplicate field `hash` at line 1 column 38"},
      {R"({"objects": {"a": {"hash": "x", "size": 1, "size": 2}}})",
       "duplicate field `size` at line 1 column 49"},
      {R"({"objects": {"a": {"hash": "x", "size": -1}}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 42"},
      {R"({"objects": {"a": {"hash": "x", "size": 1.5}}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 43"},
      {R"({"objects": {}} {"objects": {}})", "trailing characters at line 1 column 17"},
  };
  for (const Case& c : cases) {
    auto index = deserialize_assets_metadata(c.json);
    // Stops at the first text that is wrongly accepted, because there would be no error to read on
    // the next line.
    ASSERT_FALSE(index) << c.json;
    EXPECT_EQ(index.error().message(), c.message) << c.json;
  }
}

// The id becomes a file name, so empty ids, dot names and ids with either kind of slash are
// refused.
TEST(AssetIndexFilePath, LiesInTheIndexesFolderUnderItsId) {
  EXPECT_EQ(asset_index_file_path("/data", "17"), fs::path("/data/assets/indexes/17.json"));
  // The ending is appended, not swapped in: treating `.10` as an extension and replacing it would
  // give `1.7.json`.
  EXPECT_EQ(asset_index_file_path("/data", "1.7.10"), fs::path("/data/assets/indexes/1.7.10.json"));
  for (std::string_view id : {"", ".", "..", "../../x", "a/b", "a\\b"}) {
    EXPECT_FALSE(asset_index_file_path("/data", id)) << id;
  }
}

TEST(CollectFileEntries, PlacesEachObjectByItsHashOnDiskAndBelowTheBase) {
  const AssetObjectMap objects = {
      {"minecraft/sounds/a.ogg", {.hash = std::string(kHash), .size = 1234}},
      {"minecraft/lang/b.json", {.hash = std::string(kOtherHash)}}};
  auto entries = collect_file_entries(objects, "/data", assets_base_url(), /*with_hash=*/true);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 2u);
  for (const utils::CheckTask& task : *entries) {
    // The hash tells which object a task stands for, so the loop does not depend on the order of
    // the tasks. The length check that follows guards the `substr` calls against an absent digest.
    const std::string hash = task.sha1.value_or("");
    ASSERT_EQ(hash.size(), 40u);
    EXPECT_EQ(task.path, fs::path("/data/assets/objects") / hash.substr(0, 2) / hash);
    EXPECT_EQ(task.url.href(), assets_base_url().href() + hash.substr(0, 2) + "/" + hash);
    // Only the first object states a size; for the other one the task must leave it empty rather
    // than say zero.
    EXPECT_EQ(task.size, hash == kHash ? std::optional<std::uint64_t>(1234) : std::nullopt);
  }

  // A base with its own folder and a closing slash keeps that folder in each URL. Turning hashes
  // off removes the digest from the tasks, while the hash still forms the path.
  auto unchecked =
      collect_file_entries(objects, "/data", *utils::Url::parse("http://127.0.0.1:9/res/"),
                           /*with_hash=*/false);
  ASSERT_TRUE(unchecked);
  for (const utils::CheckTask& task : *unchecked) {
    EXPECT_EQ(task.sha1, std::nullopt);
    EXPECT_TRUE(task.url.href().starts_with("http://127.0.0.1:9/res/")) << task.url.href();
  }

  // No objects means success with an empty list, not an error.
  auto none = collect_file_entries({}, "/data", assets_base_url(), true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A valid object stands beside each bad one, showing that a single bad hash fails the whole call
// instead of being skipped. Hash checking is off here, so the refusal does not depend on that
// flag.
TEST(CollectFileEntries, RefusesAHashThatIsNoDigestBeforeAnyPlaceIsFormed) {
  // Two of these are 40 bytes long, one with a slash inside and one starting with a two-byte
  // character, so a check of length alone would let them through.
  for (std::string_view hash :
       {"", "a", "ab", "../../../../../../etc/passwd", "bd7d8cbd4dd7281ec28fa00e3ca936b2cb0e5d2",
        "bd7d8cbd4dd7281ec28fa00e3ca936b2cb0e5d2az", "bdf48ef6b5d0d23bbb02e17d04865216179f51/a",
        "\xc3\xa9"
        "df48ef6b5d0d23bbb02e17d04865216179f510"}) {
    const AssetObjectMap objects = {{"good", {.hash = std::string(kHash)}},
                                    {"bad", {.hash = std::string(hash)}}};
    auto entries = collect_file_entries(objects, "/data", assets_base_url(), false);
    ASSERT_FALSE(entries) << hash;
    const auto* refused = entries.error().get_if<asset_object_error::InvalidHash>();
    ASSERT_NE(refused, nullptr) << entries.error().debug();
    // The error carries the hash exactly as it was given, which lets a caller name the faulty
    // entry.
    EXPECT_EQ(refused->hash, hash);
  }
}

}  // namespace
}  // namespace tarvin::instance
