/*
 * Checks the instance catalog: reading it from JSON, writing it back, and storing it in a cache
 * file. Entry tests compare input with the exact written text, and a table of faulty documents
 * shows that one bad entry refuses the whole catalog. The cache tests write a catalog, read it
 * again and expect an equal value, then check that errors name the failing step. The last tests
 * send a real version list and optional extra catalogs along the same path.
 */
#include "instance/manifest.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "instance/record_checks.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;
using testing::expect_round_trip;
using ::testing::HasSubstr;
using testing::refusal;
using ::testing::StartsWith;

// Holds just the four members an entry cannot do without; most cases below are this text with
// something added.
constexpr std::string_view kMinimal =
    R"({"id":"pack","url":"https://example.com/meta.json","sha1":"abc","required_java_version":"17"})";
// What the minimal entry becomes when written: format defaults to 1, and display_name and
// auth_backend appear as null, while minecraft_version, loader and optional_sets are left out when
// absent.
constexpr std::string_view kMinimalWritten =
    R"({"id":"pack","format":1,"display_name":null,"url":"https://example.com/meta.json","sha1":"abc","auth_backend":null,"required_java_version":"17"})";

// Puts the members before the closing brace with a comma in front, so they must not be empty:
// "format":3 ends the entry with ,"format":3}. Naming a member that kMinimal already has produces
// a duplicate key, which one case below relies on.
std::string entry_with(std::string_view members) {
  std::string entry(kMinimal);
  entry.insert(entry.size() - 1, std::string(",") + std::string(members));
  return entry;
}

