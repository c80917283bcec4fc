/*
 * Calls set_optional_mods on a backend state built in memory over a temporary data folder, then
 * checks the events it sent and the files it left. The fixture sets up one ready catalog and one
 * installed instance, and a test changes that world before it makes its call. Events wait in the
 * channel until take_events drains them, so a test that makes several calls drains after each one
 * to keep the counts apart. The setup places no game folder, which lets a test read "no minecraft
 * folder" as "no jar was placed".
 */
#include "backend/handlers/optional_mod_sets.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "instance/metadata.hpp"
#include "support/archives.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;

constexpr std::string_view kCatalog = "https://example.com/data/instance_manifest.json";

// A catalog offering the set "extras" for "pack", and an installed local instance "mine" whose
// metadata offers "shaders" while its catalog entry offers "extras".
class SetOptionalMods : public ::testing::Test {
 protected:
  // Both sets name the same mod, "iris", and its jar is kept ready on disk. A jar in the game
  // folder after switching on "extras" would therefore show that a set known from the catalog
  // alone had reached the files.
  SetOptionalMods() {
    state.data_dir = dir.path() / "data";
    std::tie(tx, rx) = runtime::channel<bridge::BackendEvent>();
    instance::OptionalModSet extras;
    extras.id = "extras";
    extras.mod_ids = {"iris"};
    auto manifest = std::make_shared<instance::InstanceManifest>();
    for (const char* id : {"pack", "mine"}) {
      instance::InstanceManifestEntry entry;
      entry.id = id;
      entry.required_java_version = "21";
      entry.optional_sets = std::vector{extras};
      manifest->instances.push_back(entry);
    }
    // The catalog is filed under the parsed address, the same one that the source of "mine" and
    // the "remote:" handle of "pack" carry. With a different address in one of these places the
    // catalog entry would not be found for that instance.
    state.catalogs[*utils::Url::parse(kCatalog)] =
        CatalogState{manifest, std::nullopt, CatalogStatus::Ready};

    instance::LocalInstance mine;
    mine.handle.value = "local:mine";
    mine.folder_name = "mine";
    mine.state = instance::LocalInstanceState::Installed;
    mine.source = instance::RemoteSource{*utils::Url::parse(kCatalog), "mine"};
    state.local_instances.push_back(mine);
    instance::InstanceMetadata metadata;
    metadata.id = "mine";
    instance::ModEntry iris;
    iris.mod_id = "iris";
    iris.object.path = "mods/iris.jar";
    iris.object.sha1 = std::string(40, '0');
    iris.object.url = *utils::Url::parse("https://mods.example.com/iris.jar");
    metadata.mod_entries = {iris};
    instance::OptionalModSet shaders;
    shaders.id = "shaders";
    shaders.mod_ids = {"iris"};
    metadata.mod_sync.optional_sets = {shaders};
    EXPECT_TRUE(instance::write_instance_metadata(mine_dir, metadata));
    // The jar goes to the folder of kept optional mods and not to the game's mods folder, so the
    // instance starts with every set's jar still unplaced.
    test::write_file(mine_dir.optional_mods_dir() / "iris.jar", "iris");
  }

  // Stops at the first empty try_recv, so it returns what was sent before this call, in order, and
  // leaves the channel empty for the next step of a test.
  std::vector<bridge::BackendEvent> take_events() {
    std::vector<bridge::BackendEvent> events;
    while (auto event = rx.try_recv()) events.push_back(std::move(*event));
    return events;
  }
  // Looks at the event type because a publish comes with other events: the tests below expect 4
  // events for one publish and 8 for two.
  static std::size_t publishes(const std::vector<bridge::BackendEvent>& events) {
    return std::ranges::count_if(events, [](const bridge::BackendEvent& event) {
      return std::holds_alternative<bridge::InstancesChanged>(event);
    });
  }

  test::TempDir dir;
  BackendState state;
  // Members are initialised in the order they are declared, so this must stay below dir, whose
  // path it uses. The folder is the same one the constructor gives to state.data_dir.
  instance::InstanceDir mine_dir{dir.path() / "data", "mine"};
  runtime::Sender<bridge::BackendEvent> tx;
  runtime::Receiver<bridge::BackendEvent> rx;
};

