/*
 * Takes run_local_create through whole creates and checks the order of its steps: the folder, the
 * metadata, the check of the listed files, then meta.json and the installation. Two tests break an
 * early step and check that the later ones left no trace. The other three need an installed Java
 * 17 and skip without it. Only one test runs the real installation; the rest keep the fixture's
 * recording step.
 */
#include "backend/local/local_create.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/local/local_create_fixture.hpp"
#include "generate/instance.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/files/instance_folder_name.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using test_support::kHandle;
using test_support::LocalCreate;
using test_support::serve_small_version;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using utils::log::Level;

TEST_F(LocalCreate, AGenerationFailureLeavesOneUnfinishedStageAndNoJavaStep) {
  services.serve_manifest();
  test::LogCapture logs;

  // The folder name is fine and only the version is unknown, so the create gets past its first
  // step and fails during generation.
  auto outcome = run_local_create(job("broken", "0.0.0-nope", bridge::LoaderKind::Vanilla));

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "requested minecraft version does not exist in vanilla manifest");
  const auto entries = stages();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*entries[0].label, "Generating instance metadata");
  EXPECT_EQ(entries[0].kind, TaskKind::GeneratingMetadata);
  // The stage is left open on failure, so the list still shows where the create stopped.
  EXPECT_FALSE(entries[0].done);
  EXPECT_TRUE(java_messages().empty());
  EXPECT_TRUE(install_runs.empty());
  // The line that announces the create goes to this target only after generation has succeeded, so
  // a failed generation leaves it empty.
  EXPECT_TRUE(logs.with_target(kLocalLogTarget).empty());
  // The folder is made first and stays.
  EXPECT_TRUE(fs::is_directory(data_dir / "instances" / "broken"));
}

TEST_F(LocalCreate, AFolderThatCannotBeMadeFailsWithItsText) {
  services.serve_manifest();
  // A regular file takes the place of the parent folder, so no folder can be made below it.
  test::write_file(data_dir / "instances", "a file where the folder must go");

  auto outcome = run_local_create(job("pack", "1.20.1", bridge::LoaderKind::Vanilla));

  ASSERT_FALSE(outcome.has_value());
  // Only the start is compared, because the text after the colon describes the underlying error.
  EXPECT_THAT(outcome.error(), StartsWith("Failed to create directory " +
                                          (data_dir / "instances" / "pack").string() + ": "));
  // Making the folder is not a stage of its own, and it fails before the first stage is opened.
  EXPECT_TRUE(stages().empty());
}

TEST_F(LocalCreate, AVanillaCreateTrimsItsVersionsAndEndsWithTheDescriptor) {
  if (!java_17_available()) GTEST_SKIP() << "no Java 17 in the system's places";
  services.serve_manifest();
  test::LogCapture logs;
  const std::set<std::string> taken;
  // Nothing is taken, so the name gets no suffix and My Pack becomes my-pack.
  const std::string folder = utils::unique_instance_folder_name("My Pack", taken);

  // The version is wrapped in a space, a tab and a no-break space. Trimming must remove all three,
  // or the lookup of 1.20.1 in the manifest would fail. The loader version has no use for a
  // vanilla create and costs a warning, not the create.
  auto outcome = run_local_create(
      job(folder, " \t1.20.1\u00A0 ", bridge::LoaderKind::Vanilla, std::string("  0.19.3 ")));

  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // Compares the whole descriptor, so the fields not named here must have kept their defaults.
  EXPECT_EQ(outcome->descriptor,
            (instance::LocalInstance{.handle = {std::string(kHandle)},
                                     .folder_name = "my-pack",
                                     .state = instance::LocalInstanceState::Installed}));
  std::vector<std::string> warnings;
  for (const auto& record : logs.with_target(generate::kGenerateLogTarget)) {
    if (record.level == Level::Warn) warnings.push_back(record.message);
  }
  EXPECT_THAT(warnings, ElementsAre("Ignoring loader version for vanilla version"));
  std::vector<std::string> lines;
  for (const auto& record : logs.with_target(kLocalLogTarget)) lines.push_back(record.message);
  EXPECT_THAT(lines, ElementsAre("Starting local create for instance 'my-pack' (handle " +
                                     std::string(kHandle) + ")",
                                 "local create for instance 'my-pack': 1 check task(s)"));

  // Generation's check list (the agent) was fetched before meta.json and the installation.
  const fs::path instance_dir = data_dir / "instances" / "my-pack";
  ASSERT_EQ(install_runs.size(), 1u);
  EXPECT_EQ(install_runs[0].folder, instance_dir);
  EXPECT_TRUE(install_runs[0].meta_json_present);
  EXPECT_FALSE(install_runs[0].launch);
  EXPECT_FALSE(install_runs[0].force);
  EXPECT_TRUE(install_runs[0].empty);
  EXPECT_TRUE(fs::exists(instance_dir / "meta.json"));

  const auto java = java_messages();
  ASSERT_EQ(java.size(), 1u);
  EXPECT_EQ(java[0].handle, kHandle);
  EXPECT_EQ(java[0].java_path, outcome->java.path.string());

  std::vector<std::string> labels;
  for (const TaskEntry& entry : stages()) labels.push_back(*entry.label);
  // Only the first label has a fixed place. A vanilla create generates nothing to copy, and an
  // empty copy list opens no stage, hence no Copying files below.
  EXPECT_EQ(labels.front(), "Generating instance metadata");
  EXPECT_THAT(labels, ::testing::Contains("Checking install files"));
  EXPECT_THAT(labels, ::testing::Contains("Downloading install files"));
  EXPECT_THAT(labels, ::testing::Not(::testing::Contains("Copying files")));
}

