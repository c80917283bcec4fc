#include "utils/files/paths.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "utils/net/http.hpp"

namespace tarvin::utils {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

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

TEST(RelativePathComponents, SkipEmptyPiecesAndKeepDots) {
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
  const Case cases[] = {
      {"a/b//c", "D:\\data", "D:\\data\\a\\b\\c"},
      {"a/./../b", "D:\\data", "D:\\data\\a\\.\\..\\b"},
      {"a", "D:\\data\\", "D:\\data\\\\a"},
      {"", "D:\\data", "D:\\data"},
      {"a/b", "", "a\\b"},
      {"x\\y/C:", "D:\\data", "D:\\data\\x\\y\\C:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        join_relative_path_text(RelativePath(std::string(c.rel)), c.base, kWindowsPathSeparator),
        c.joined)
        << c.rel << " onto " << c.base;
  }
}

TEST(JoinRelativePathNative, UsesTheNativeSeparator) {
  EXPECT_EQ(join_relative_path(RelativePath("a/b//c"), "/data").native(), "/data/a/b/c");
  EXPECT_EQ(join_relative_path(RelativePath("a/./../b"), "/data").native(), "/data/a/./../b");
  EXPECT_EQ(join_relative_path(RelativePath("a"), "/data/").native(), "/data//a");
  EXPECT_EQ(join_relative_path(RelativePath(""), "/data").native(), "/data");
  EXPECT_EQ(join_relative_path(RelativePath("a/b"), "").native(), "a/b");
}

TEST(PathBuilders, BuildTheDataDirectoryLayout) {
  const RelativePath versions("versions");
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

  EXPECT_EQ(InstanceDir::from_outside("/data", "my-pack").value(), dir);
  EXPECT_FALSE(InstanceDir::from_outside("/data", "..").has_value());
  EXPECT_FALSE(InstanceDir::from_outside("/data", "a/b").has_value());
}

TEST(InstanceDirEnsure, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  TempDir temp;
  const InstanceDir dir(temp.path() / "deep" / "data", "pack");
  ASSERT_TRUE(dir.ensure_dir().has_value());
  EXPECT_TRUE(fs::is_directory(dir.path()));
  std::ofstream(dir.path() / "keep.txt") << "kept";
  ASSERT_TRUE(dir.ensure_dir().has_value());
  EXPECT_TRUE(fs::exists(dir.path() / "keep.txt"));
}

TEST(InstanceDirEnsure, FailsWhenAFileStandsInTheWay) {
  TempDir temp;
  std::ofstream(temp.path() / "instances") << "not a folder";
  const InstanceDir dir(temp.path(), "pack");
  auto result = dir.ensure_dir();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("Failed to create directory "))
      << result.error().message();
  EXPECT_NE(result.error().message().find("(os error "), std::string::npos);
  EXPECT_NE(find_cause<IoError>(result.error()), nullptr);
}

TEST(LibraryPathErrorText, NamesThePath) {
  EXPECT_EQ(LibraryPathError("a/../b").message(), "Invalid library path: a/../b");
}

Url url(std::string_view text) { return Url::parse(text).value(); }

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
  EXPECT_EQ(query_only->href(), "https://host.test/files/?other=2");
  EXPECT_EQ(base.href(), "https://host.test/files?token=1");

  auto refused = join_url(base, "http://host.test:99999/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), UrlParseError::Kind::InvalidPort);
  auto opaque = join_url(url("mailto:someone@host.test"), "x");
  ASSERT_FALSE(opaque.has_value());
  EXPECT_EQ(opaque.error().message(), "relative URL with a cannot-be-a-base base");
}

TEST(AssetsBaseUrl, IsASecureRootAndEachCopyIsIndependent) {
  Url first = assets_base_url();
  const Url second = assets_base_url();
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first.href().starts_with("https://"));
  EXPECT_EQ(first.path(), "/");
  first.set_path("/changed");
  EXPECT_EQ(assets_base_url(), second);
  EXPECT_NE(first, second);
}

constexpr std::string_view kHash = "ab0ef6e2b1b1b5c7c2e8fa1f8e4bd5d0f7c9a2b3";

TEST(AssetObjectCheckTask, PlacesTheObjectOnDiskAndOnTheHost) {
  const ObjectData object{.hash = std::string(kHash), .size = 1234};
  auto task = asset_object_check_task(object, "/data", assets_base_url(), true);
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->path, fs::path("/data/assets/objects/ab") / kHash);
  EXPECT_EQ(task->url.path(), fmt::format("/ab/{}", kHash));
  EXPECT_EQ(task->url.href(), assets_base_url().href() + fmt::format("ab/{}", kHash));
  EXPECT_EQ(task->size, 1234u);
  EXPECT_EQ(task->sha1, std::string(kHash));

  auto without_hash = asset_object_check_task(ObjectData{.hash = std::string(kHash)}, "/data",
                                              assets_base_url(), false);
  ASSERT_TRUE(without_hash.has_value());
  EXPECT_EQ(without_hash->sha1, std::nullopt);
  EXPECT_EQ(without_hash->size, std::nullopt);
}

TEST(AssetObjectCheckTask, ResolvesAgainstTheBaseWithoutAddingASlash) {
  const ObjectData object{.hash = std::string(kHash)};
  auto beside = asset_object_check_task(object, "/data", url("https://mirror.test/objects"), false);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->url.href(), fmt::format("https://mirror.test/ab/{}", kHash));
  auto below = asset_object_check_task(object, "/data", url("https://mirror.test/objects/"), false);
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->url.href(), fmt::format("https://mirror.test/objects/ab/{}", kHash));
}

TEST(AssetObjectCheckTask, RefusesHashesThatAreNotSha1Hex) {
  for (std::string_view hash :
       {"", "a", "ab", "../../../../etc/passwd", "ab0ef6e2b1b1b5c7c2e8fa1f8e4bd5d0f7c9a2b",
        "ab0ef6e2b1b1b5c7c2e8fa1f8e4bd5d0f7c9a2b3a", "zz0ef6e2b1b1b5c7c2e8fa1f8e4bd5d0f7c9a2b3",
        "ab/ef6e2b1b1b5c7c2e8fa1f8e4bd5d0f7c9a2b3",
        "\xc3\xa9"
        "0ef6e2b1b1b5c7c2e8fa1f8e4bd5d0f7c9a2b"}) {
    auto task = asset_object_check_task(ObjectData{.hash = std::string(hash)}, "/data",
                                        assets_base_url(), true);
    ASSERT_FALSE(task.has_value()) << hash;
    EXPECT_TRUE(task.error().is<asset_object_error::InvalidHash>()) << hash;
  }
  EXPECT_EQ(asset_object_check_task(ObjectData{.hash = "ab"}, "/data", assets_base_url(), true)
                .error()
                .message(),
            "invalid asset object hash \"ab\" (expected 40 hexadecimal digits)");
}

TEST(AssetObjectCheckTask, PointsAtAnObjectALoopbackServerServes) {
  test::FakeHttpServer server;
  const std::string object_path = fmt::format("/ab/{}", kHash);
  server.serve(object_path, {.body = "object bytes"});

  auto task = asset_object_check_task(ObjectData{.hash = std::string(kHash), .size = 12}, "/data",
                                      url(server.base_url() + "/"), true);
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->url.href(), server.url(object_path));

  auto client = http::Client::build();
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto answer = client->get(task->url.href());
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status(), 200);
  EXPECT_EQ(answer->body.size(), *task->size);
}

}  // namespace
}  // namespace tarvin::utils