TEST_F(SetOptionalMods, BusyInstancesAreRefusedWithTheirNoticeAlone) {
  struct Case {
    const char* name;
    std::optional<JobPhase> job;
    bool local_create;
    std::string text;
    bridge::NotificationLevel level;
  };
  // The first row has a running job and a local create at once and expects the job's notice, which
  // fixes the order of the two checks. The other rows set one reason each.
  const std::vector<Case> cases = {
      {"install", JobPhase::Working, true, "Install is already running",
       bridge::NotificationLevel::Info},
      {"local create", std::nullopt, true,
       "Optional mods cannot be changed while a local install is in progress",
       bridge::NotificationLevel::Warning},
      {"launching", JobPhase::Launching, false,
       "Optional mods cannot be changed while the instance is launching or running",
       bridge::NotificationLevel::Warning},
      {"running", JobPhase::Running, false,
       "Optional mods cannot be changed while the instance is launching or running",
       bridge::NotificationLevel::Warning},
  };
  // Taken once for all rows: a refused call changes nothing on disk, so the tree stays comparable
  // from one row to the next.
  const auto before = test::folder_tree(state.data_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is shared by the rows, so what the last row set must go first. Otherwise the
    // "local create" row would still find the job of the "install" row.
    state.jobs.clear();
    state.local_creates.clear();
    if (c.job) state.jobs["local:mine"].phase = *c.job;
    if (c.local_create) state.local_creates["local:mine"] = "mine";
    // "shaders" is offered by the installed metadata and its jar is kept, so the busy state is the
    // one thing that can hold this call back.
    set_optional_mods(state, tx, "local:mine", "shaders", true);
    auto events = take_events();
    ASSERT_EQ(events.size(), 1U);
    const auto& notice = std::get<bridge::Notify>(events[0]);
    EXPECT_EQ(notice.text, c.text);
    EXPECT_EQ(notice.level, c.level);
    EXPECT_EQ(test::folder_tree(state.data_dir), before);
  }
}

TEST_F(SetOptionalMods, ASetOnlyTheCatalogOffersIsSavedWithoutTouchingFiles) {
  // Not installed: the catalog instance becomes a local one, published once.
  const std::string pack = "remote:" + std::string(kCatalog) + "#pack";
  set_optional_mods(state, tx, pack, "extras", true);
  auto events = take_events();
  EXPECT_EQ(events.size(), 4U);
  EXPECT_THAT(test::read_file(state.data_dir / "instances/pack/settings.json"),
              ::testing::HasSubstr("\"extras\": true"));
  // Saving the choice makes the instance's folder and its settings, but a pack that is not
  // installed gets no game folder.
  EXPECT_FALSE(fs::exists(state.data_dir / "instances/pack/minecraft"));

  // Installed, but its metadata does not offer the set: saved, published twice, no jar placed.
  set_optional_mods(state, tx, "local:mine", "extras", true);
  events = take_events();
  // Two publishes of four events each. A ninth event would be a notice, so the total also shows
  // that none was sent.
  EXPECT_EQ(events.size(), 8U);
  EXPECT_EQ(publishes(events), 2U);
  EXPECT_THAT(test::read_file(mine_dir.settings_file_path()),
              ::testing::HasSubstr("\"extras\": true"));
  EXPECT_FALSE(fs::exists(mine_dir.minecraft_dir()));
}

// A lone brace is JSON that ends too early, so reading the metadata fails although the state still
// lists the instance as installed.
TEST_F(SetOptionalMods, UnreadableMetadataCountsAsNotInstalled) {
  test::write_file(mine_dir.meta_file_path(), "{");
  // Only the installed metadata offered "shaders": nothing at all happens.
  set_optional_mods(state, tx, "local:mine", "shaders", true);
  EXPECT_TRUE(take_events().empty());
  EXPECT_FALSE(fs::exists(mine_dir.settings_file_path()));
  // The catalog's set is saved and no jar is linked.
  set_optional_mods(state, tx, "local:mine", "extras", true);
  // One publish here against two for the same call with readable metadata: the second belongs to
  // the path of an installed instance.
  EXPECT_EQ(publishes(take_events()), 1U);
  EXPECT_TRUE(fs::exists(mine_dir.settings_file_path()));
  EXPECT_FALSE(fs::exists(mine_dir.minecraft_dir()));
}

TEST_F(SetOptionalMods, AFailedSettingsSaveStopsBeforeAnyFile) {
  // A folder stands where the settings file should go. It has a folder inside, so it can neither
  // be replaced by a file nor removed as an empty folder, and the save must fail.
  fs::create_directories(mine_dir.settings_file_path() / "in the way");
  set_optional_mods(state, tx, "local:mine", "shaders", true);
  auto events = take_events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_THAT(std::get<bridge::Notify>(events[0]).text,
              ::testing::StartsWith("Failed to save optional mod setting: "));
  EXPECT_FALSE(fs::exists(mine_dir.minecraft_dir()));
}

