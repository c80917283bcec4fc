/*
 * Checks the library record built into the program for one pinned release of the authlib injector.
 * The tests cover its fields, the independence of each returned copy, the file it is stored in,
 * its JSON form and the effect of fetching from another host. The last test compares digest, size
 * and URL with a table in a fixture README, so the constants and that table have to change
 * together.
 */
#include "instance/version/authlib.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "instance/version/library_path.hpp"
#include "instance/version/version_json.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;

// Accepts lower case only, which fits a digest comparison that treats case as a difference.
bool is_sha1(const std::string& text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Only the direct download is filled in. The optional fields for rules, repository URL, digest,
// size and natives stay unset, which means no platform rule limits the library.
TEST(PinnedAuthlibInjector, RecordOfTheRelease) {
  const Library record = pinned_authlib_injector_library();
  EXPECT_EQ(record.name, "moe.yushi:authlibinjector:1.2.8");
  ASSERT_TRUE(record.downloads);
  EXPECT_FALSE(record.downloads->classifiers);
  ASSERT_TRUE(record.downloads->artifact);
  const Download& artifact = *record.downloads->artifact;
  EXPECT_EQ(artifact.size, 349681u);
  EXPECT_EQ(artifact.url.scheme(), "https");
  EXPECT_TRUE(artifact.url.href().ends_with(
      "/authlib-injector/releases/download/v1.2.8/authlib-injector-1.2.8.jar"))
      << artifact.url.href();
  EXPECT_FALSE(record.rules);
  EXPECT_FALSE(record.url);
  EXPECT_FALSE(record.sha1);
  EXPECT_FALSE(record.size);
  EXPECT_FALSE(record.natives);
}

// Changes a top-level field, a nested download and an unset option, so a copy that shared any of
// these with later calls would be caught.
TEST(PinnedAuthlibInjector, EveryCallGetsItsOwnEqualCopy) {
  Library first = pinned_authlib_injector_library();
  const Library pristine = first;
  first.name = "changed";
  first.downloads->artifact->size = 1;
  first.rules.emplace();
  EXPECT_EQ(pinned_authlib_injector_library(), pristine);
}

// The local path is derived from the name `group:artifact:version`: dots in the group become
// folders, and the file is artifact, dash, version. The name says `authlibinjector` while the
// published file says `authlib-injector`, so the two file names differ by a dash.
TEST(PinnedAuthlibInjector, FileFollowsTheMavenNameNotThePublishedFileName) {
  auto path = maven_path_from_name(pinned_authlib_injector_library().name);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, "moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar");
  auto file = library_path_in_dir(pinned_authlib_injector_library().name, "/data");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*file, std::filesystem::path("/data/libraries/moe/yushi/authlibinjector/1.2.8/"
                                         "authlibinjector-1.2.8.jar"));
}

TEST(PinnedAuthlibInjector, WrittenRecordReadsBackEqual) {
  const Library record = pinned_authlib_injector_library();
  const std::string text = utils::json::write(record);
  // The whole text is pinned, including the field order and the nulls written for unset options.
  // The digest is taken from the record so that it is not repeated here.
  EXPECT_EQ(text,
            R"({"name":"moe.yushi:authlibinjector:1.2.8","downloads":{"artifact":{"sha1":")" +
                record.downloads->artifact->sha1 +
                R"(","url":"https://github.com/yushijinhun/authlib-injector/releases/download/)"
                R"(v1.2.8/authlib-injector-1.2.8.jar","size":349681},"classifiers":null},)"
                R"("rules":null,"url":null,"sha1":null,"size":null,"natives":null})");
  auto back = utils::json::read<Library>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, record);
}

// The argument replaces scheme, host and port, while the path of the release stays as it was.
TEST(PinnedAuthlibInjector, AnotherHostChangesOnlyWhereTheReleaseIsFetched) {
  const Library moved =
      pinned_authlib_injector_library(*utils::Url::parse("http://127.0.0.1:8123"));
  EXPECT_EQ(moved.downloads->artifact->url.href(),
            "http://127.0.0.1:8123/yushijinhun/authlib-injector/releases/download/v1.2.8/"
            "authlib-injector-1.2.8.jar");
  Library expected = pinned_authlib_injector_library();
  // After copying over just the URL, the comparison of whole records proves that nothing else
  // changed, the digest and size included.
  expected.downloads->artifact->url = moved.downloads->artifact->url;
  EXPECT_EQ(moved, expected);
  // The public host gives the record every stored instance carries.
  EXPECT_EQ(pinned_authlib_injector_library(*utils::Url::parse("https://github.com")),
            pinned_authlib_injector_library());
}

// The published facts of the release, as the shared fixtures record them.
std::string published_value(const std::string& readme, const std::string& what) {
  // A row looks like `| size | 349681 bytes |`, so the key covers everything up to the start of
  // the value. The spacing must match exactly.
  const std::string key = "| " + what + " | ";
  const std::size_t start = readme.find(key);
  // An absent row gives an empty string, which the calling test turns into a failure for the
  // digest and the size.
  if (start == std::string::npos) return {};
  const std::size_t value = start + key.size();
  // If no closing bar follows, `find` returns `npos` and `substr` then simply takes the rest of
  // the text.
  const std::size_t end = readme.find(" |", value);
  std::string text = readme.substr(value, end - value);
  // Strips one pair of backquotes used as Markdown code marks. The length check keeps a lone
  // backquote from making `size() - 2` wrap around.
  if (text.size() >= 2 && text.front() == '`' && text.back() == '`') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

TEST(PinnedAuthlibInjector, RecordMatchesThePublishedRelease) {
  const fs::path readme_path = fs::path(TARVIN_FIXTURES_DIR) / "agent" / "README.md";
  std::ifstream in(readme_path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << readme_path;
  // Reads the whole stream at once; the braces keep this from being parsed as a function
  // declaration.
  const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string sha1 = published_value(readme, "SHA-1");
  const std::string size = published_value(readme, "size");
  const std::string url = published_value(readme, "release download");
  // Checks the shape first, so a changed table layout is reported as a missing digest rather than
  // as a wrong one.
  ASSERT_TRUE(is_sha1(sha1)) << "no published SHA-1 in " << readme_path;
  ASSERT_FALSE(size.empty());

  const Library record = pinned_authlib_injector_library();
  const Download& artifact = *record.downloads->artifact;
  EXPECT_EQ(artifact.sha1, sha1);
  // The table gives the size with its unit, so the number is turned into the same wording before
  // comparing.
  EXPECT_EQ(std::to_string(artifact.size) + " bytes", size);
  EXPECT_EQ(artifact.url.href(), url);
}

}  // namespace
}  // namespace tarvin::instance
