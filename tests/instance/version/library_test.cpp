/*
 * Checks how library and download records are read from JSON and written back. Records may come as
 * objects or as arrays in field order, and both are written as objects with every field present.
 * The refusal tables fix the exact error texts, while the other tests cover URL normalising,
 * number range, unknown members, repeated map keys, and the difference between absent and empty
 * values.
 */
#include "instance/version/library.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instance/record_checks.hpp"
#include "instance/version/version_json.hpp"

namespace tarvin::instance {
namespace {

using testing::expect_round_trip;
using testing::read_as;
using testing::refusal;

// The full written form of a library with just a name: all seven fields in order, with null for
// each absent one. It serves both as input and as expected output.
constexpr std::string_view kNullLibrary =
    R"({"name":"g:a:1","downloads":null,"rules":null,"url":null,"sha1":null,"size":null,"natives":null})";

TEST(LibraryRecords, NameAloneReadsWithEverythingAbsent) {
  auto library = read_as<Library>(R"({"name":"g:a:1"})");
  ASSERT_TRUE(library.has_value()) << library.error().message();
  EXPECT_EQ(*library, Library{.name = "g:a:1"});
  EXPECT_EQ(read_as<Library>(kNullLibrary).value(), *library);
  // In the array form position decides the field, so absent values need an explicit null.
  EXPECT_EQ(read_as<Library>(R"(["g:a:1",null,null,null,null,null,null])").value(), *library);
  expect_round_trip<Library>(R"({"name":"g:a:1"})", kNullLibrary);
}

TEST(LibraryRecords, DownloadUrls) {
  // An empty text stands for the marker and is written back empty, like the marker itself.
  for (std::string_view url : {"", "launcher-empty://download"}) {
    // Doubled braces are fmt's escape for a literal brace; the single pair takes the url.
    const std::string text = fmt::format(R"({{"sha1":"ab","url":"{}","size":3}})", url);
    auto download = read_as<Download>(text);
    ASSERT_TRUE(download.has_value()) << download.error().message();
    EXPECT_EQ(download->url.href(), "launcher-empty://download");
    EXPECT_EQ(download->url, empty_download_url());
    EXPECT_EQ(utils::json::write(*download), R"({"sha1":"ab","url":"","size":3})");
  }
  EXPECT_EQ(empty_download_url().scheme(), "launcher-empty");
  EXPECT_EQ(empty_download_url().host(), "download");
  // The path stays empty because the scheme is not one of the special ones. An https URL without a
  // path gets "/" instead, as the round trip below shows.
  EXPECT_EQ(empty_download_url().path(), "");

  // Parsing lowers the case of scheme and host, so the written text differs from the one read.
  expect_round_trip<Download>(R"(["x","HTTPS://Host.Test",0])",
                              R"({"sha1":"x","url":"https://host.test/","size":0})");

  // Escapes are decoded before the text is parsed.
  auto escaped = read_as<Download>(R"({"sha1":"x","url":"https:\/\/h.test\/a\u002Ejar","size":1})");
  ASSERT_TRUE(escaped.has_value()) << escaped.error().message();
  EXPECT_EQ(escaped->url.href(), "https://h.test/a.jar");
  // A library's base url goes through the same decoding as a download's url.
  auto base = read_as<Library>(R"({"name":"a","url":"https:\/\/maven.test\/"})");
  ASSERT_TRUE(base.has_value()) << base.error().message();
  EXPECT_EQ(base->url->href(), "https://maven.test/");
}

TEST(LibraryRecords, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view refusal;
  };
  // Field names are case-sensitive, so "SHA1" counts as unknown and sha1 as missing. Two spaces
  // are not the empty marker and fail as a relative URL. 1e3 is refused although its value is
  // whole, because its notation makes it a floating point number.
  const Case downloads[] = {
      {R"({"sha1":"x","size":1})", "missing field `url`"},
      {R"({"sha1":"x","url":null,"size":1})",
       "invalid type: null, expected a string representing an URL"},
      {R"({"size":1})", "missing field `sha1`"},
      {R"({"SHA1":"x","url":"http://h/","size":1})", "missing field `sha1`"},
      {R"({"sha1":"x","url":"  ","size":1})", "relative URL without a base"},
      {R"({"sha1":"x","url":"/a.jar","size":1})", "relative URL without a base"},
      {R"({"sha1":"x","url":"http://h/","size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"sha1":"x","url":"http://h/","size":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"sha1":"x","url":"http://h/","size":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"(["x","http://h/"])", "invalid length 2, expected struct Download with 3 elements"},
  };
  for (const Case& c : downloads) EXPECT_EQ(refusal<Download>(c.text), c.refusal) << c.text;

  const Case libraries[] = {
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"name":"a","url":""})", "relative URL without a base: \"\""},
      {R"({"name":"a","url":"maven"})", "relative URL without a base: \"maven\""},
      {R"({"name":"a","url":"ma\u0076en"})", "relative URL without a base: \"maven\""},
      {R"({"name":"a","natives":{"linux":null}})", "invalid type: null, expected a string"},
      {R"({"name":"a","downloads":{"classifiers":{"x":null}}})",
       "invalid type: null, expected struct Download"},
      {R"(["a"])", "invalid length 1, expected struct Library with 7 elements"},
      {R"({"url":"https://h/"})", "missing field `name`"},
      {"null", "invalid type: null, expected struct Library"},
  };
  for (const Case& c : libraries) EXPECT_EQ(refusal<Library>(c.text), c.refusal) << c.text;
  EXPECT_EQ(refusal<std::vector<Library>>(R"([{"name":"a"},null])"),
            "invalid type: null, expected struct Library");
  // A short array is refused even when the fields left out are optional.
  EXPECT_EQ(refusal<LibraryDownloads>("[null]"),
            "invalid length 1, expected struct LibraryDownloads with 2 elements");
}

TEST(LibraryRecords, SizeTakesTheWholeUnsignedRange) {
  // The bounds of a 64-bit unsigned number, zero and 2^64 - 1. The result is compared as text, so
  // a detour through a signed or floating type would show.
  for (std::string_view size : {"0", "18446744073709551615"}) {
    auto download = read_as<Download>(fmt::format(R"({{"sha1":"","url":"","size":{}}})", size));
    ASSERT_TRUE(download.has_value()) << size;
    EXPECT_EQ(fmt::to_string(download->size), size);
  }
  // 2^64 is one past the range. Just the refusal is checked, not its wording.
  EXPECT_NE(refusal<Download>(R"({"sha1":"","url":"","size":18446744073709551616})"), "<accepted>");
}

TEST(LibraryRecords, UnknownMembersAreDroppedAndMapsKeepTheLaterKey) {
  // A repeated key inside a map is accepted and the later entry wins, whereas a repeated field of
  // the record itself is refused. The members "extract" and "path" are unknown to the records and
  // are skipped.
  auto library =
      read_as<Library>(R"({"name":"org.lwjgl:lwjgl:3.3.1","extract":{"exclude":["META-INF/"]},
    "downloads":{"artifact":{"path":"org/x.jar","sha1":"s","size":1,"url":"https://h/x.jar"},
      "classifiers":{"natives-linux":{"sha1":"old","size":1,"url":""},
                     "natives-linux":{"sha1":"new","size":2,"url":""}}},
    "natives":{}})");
  ASSERT_TRUE(library.has_value()) << library.error().message();
  EXPECT_EQ(library->downloads->artifact->url.href(), "https://h/x.jar");
  EXPECT_EQ(library->downloads->classifiers->at("natives-linux").sha1, "new");
  EXPECT_TRUE(library->natives->empty());
  const std::string written = utils::json::write(*library);
  EXPECT_EQ(written.find("extract"), std::string::npos);
  EXPECT_EQ(written.find("path"), std::string::npos);
  // An empty map is written as {} and not as null, so present but empty survives the trip.
  EXPECT_NE(written.find(R"("natives":{})"), std::string::npos);
  // Whatever was dropped is lost on the first read; reading the written text again changes nothing
  // more.
  EXPECT_EQ(read_as<Library>(written).value(), *library);
}

TEST(LibraryRecords, EmptyDownloadBlockAndSpecialSchemeUrls) {
  // An empty downloads object stays a present block with two null fields, distinct from downloads
  // being null.
  expect_round_trip<Library>(
      R"({"name":"a","downloads":{},"url":"https://libraries.example.test"})",
      R"({"name":"a","downloads":{"artifact":null,"classifiers":null},"rules":null,)"
      R"("url":"https://libraries.example.test/","sha1":null,"size":null,"natives":null})");
  // Likewise an empty rules list is kept as [] and does not collapse to null.
  expect_round_trip<Library>(
      R"({"name":"a","rules":[],"natives":{"linux":"natives-linux"}})",
      R"({"name":"a","downloads":null,"rules":[],"url":null,"sha1":null,"size":null,)"
      R"("natives":{"linux":"natives-linux"}})");
}

}  // namespace
}  // namespace tarvin::instance
