/*
 * Checks how sync_assets turns version metadata into check tasks, using a local HTTP server and a
 * temporary data folder. SetUp serves one asset index, metadata() points a version at it with a
 * digest, and sync() makes the call. The tests compare the returned tasks, the stored index file
 * and the server's request count; the count tells a sync answered from disk from one that fetched.
 * State in server_, request_ and the data folder carries over between the steps of a test, so
 * their order matters.
 */
#include "instance/content/asset_sync.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/digest.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using utils::CheckTask;

const std::string kHashA = "0a4d55a8d778e5022fab701977c5d840bbc486d0";  // "Hello World"
const std::string kHashB = "bfe2be63a4c7b1ca37bd2a2e0b1b4c7bb8e2e2a6";

// Replacing the second hash puts a malformed one into an index that still parses, while the first
// entry stays valid.
std::string index_body(const std::string& second_hash = kHashB) {
  return R"({"objects":{"icons/icon_16x16.png":{"hash":")" + kHashA +
         R"(","size":11},"minecraft/lang/en_us.json":{"hash":")" + second_hash +
         R"(","size":23}}})";
}

VersionMetadata version(std::string id) {
  VersionMetadata v;
  v.id = std::move(id);
  return v;
}

class AssetSync : public test::TempDataDirTest {
 protected:
  void SetUp() override {
    body_ = index_body();
    server_.serve("/indexes/5.json", {.body = body_});
  }

  InstanceMetadata metadata(std::string sha1) const {
    InstanceMetadata m;
    m.resources_url_base = *utils::Url::parse(server_.url("/objects/"));
    m.versions.push_back(version("1.20.1"));
    m.versions[0].asset_index =
        AssetIndex{.id = "5",
                   .sha1 = std::move(sha1),
                   .url = *utils::Url::parse(server_.url("/indexes/5.json"))};
    return m;
  }
  // Hashes body_ at the moment of the call, so the digest fits what SetUp serves. Tests that want
  // a mismatch or no digest pass their own string to the other overload.
  InstanceMetadata metadata() const { return metadata(test::sha1_hex(body_)); }

  fs::path index_file() const { return data_dir() / "assets" / "indexes" / "5.json"; }

  std::vector<fs::path> files_beside_index() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(index_file().parent_path())) {
      files.push_back(entry.path().filename());
    }
    return files;
  }

  std::expected<std::vector<CheckTask>, AssetsMetadataError> sync(const InstanceMetadata& m) {
    return sync_assets(m, client_, request_);
  }

  test::FakeHttpServer server_;
  utils::http::Client client_ = *utils::http::Client::build();
  SyncRequest request_{.instance = InstanceDir(data_dir(), "pack")};
  std::string body_;
};

// Orders by path, so the tests do not depend on the order of the returned tasks. It also fixes the
// positions used below: 0a sorts before bf, so index 0 is kHashA and index 1 is kHashB.
std::vector<CheckTask> sorted(std::vector<CheckTask> tasks) {
  std::ranges::sort(tasks, {}, [](const CheckTask& t) { return t.path; });
  return tasks;
}

TEST_F(AssetSync, DownloadsTheIndexOnceThenWorksFromDisk) {
  auto tasks = sync(metadata());
  ASSERT_TRUE(tasks) << tasks.error().message();
  const fs::path objects = data_dir() / "assets" / "objects";
  // An object lies under the first two characters of its hash, in the URL and on disk alike:
  // 0a4d... goes to 0a/0a4d.... An unforced sync gives the task a size but no digest.
  EXPECT_EQ(sorted(*tasks), (std::vector<CheckTask>{
                                {.size = 11,
                                 .url = *utils::Url::parse(server_.url("/objects/0a/" + kHashA)),
                                 .path = objects / "0a" / kHashA,
                                 .sha1 = std::nullopt},
                                {.size = 23,
                                 .url = *utils::Url::parse(server_.url("/objects/bf/" + kHashB)),
                                 .path = objects / "bf" / kHashB,
                                 .sha1 = std::nullopt},
                            }));
  EXPECT_EQ(test::read_file(index_file()), body_);
  EXPECT_EQ(files_beside_index(), std::vector<fs::path>{"5.json"}) << "no temporary file stays";
  EXPECT_EQ(server_.request_count("/indexes/5.json"), 1u);

  // A forced sync gives the objects their digests, from the stored index.
  request_.force = true;
  auto forced = sync(metadata());
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_EQ(sorted(*forced)[0].sha1, kHashA);
  EXPECT_EQ(sorted(*forced)[1].sha1, kHashB);
  // Still one request: forcing does not fetch an index whose stored copy matches its digest.
  EXPECT_EQ(server_.request_count("/indexes/5.json"), 1u);

  // With the server gone the stored index still serves.
  const InstanceMetadata before_stop = metadata();
  // before_stop was built while the server ran, because metadata() asks server_ for its URLs.
  // request_.force is still set, so this offline sync is a forced one.
  server_.stop();
  auto offline = sync(before_stop);
  ASSERT_TRUE(offline) << offline.error().message();
  EXPECT_EQ(offline->size(), 2u);
}

