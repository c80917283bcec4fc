/*
 * Runs the metadata stage against a fake HTTP server and a temporary data folder, to check when it
 * asks the server, what it returns and what progress it reports. The fixture serves one metadata
 * text and puts its URL and SHA-1 in the manifest entry. fetch() runs the stage on that entry and
 * records progress in the shared task list, which stage() then reads, so fetch() has to come
 * first.
 */
#include "backend/install/metadata_stage.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/task_message.hpp"
#include "support/digest.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The served body and the digest in the manifest entry both come from this text, so editing it
// needs no new hash, but the first test expects the id "pack".
constexpr std::string_view kPublished =
    R"({"id":"pack","mod_sync":{"mode":"delta"},"resource_sync":"on_update","overrides_applied":true})";

class MetadataStageTest : public test::TempDataDirTest {
 protected:
  void SetUp() override {
    make_data_dir();
    std::tie(tx, rx) = utils::runtime::channel<BackendTaskMessage>();
    // Replaces the list of an earlier run, so a test can call SetUp() again and start without
    // stages.
    tasks.emplace("remote:x#pack", tx);
    server.serve("/pack/meta.json", {.body = std::string(kPublished)});
    entry.id = "pack";
    entry.url = *utils::Url::parse(server.url("/pack/meta.json"));
    entry.sha1 = test::sha1_hex(kPublished);
  }

  std::expected<FetchedMetadata, instance::InstanceMetadataError> fetch() {
    return fetch_instance_metadata(client, entry, dir, *tasks);
  }
  const TaskEntry& stage() const {
    stages = snapshot_tasks(*tasks);
    EXPECT_EQ(stages->size(), 1u);
    return stages->front();
  }

  test::FakeHttpServer server;
  utils::http::Client client = *utils::http::Client::build();
  instance::InstanceManifestEntry entry;
  instance::InstanceDir dir{data_dir(), "pack"};
  TaskMessageSender tx;
  utils::runtime::Receiver<BackendTaskMessage> rx;
  std::optional<TaskList> tasks;
  // Keeps the last snapshot alive, because stage() returns a reference into it; the next stage()
  // call replaces it.
  mutable TaskStages stages;
};

TEST_F(MetadataStageTest, ALocalCopyWithTheAnnouncedDigestIsReadWithoutARequest) {
  test::write_file(dir.meta_file_path(), kPublished);
  auto metadata = fetch();
  ASSERT_TRUE(metadata) << metadata.error().message();
  EXPECT_EQ(metadata->metadata.id, "pack");
  EXPECT_EQ(metadata->bytes, kPublished);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(*stage().label, "Downloading metadata");
  EXPECT_EQ(stage().kind, TaskKind::DownloadingMetadata);
  // The stage is still opened and counted as one step of one, although no request was made.
  EXPECT_EQ(stage().current, 1u);
  EXPECT_EQ(stage().total, 1u);
  EXPECT_TRUE(stage().done);
}

TEST_F(MetadataStageTest, OtherCopiesAreDownloadedAndNotStored) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
  };
  for (const Case& c : std::vector<Case>{
           {"no copy", [] {}},
           {"another copy", [&] { test::write_file(dir.meta_file_path(), "{}"); }},
           {"a folder named meta.json", [&] { fs::create_directories(dir.meta_file_path()); }},
           {"an upper-case digest",
            [&] {
              test::write_file(dir.meta_file_path(), kPublished);
              // The stored bytes are the right ones, but the digest now differs in letter case, so
              // the local copy is not used. The download still succeeds under that same digest.
              for (char& c : entry.sha1) c = static_cast<char>(std::toupper(c));
            }},
       }) {
    SCOPED_TRACE(c.name);
    // Restores the digest and gives a new task list, since stage() expects exactly one stage per
    // run.
    SetUp();
    fs::remove_all(dir.path());
    c.prepare();
    // The count is compared with its earlier value because the same server lives through all the
    // cases.
    const std::size_t before = server.request_count("/pack/meta.json");
    const std::string kept = test::read_file(dir.meta_file_path());
    auto metadata = fetch();
    ASSERT_TRUE(metadata) << metadata.error().message();
    EXPECT_EQ(server.request_count("/pack/meta.json"), before + 1);
    EXPECT_EQ(metadata->bytes, kPublished);
    EXPECT_TRUE(stage().done);
    EXPECT_EQ(test::read_file(dir.meta_file_path()), kept);
  }
}

TEST_F(MetadataStageTest, FailuresLeaveTheStageUnfinished) {
  server.serve("/gone", {.status = 404});
  // A valid document followed by a second value: the parser has to read to the end of the body to
  // refuse it.
  server.serve("/two-values", {.body = std::string(kPublished) + " {}"});
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"/gone",
            "failed to fetch instance metadata JSON: network request failed while "
            "fetching JSON file: "},
           {"/two-values",
            "failed to fetch instance metadata JSON: failed to parse downloaded JSON: "}}) {
    SCOPED_TRACE(c.path);
    tasks.emplace("remote:x#pack", tx);
    entry.url = *utils::Url::parse(server.url(c.path));
    auto metadata = fetch();
    ASSERT_FALSE(metadata);
    EXPECT_THAT(metadata.error().message(), StartsWith(c.message));
    EXPECT_FALSE(stage().done);
  }
}

}  // namespace
}  // namespace tarvin::backend
