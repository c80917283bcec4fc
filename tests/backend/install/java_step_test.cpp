/*
 * Exercises the step that finds or installs the Java runtime an instance needs, without touching
 * the real system or network. The fixture joins a temporary data folder, a fake HTTP server and a
 * task list that reports into a channel; fake Java executables stand in for runtimes. Tests
 * prepare files, metadata and server routes first, then run the step, then check the returned path
 * and version, the task stage, the log and the requests received. The last test goes one level up:
 * it runs the whole resolve task and reads its outcome from the channel instead of from a return
 * value.
 */
#include "backend/install/java_step.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/task_message.hpp"
#include "support/archives.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_java_files.hpp"
#include "support/java_archive_files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/java/install.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// With no major version the versions list stays empty, which the tests use for the Java 8 default.
// The version id is the same whatever major is asked for, so the requirement comes from
// java_version and not from the id.
instance::InstanceMetadata metadata_needing(std::optional<std::uint64_t> major) {
  instance::InstanceMetadata metadata;
  if (major) {
    instance::VersionMetadata version;
    version.id = "1.20.1";
    version.java_version = instance::JavaVersion{.major_version = *major};
    metadata.versions.push_back(std::move(version));
  }
  return metadata;
}

// Holds what a run needs and wraps the call, so a test states only its metadata and stored path.
// Tests that call provision may do so only after SetUp has filled the task list.
class JavaStepTest : public test::TempDataDirTest {
 protected:
  void SetUp() override {
    make_data_dir();
    // The channel has to exist before the task list, which is built with its sending end.
    std::tie(tx, rx) = utils::runtime::channel<BackendTaskMessage>();
    tasks.emplace("instance-1", tx);
  }

  // No registry, no system folders, an empty PATH: only the launcher's own runtimes are found.
  JavaStepOptions options() const {
    JavaStepOptions options;
    options.places = utils::JavaSearchPlaces{.registry = nullptr, .homes = {}, .install_roots = {}};
    options.probe.path_variable = "";
    return options;
  }

  // Points the endpoints at the fake server, so a package lookup arrives there and can be
  // inspected afterwards. A stored value of nullopt means no path was saved, while an empty string
  // is a saved but blank one; both cases are tested.
  std::expected<JavaInstallation, JavaStepError> provision(
      const instance::InstanceMetadata& metadata, std::optional<std::string> stored) {
    return provision_java(client, utils::Endpoints::all_at(*utils::Url::parse(server.base_url())),
                          metadata, data_dir(), *tasks, stored, {}, options());
  }

  // Takes a new snapshot on each call, so it shows the state at that moment. The snapshot is kept
  // in a mutable member because the returned reference points into it; the next call replaces it,
  // so read a field at once and don't hold the reference.
  const TaskEntry& stage() const {
    stages = snapshot_tasks(*tasks);
    EXPECT_EQ(stages->size(), 1u);
    return stages->front();
  }

  // Where the launcher keeps a runtime of its own: version "17" gives java/17/bin plus the host's
  // executable name, under the data folder. The folder is named by major version, even when the
  // runtime inside is 17.0.9.
  fs::path own_java(std::string_view version) const {
    return data_dir() / "java" / version / "bin" /
           utils::platform::TargetPlatform::host().java_executable;
  }

  test::FakeHttpServer server;
  utils::http::Client client = *utils::http::Client::build();
  TaskMessageSender tx;
  utils::runtime::Receiver<BackendTaskMessage> rx;
  // Optional because it can only be built once the channel exists, and so that a test can emplace
  // a fresh list for a second run.
  std::optional<TaskList> tasks;
  mutable TaskStages stages;
};

