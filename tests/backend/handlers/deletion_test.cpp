/*
 * Exercises the handlers that wipe the launcher's data, delete one instance and move on from an
 * update, against a real temporary folder. The fixture owns a BackendState, an event channel and a
 * restarter that refuses; a test lays files and state out, calls a handler directly on its own
 * thread, then looks at the disk, the state, the log and the queued events. Reading the queue
 * empties it, so a test that needs two views of one call's events takes them once and filters that
 * copy.
 */
#include "backend/handlers/deletion.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using utils::log::Level;

// Counts the calls and refuses each one. The test process stays alive, and the refusal's text can
// be traced into the notice the wipe sends.
class RecordingRestarter final : public utils::platform::Restarter {
 public:
  utils::IoError restart() override {
    ++calls;
    return utils::IoError::custom(utils::IoError::Kind::Other, "restart refused in tests");
  }
  int calls = 0;
};

// Every path below `root`, links not followed, as text relative to it.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> paths;
  // A default-constructed iterator is the end. Links to directories are listed but not entered,
  // which is the iterator's default, so a link shows up as a single path.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    paths.push_back(it->path().lexically_relative(root).generic_string());
  }
  // Directory order is unspecified; sorting makes both the exact list and the before-and-after
  // comparison reliable.
  std::ranges::sort(paths);
  return paths;
}

class Deletion : public ::testing::Test {
 protected:
  // The data directory is a child of the temporary one and is not created here. That leaves room
  // beside it for files a wipe must not reach, and lets a test start with the directory missing.
  Deletion() { state.data_dir = dir.path() / "data"; }

  // Drains the queue: a second call answers only what was sent after the first.
  std::vector<bridge::BackendEvent> take_events() {
    std::vector<bridge::BackendEvent> events;
    while (auto event = rx.try_recv()) events.push_back(std::move(*event));
    return events;
  }

  static std::vector<bridge::Notify> notices(const std::vector<bridge::BackendEvent>& events) {
    std::vector<bridge::Notify> found;
    for (const auto& event : events) {
      if (const auto* notice = std::get_if<bridge::Notify>(&event)) found.push_back(*notice);
    }
    return found;
  }

  // True when the handler published an instance list, whatever the list holds.
  static bool published(const std::vector<bridge::BackendEvent>& events) {
    return std::ranges::any_of(events, [](const bridge::BackendEvent& event) {
      return std::holds_alternative<bridge::InstancesChanged>(event);
    });
  }

  test::TempDir dir;
  BackendState state;
  runtime::Sender<bridge::BackendEvent> tx;
  runtime::Receiver<bridge::BackendEvent> rx;
  RecordingRestarter restarter;

  void SetUp() override { std::tie(tx, rx) = runtime::channel<bridge::BackendEvent>(); }
};

TEST(OwnDataEntries, NamesOnlyWhatTheLauncherWrites) {
  for (const char* name :
       {"settings.json", "auth_data.json", "data_format", "catalog_cache", "instances", "versions",
        "libraries", "assets", "natives", "java", ".forge", ".neoforge", ".tmp", ".tmp.123.456",
        "settings.json.corrupt-1700000000"}) {
    EXPECT_TRUE(is_own_data_entry(name)) << name;
  }
  // Near misses of the names above: another case, a longer name, a missing dot or an unknown
  // suffix. A prefix or case-blind match would let a wipe take a user's own files.
  for (const char* name : {"logs", "Settings.json", "notes.txt", "java2", "tmp", "Documents",
                           ".bashrc", "instances.bak", ".forge2", "forge", ""}) {
    EXPECT_FALSE(is_own_data_entry(name)) << name;
  }
}