TEST_F(LocalCreate, TheInstallationRunsAfterMetaJsonInTheSameTaskList) {
  if (!java_17_available()) GTEST_SKIP() << "no Java 17 in the system's places";
  // The recorded step would hide missing files, so this version is one whose files the fake can
  // serve in full.
  serve_small_version(services, "small-1");
  LocalCreateJob create = job("small", "small-1", bridge::LoaderKind::Vanilla);
  create.file_options.install_files = nullptr;  // the real installation

  auto outcome = run_local_create(std::move(create));

  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(test::read_file(data_dir / "versions" / "small-1" / "small-1.jar"),
            "the game client of small-1");
  EXPECT_TRUE(fs::exists(data_dir / "instances" / "small" / "meta.json"));
  std::vector<std::string> labels;
  for (const TaskEntry& entry : stages()) {
    EXPECT_TRUE(entry.done) << *entry.label;
    labels.push_back(*entry.label);
  }
  // Stops the test before the fixed indexes below could reach past the end.
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ(labels[0], "Generating instance metadata");
  EXPECT_EQ(labels[1], "Checking install files");
  // The installation's own check follows the one of generation's list.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Checking install files"), 2);
  EXPECT_EQ(java_messages().size(), 1u);
}

TEST_F(LocalCreate, TwoCreatesOfOneNameGetTheirOwnFolders) {
  if (!java_17_available()) GTEST_SKIP() << "no Java 17 in the system's places";
  serve_small_version(services, "small-1");
  // The name has no Latin letters, so the folder name comes from a transliteration: moi-instans in
  // the first round, moi-instans-2 in the second.
  const std::string name =
      "\xD0\x9C\xD0\xBE\xD0\xB9 "
      "\xD0\xB8\xD0\xBD\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD1\x81";  // Мой инстанс
  for (int i = 0; i < 2; ++i) {
    // The names taken are the folders present.
    std::set<std::string> taken;
    // In the first round there is no instances folder yet, and directory_iterator would throw on
    // it; taken then stays empty.
    if (fs::exists(data_dir / "instances")) {
      for (const auto& entry : fs::directory_iterator(data_dir / "instances")) {
        taken.insert(entry.path().filename().string());
      }
    }
    // The first create has to finish before the second name is chosen, because it is the folder it
    // leaves behind that marks moi-instans as taken.
    auto outcome = run_local_create(job(utils::unique_instance_folder_name(name, taken), "small-1",
                                        bridge::LoaderKind::Vanilla));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
  }
  EXPECT_TRUE(fs::exists(data_dir / "instances" / "moi-instans" / "meta.json"));
  EXPECT_TRUE(fs::exists(data_dir / "instances" / "moi-instans-2" / "meta.json"));
}

}  // namespace
}  // namespace tarvin::backend
