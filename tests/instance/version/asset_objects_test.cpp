/*
 * Checks how one asset object, known by its hash, becomes a download task with a place on disk and
 * a URL. The hash supplies both the two-character folder and the file name, so the tests also pin
 * which hashes are refused before such a task exists. URL cases show how the base is resolved,
 * with and without a closing slash. The last test fetches an object from a local server through
 * the URL of its task.
 */
#include "instance/version/asset_objects.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "utils/net/http.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
namespace http = utils::http;
using utils::Url;

// `value()` throws on a text that does not parse, so a mistyped URL fails the test at once.
Url url(std::string_view text) { return Url::parse(text).value(); }

// The result is returned by value: changing the path of one copy must not reach later calls, which
// would send their downloads elsewhere.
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

// Forty hexadecimal digits, the length of a SHA-1 digest. Its first two, `ab`, are the folder that
// the expected paths below spell out.
constexpr std::string_view kHash = "ab891d53b820c6aeb07148bab715b031804e9193";

TEST(AssetObjectCheckTask, PlacesTheObjectOnDiskAndOnTheHost) {
  const ObjectData object{.hash = std::string(kHash), .size = 1234};
  auto task = asset_object_check_task(object, "/data", assets_base_url(), true);
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->path, fs::path("/data/assets/objects/ab") / kHash);
  EXPECT_EQ(task->url.path(), fmt::format("/ab/{}", kHash));
  // The base already ends in a slash, so the href is the base followed directly by folder and file
  // name.
  EXPECT_EQ(task->url.href(), assets_base_url().href() + fmt::format("ab/{}", kHash));
  EXPECT_EQ(task->size, 1234u);
  EXPECT_EQ(task->sha1, std::string(kHash));

  // With the last argument false the task carries no digest, although the object has one. The size
  // is left out because the object gave none.
  auto without_hash = asset_object_check_task(ObjectData{.hash = std::string(kHash)}, "/data",
                                              assets_base_url(), false);
  ASSERT_TRUE(without_hash.has_value());
  EXPECT_EQ(without_hash->sha1, std::nullopt);
  EXPECT_EQ(without_hash->size, std::nullopt);
}

TEST(AssetObjectCheckTask, ResolvesAgainstTheBaseWithoutAddingASlash) {
  const ObjectData object{.hash = std::string(kHash)};
  // Without a closing slash `objects` counts as a file name and is replaced, as in ordinary
  // relative URL resolution. A mirror below a folder needs the slash, as the next case shows.
  auto beside = asset_object_check_task(object, "/data", url("https://mirror.test/objects"), false);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->url.href(), fmt::format("https://mirror.test/ab/{}", kHash));
  auto below = asset_object_check_task(object, "/data", url("https://mirror.test/objects/"), false);
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->url.href(), fmt::format("https://mirror.test/objects/ab/{}", kHash));
}

TEST(AssetObjectCheckTask, RefusesHashesThatAreNotSha1Hex) {
  // Covers hashes that are too short, 39 and 41 digits long, and 40 characters long with a letter
  // or slash that is no hexadecimal digit. The relative path shows why this matters: the hash
  // becomes part of a file path.
  for (std::string_view hash :
       {"", "a", "ab", "../../../../etc/passwd", "ab891d53b820c6aeb07148bab715b031804e919",
        "ab891d53b820c6aeb07148bab715b031804e9193a", "zz0ef6e2b1b1b5c7c2e8fa1f8e4bd5d0f7c9a2b3",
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

  // The slash makes the server's address a root base, so the task's URL lands on the served path
  // `/ab/` plus the hash.
  auto task = asset_object_check_task(ObjectData{.hash = std::string(kHash), .size = 12}, "/data",
                                      url(server.base_url() + "/"), true);
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->url.href(), server.url(object_path));

  auto client = http::Client::build();
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto answer = client->get(task->url.href());
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status(), 200);
  // The body `object bytes` is 12 bytes long, the same as the size given to the object above.
  EXPECT_EQ(answer->body.size(), *task->size);
}

}  // namespace
}  // namespace tarvin::instance
