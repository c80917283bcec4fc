/*
 * Checks how relative paths are joined with '/', split into components and laid onto a base
 * folder, how ids become places in the data directory, and how an instance's folder is made. The
 * ensure_dir tests work on disk, each inside its own TempDir; the others compare text and paths.
 */
#include "utils/paths.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>

#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place with a unique suffix, so it needs a writable buffer
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "tarvin-paths-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The overload taking an error_code reports a failed removal there instead of throwing, which
    // in a destructor would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(RelativePathJoin, FollowsTheLayoutRules) {
  struct Case {
    std::string_view path, name, joined;
  };
  // A '/' goes between the two parts unless the path is empty or already ends with one, and a
  // single leading '/' of the name is absorbed. So "a" + "//x" keeps one of the two slashes after
  // the separator and gives "a//x", while an empty name still leaves the separator: "a/".
  const Case cases[] = {
      {"a", "x", "a/x"},       {"a/", "x", "a/x"},         {"", "x", "x"},
      {"a", "/x", "a/x"},      {"a", "b//c", "a/b//c"},    {"a", "x/y", "a/x/y"},
      {"a", "./..", "a/./.."}, {"", "/x", "x"},            {"a", "//x", "a//x"},
      {"a", "", "a/"},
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

TEST(RelativePathComponents, SkipEmptyPiecesAndKeepDots) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(RelativePath("a/b//c").components(), (V{"a", "b", "c"}));
  EXPECT_EQ(RelativePath("//a/./../b/").components(), (V{"a", ".", "..", "b"}));
  // Only '/' separates components: the backslash and the colon are ordinary characters here, so
  // this gives two components, not three.
  EXPECT_EQ(RelativePath("a\\b/C:").components(), (V{"a\\b", "C:"}));
  EXPECT_TRUE(RelativePath("").components().empty());
  EXPECT_TRUE(RelativePath("///").components().empty());
}

// The Windows layout, byte for byte.
TEST(JoinRelativePathWindows, KeepsEveryComponentLiterally) {
  struct Case {
    std::string_view rel, base, joined;
  };
  // Each component is added after one backslash, except where the text is still empty, as in "a/b"
  // onto "". A separator that ends the base is not merged, so "D:\data\" and "a" give two
  // backslashes in a row.
  const Case cases[] = {
      {"a/b//c", "D:\\data", "D:\\data\\a\\b\\c"},
      {"a/./../b", "D:\\data", "D:\\data\\a\\.\\..\\b"},
      {"a", "D:\\data\\", "D:\\data\\\\a"},
      {"", "D:\\data", "D:\\data"},
      {"a/b", "", "a\\b"},
      {"x\\y/C:", "D:\\data", "D:\\data\\x\\y\\C:"},
  };
  for (const Case& c : cases) {
    // The separator is an argument, so the Windows layout can be checked on a system with another
    // native one.
    EXPECT_EQ(join_relative_path_text(RelativePath(std::string(c.rel)), c.base,
                                      kWindowsPathSeparator),
              c.joined)
        << c.rel << " onto " << c.base;
  }
}

TEST(JoinRelativePathNative, UsesTheNativeSeparator) {
  EXPECT_EQ(join_relative_path(RelativePath("a/b//c"), "/data").native(), "/data/a/b/c");
  EXPECT_EQ(join_relative_path(RelativePath("a/./../b"), "/data").native(), "/data/a/./../b");
  // Comparing native() text matters here: fs::path equality goes by elements and would treat
  // "/data//a" and "/data/a" as the same.
  EXPECT_EQ(join_relative_path(RelativePath("a"), "/data/").native(), "/data//a");
  EXPECT_EQ(join_relative_path(RelativePath(""), "/data").native(), "/data");
  EXPECT_EQ(join_relative_path(RelativePath("a/b"), "").native(), "a/b");
}

