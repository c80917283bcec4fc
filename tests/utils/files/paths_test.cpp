/*
 * Pins the exact text that joining paths and URLs produces, largely through tables of input and
 * expected output. RelativePath holds slash-separated text: join extends it, components splits it,
 * and join_relative_path sets the parts behind a base with a chosen separator, all without
 * resolving dots. The path builders assemble the layout of the data folder and return an error for
 * an id that is not one plain component. join_url differs in that it does resolve dots and treats
 * its base as a folder.
 */
#include "utils/files/paths.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// A slash is added unless the left side is empty or already ends in one, and a single leading
// slash is dropped from the name. So "a" with "//x" becomes "a", a slash and "/x", which is
// "a//x", and an empty name still leaves "a/".
TEST(RelativePathJoin, FollowsTheLayoutRules) {
  struct Case {
    std::string_view path, name, joined;
  };
  const Case cases[] = {
      {"a", "x", "a/x"},       {"a/", "x", "a/x"},    {"", "x", "x"},          {"a", "/x", "a/x"},
      {"a", "b//c", "a/b//c"}, {"a", "x/y", "a/x/y"}, {"a", "./..", "a/./.."}, {"", "/x", "x"},
      {"a", "//x", "a//x"},    {"a", "", "a/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelativePath(std::string(c.path)).join(c.name).text(), c.joined)
        << c.path << " + " << c.name;
  }
}

TEST(RelativePathJoin, JoinCopiesTheOriginal) {
  const RelativePath base("versions");
  const RelativePath joined = base.join("1.20.1");
  EXPECT_EQ(base.text(), "versions");
  EXPECT_EQ(joined.text(), "versions/1.20.1");
}

// Only the forward slash splits. Dots, backslashes and drive letters come through as ordinary
// text, so a caller that needs harmless components must check them itself.
TEST(RelativePathComponents, SkipEmptyPartsAndKeepDots) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(RelativePath("a/b//c").components(), (V{"a", "b", "c"}));
  EXPECT_EQ(RelativePath("//a/./../b/").components(), (V{"a", ".", "..", "b"}));
  EXPECT_EQ(RelativePath("a\\b/C:").components(), (V{"a\\b", "C:"}));
  EXPECT_TRUE(RelativePath("").components().empty());
  EXPECT_TRUE(RelativePath("///").components().empty());
}

// The Windows layout, byte for byte.
TEST(JoinRelativePathWindows, KeepsEveryComponentLiterally) {
  struct Case {
    std::string_view rel, base, joined;
  };
  // The separator goes before each component without a look at how the base ends, hence the
  // doubled backslash after "D:\data\". Only an empty base gets no separator, and an empty
  // relative path adds nothing.
  const Case cases[] = {
      {"a/b//c", "D:\\data", "D:\\data\\a\\b\\c"},
      {"a/./../b", "D:\\data", "D:\\data\\a\\.\\..\\b"},
      {"a", "D:\\data\\", "D:\\data\\\\a"},
      {"", "D:\\data", "D:\\data"},
      {"a/b", "", "a\\b"},
      {"x\\y/C:", "D:\\data", "D:\\data\\x\\y\\C:"},
  };
  // The text function takes the separator as an argument, so the Windows layout can be checked on
  // any system.
  for (const Case& c : cases) {
    EXPECT_EQ(
        join_relative_path_text(RelativePath(std::string(c.rel)), c.base, kWindowsPathSeparator),
        c.joined)
        << c.rel << " onto " << c.base;
  }
}

TEST(JoinRelativePathNative, UsesTheNativeSeparator) {
  // The base as given, then each component after the system's separator.
  auto joined = [](std::string base, std::string rest) {
    // Only the part after the base is converted; slashes inside the base stay as given. With a
    // backslash as separator, "/data" and "/a/b" would give "/data\a\b".
    std::ranges::replace(rest, '/', kNativePathSeparator);
    return std::filesystem::path(base + rest).native();
  };
  EXPECT_EQ(join_relative_path(RelativePath("a/b//c"), "/data").native(),
            joined("/data", "/a/b/c"));
  EXPECT_EQ(join_relative_path(RelativePath("a/./../b"), "/data").native(),
            joined("/data", "/a/./../b"));
  // The doubled separator is expected. Comparing native text is what makes it visible, since path
  // equality would treat "/data//a" and "/data/a" as the same.
  EXPECT_EQ(join_relative_path(RelativePath("a"), "/data/").native(), joined("/data/", "/a"));
  EXPECT_EQ(join_relative_path(RelativePath(""), "/data").native(), joined("/data", ""));
  EXPECT_EQ(join_relative_path(RelativePath("a/b"), "").native(), joined("", "a/b"));
}