// The set names two mods that must be passed over for different reasons: "mac" is for another
// system, and "missing" fits this one but has no kept jar.
TEST_F(SetOptionalMods, EntriesOfOtherPlatformsAndJarsNotKeptAreLeftAlone) {
  auto metadata = *instance::read_instance_metadata(mine_dir);
  instance::ModEntry other = metadata.mod_entries[0];
  other.mod_id = "mac";
  other.object.path = "mods/mac.jar";
  other.os = {"osx"};
  instance::ModEntry missing = metadata.mod_entries[0];
  missing.mod_id = "missing";
  missing.object.path = "mods/missing.jar";
  metadata.mod_entries = {other, missing};
  metadata.mod_sync.optional_sets[0].mod_ids = {"mac", "missing"};
  ASSERT_TRUE(instance::write_instance_metadata(mine_dir, metadata));
  // With a kept jar in place, the system named in the entry is the one reason left to pass "mac"
  // over.
  test::write_file(mine_dir.optional_mods_dir() / "mac.jar", "kept mac");
  const fs::path user_file = mine_dir.minecraft_dir() / "mods" / "mac.jar";
  // The user's own file has the name the mod's jar would get. Switching on must not overwrite it,
  // and switching off must not take it for the mod's jar and remove it.
  test::write_file(user_file, "the user's");

  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    set_optional_mods(state, tx, "local:mine", "shaders", enabled);
    auto events = take_events();
    EXPECT_EQ(publishes(events), 2U);
    EXPECT_EQ(events.size(), 8U);  // no notice
    EXPECT_EQ(test::read_file(user_file), "the user's");
    EXPECT_FALSE(fs::exists(mine_dir.minecraft_dir() / "mods" / "missing.jar"));
  }
}

// An entry whose path names a folder of the game (the mods folder, the worlds) never has that
// folder removed when its set is switched off: the switch says which folder stayed, and the
// set's other jars still go.
TEST_F(SetOptionalMods, SwitchingOffNeverRemovesAFolderAtAnEntrysPath) {
  auto metadata = *instance::read_instance_metadata(mine_dir);
  instance::ModEntry whole_mods = metadata.mod_entries[0];
  whole_mods.mod_id = "whole-mods";
  // The path ends in a dot, so its last part is not the name "mods" although it leads to that
  // folder. A check that compared names alone would miss it.
  whole_mods.object.path = "mods/.";
  instance::ModEntry saves = metadata.mod_entries[0];
  saves.mod_id = "saves";
  saves.object.path = "saves";
  // The list on the right is built before the assignment, so mod_entries[0] is still iris there.
  // Iris stands last on purpose: its jar can go only if the work continues past the two refused
  // folders.
  metadata.mod_entries = {whole_mods, saves, metadata.mod_entries[0]};
  metadata.mod_sync.optional_sets[0].mod_ids = {"whole-mods", "saves", "iris"};
  ASSERT_TRUE(instance::write_instance_metadata(mine_dir, metadata));
  const fs::path game = mine_dir.minecraft_dir();
  test::write_file(game / "mods" / "user.jar", "the user's mod");
  test::write_file(game / "mods" / "iris.jar", "iris");
  test::write_file(game / "saves" / "world" / "level.dat", "a world");

  set_optional_mods(state, tx, "local:mine", "shaders", false);
  auto events = take_events();
  std::vector<std::string> notices;
  for (const auto& event : events) {
    if (const auto* notice = std::get_if<bridge::Notify>(&event)) notices.push_back(notice->text);
  }
  // Two folders are refused but one notice is sent. It names the first of them, written as "mods"
  // without the trailing dot of the entry.
  EXPECT_THAT(notices, ::testing::ElementsAre("Failed to sync optional mods: refusing to remove "
                                              "the folder " +
                                              (game / "mods").string() +
                                              " for a switched-off optional mod"));
  EXPECT_EQ(test::read_file(game / "mods" / "user.jar"), "the user's mod");
  EXPECT_EQ(test::read_file(game / "saves" / "world" / "level.dat"), "a world");
  EXPECT_FALSE(fs::exists(game / "mods" / "iris.jar"));
  // The choice is saved before the files are handled, so it stays switched off even though the
  // sync reported a failure.
  EXPECT_THAT(test::read_file(mine_dir.settings_file_path()),
              ::testing::HasSubstr("\"shaders\": false"));
}

}  // namespace
}  // namespace tarvin::backend
