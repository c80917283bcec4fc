/*
 * Checks how a version's JSON document is read into VersionMetadata and written back. Many
 * documents grow from one minimal valid object, to which with_member adds text, so that a result
 * can be traced to the added part. refusal_of turns a parse into a plain string, which lets a
 * table compare whole error messages. Lists go out through written_list and come back through the
 * VersionList record of the fixture header.
 */
#include "instance/version/version_metadata.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instance/record_checks.hpp"
#include "instance/version_list_fixture.hpp"

namespace tarvin::instance {
namespace {

using test_fixture::VersionList;
using testing::read_as;
using testing::refusal;
namespace json = utils::json;

constexpr std::string_view kMinimal = R"({"id":"x","libraries":[],"mainClass":"M"})";
// Absent optional members are written as null, not left out. The member order is fixed and is also
// the order of the nine-element array form; the output is compared with this text byte for byte.
constexpr std::string_view kMinimalWritten =
    R"({"arguments":null,"assetIndex":null,"downloads":null,"id":"x","javaVersion":null,)"
    R"("libraries":[],"mainClass":"M","inheritsFrom":null,"minecraftArguments":null})";

// A successful parse gives the marker "<accepted>", so a test can demand a refusal without fixing
// its wording by checking that the result differs from the marker.
std::string refusal_of(std::string_view document) {
  auto result = parse_version_metadata_json(document);
  if (result) return "<accepted>";
  return result.error().text();
}

// The member is raw JSON text and may hold several members separated by commas, or the same key
// twice. Doubled braces are fmt's escape for literal ones.
std::string with_member(std::string_view member) {
  return fmt::format(R"({{"id":"x","libraries":[],"mainClass":"M",{}}})", member);
}

// The list serializer writes the "versions" key and its array into an object that is already open,
// so the caller has to begin and end that object around it.
std::string written_list(const std::vector<VersionMetadata>& versions) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  serialize_version_metadata_list(writer, versions);
  writer.end_object();
  return out;
}

TEST(VersionDocuments, MinimalDocumentHasEveryOptionalMemberAbsent) {
  auto version = parse_version_metadata_json(kMinimal);
  ASSERT_TRUE(version.has_value()) << version.error().message();
  EXPECT_EQ(*version, (VersionMetadata{.id = "x", .libraries = {}, .main_class = "M"}));
  // Reading explicit nulls must give the same record as reading a document without those members.
  EXPECT_EQ(parse_version_metadata_json(kMinimalWritten).value(), *version);
  EXPECT_EQ(json::write(*version), kMinimalWritten);
  EXPECT_EQ(parse_version_metadata_json(R"([null,null,null,"x",null,[],"M",null,null])")->id, "x");
}

TEST(VersionDocuments, Refusals) {
  struct Case {
    std::string document;
    std::string_view refusal;
  };
  // Missing members are reported one at a time: `{}` names only `id`, though three are required.
  // Keys match by exact case, so "ID" counts as unknown and `id` as missing. In
  // `"javaVersion":[null]` the array stands for the record itself, so the null lands on its number
  // and is refused as a u64.
  const Case cases[] = {
      {"{}", "missing field `id`"},
      {R"({"id":"x"})", "missing field `libraries`"},
      {R"({"id":"x","libraries":[]})", "missing field `mainClass`"},
      {R"({"ID":"x","libraries":[],"mainClass":"M"})", "missing field `id`"},
      {R"({"id":null,"libraries":[],"mainClass":"M"})", "invalid type: null, expected a string"},
      {R"({"id":"x","libraries":[],"mainClass":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"x","libraries":null,"mainClass":"M"})", "invalid type: null, expected a sequence"},
      {with_member(R"("inheritsFrom":null,"inheritsFrom":"y")"), "duplicate field `inheritsFrom`"},
      {with_member(R"("javaVersion":{})"), "missing field `majorVersion`"},
      {with_member(R"("javaVersion":{"majorVersion":-1})"),
       "invalid value: integer `-1`, expected u64"},
      {with_member(R"("javaVersion":[null])"), "invalid type: null, expected u64"},
      {with_member(R"("javaVersion":{"majorVersion":"17"})"),
       "invalid type: string \"17\", expected u64"},
      {with_member(R"("assetIndex":{"id":"1","sha1":"s"})"), "missing field `url`"},
      {with_member(R"("assetIndex":{"id":"1","sha1":"s","url":""})"),
       "relative URL without a base: \"\""},
      {with_member(R"("assetIndex":{"id":"1","sha1":"s","url":5})"),
       "invalid type: integer `5`, expected a string representing an URL"},
      {R"([null,null,null,"x",null,[],"M",null])",
       "invalid length 8, expected struct VersionMetadata with 9 elements"},
      {"null", "invalid type: null, expected struct VersionMetadata"},
      {std::string(kMinimal) + " {}", "trailing characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.document), c.refusal) << c.document;
  // Ten elements, an empty text and a leading byte order mark must be refused, but their messages
  // are left open.
  EXPECT_NE(refusal_of(R"([null,null,null,"x",null,[],"M",null,null,null])"), "<accepted>");
  EXPECT_NE(refusal_of(""), "<accepted>");
  EXPECT_NE(refusal_of("\xEF\xBB\xBF" + std::string(kMinimal)), "<accepted>");
}

TEST(VersionDocuments, NumbersAtTheEdgesOfU64) {
  // The ends of the range, 0 and 2^64 - 1. Comparing as text shows that no digit was lost.
  for (std::string_view major : {"0", "18446744073709551615"}) {
    auto version = parse_version_metadata_json(
        with_member(fmt::format(R"("javaVersion":{{"majorVersion":{}}})", major)));
    ASSERT_TRUE(version.has_value()) << major;
    EXPECT_EQ(fmt::to_string(version->java_version->major_version), major);
  }
  // 17.0 and 1e1 have whole values but are written as floating point, and the last number is 2^64,
  // one past the range. All three get the same kind of refusal.
  for (std::string_view major : {"17.0", "1e1", "18446744073709551616"}) {
    EXPECT_TRUE(
        refusal_of(with_member(fmt::format(R"("javaVersion":{{"majorVersion":{}}})", major)))
            .starts_with("invalid type: floating point"))
        << major;
  }
}

TEST(VersionDocuments, SmallRecordsAndUnknownKeys) {
  auto version = parse_version_metadata_json(with_member(
      R"("downloads":{},"logging":{"client":{"argument":"-D"}},"complianceLevel":1,)"
      R"("assetIndex":{"id":"17","sha1":"s","url":"HTTPS://Piston.Example","totalSize":5})"));
  ASSERT_TRUE(version.has_value()) << version.error().message();
  // An empty object gives a record that is present with nothing set, which differs from an absent
  // one; an empty optional would fail this comparison.
  EXPECT_EQ(version->downloads, Downloads{});
  // Parsing normalises the URL: scheme and host become lower case and the empty path becomes "/".
  // The normalised form is what gets written back.
  EXPECT_EQ(version->asset_index->url.href(), "https://piston.example/");
  const std::string written = json::write(*version);
  // The closing brace straight after the URL proves that the unknown totalSize was dropped.
  EXPECT_NE(written.find(R"("assetIndex":{"id":"17","sha1":"s","url":"https://piston.example/"})"),
            std::string::npos);
  EXPECT_NE(written.find(R"("downloads":{"client":null})"), std::string::npos);
  EXPECT_EQ(written.find("logging"), std::string::npos);
  EXPECT_EQ(parse_version_metadata_json(with_member(R"("downloads":[null])"))->downloads,
            Downloads{});
}

TEST(VersionDocuments, DepthLimitCountsOnlyReadContainers) {
  // A skipped value may nest as deep as it likes.
  const std::string deep_skipped = std::string(500, '[') + std::string(500, ']');
  // 500 nested arrays pass under a key that isn't read, while 200 under "game", which is read, are
  // refused below.
  EXPECT_EQ(refusal_of(with_member(fmt::format(R"("unknown":{})", deep_skipped))), "<accepted>");
  // 127 read levels: document, "arguments", "game", a guarded entry, "rules", a rule, "os"...
  const std::string too_deep =
      with_member(fmt::format(R"("arguments":{{"game":[{}"x"{}],"jvm":[]}})", std::string(200, '['),
                              std::string(200, ']')));
  EXPECT_NE(refusal_of(too_deep), "<accepted>");
}

TEST(VersionDocuments, ListsKeepOrderThroughWritingAndReading) {
  std::vector<VersionMetadata> versions;
  // Neither sorted nor reversed, so any reordering on the way out or back would show.
  for (std::string_view id : {"b", "a", "c"}) {
    versions.push_back(VersionMetadata{.id = std::string(id), .libraries = {}, .main_class = "M"});
  }
  const std::string written = written_list(versions);
  EXPECT_TRUE(written.starts_with(R"({"versions":[{"arguments":null,)"));
  EXPECT_EQ(read_as<VersionList>(written).value().versions, versions);
  EXPECT_EQ(written_list({}), R"({"versions":[]})");
  // An entry of the list can't be null, unlike the optional members inside an entry.
  EXPECT_EQ(refusal<VersionList>(R"({"versions":[null]})"),
            "invalid type: null, expected struct VersionMetadata");
  EXPECT_EQ(refusal<VersionList>(R"({"versions":{}})"), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace tarvin::instance