TEST(PathBuilders, BuildTheDataDirectoryLayout) {
  const RelativePath versions("versions");
  // The id is used twice, as the folder and as the file's stem. Builders that take an id return a
  // result that may hold an error, hence the arrow.
  EXPECT_EQ(version_json_path(versions, "1.20.1")->text(), "versions/1.20.1/1.20.1.json");
  EXPECT_EQ(version_jar_path(versions, "1.20.1")->text(), "versions/1.20.1/1.20.1.jar");
  EXPECT_EQ(asset_index_path(RelativePath("assets"), "17")->text(), "assets/indexes/17.json");
  EXPECT_EQ(natives_dir("x")->text(), "natives/x");
  EXPECT_EQ(java_executable_path("java/zulu21", "java.exe").text(), "java/zulu21/bin/java.exe");
  EXPECT_EQ(java_executable_path("java/zulu21", "java").text(), "java/zulu21/bin/java");
  EXPECT_EQ(instances_dir_name().text(), "instances");
  EXPECT_EQ(logs_dir_name().text(), "logs");
}

TEST(PathBuilders, RefuseIdsThatWouldLeaveTheirFolder) {
  const RelativePath versions("versions");
  // RelativePath itself accepts dots, backslashes and colons, as the tests above show, so the
  // builders have to refuse them. "a\b" and "C:x" are refused on every platform, also where they
  // would be plain file names.
  for (std::string_view id : {"..", ".", "", "../../etc/passwd", "a\\b", "C:x"}) {
    EXPECT_FALSE(version_json_path(versions, id).has_value()) << id;
    EXPECT_FALSE(version_jar_path(versions, id).has_value()) << id;
    EXPECT_FALSE(asset_index_path(RelativePath("assets"), id).has_value()) << id;
    EXPECT_FALSE(natives_dir(id).has_value()) << id;
  }
  EXPECT_EQ(version_json_path(versions, "..").error().kind(),
            UnsafePathError::Kind::ParentDirectory);
}

TEST(InstanceDirPaths, DeriveEveryPlaceFromTheRecord) {
  const InstanceDir dir("/data", "my-pack");
  EXPECT_EQ(dir.rel.text(), "instances/my-pack");
  EXPECT_EQ(dir.path(), fs::path("/data/instances/my-pack"));
  EXPECT_EQ(dir.minecraft_dir(), fs::path("/data/instances/my-pack/minecraft"));
  EXPECT_EQ(dir.settings_file_path(), fs::path("/data/instances/my-pack/settings.json"));
  EXPECT_EQ(dir.optional_mods_dir(), fs::path("/data/instances/my-pack/optional_mods"));
  EXPECT_EQ(dir.local_instance_file_path(),
            fs::path("/data/instances/my-pack/local_instance.json"));
  EXPECT_EQ(dir.meta_file_path(), fs::path("/data/instances/my-pack/meta.json"));

  // For a good id the checked factory gives the same value as the constructor. "a/b" is refused
  // although it stays below the data folder, because an id has to be a single component.
  EXPECT_EQ(InstanceDir::from_outside("/data", "my-pack").value(), dir);
  EXPECT_FALSE(InstanceDir::from_outside("/data", "..").has_value());
  EXPECT_FALSE(InstanceDir::from_outside("/data", "a/b").has_value());
}

TEST(InstanceDirEnsure, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  TempDir temp;
  // Four levels are missing below the temporary folder: deep, data, instances and pack.
  const InstanceDir dir(temp.path() / "deep" / "data", "pack");
  ASSERT_TRUE(dir.ensure_dir().has_value());
  EXPECT_TRUE(fs::is_directory(dir.path()));
  // This file tells a folder that was left alone from one that was removed and made again.
  std::ofstream(dir.path() / "keep.txt") << "kept";
  ASSERT_TRUE(dir.ensure_dir().has_value());
  EXPECT_TRUE(fs::exists(dir.path() / "keep.txt"));
}

TEST(InstanceDirEnsure, FailsWhenAFileStandsInTheWay) {
  TempDir temp;
  // A regular file takes the name of the parent that ensure_dir needs, so the folder below it
  // cannot be made.
  std::ofstream(temp.path() / "instances") << "not a folder";
  const InstanceDir dir(temp.path(), "pack");
  auto result = dir.ensure_dir();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("Failed to create directory "))
      << result.error().message();
  EXPECT_NE(result.error().message().find("(os error "), std::string::npos);
  // The message is worded for the failed step, while the system's error stays reachable through
  // the chain of causes.
  EXPECT_NE(find_cause<IoError>(result.error()), nullptr);
}

TEST(LibraryPathErrorText, NamesThePath) {
  EXPECT_EQ(LibraryPathError("a/../b").message(), "Invalid library path: a/../b");
}

}  // namespace
}  // namespace tarvin::utils