TEST_F(AssetSync, AStoredIndexThatDiffersIsFetchedAgain) {
  // Neither the damaged text nor the empty file has the expected digest, so each pass fetches once
  // and replaces the file.
  const std::vector<std::string> stored = {"{\"objects\":{}} corrupted", ""};
  for (const std::string& content : stored) {
    test::write_file(index_file(), content);
    auto tasks = sync(metadata());
    ASSERT_TRUE(tasks) << tasks.error().message();
    EXPECT_EQ(tasks->size(), 2u);
    EXPECT_EQ(test::read_file(index_file()), body_);
  }
  // A digest in upper case never matches the stored file exactly: fetched each time, accepted.
  const std::size_t before = server_.request_count("/indexes/5.json");
  std::string upper = test::sha1_hex(body_);
  std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
  ASSERT_TRUE(sync(metadata(upper)));
  // The stored copy already holds the right body, but it is compared with the digest
  // case-sensitively, so a request is made. The check on the downloaded body accepts upper case.
  // After two requests from the loop, this is the third.
  EXPECT_EQ(server_.request_count("/indexes/5.json"), before + 1);
  // A directory where the index belongs is fetched for, and the store then fails.
  fs::remove(index_file());
  fs::create_directories(index_file());
  auto blocked = sync(metadata());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is<AssetsMetadataError::WriteFileJson>()) << blocked.error().debug();
}

TEST_F(AssetSync, AStoredIndexThatMatchesIsTrustedEvenWhenItDoesNotParse) {
  const std::string broken = "{\"objects\":";
  test::write_file(index_file(), broken);
  auto tasks = sync(metadata(test::sha1_hex(broken)));
  ASSERT_FALSE(tasks);
  EXPECT_TRUE(tasks.error().is<AssetsMetadataError::ReadFileParsed>()) << tasks.error().debug();
  EXPECT_EQ(server_.request_count("/indexes/5.json"), 0u);
  // Without a digest the stored index is used when it parses, and fetched again when it does not.
  auto unverified = sync(metadata(""));
  ASSERT_TRUE(unverified) << unverified.error().message();
  // The broken file from above is still in place, so the first sync without a digest replaces it.
  // The second finds an index that parses and leaves the count at 1.
  EXPECT_EQ(server_.request_count("/indexes/5.json"), 1u);
  ASSERT_TRUE(sync(metadata("")));
  EXPECT_EQ(server_.request_count("/indexes/5.json"), 1u);
}

TEST_F(AssetSync, RefusedIndexesAndObjectsFailTheStageAndStoreNothing) {
  struct Case {
    std::string name;
    std::string served;  // the body of /indexes/5.json
    int status = 200;
    std::string sha1;  // "" here: the served body's digest
    std::string id = "5";
    std::string error;
    // True for the two bad object hashes: the index passes its digest check, parses and is written
    // before an object's hash stops the sync. The other cases leave nothing at index_file().
    bool stored = false;
  };
  const std::vector<Case> cases = {
      {"wrong body", index_body(), 200, test::sha1_hex("another body"), "5", "DigestMismatch"},
      {"status", "gone", 404, "", "5", "Http"},
      {"not JSON", "<html>", 200, "", "5", "DownloadFileParsed"},
      {"climbing hash", index_body("../x"), 200, "", "5", "InvalidObjectHash", true},
      {"short hash", index_body("a"), 200, "", "5", "InvalidObjectHash", true},
      {"climbing id", index_body(), 200, "", "../5", "InvalidIndexId"},
      {"separator id", index_body(), 200, "", "a/5", "InvalidIndexId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An index left by an earlier case could spare the next one its download, so each case starts
    // without a data folder.
    fs::remove_all(data_dir());
    server_.serve("/indexes/5.json", {.status = c.status, .body = c.served});
    InstanceMetadata m = metadata(c.sha1.empty() ? test::sha1_hex(c.served) : c.sha1);
    // Changing the id leaves the URL at /indexes/5.json, so the refusal comes from the id and not
    // from a failed request.
    m.versions[0].asset_index->id = c.id;
    auto tasks = sync(m);
    ASSERT_FALSE(tasks);
    EXPECT_EQ(tasks.error().variant_name(), c.error) << tasks.error().message();
    EXPECT_EQ(fs::exists(index_file()), c.stored);
    EXPECT_FALSE(fs::exists(data_dir() / "assets" / "x"));
    // An id of ../5 would land here: assets/indexes/../5.json is assets/5.json.
    EXPECT_FALSE(fs::exists(data_dir() / "assets" / "5.json"));
  }
  fs::remove_all(data_dir());
  server_.serve("/indexes/5.json", {.body = body_});
  auto wrong = sync(metadata(test::sha1_hex("another body")));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "downloaded asset index " + server_.url("/indexes/5.json") +
                                         " has SHA-1 " + test::sha1_hex(body_) + ", expected " +
                                         test::sha1_hex("another body"));
}

TEST_F(AssetSync, EveryVersionWithAnIndexContributes) {
  InstanceMetadata m = metadata();
  m.versions.push_back(version("loader"));  // no index: passed over
  m.versions.push_back(m.versions[0]);
  auto tasks = sync(m);
  ASSERT_TRUE(tasks) << tasks.error().message();
  // Two versions with the same two-object index give 2 x 2 = 4 tasks; repeated objects are not
  // merged.
  EXPECT_EQ(tasks->size(), 4u);
  m.versions = {version("a")};
  auto none = sync(m);
  ASSERT_TRUE(none);
  // Having no version with an index is a success with an empty list, not an error.
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tarvin::instance
