#include "backend/local/unfinished_create.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/local/local_create_fixture.hpp"
#include "backend/run_loop/running_backend.hpp"
#include "backend/startup.hpp"
#include "instance/storage.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using test_support::LocalCreate;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::vector<std::string> folders_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// The launcher ended in the middle of a create: its folder holds what the create had written so
// far, its mark and no descriptor. The next start removes it, so the name is free again.
TEST_F(LocalCreate, AFolderLeftByACreateThatNeverFinishedIsRemovedAtTheNextStart) {
  services.serve_manifest();
  // Ended where the installation starts: generation's files and "meta.json" are there.
  auto cut = job("broken", "1.20.1", bridge::LoaderKind::Vanilla);
  cut.file_options.install_files = [](const utils::http::Client&, const instance::InstanceMetadata&,
                                      const instance::SyncRequest&, const TaskList&,
                                      const bridge::EventSender&, std::stop_token) {
    return std::expected<void, utils::AnyError>(
        std::unexpected(utils::IoError::custom(utils::IoError::Kind::Other, "ended here")));
  };
  ASSERT_FALSE(run_local_create(std::move(cut)).has_value());
  const fs::path instances = data_dir / "instances";
  ASSERT_TRUE(fs::exists(instances / "broken" / "meta.json"));
  ASSERT_TRUE(fs::exists(instances / "broken" / std::string(kUnfinishedCreateFile)));
  ASSERT_FALSE(fs::exists(instances / "broken" / "local_instance.json"));

  // Beside it: a create whose mark outlived its stored descriptor, a folder made but not yet
  // marked, and a folder of someone else's that holds files but no mark.
  instance::LocalInstance stored{.handle = {"local:stored"},
                                 .folder_name = "stored",
                                 .state = instance::LocalInstanceState::Installed,
                                 .source = std::nullopt,
                                 .last_synced_sha1 = std::nullopt};
  ASSERT_TRUE(instance::write_instance_descriptor(data_dir, stored));
  test::write_file(instances / "stored" / std::string(kUnfinishedCreateFile), "");
  fs::create_directories(instances / "empty");
  test::write_file(instances / "notes" / "readme.txt", "mine");

  test::LogCapture logs;
  auto loaded = load_backend_state(data_dir, services.endpoints());
  ASSERT_TRUE(loaded);
  EXPECT_THAT(folders_in(instances), ElementsAre("notes", "stored"));
  EXPECT_THAT(folders_in(instances / "stored"), ElementsAre("local_instance.json"));
  ASSERT_EQ(loaded->local_instances.size(), 1U);
  EXPECT_EQ(loaded->local_instances[0].handle.value, "local:stored");
  EXPECT_TRUE(logs.contains(utils::log::Level::Info, kLocalLogTarget,
                            "Removed the folder of an unfinished local create: broken"));

  // A create of the same name takes the name itself, not "broken-2".
  backend::BackendOptions options;
  options.endpoints = services.endpoints();
  test::RunningBackend backend(data_dir, options);
  backend.expect_update_check_skipped();
  backend.next_snapshot();
  backend.next_snapshot();  // the start-up reload
  backend.send(bridge::CreateLocalInstance{.loader = bridge::LoaderKind::Vanilla,
                                           .loader_version = std::nullopt,
                                           .name = "Broken",
                                           .game_version = "1.20.1"});
  // The create's progress comes between the snapshots.
  auto instances_where = [&](auto done) {
    for (int i = 0; i < 500; ++i) {
      auto event = backend.next();
      if (std::holds_alternative<bridge::BackendStopped>(event)) break;  // no event came
      const auto* changed = std::get_if<bridge::InstancesChanged>(&event);
      if (changed != nullptr && done(*changed->instances)) return changed->instances;
    }
    ADD_FAILURE() << "no such instance list";
    return bridge::InstanceViews(std::make_shared<const std::vector<bridge::InstanceView>>());
  };
  auto created = instances_where([](const auto& views) { return views.size() == 2; });
  std::vector<std::string> names;
  for (const auto& view : *created) names.push_back(view.folder_name);
  EXPECT_THAT(names, UnorderedElementsAre("broken", "stored"));
  // Its task is let end before the fakes go.
  instances_where([](const auto& views) {
    return std::ranges::any_of(views, [](const bridge::InstanceView& view) {
      return view.folder_name == "broken" &&
             !std::holds_alternative<bridge::InstanceStatus::Installing>(view.status);
    });
  });
  EXPECT_TRUE(backend.close());
}

// The mark goes once the run loop has stored the descriptor; clearing a mark that is not there,
// or of a name that is no folder, is no failure.
TEST_F(LocalCreate, TheMarkIsClearedByNameAndOnlyLogsWhatItCannotDo) {
  const instance::InstanceDir dir(data_dir, "pack");
  ASSERT_TRUE(dir.ensure_dir());
  ASSERT_TRUE(mark_unfinished_create(dir));
  test::LogCapture logs;
  clear_unfinished_create(data_dir, "pack");
  EXPECT_FALSE(fs::exists(dir.path() / std::string(kUnfinishedCreateFile)));
  clear_unfinished_create(data_dir, "pack");
  clear_unfinished_create(data_dir, "../outside");
  EXPECT_TRUE(logs.with_target(kLocalLogTarget).empty());
  EXPECT_TRUE(remove_unfinished_creates(temp.path() / "no such data").empty());
}

}  // namespace
}  // namespace tarvin::backend