TEST_F(Deletion, WipeRemovesOnlyTheLaunchersOwnEntriesThenRestarts) {
  // A home folder used as the data directory.
  const fs::path data = state.data_dir;
  for (const char* file :
       {"data_format", "settings.json", "auth_data.json", "logs/launcher.log",
        "instances/a/local_instance.json", "catalog_cache/x.json", ".tmp/part",
        ".forge/1.20.1-47.2.0/installer.jar", ".neoforge/1.21.1-21.1.1/forge.lock",
        "settings.json.corrupt-1700000000", "notes.txt", "Documents/thesis.txt"}) {
    test::write_file(data / file, "x");
  }
  // These two folders lie outside the data directory and are reached from it through links alone,
  // so they show whether a removal followed a link.
  test::write_file(dir.path() / "outside/keep.txt", "keep");
  test::write_file(dir.path() / "runtimes/jdk/bin/java", "java");
  fs::create_directory_symlink(dir.path() / "runtimes", data / "java");  // own name, a link
  fs::create_directory_symlink(dir.path() / "outside", data / "linked");
  state.auth_cancel.emplace();
  // The token is taken before the call because the wipe empties auth_cancel. It shares the stop
  // state, so it still tells that a stop was requested.
  std::stop_token sign_in = state.auth_cancel->get_token();

  test::LogCapture logs;
  delete_all_launcher_data(state, tx, restarter);

  EXPECT_EQ(restarter.calls, 1);
  EXPECT_TRUE(sign_in.stop_requested());
  EXPECT_FALSE(state.auth_cancel);
  // The link named "java" is gone since the name is the launcher's own, while "linked" stays.
  // Uppercase sorts before lowercase, which puts "Documents" first.
  EXPECT_THAT(tree(data), ::testing::ElementsAre("Documents", "Documents/thesis.txt", "linked",
                                                 "logs", "logs/launcher.log", "notes.txt"));
  // Removing the "java" link must leave the runtime it points to.
  EXPECT_EQ(test::read_file(dir.path() / "runtimes/jdk/bin/java"), "java");
  EXPECT_EQ(test::read_file(dir.path() / "outside/keep.txt"), "keep");
  EXPECT_TRUE(logs.contains(Level::Warn, "launcher_backend", "Deleting all launcher data in "));
  // The refused restart is the failure the user hears of.
  auto sent = notices(take_events());
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].text, "Failed to delete launcher data: restart refused in tests");
  EXPECT_EQ(sent[0].level, bridge::NotificationLevel::Error);
}

TEST_F(Deletion, WipeRefusesWhileJobsRunAndWithoutTheDataMarker) {
  test::write_file(state.data_dir / "settings.json", "{}");
  test::write_file(state.data_dir / "instances/a/local_instance.json", "{}");
  // Taken before both refusals, so one comparison at the end covers the two calls.
  const auto before = tree(state.data_dir);

  // The marker is missing here as well, so the text of the notice shows that running jobs are
  // checked before the folder.
  state.jobs["a"].phase = JobPhase::Running;
  state.auth_cancel.emplace();
  delete_all_launcher_data(state, tx, restarter);
  auto sent = notices(take_events());
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].text, "Stop running games and installs before deleting launcher data.");
  EXPECT_EQ(sent[0].level, bridge::NotificationLevel::Warning);
  EXPECT_TRUE(state.auth_cancel);  // the sign-in goes on

  // No "data_format": this folder may be anything, so nothing in it is touched.
  state.jobs.clear();
  test::LogCapture logs;
  delete_all_launcher_data(state, tx, restarter);
  sent = notices(take_events());
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_THAT(sent[0].text, ::testing::StartsWith("Failed to delete launcher data: "));
  EXPECT_TRUE(
      logs.contains(Level::Error, "launcher_backend", "Failed to delete all launcher data: "));
  EXPECT_EQ(tree(state.data_dir), before);
  EXPECT_EQ(restarter.calls, 0);
}

TEST_F(Deletion, WipeOfAMissingDataDirectoryOnlyRestarts) {
  delete_all_launcher_data(state, tx, restarter);
  // Nothing to remove is not an error, even without the marker: the wipe goes on to the restart
  // and does not create the directory.
  EXPECT_EQ(restarter.calls, 1);
  EXPECT_FALSE(fs::exists(state.data_dir));
}

TEST_F(Deletion, ProceedFromUpdateSendsIdle) {
  proceed_from_update(tx);
  auto events = take_events();
  ASSERT_EQ(events.size(), 1U);
  // std::get throws when the event is of another type, which fails the test too.
  EXPECT_EQ(std::get<bridge::UpdateStatus>(events[0]).state,
            bridge::UpdateState{bridge::UpdateState::Idle{}});
}

// Builds a record in memory only; a test that needs the folder on disk writes it itself.
instance::LocalInstance local(std::string handle, std::string folder) {
  instance::LocalInstance instance;
  instance.handle.value = std::move(handle);
  instance.folder_name = std::move(folder);
  instance.state = instance::LocalInstanceState::Installed;
  return instance;
}