TEST_F(JavaStepTest, AStoredJavaOfTheRequiredVersionIsKeptWithoutASearch) {
  const fs::path stored = temp_root() / "jdk8" / "bin" / "java";
  test::place_fake_java(stored, "1.8.0_392");
  // A second suitable Java that a search would find. Its run count of zero below shows that the
  // stored path was accepted before any search probed it.
  test::place_fake_java(own_java("8"), "1.8.0_400");
  test::LogCapture logs;

  // No versions: Java 8 is required.
  auto java = provision(metadata_needing(std::nullopt), stored.string());
  ASSERT_TRUE(java) << java.error().message();
  EXPECT_EQ(java->path, stored);
  // The old numbering puts the major version second, so 1.8.0_392 satisfies a need for Java 8.
  EXPECT_EQ(java->version, "1.8.0_392");
  EXPECT_EQ(test::fake_java_runs(own_java("8")), 0);
  EXPECT_EQ(*stage().label, "Java is already installed");
  EXPECT_EQ(stage().kind, TaskKind::CheckingJava);
  EXPECT_EQ(stage().unit, TaskUnit::Bytes);
  EXPECT_TRUE(stage().done);
  EXPECT_THAT(logs.with_target("launcher_backend::install"), IsEmpty());
}

TEST_F(JavaStepTest, AStoredJavaOfAnotherVersionIsReplacedByAnInstalledOne) {
  const fs::path stored = temp_root() / "jdk21" / "bin" / "java";
  test::place_fake_java(stored, "21.0.2");
  test::place_fake_java(own_java("17"), "17.0.9");
  test::LogCapture logs;

  auto java = provision(metadata_needing(17), stored.string());
  ASSERT_TRUE(java) << java.error().message();
  EXPECT_EQ(java->path, own_java("17"));
  EXPECT_EQ(java->version, "17.0.9");
  // Exactly one entry: the replacement is reported once, and the search that follows adds nothing
  // under this target.
  EXPECT_EQ(logs.with_target("launcher_backend::install").size(), 1u);
  EXPECT_TRUE(logs.contains(utils::log::Level::Warn, "launcher_backend::install",
                            "Stored Java path " + stored.string() +
                                " is invalid for Java 17; searching for a replacement"));
  EXPECT_TRUE(stage().done);
}

// Differs from the test above in that a blank path must not count as an invalid one, so the
// warning about a replacement must not appear.
TEST_F(JavaStepTest, AnEmptyStoredPathIsNoPathAndLogsNothing) {
  test::place_fake_java(own_java("17"), "17.0.9");
  test::LogCapture logs;
  auto java = provision(metadata_needing(17), std::string());
  ASSERT_TRUE(java) << java.error().message();
  EXPECT_THAT(logs.with_target("launcher_backend::install"), IsEmpty());
}

TEST_F(JavaStepTest, TheRuntimeTheMetadataNamesIsDownloadedAndUnpacked) {
  const fs::path archive = temp_root() / "jre17.tar.gz";
  test::make_archive(archive, "tar.gz", test::fake_runtime_entries("zulu17-jre", "17.0.9"));
  const std::string bytes = test::read_file(archive);
  server.serve("/runtimes/jre17.tar.gz", {.body = bytes});
  auto metadata = metadata_needing(17);
  const auto host = utils::host_java_platform();
  // Another platform's entry comes first and is passed over.
  metadata.java_runtimes = {{.name = "other.tar.gz",
                             .version = "17",
                             .os = "elsewhere",
                             .arch = host.arch,
                             .archive_type = "tar.gz",
                             .url = *utils::Url::parse(server.url("/runtimes/other.tar.gz"))},
                            {.name = "zulu17-jre.tar.gz",
                             .version = "17",
                             .os = host.os,
                             .arch = host.arch,
                             .archive_type = "tar.gz",
                             .url = *utils::Url::parse(server.url("/runtimes/jre17.tar.gz"))}};

  auto java = provision(metadata, std::nullopt);
  ASSERT_TRUE(java) << java.error().message();
  EXPECT_EQ(java->path, own_java("17"));
  EXPECT_EQ(java->version, "17.0.9");
  EXPECT_EQ(server.request_count("/runtimes/other.tar.gz"), 0u);
  EXPECT_EQ(*stage().label, "Unpacking Java");
  EXPECT_EQ(stage().total, 0u);
  EXPECT_TRUE(stage().done);

  // The next run finds it installed.
  tasks.emplace("instance-1", tx);
  auto again = provision(metadata, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(*stage().label, "Java is already installed");
  // Still one request after two runs, so the second used the unpacked runtime and did not download
  // again.
  EXPECT_EQ(server.request_count("/runtimes/jre17.tar.gz"), 1u);
}

TEST_F(JavaStepTest, FailuresLeaveTheStageAsItStood) {
  // An empty package list makes the lookup succeed but offer nothing. The step gets this far
  // because nothing is installed, no path is stored and the metadata names no runtime.
  server.route("GET", "/metadata/v1/zulu/packages/", [](const auto&) {
    return test::FakeHttpServer::Response{.body = "[]", .content_type = "application/json"};
  });
  auto java = provision(metadata_needing(std::nullopt), std::nullopt);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().message(), "no Java versions available");
  EXPECT_EQ(*stage().label, "Installing Java 8");
  EXPECT_FALSE(stage().done);
  // Has to be an ASSERT: front() on an empty list would be undefined, so the test must stop here
  // if no request came.
  ASSERT_GE(server.requests().size(), 1u);
  EXPECT_THAT(server.requests().front().query, ::testing::HasSubstr("java_version=8&"));
}