TEST(InstanceManifestEntry, FillsDefaultsAndLeavesOutEmptyOptionalMembers) {
  struct Case {
    std::string json;
    std::string written;
  };
  const std::string written(kMinimalWritten);
  // Cuts the closing brace, appends the members and closes again. The members must be given in the
  // writer's order, since the texts are compared exactly.
  auto written_with = [&](std::string_view members) {
    return written.substr(0, written.size() - 1) + "," + std::string(members) + "}";
  };
  auto with_format = [&](std::string_view format) {
    std::string text = written;
    // The 11 characters replaced are exactly "format":1, with its quotes, colon and comma; the
    // comma is added back behind the new number.
    text.replace(text.find("\"format\":1,"), 11, "\"format\":" + std::string(format) + ",");
    return text;
  };
  // An explicit null for minecraft_version or loader counts as absent, but an empty optional_sets
  // list is written back, so absent and empty stay distinct. 4294967295 is the largest 32-bit
  // unsigned value. The array form lists values in member order and may stop after
  // required_java_version, as the seven-value case does. URLs come back normalised, with
  // lower-case scheme and host and a "/" path.
  const Case cases[] = {
      {std::string(kMinimal), written},
      {entry_with(R"("format":3,"display_name":null,"minecraft_version":null,"loader":null)"),
       with_format("3")},
      {entry_with(R"("format":4294967295)"), with_format("4294967295")},
      {entry_with(R"("extra":{"a":[1,{"b":null}]},"optional_sets":[])"),
       written_with(R"("optional_sets":[])")},
      {entry_with(R"("loader":"fabric","minecraft_version":"1.21.1")"),
       written_with(R"("minecraft_version":"1.21.1","loader":"fabric")")},
      {R"(["pack",2,"Pack","HTTPS://Example.COM","abc",{"type":"offline"},"21"])",
       R"({"id":"pack","format":2,"display_name":"Pack","url":"https://example.com/","sha1":"abc","auth_backend":{"type":"offline"},"required_java_version":"21"})"},
      {R"(["pack",2,null,"https://example.com/m","abc",null,"21","1.20.1","forge",[]])",
       R"({"id":"pack","format":2,"display_name":null,"url":"https://example.com/m","sha1":"abc","auth_backend":null,"required_java_version":"21","minecraft_version":"1.20.1","loader":"forge","optional_sets":[]})"},
  };
  for (const Case& c : cases) expect_round_trip<InstanceManifestEntry>(c.json, c.written);
}

TEST(InstanceManifest, OneFaultyEntryRejectsTheWholeCatalog) {
  const std::string good(kMinimal);
  struct Case {
    std::string json;
    std::string_view starts;
  };
  // An empty expected text means that just the refusal is checked, because every message starts
  // with it. In the five-value array, positions 0 to 4 are filled; position 5, auth_backend, may
  // be absent, so the reported length is 6, the position of the required Java version. In
  // "[[],[]]" the first inner list is taken as the instances and the second is left over.
  const Case cases[] = {
      {"{}", "missing field `instances`"},
      {R"({"instances":null})", "invalid type: null, expected a sequence"},
      {R"({"instances":[],"instances":[]})", "duplicate field `instances`"},
      {"[]", "invalid length 0, expected struct InstanceManifest with 1 element"},
      {"[[],[]]", "trailing characters"},
      {R"({"instances":[)" + good + R"(,{"id":"b","url":"https://e/","sha1":"s"}]})",
       "missing field `required_java_version`"},
      {R"({"instances":[{"sha1":"s","required_java_version":"8"}]})", "missing field `id`"},
      {R"({"instances":[{"id":"a","sha1":"s","required_java_version":"8"}]})",
       "missing field `url`"},
      {R"({"instances":[["a",1,null,"https://e/","s"]]})",
       "invalid length 6, expected struct InstanceManifestEntry with 10 elements"},
      {R"({"instances":[)" + entry_with(R"("format":null)") + "]}", "invalid type: null"},
      {R"({"instances":[)" + entry_with(R"("format":-1)") + "]}", "invalid value: integer `-1`"},
      {R"({"instances":[)" + entry_with(R"("format":2.5)") + "]}", "invalid type: floating point"},
      {R"({"instances":[)" + entry_with(R"("format":4294967296)") + "]}",
       "invalid value: integer `4294967296`"},
      {R"({"instances":[)" + entry_with(R"("id":"again")") + "]}", "duplicate field `id`"},
      {R"({"instances":[)" + entry_with(R"("display_name":5)") + "]}",
       "data did not match any variant of untagged enum LocalizedString"},
      {R"({"instances":[)" + entry_with(R"("auth_backend":{"type":"telegram"})") + "]}",
       "missing field `auth_base_url`"},
      {R"({"instances":[{"id":"a","url":"example.com/meta.json","sha1":"s","required_java_version":"8"}]})",
       ""},
      {R"({"instances":[]} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto read = deserialize_instance_manifest(c.json);
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_THAT(read.error().text(), StartsWith(c.starts)) << c.json;
  }
  // Surrounding white space, an unknown member and an empty list of instances are all accepted.
  auto empty = deserialize_instance_manifest(R"( {"instances":[],"next":{"page":2}} )");
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_TRUE(empty->instances.empty());
  // Higher formats are read like any other.
  auto later =
      deserialize_instance_manifest(R"({"instances":[)" + entry_with(R"("format":3)") + "]}");
  ASSERT_TRUE(later.has_value()) << later.error().message();
  // Reading does not apply the install limit: an entry above it still loads, and its format number
  // stays available for a later decision.
  EXPECT_GT(later->instances.at(0).format, kMaxInstallableFormat);
}

// Between them the entries cover a language map and a plain text with quotes and a line feed,
// three kinds of sign-in, a filled and an empty optional_sets, and a format of 7. On a refusal it
// records a failure and returns an empty catalog, so callers must check the size before indexing.
InstanceManifest three_entry_catalog() {
  auto catalog = deserialize_instance_manifest(R"({"instances":[
    {"id":"vanilla","url":"https://example.com/vanilla/meta.json","sha1":"1111","required_java_version":"21",
     "display_name":{"ru":"Ванилла","en":"Vanilla"},"minecraft_version":"1.21.1","auth_backend":{"type":"microsoft"}},
    {"id":"modded","format":2,"url":"https://example.com/modded/meta.json","sha1":"2222","required_java_version":"17",
     "display_name":"Modded \"pack\"\n","loader":"forge","minecraft_version":"1.20.1",
     "auth_backend":{"type":"ely.by","client_id":"id","client_secret":"secret"},
     "optional_sets":[{"id":"shaders","display_name":"Shaders","mod_ids":["iris"]}]},
    {"id":"future","format":7,"url":"https://example.com/future/meta.json","sha1":"3333","required_java_version":"25",
     "auth_backend":{"type":"telegram","auth_base_url":"https://auth.example.com"},"optional_sets":[]}
  ]})");
  EXPECT_TRUE(catalog.has_value()) << catalog.error().message();
  return catalog ? *catalog : InstanceManifest{};
}

TEST(InstanceManifestCache, ACatalogSurvivesAWriteAndReload) {
  test::TempDir temp;
  // Neither "data" nor "catalog_cache" exists yet, so the write has to create the parent folders.
  const fs::path file = temp.path() / "data" / "catalog_cache" / "0123.json";
  const InstanceManifest catalog = three_entry_catalog();
  // Guards the later access to instances[2], which would be out of range for the empty fallback
  // catalog.
  ASSERT_EQ(catalog.instances.size(), 3u);

  auto written = write_instance_manifest_file(file, catalog);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  const std::string text = test::read_file(file);
  // The file holds exactly the serializer's output, with nothing added such as a final line feed.
  EXPECT_EQ(text, serialize_instance_manifest(catalog));
  EXPECT_THAT(text, StartsWith(R"({"instances":[{"id":"vanilla","format":1,)"));
  // Both searches return npos when no raw line feed is present. The one in the display name is
  // stored as the two characters backslash and n, which the next check looks for.
  EXPECT_EQ(text.find('\n'), text.rfind('\n'));  // the only line feed is the escaped one
  EXPECT_THAT(text, HasSubstr(R"("display_name":"Modded \"pack\"\n")"));

  auto reloaded = read_instance_manifest_file(file);
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message();
  EXPECT_EQ(*reloaded, catalog);

  std::string entry;
  // A single entry can be serialized without the catalog around it. This one shows members that
  // were read in another order coming out in the fixed order, with minecraft_version and loader
  // left out.
  serialize_manifest_entry(catalog.instances[2], entry);
  EXPECT_EQ(
      entry,
      R"({"id":"future","format":7,"display_name":null,"url":"https://example.com/future/meta.json","sha1":"3333","auth_backend":{"type":"telegram","auth_base_url":"https://auth.example.com"},"required_java_version":"25","optional_sets":[]})");
}

TEST(InstanceManifestCache, FailuresNameTheStep) {
  test::TempDir temp;
  auto missing = read_instance_manifest_file(temp.path() / "none.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<ManifestError::ReadFileJson>());
  EXPECT_THAT(
      missing.error().message(),
      StartsWith("failed to read manifest JSON file: failed to read JSON file from disk: "));

  // The JSON is well formed, but its one entry is empty, so the refusal names the first required
  // member, id.
  test::write_file(temp.path() / "bad.json", R"({"instances":[{}]})");
  auto bad = read_instance_manifest_file(temp.path() / "bad.json");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(),
              StartsWith("failed to read manifest JSON file: failed to parse JSON file from disk: "
                         "missing field `id` at line 1"));
  // A cache file that cannot be read is neither deleted nor rewritten.
  EXPECT_EQ(test::read_file(temp.path() / "bad.json"), R"({"instances":[{}]})");

  fs::create_directories(temp.path() / "dir.json");
  // The target is a folder, so the data serializes and the failure comes from the disk step, which
  // the Io variant in the debug text confirms.
  auto unwritable = write_instance_manifest_file(temp.path() / "dir.json", InstanceManifest{});
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_THAT(
      unwritable.error().message(),
      StartsWith("failed to write manifest JSON file: failed to write JSON file to disk: "));
  EXPECT_THAT(unwritable.error().debug(), StartsWith("WriteFileJson(Io("));
}

// The game's own version list is a real catalog-shaped document: every listed version becomes an
// entry with its real id, URL and SHA-1, goes through the reader, the cache and back.
TEST(RealDocumentsInstanceCatalog, TheVersionListAsACatalog) {
  const fs::path list =
      fs::path(TARVIN_FIXTURES_DIR) / "upstream" / "mojang" / "version_manifest_v2.json";
  const auto versions = nlohmann::json::parse(test::read_file(list)).at("versions");
  // The ordered variant writes members in the order they were added; plain nlohmann::json would
  // sort them by key.
  nlohmann::ordered_json document;
  document["instances"] = nlohmann::ordered_json::array();
  for (const auto& version : versions) {
    // The library turns a list of pairs that each begin with a string into an object, so
    // display_name becomes {"en": id}. The Java version is a fixed filler, and releaseTime is a
    // member the reader does not know and has to skip.
    document["instances"].push_back({{"id", version.at("id")},
                                     {"url", version.at("url")},
                                     {"sha1", version.at("sha1")},
                                     {"required_java_version", "8"},
                                     {"minecraft_version", version.at("id")},
                                     {"display_name", {{"en", version.at("id")}}},
                                     {"releaseTime", version.at("releaseTime")}});
  }
  // Indented by two spaces, so the reader also meets line breaks and white space between tokens on
  // a large input.
  auto catalog = deserialize_instance_manifest(document.dump(2));
  ASSERT_TRUE(catalog.has_value()) << catalog.error().message();
  ASSERT_EQ(catalog->instances.size(), versions.size());
  // The href matches the source text, so parsing this URL did not alter it.
  EXPECT_EQ(catalog->instances.front().url.href(), versions.front().at("url").get<std::string>());

  test::TempDir temp;
  ASSERT_TRUE(write_instance_manifest_file(temp.path() / "cache.json", *catalog).has_value());
  auto reloaded = read_instance_manifest_file(temp.path() / "cache.json");
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message();
  EXPECT_EQ(*reloaded, *catalog);
}

// Catalogs placed in $TARVIN_EXTRA_FIXTURES/instance-catalogs/ must read and survive the cache.
TEST(RealDocumentsInstanceCatalog, ExtraCatalogs) {
  const char* extra = std::getenv("TARVIN_EXTRA_FIXTURES");
  // The tests run left to right: the null check has to come before the pointer is read, and an
  // empty variable counts as unset.
  if (extra == nullptr || *extra == 0 || !fs::is_directory(fs::path(extra) / "instance-catalogs")) {
    GTEST_SKIP() << "no extra catalogs";
  }
  for (const auto& file : fs::directory_iterator(fs::path(extra) / "instance-catalogs")) {
    if (file.path().extension() != ".json") continue;
    auto catalog = deserialize_instance_manifest(test::read_file(file.path()));
    ASSERT_TRUE(catalog.has_value()) << file.path() << ": " << catalog.error().message();
    // This round trip stays in memory and writes nothing beside the supplied files.
    auto again = deserialize_instance_manifest(serialize_instance_manifest(*catalog));
    ASSERT_TRUE(again.has_value()) << file.path() << ": " << again.error().message();
    EXPECT_EQ(*again, *catalog) << file.path();
  }
}

}  // namespace
}  // namespace tarvin::instance