TEST(PathBuilders, BuildTheDataDirectoryLayout) {
  const RelativePath versions("versions");
  // The id is used twice, as the folder and as the file name. The builders read through an arrow
  // can refuse their id; the others return a path directly.
  EXPECT_EQ(version_json_path(versions, "1.20.1")->text(), "versions/1.20.1/1.20.1.json");
  EXPECT_EQ(version_jar_path(versions, "1.20.1")->text(), "versions/1.20.1/1.20.1.jar");
  EXPECT_EQ(asset_index_path(RelativePath("assets"), "17")->text(), "assets/indexes/17.json");
  EXPECT_EQ(natives_dir("x")->text(), "natives/x");
  EXPECT_EQ(java_executable_path("java/zulu21", "java.exe").text(), "java/zulu21/bin/java.exe");
  EXPECT_EQ(java_executable_path("java/zulu21", "java").text(), "java/zulu21/bin/java");
  EXPECT_EQ(instances_dir_name().text(), "instances");
  EXPECT_EQ(logs_dir_name().text(), "logs");
}

// Besides the dot names, an empty id is refused, and so are a backslash and a colon, which
// separate folders or name a drive on Windows.
TEST(PathBuilders, RefuseIdsThatWouldLeaveTheirFolder) {
  const RelativePath versions("versions");
  for (std::string_view id : {"..", ".", "", "../../etc/passwd", "a\\b", "C:x"}) {
    EXPECT_FALSE(version_json_path(versions, id).has_value()) << id;
    EXPECT_FALSE(version_jar_path(versions, id).has_value()) << id;
    EXPECT_FALSE(asset_index_path(RelativePath("assets"), id).has_value()) << id;
    EXPECT_FALSE(natives_dir(id).has_value()) << id;
  }
  EXPECT_EQ(version_json_path(versions, "..").error().kind(),
            UnsafePathError::Kind::ParentDirectory);
}

TEST(LibraryPathErrorText, NamesThePath) {
  EXPECT_EQ(LibraryPathError("a/../b").message(), "Invalid library path: a/../b");
}

// Meant for literals that are known to parse, since the result is unwrapped without a check.
Url url(std::string_view text) { return Url::parse(text).value(); }

// The base path gets a final slash before the reference is resolved. Otherwise "x/y.jar" against
// "/files" would replace "files" instead of going below it. With the slash, "../x" climbs from
// "/files/" to "/x". The query of the base is dropped, and an absolute reference replaces the base
// entirely.
TEST(JoinUrl, AddsTheMissingSlashThenResolves) {
  struct Case {
    std::string_view base, reference, joined;
  };
  const Case cases[] = {
      {"https://host.test/files", "x/y.jar", "https://host.test/files/x/y.jar"},
      {"https://host.test/files/", "x/y.jar", "https://host.test/files/x/y.jar"},
      {"https://host.test/files/", "/x", "https://host.test/x"},
      {"https://host.test/files/", "../x", "https://host.test/x"},
      {"https://host.test/files", "../x", "https://host.test/x"},
      {"https://host.test", "x", "https://host.test/x"},
      {"https://host.test/files?token=1", "x", "https://host.test/files/x"},
      {"https://host.test/files", "http://other.test/a", "http://other.test/a"},
      {"http://127.0.0.1:8080/mirror", "versions/1.20.1/1.20.1.jar",
       "http://127.0.0.1:8080/mirror/versions/1.20.1/1.20.1.jar"},
  };
  for (const Case& c : cases) {
    auto joined = join_url(url(c.base), c.reference);
    ASSERT_TRUE(joined.has_value()) << c.base << " + " << c.reference;
    EXPECT_EQ(joined->href(), c.joined) << c.base << " + " << c.reference;
  }
}

TEST(JoinUrl, KeepsTheBaseUnchangedAndReportsParserFailures) {
  const Url base = url("https://host.test/files?token=1");
  auto query_only = join_url(base, "?other=2");
  ASSERT_TRUE(query_only.has_value());
  // A reference with only a query keeps the path of the base, including the slash that was added.
  EXPECT_EQ(query_only->href(), "https://host.test/files/?other=2");
  EXPECT_EQ(base.href(), "https://host.test/files?token=1");

  // Ports end at 65535, so the reference itself fails to parse.
  auto refused = join_url(base, "http://host.test:99999/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), UrlParseError::Kind::InvalidPort);
  // A mailto URL has no path hierarchy that a relative reference could be resolved against.
  auto opaque = join_url(url("mailto:someone@host.test"), "x");
  ASSERT_FALSE(opaque.has_value());
  EXPECT_EQ(opaque.error().message(), "relative URL with a cannot-be-a-base base");
}

}  // namespace
}  // namespace tarvin::utils