TEST_F(JavaStepTest, ADownloadedRuntimeOfAnotherVersionIsRefused) {
  const fs::path archive = temp_root() / "jre17.tar.gz";
  // The metadata entry promises 17 but the packed runtime reports 11.0.1. The step must judge by
  // what the unpacked Java says about itself, not by the declared version.
  test::make_archive(archive, "tar.gz", test::fake_runtime_entries("zulu17-jre", "11.0.1"));
  server.serve("/jre17.tar.gz", {.body = test::read_file(archive)});
  auto metadata = metadata_needing(17);
  const auto host = utils::host_java_platform();
  metadata.java_runtimes = {{.name = "zulu17-jre.tar.gz",
                             .version = "17",
                             .os = host.os,
                             .arch = host.arch,
                             .archive_type = "tar.gz",
                             .url = *utils::Url::parse(server.url("/jre17.tar.gz"))}};
  auto java = provision(metadata, std::nullopt);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().message(), "downloaded Java installation did not pass validation");
  EXPECT_FALSE(stage().done);
}

// Drains the channel without waiting and keeps only the JavaProvisioned messages; the rest are
// dropped, so a later call sees just what was sent since. The progress count is added to and never
// reset, and a null pointer skips the counting.
std::vector<JavaProvisioned> provisioned(utils::runtime::Receiver<BackendTaskMessage>& rx,
                                         std::size_t* progress = nullptr) {
  std::vector<JavaProvisioned> out;
  while (auto message = rx.try_recv()) {
    if (auto* java = std::get_if<JavaProvisioned>(&message->kind)) out.push_back(*java);
    if (progress && std::holds_alternative<TaskProgress>(message->kind)) ++*progress;
  }
  return out;
}

// The caller learns the outcome only from the channel, so a failure must also send a message, with
// the handle it was given and no path. Otherwise whoever waits for that handle would get no
// answer.
TEST_F(JavaStepTest, ResolveJavaAlwaysEndsWithOneMessage) {
  test::LogCapture logs;
  const auto endpoints = utils::Endpoints::all_at(*utils::Url::parse(server.base_url()));
  ResolveJavaRequest request{.data_dir = data_dir(),
                             .folder_name = "pack",
                             .handle = "remote:x#pack",
                             .stored_java_path = std::nullopt};

  // No meta.json: no stage, no path.
  std::size_t progress = 0;
  resolve_java_task(request, tx, client, endpoints, {}, options());
  auto sent = provisioned(rx, &progress);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].handle, "remote:x#pack");
  EXPECT_FALSE(sent[0].java_path);
  EXPECT_EQ(progress, 0u);
  EXPECT_TRUE(logs.contains(utils::log::Level::Error, "launcher_backend",
                            "Failed to read instance metadata for Java resolve on remote:x#pack: "
                            "failed to read local JSON file: "));

  // With metadata: the path found.
  test::place_fake_java(own_java("17"), "17.0.9");
  std::string meta;
  instance::serialize_instance_metadata(metadata_needing(17), meta);
  // The request's folder_name "pack" selects this file under instances. The same request is
  // reused, so the new file and the installed Java are all that changed since the failing run.
  test::write_file(data_dir() / "instances" / "pack" / "meta.json", meta);
  resolve_java_task(request, tx, client, endpoints, {}, options());
  sent = provisioned(rx, &progress);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].java_path, own_java("17").string());
  // The count was zero after the first run, so anything above zero comes from this one.
  EXPECT_GT(progress, 0u);
}

}  // namespace
}  // namespace tarvin::backend