TEST_F(Deletion, BusyInstancesAreNotDeleted) {
  state.local_instances = {local("h", "pack")};
  test::write_file(state.data_dir / "instances/pack/local_instance.json", "{}");
  struct Case {
    JobPhase phase;
    std::string log;
  };
  for (const auto& c :
       {Case{JobPhase::Working, "Ignoring delete for h: install is in progress"},
        Case{JobPhase::Launching, "Ignoring delete for h: instance is running or launching"},
        Case{JobPhase::Running, "Ignoring delete for h: instance is running or launching"}}) {
    // The same handle is given a new phase on each pass, so one instance goes through the three
    // cases and must survive each.
    state.jobs["h"].phase = c.phase;
    test::LogCapture logs;
    delete_instance(state, tx, "h");
    EXPECT_TRUE(logs.contains(Level::Warn, "launcher_backend", c.log));
    // The refusal is logged and nothing else: no notice and no new instance list.
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(state.local_instances.size(), 1U);
    EXPECT_TRUE(fs::exists(state.data_dir / "instances/pack/local_instance.json"));
  }
}

TEST_F(Deletion, DeletesTheFolderAndForgetsTheInstancesErrors) {
  // "gone" has a record but no folder, and "alpha" is there to show that neighbours keep their
  // record and errors.
  state.local_instances = {local("a", "alpha"), local("h", "pack"), local("gone", "gone")};
  test::write_file(state.data_dir / "instances/pack/minecraft/mods/x.jar", "jar");
  test::write_file(dir.path() / "outside/keep.txt", "keep");
  // A link inside the instance leads out of it; deletion must drop the link and keep the target's
  // file.
  fs::create_directory_symlink(dir.path() / "outside",
                               state.data_dir / "instances/pack/minecraft/link");
  state.install_errors["h"] = "install failed";
  state.launch_errors["h"] = "launch failed";
  state.install_errors["a"] = "other";

  test::LogCapture logs;
  delete_instance(state, tx, "h");
  EXPECT_FALSE(fs::exists(state.data_dir / "instances/pack"));
  EXPECT_EQ(test::read_file(dir.path() / "outside/keep.txt"), "keep");
  EXPECT_TRUE(logs.contains(Level::Info, "launcher_backend", "Instance deleted: h"));
  EXPECT_FALSE(state.install_errors.contains("h"));
  EXPECT_FALSE(state.launch_errors.contains("h"));
  EXPECT_TRUE(state.install_errors.contains("a"));
  // Three records less "h" leaves two, and the later delete of "gone" leaves one.
  ASSERT_EQ(state.local_instances.size(), 2U);
  EXPECT_EQ(state.local_instances[0].handle.value, "a");
  EXPECT_TRUE(published(take_events()));

  // A folder removed by hand is already gone: success.
  delete_instance(state, tx, "gone");
  EXPECT_TRUE(logs.contains(Level::Info, "launcher_backend", "Instance deleted: gone"));
  EXPECT_EQ(state.local_instances.size(), 1U);
}

TEST_F(Deletion, UnknownHandlesAndUnsafeFolderNamesDeleteNothing) {
  delete_instance(state, tx, "remote:https://example.com#pack");
  // Taken once and kept, because both the notice and the published list are looked for in the same
  // events.
  auto events = take_events();
  auto sent = notices(events);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].text, "Instance is not installed locally");
  EXPECT_EQ(sent[0].level, bridge::NotificationLevel::Warning);
  EXPECT_TRUE(published(events));
  utils::set_language_code("ru");
  delete_instance(state, tx, "remote:https://example.com#pack");
  sent = notices(take_events());
  // The language is shared by the whole process. It is put back before the assertions, since a
  // failing ASSERT returns at once and would leave later tests in Russian.
  utils::set_language_code("en");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].text, "Инстанс не установлен локально");

  test::write_file(state.data_dir / "settings.json", "{}");
  // Joined to "instances", ".." names the data directory itself, so an unchecked removal would
  // take settings.json with it.
  state.local_instances = {local("h", "..")};
  delete_instance(state, tx, "h");
  sent = notices(take_events());
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_THAT(sent[0].text,
              ::testing::StartsWith("Failed to delete instance: failed to delete instance "
                                    "directory "));
  EXPECT_TRUE(fs::exists(state.data_dir / "settings.json"));
  // The record is dropped although its folder could not be deleted.
  EXPECT_TRUE(state.local_instances.empty());
}

}  // namespace
}  // namespace tarvin::backend
